// Resolution scaling on real screens: every case runs this test program again
// as a child on an Xvfb screen of the case's width, because the screen width
// is read once per process.
#include <QApplication>
#include <QGridLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "qtwidgets/DPIHelper.h"
#include "tests/support/Processes.h"

namespace {

// Set only in a child's environment, so it carries the case to run and also tells a child from the
// parent.
constexpr char kWidthVariable[] = "KS_DPI_SCREEN_WIDTH";

// Returns 0 in the parent, where the variable is unset; atoi also gives 0 for text that is not a
// number, so 0 stands for "not a child".
int ChildScreenWidth()
{
    const char* width = std::getenv(kWidthVariable);
    return width ? std::atoi(width) : 0;
}

struct SheetCase {
    const char* before;
    const char* after;
};

// The ratio is the width over 1920. Sheets and widgets are expected to differ below 1: at 1280 a
// 12px font becomes 8px, while widgetsScaled is false and widget sizes stay as they were.
struct ScreenCase {
    int width;
    double ratio;
    std::vector<SheetCase> pxSheets;   // DPIAwareStyleSheet::UpdateStyleSheetSizeMeasureByPx
    std::vector<SheetCase> imageSheets;  // a flagged widget's own sheet after scaling
    bool widgetsScaled;
};

const std::vector<ScreenCase>& Cases()
{
    // Only px lengths change; em and % values stay. At 2560 the ratio is 1.333, so 3px gives 4px
    // and -10px gives -13px. At 5760 each image ends differently: a gets its 3x variant, c falls
    // back to 2x and b keeps the plain file. Widths must be unique, since ThisScreen() takes the
    // first match.
    static const std::vector<ScreenCase> cases = {
        {3840, 2.0,
         {{"QFrame { border: 1px solid #fff; width: 25px; }", "QFrame { border: 2px solid #fff; width: 50px; }"},
          {"margin: 0px 3px; font: 1.5em;", "margin: 0px 6px; font: 1.5em;"}},
         {{"image: url(:/scaling/a.png); border-image: url(:/scaling/b.png);",
           "image: url(:/scaling/a#2x.png); border-image: url(:/scaling/b.png);"}},
         true},
        {2560, 2560 / 1920.0,
         {{"left: 3px; top: -10px; width: 50%;", "left: 4px; top: -13px; width: 50%;"}},
         {{"image: url(:/scaling/a.png);", "image: url(:/scaling/a.png);"}},  // rounds to 1: no variant
         true},
        {1280, 1280 / 1920.0, {{"font-size: 12px;", "font-size: 8px;"}}, {}, false},
        {5760, 3.0,
         {{"width: 10px;", "width: 30px;"}},
         {{"image: url(:/scaling/a.png); image: url(:/scaling/c.png); image: url(:/scaling/b.png);",
           "image: url(:/scaling/a#3x.png); image: url(:/scaling/c#2x.png); image: url(:/scaling/b.png);"}},
         true},
    };
    return cases;
}

TEST(DPIScaling, EachScreenWidthInAChildOnItsOwnXvfb)
{
    // Without this guard, a child run without the filter would start children of its own.
    if (ChildScreenWidth() != 0)
        GTEST_SKIP() << "inside a child";
    for (const ScreenCase& c : Cases()) {
        SCOPED_TRACE(c.width);
        kstest::XvfbServer xvfb(c.width, 1080);
        ASSERT_FALSE(xvfb.display().empty()) << xvfb.why();
        auto env = kstest::QtOnDisplayEnvironment(xvfb.display());
        env[kWidthVariable] = std::to_string(c.width);
        // The filter does not match this test's own suite, DPIScaling, so the child runs just the
        // on-screen test. The child is declared after the server and is therefore destroyed before
        // its display goes away.
        kstest::ChildProcess child({kstest::SelfPath(), "--gtest_filter=DPIScalingOnScreen.*"}, env);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.Wait(), 0) << child.output();
        // Exit code 0 is not enough: a skipped test also exits with 0, for example when no case
        // matches the width. This line appears only if the test really ran and passed.
        EXPECT_NE(child.output().find("[  PASSED  ] 1 test"), std::string::npos) << child.output();
    }
}

