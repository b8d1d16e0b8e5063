// The update offer: its words (through the English translation, whose text
// carries the version in the middle), the height of its description and
// the answer exec gives.
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "app/settings/UpdateDialog.h"
#include "tests/app/windows/WindowsTestApp.h"

using kswin::Child;

namespace {

// Each test fills fresh dialogs through SetUpdateInfo and reads the result from child widgets
// looked up by object name, so these names must match the form. Expected heights come from the
// live font, not from fixed pixel counts, because the line height differs between machines. The
// last test runs the dialog modally and arms its click before exec blocks.
TEST(UpdateDialog, TitleCarriesTheVersionAndTheButtonSaysWhatAcceptingDoes)
{
    kswin::English english;
    ASSERT_TRUE(english.loaded());
    for (bool downloaded : {false, true}) {
        UpdateDialog dialog;
        dialog.SetUpdateInfo(QStringLiteral("3.4.0.12"), QStringLiteral("Fixes"), downloaded);
        EXPECT_EQ(Child<QLabel>(&dialog, "titleLabel")->text(), QStringLiteral("New version v3.4.0.12 is available"));
        EXPECT_EQ(Child<QPushButton>(&dialog, "updateButton")->text(),
                  downloaded ? QStringLiteral("Install now") : QStringLiteral("Update and install"));
        EXPECT_EQ(Child<QTextBrowser>(&dialog, "textBrowser")->toPlainText(), QStringLiteral("Fixes"));
    }
    // The translation must go before the next dialog is built: without it the button shows the
    // bare translation key.
    english.Remove();

    UpdateDialog keys;
    keys.SetUpdateInfo(QStringLiteral("1.0"), QString(), true);
    EXPECT_EQ(Child<QPushButton>(&keys, "updateButton")->text(), QStringLiteral("about_update_finish"));
}

TEST(UpdateDialog, DescriptionHeightFollowsItsLinesWithinTheFormsBounds)
{
    auto heightFor = [](const QString& description, int* lineHeight, int* minimum, int* maximum) {
        UpdateDialog dialog;
        auto* text = Child<QTextBrowser>(&dialog, "textBrowser");
        *lineHeight = QFontMetrics(text->font()).height();
        *minimum = text->minimumHeight();
        *maximum = text->maximumHeight();
        // The line height and the form's bounds are read above, before this call, since it sets
        // minimum and maximum to one value.
        dialog.SetUpdateInfo(QStringLiteral("2.0"), description, false);
        EXPECT_EQ(text->minimumHeight(), text->maximumHeight()) << "the height is fixed";
        return text->height();
    };
    int line = 0, minimum = 0, maximum = 0;
    EXPECT_EQ(heightFor(QString(200, QLatin1Char('x')), &line, &minimum, &maximum), 136)
        << "one long line without a break gets the least height and scrolls";
    EXPECT_EQ(minimum, 136);
    EXPECT_EQ(maximum, 210);
    EXPECT_EQ(heightFor(QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np"), &line, &minimum, &maximum), 210)
        << "many lines are capped";

    // Between the bounds: every part of the split counts, empty ones too.
    const int lines = (136 - 36) / line + 2;
    QStringList parts;
    for (int i = 0; i < lines; ++i)
        parts << (i == 1 ? QString() : QStringLiteral("line"));
    // The height is one text line per part plus 36. With a 20 pixel line, 100 / 20 + 2 = 7 parts
    // give 176, between 136 and 210; the trailing break below makes it 196, which must also stay
    // under the cap.
    const int expected = line * lines + 36;
    ASSERT_GT(expected, 136);
    ASSERT_LT(expected, 210);
    EXPECT_EQ(heightFor(parts.join(QLatin1Char('\n')), &line, &minimum, &maximum), expected);
    EXPECT_EQ(heightFor(parts.join(QLatin1Char('\n')) + QStringLiteral("\n"), &line, &minimum, &maximum),
              expected + line)
        << "a trailing break adds an empty line";
}

TEST(UpdateDialog, UpdateAcceptsAndCloseRejects)
{
    struct Case {
        const char* button;
        int result;
    } const cases[] = {{"updateButton", QDialog::Accepted}, {"closeButton", QDialog::Rejected}};
    for (const Case& c : cases) {
        QWidget page;
        page.resize(1080, 625);
        page.show();
        UpdateDialog dialog(&page);
        dialog.SetUpdateInfo(QStringLiteral("2.0"), QStringLiteral("x"), false);
        int updateNow = 0;
        QObject::connect(&dialog, &UpdateDialog::UpdateNow, [&] { ++updateNow; });
        kswin::ClickInNextModal(c.button);
        EXPECT_EQ(dialog.exec(), c.result) << c.button;
        // With exec the answer is its return value alone; UpdateNow stays silent for both buttons.
        EXPECT_EQ(updateNow, 0);
    }
}

}  // namespace