// The pointer leads into the static table, so it stays valid for the whole run. It is null in the
// parent, whose width of 0 matches no case.
const ScreenCase* ThisScreen()
{
    for (const ScreenCase& c : Cases())
        if (c.width == ChildScreenWidth())
            return &c;
    return nullptr;
}

TEST(DPIScalingOnScreen, RatioSheetsAndWidgets)
{
    const ScreenCase* c = ThisScreen();
    if (!c)
        GTEST_SKIP() << "runs only as a child on a screen of a known width";
    EXPECT_DOUBLE_EQ(DPIHelper::GetDevicePixelRatio(), c->ratio);

    for (const SheetCase& sheet : c->pxSheets) {
        QString text = QString::fromUtf8(sheet.before);
        DPIAwareStyleSheet::UpdateStyleSheetSizeMeasureByPx(text);
        EXPECT_EQ(text.toStdString(), sheet.after);
    }
    for (const SheetCase& sheet : c->imageSheets) {
        QWidget flagged;
        flagged.setStyleSheet(QString::fromUtf8(sheet.before));
        DPIHelper::SetDPIAwareStyleSheetFlag(flagged);
        DPIHelper::ResizeNoLayoutWidgetByDPI(flagged);
        EXPECT_EQ(flagged.styleSheet().toStdString(), sheet.after);
    }

    // A form: named and unnamed layouts, a grid, a child without a maximum size.
    QWidget form;
    auto* top = new QVBoxLayout(&form);
    top->setObjectName("topLayout");
    top->setContentsMargins(10, 10, 10, 10);
    top->setSpacing(5);
    // Created without a parent; addWidget hands it to the form, because the layout is installed
    // there. The form on the stack then deletes the whole tree.
    auto* child = new QWidget;
    child->setMinimumSize(10, 20);
    child->resize(100, 50);
    top->addWidget(child);
    auto* inner = new QVBoxLayout(child);  // no object name: left alone
    inner->setContentsMargins(7, 7, 7, 7);
    auto* gridHolder = new QWidget;
    top->addWidget(gridHolder);
    auto* grid = new QGridLayout(gridHolder);
    grid->setObjectName("grid");
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(6);
    auto* fixed = new QWidget;
    fixed->setMaximumSize(30, 40);
    grid->addWidget(fixed, 0, 0);
    form.setContentsMargins(2, 2, 2, 2);
    form.resize(300, 200);
    // The test never sets this size itself, so it is read before scaling and not written down as a
    // number.
    const QSize fixedSizeBefore = fixed->size();

    DPIHelper::ResizeWidgetByDPI(form);
    const double r = c->widgetsScaled ? c->ratio : 1.0;
    // Truncates, as the expected values need: at 2560 a spacing of 5 gives 6.67 and so 6, where
    // rounding would give 7. With r at 1.0 every check below means "unchanged".
    auto scaled = [r](int n) { return static_cast<int>(n * r); };
    EXPECT_EQ(child->minimumSize(), QSize(scaled(10), scaled(20)));
    // This value is Qt's mark for "no maximum", not a length, so it must come through unscaled.
    EXPECT_EQ(child->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(fixed->maximumSize(), QSize(scaled(30), scaled(40)));
    if (c->widgetsScaled) {
        EXPECT_EQ(fixed->size(), QSize(scaled(fixedSizeBefore.width()), scaled(fixedSizeBefore.height())));
    }
    EXPECT_EQ(top->contentsMargins(), QMargins(scaled(10), scaled(10), scaled(10), scaled(10)));
    EXPECT_EQ(top->spacing(), scaled(5));
    EXPECT_EQ(inner->contentsMargins(), QMargins(7, 7, 7, 7));
    EXPECT_EQ(grid->horizontalSpacing(), scaled(4));
    EXPECT_EQ(grid->verticalSpacing(), scaled(6));
    EXPECT_EQ(form.contentsMargins(), QMargins(scaled(2), scaled(2), scaled(2), scaled(2)));
    EXPECT_EQ(form.size(), QSize(scaled(300), scaled(200)));

    // A widget without a layout is not touched by the tree function.
    QWidget bare;
    bare.resize(40, 40);
    DPIHelper::ResizeWidgetByDPI(bare);
    EXPECT_EQ(bare.size(), QSize(40, 40));
}

}  // namespace
