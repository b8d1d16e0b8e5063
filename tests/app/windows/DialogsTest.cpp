// The shared dialogs, the transfer notice, the device name dialog and the
// more menu, on a real X server.
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/DeviceNameChangeDialog.h"
#include "app/Dialogs.h"
#include "app/MoreDialog.h"
#include "app/NotifyWindow.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;

// ShowConfirmDialog returns only when the dialog has been answered. A zero timer set beforehand
// therefore runs inside the dialog's event loop, notes what is shown and clicks; the notes are
// checked after the call has returned.
TEST(ConfirmDialog, AnswerAndButtonsFollowTheClickAndTheSingleButtonFlag)
{
    // The flag removes the cancel button together with the separator, so there is no case that
    // cancels a single-button dialog.
    struct Case {
        bool singleButton;
        const char* click;
        bool confirmed;
    } const cases[] = {
        {false, "confirmButton", true},
        {false, "cancelButton", false},
        {true, "confirmButton", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click);
        // A QPointer turns null when its object is destroyed, so it can be tested after the dialog
        // has gone.
        QPointer<ConfirmDialog> seen;
        bool cancelVisible = false;
        bool separatorVisible = false;
        QTimer::singleShot(0, [&] {
            seen = kswin::FindShown<ConfirmDialog>();
            // A failed ASSERT leaves only this lambda; the test function itself goes on.
            ASSERT_TRUE(seen);
            cancelVisible = Child<QPushButton>(seen, "cancelButton")->isVisible();
            separatorVisible = Child<QWidget>(seen, "frame_2")->isVisible();
            EXPECT_EQ(Child<QLabel>(seen, "titleLabel")->text(), QStringLiteral("Title"));
            Child<QPushButton>(seen, c.click)->click();
        });
        EXPECT_EQ(ShowConfirmDialog("Title", "Text", "Yes", nullptr, c.singleButton), c.confirmed);
        EXPECT_EQ(cancelVisible, !c.singleButton);
        EXPECT_EQ(separatorVisible, !c.singleButton);
        // The drain gives a deferred deletion the chance to run before the pointer is tested.
        kswin::Drain();
        EXPECT_TRUE(seen.isNull()) << "the dialog deletes itself after a click";
    }
}

TEST(ConfirmDialog, CoversItsParentOrSitsInTheMiddleOfTheScreen)
{
    QWidget page;
    page.resize(700, 400);
    page.show();
    QSize withParent;
    QTimer::singleShot(0, [&] {
        QWidget* modal = kswin::FindShown<ConfirmDialog>();
        ASSERT_NE(modal, nullptr);
        // Copied while the dialog is open, because it deletes itself after the click and cannot be
        // asked later.
        withParent = modal->size();
        EXPECT_EQ(modal->pos(), QPoint(0, 0));
        Child<QPushButton>(modal, "cancelButton")->click();
    });
    EXPECT_FALSE(ShowConfirmDialog("t", "c", "ok", &page, false));
    EXPECT_EQ(withParent, QSize(700, 400));

    // Without a parent: the form's 1080 x 625 in the middle of the 1920 x 1080
    // screen.
    QRect alone;
    QTimer::singleShot(0, [&] {
        QWidget* modal = kswin::FindShown<ConfirmDialog>();
        ASSERT_NE(modal, nullptr);
        alone = modal->geometry();
        Child<QPushButton>(modal, "confirmButton")->click();
    });
    EXPECT_TRUE(ShowConfirmDialog("t", "c", "ok", nullptr, true));
    // (1920 - 1080) / 2 = 420 across and (1080 - 625) / 2 = 227 down, the half pixel being dropped
    // by integer division.
    EXPECT_EQ(alone, QRect(420, 227, 1080, 625));
}

TEST(TipDialog, ButtonPagesAndTextPlacement)
{
    // One dialog goes through all the cases, so each call must also undo what the previous one
    // set, such as a title or a hidden label.
    TipDialog dialog(nullptr);
    auto* pages = Child<QStackedWidget>(&dialog, "stackedWidget");
    // With one empty text the dialog shows page2, whose close button takes whichever text is
    // there; two texts bring up page1. A null closeText means that the close button is not
    // checked.
    struct ButtonCase {
        const char* first;
        const char* second;
        const char* page;
        const char* closeText;
    } const buttonCases[] = {
        {"", "Back", "page2", "Back"},
        {"Cancel", "", "page2", "Cancel"},
        {"Cancel", "Confirm", "page1", nullptr},
    };
    for (const ButtonCase& c : buttonCases) {
        dialog.SetButtonText(c.first, c.second);
        EXPECT_EQ(pages->currentWidget()->objectName(), QString::fromLatin1(c.page));
        if (c.closeText) {
            EXPECT_EQ(Child<QPushButton>(&dialog, "closeButton")->text(), QString::fromLatin1(c.closeText));
        }
    }

    const QString longLine(600, QLatin1Char('w'));
    // Five short lines fit the label, eleven go to the text browser. The last case has only three
    // lines but goes to the browser too, so the length of the lines counts and not just their
    // number. The centred field is compared only where the label is shown.
    struct ContentCase {
        QString text;
        QString title;
        bool titleShown;
        bool labelShown;
        bool browserShown;
        bool centred;
    } const contentCases[] = {
        {"a\nb", "", false, true, false, true},
        {"a\nb\nc\nd\ne", "Title", true, true, false, false},
        {QString("x\n").repeated(10) + "x", "Title", true, false, true, false},
        {longLine + "\n" + longLine + "\n" + longLine, "T", true, false, true, false},
    };
    for (const ContentCase& c : contentCases) {
        SCOPED_TRACE(c.text.left(20).toStdString());
        dialog.SetContent(c.text, c.title);
        // isHidden() is asked because this dialog is never shown: isVisible() would be false for
        // each child, whatever SetContent did.
        EXPECT_EQ(!Child<QLabel>(&dialog, "title")->isHidden(), c.titleShown);
        auto* text = Child<QLabel>(&dialog, "text");
        EXPECT_EQ(!text->isHidden(), c.labelShown);
        EXPECT_EQ(!Child<QTextBrowser>(&dialog, "textBrowser")->isHidden(), c.browserShown);
        if (c.labelShown) {
            // Alignment is a set of flags; the mask picks out horizontal centring and ignores the
            // vertical part.
            EXPECT_EQ(bool(text->alignment() & Qt::AlignHCenter), c.centred);
        }
    }
}

TEST(TipDialog, TakesItsParentsSizeWhenShownAndKeepsTheFormSizeWithoutOne)
{
    QWidget page;
    page.resize(800, 450);
    page.show();
    struct Case {
        QWidget* parent;
        QSize shown;
    } const cases[] = {{&page, QSize(800, 450)}, {nullptr, QSize(1080, 625)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent ? "parent" : "no parent");
        TipDialog dialog(c.parent);
        // Two texts select the page with two buttons, so that there is a confirm button to accept
        // with.
        dialog.SetButtonText("Cancel", "Confirm");
        QSize seen;
        QTimer::singleShot(0, [&] {
            // The size is read while exec() is running, since the dialog takes its parent's size
            // only when it is shown.
            seen = dialog.size();
            Child<QPushButton>(&dialog, "confirmButton")->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(seen, c.shown);
    }
}

TEST(TransientNotices, CloseAfterDelayClosesAndDeletesOrFindsNothingLeft)
{
    // Allocated without an owner: CloseAfterDelay has to end in the deletion of the dialog, and
    // the QPointer shows when that has happened.
    QPointer<PromptDialog> prompt = new PromptDialog(0, "Refused", "The device said no", nullptr);
    prompt->show();
    CloseAfterDelay(prompt, 50);
    // The loop drains on each poll, which lets both the 50 ms timer and the deletion after it take
    // place.
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return prompt.isNull();
    }));

    // Closed by the user first: the timer finds nothing to close.
    QPointer<SingleSentenceDialog> toast = new SingleSentenceDialog("Touch is off", nullptr);
    toast->show();
    CloseAfterDelay(toast, 50);
    // Closing alone already deletes the toast, well before its timer is due.
    toast->close();
    kswin::Drain();
    EXPECT_TRUE(toast.isNull());
    // Waits past the 50 ms so that the pending timer fires within this test. A timer that still
    // held the plain pointer would touch a deleted dialog here.
    QTest::qWait(100);
}

TEST(PromptDialog, WidthFollowsTheLongerText)
{
    // Short texts keep the form's text area (538 less the 100-pixel icon
    // column) plus 124, so the labels keep their 400-pixel minimum.
    PromptDialog shortTexts(1, "Hi", "there", nullptr);
    auto* textFrame = Child<QFrame>(&shortTexts, "textFrame");
    // 538 - 100 + 124 = 562, the same width that the Forms test expects of this dialog.
    EXPECT_EQ(shortTexts.width(), 438 + 124);
    // The icon column keeps its 100 pixels and the text frame takes the rest, 462 of 562.
    EXPECT_EQ(shortTexts.width() - textFrame->width(), 100);
    shortTexts.show();
    // The label gets its final width when the layout runs, so the dialog is shown and the queue
    // drained before the width is read.
    kswin::Drain();
    EXPECT_GE(Child<QLabel>(&shortTexts, "titleLabel")->width(), 400);
    shortTexts.hide();

    const QString longTitle(120, QLatin1Char('M'));
    PromptDialog longTitleDialog(1, longTitle, "x", nullptr);
    auto* title = Child<QLabel>(&longTitleDialog, "titleLabel");
    // Measured with the label's own font, so the expectation holds whichever font is installed.
    // The title must be wider than the 438 pixels that short texts keep, which is what its 120
    // wide letters are for.
    EXPECT_EQ(longTitleDialog.width(), QFontMetrics(title->font()).horizontalAdvance(longTitle) + 124);
}

TEST(NotifyWindow, ButtonsAndSignalsByMode)
{
    // Both modes share the accept button. In progress mode it only hides the notice, while the
    // refuse button aborts; the window closes either way, so only the signals tell the two apart.
    // The lowerShown field stands for the refuse button and the label together.
    struct Case {
        int mode;
        const char* button;
        bool lowerShown;
        int hides;
        int aborts;
    } const cases[] = {
        {NotifyWindow::ResultMode, "acceptButton", false, 1, 0},
        {NotifyWindow::ProgressMode, "acceptButton", true, 1, 0},
        {NotifyWindow::ProgressMode, "refuseButton", true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        NotifyWindow notice(nullptr, c.mode);
        notice.show();
        // The spies belong to this round's notice, so each case counts from zero.
        QSignalSpy hides(&notice, &NotifyWindow::HideSgl);
        QSignalSpy aborts(&notice, &NotifyWindow::AbortSgl);
        EXPECT_EQ(Child<QPushButton>(&notice, "refuseButton")->isVisible(), c.lowerShown);
        EXPECT_EQ(Child<QLabel>(&notice, "label")->isVisible(), c.lowerShown);
        EXPECT_EQ(Child<QPushButton>(&notice, "acceptButton")->text(),
                  c.mode == NotifyWindow::ResultMode ? QStringLiteral("common_string_ok")
                                                     : QStringLiteral("string_uploading_option_hide"));
        Child<QPushButton>(&notice, c.button)->click();
        EXPECT_FALSE(notice.isVisible());
        EXPECT_EQ(hides.count(), c.hides);
        EXPECT_EQ(aborts.count(), c.aborts);
    }
}

TEST(NotifyWindow, FirstLineIsRichTextAndTheIconChangesInPlace)
{
    NotifyWindow notice(nullptr, NotifyWindow::ProgressMode);
    notice.show();
    notice.SetText("<font color ='#2A73FF'> 40%</font>", "2 file(s) from Phone");
    auto* first = Child<QLabel>(&notice, "deviceNameLabel");
    // The font tag in the first line takes effect only as rich text; plain text would show the tag
    // itself.
    EXPECT_EQ(first->textFormat(), Qt::RichText);
    // Near the right edge of the 1920 x 1080 screen, below its middle.
    EXPECT_EQ(notice.pos(), QPoint(1920 - 453 - 90, (1080 - 120) / 2 + 200));
    notice.SetIcon(":/Resources/Images/icon_success.png");
    EXPECT_EQ(Child<QLabel>(&notice, "deviceIconLabel")->styleSheet(),
              QStringLiteral("border-image: url(:/Resources/Images/icon_success.png);"));
    // Changing the icon restyles the label of the open notice and must not close it.
    EXPECT_TRUE(notice.isVisible());
}

TEST(DeviceNameChangeDialog, OnlyAsciiNameCharactersUpToSixteen)
{
    // A refused character is dropped alone and typing goes on: a#b gives ab, and the space in Room
    // 1 leaves Room1. The last case types 17 letters, of which the 17th is refused because the
    // field is full at 16.
    struct Case {
        QString typed;
        QString kept;
    } const cases[] = {
        {"Room 1", "Room1"},
        {QString::fromUtf8("Caf\xC3\xA9"), "Caf"},
        {QString::fromUtf8("\xE4\xBC\x9A"), ""},
        {"a#b", "ab"},
        {"Az09@_-+.", "Az09@_-+."},
        {"abcdefghijklmnopq", "abcdefghijklmnop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // A new dialog for each case, so that the field starts without the characters of the
        // previous one.
        DeviceNameChangeDialog dialog(nullptr);
        auto* edit = Child<QLineEdit>(&dialog, "lineEdit");
        dialog.show();
        // One key event per character, as a keyboard with any layout sends it.
        for (const QChar ch : c.typed) {
            // The key code is 0 and only the text carries the character, so the field has to
            // filter by text and not by key.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(edit, &press);
        }
        EXPECT_EQ(dialog.GetDeviceName(), c.kept);
    }
}

TEST(DeviceNameChangeDialog, EmptyConfirmStaysOpenCancelRejectsAndParentSizeIsTaken)
{
    QWidget page;
    page.resize(900, 500);
    page.show();
    DeviceNameChangeDialog dialog(&page);
    EXPECT_EQ(Child<QLineEdit>(&dialog, "lineEdit")->placeholderText(), QStringLiteral("settings_device_name_hint"));

    dialog.SetDeviceName("");
    QTimer::singleShot(0, [&] {
        Child<QPushButton>(&dialog, "confirmButton")->click();
        // The dialog must still be running here, because the cancel click below is what ends
        // exec().
        EXPECT_TRUE(dialog.isVisible()) << "an empty name is not confirmed";
        EXPECT_EQ(dialog.size(), QSize(900, 500));
        Child<QPushButton>(&dialog, "cancelButton")->click();
    });
    // Rejected shows that the cancel click closed the dialog and not the confirm click before it.
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);

    dialog.SetDeviceName("Boardroom");
    // The same dialog is run a second time, now with a name, so a refused confirm must not keep
    // later ones from working.
    kswin::ClickInNextModal("confirmButton");
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetDeviceName(), QStringLiteral("Boardroom"));
}

TEST(MoreDialog, APressOnAnEntryEmitsItsNumberOnceAndAnyPressCloses)
{
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    MoreDialog menu(&owner);
    QSignalSpy clicked(&menu, &MoreDialog::MoreItemClicked);
    // settingLabel expects the number of settingFrame: a press on the text counts as a press on
    // its entry, and the count of 1 below shows that it is not reported twice.
    struct Case {
        const char* frame;
        int index;
    } const cases[] = {{"screenCopyFrame", 1}, {"settingFrame", 2}, {"aboutFrame", 3}, {"settingLabel", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // The spy collects over all cases, so it is emptied for at(0) to be the signal of this
        // press. The menu is opened again because the previous press closed it.
        clicked.clear();
        menu.ShowAbove(200, 250);
        ASSERT_TRUE(menu.isVisible());
        QTest::mousePress(Child<QWidget>(&menu, c.frame), Qt::LeftButton);
        ASSERT_EQ(clicked.count(), 1);
        EXPECT_EQ(clicked.at(0).at(0).toInt(), c.index);
        EXPECT_FALSE(menu.isVisible());
    }

    clicked.clear();
    menu.ShowAbove(200, 250);
    // The arrow is no entry: the press closes the menu without a number.
    QTest::mousePress(Child<QLabel>(&menu, "arrowLabel"), Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(menu.isVisible());
}

TEST(MoreDialog, OpensWithItsBottomLeftCornerOnThePoint)
{
    MoreDialog menu(nullptr);
    menu.ShowAbove(300, 700);
    // QRect::bottomLeft() names the last row inside the rectangle, not the edge below it. A menu
    // 100 pixels high with its top at 600 has its last row at 699, and the added 1 gives the 700
    // asked for.
    EXPECT_EQ(menu.frameGeometry().bottomLeft() + QPoint(0, 1), QPoint(300, 700));
    menu.hide();
}

TEST(MoreDialog, BadgesFollowTheEvents)
{
    MoreDialog menu(nullptr);
    auto* badge = Child<QWidget>(&menu, "inGroupFrame");
    auto* label = Child<QLabel>(&menu, "inGroupLabel");
    auto* update = Child<QWidget>(&menu, "updateFrame");
    // The menu is still closed, and children of a closed window are never visible, so the badges'
    // own hidden flag is tested here and below.
    EXPECT_TRUE(badge->isHidden());
    EXPECT_TRUE(update->isHidden());

    kswin::PostAndDeliver(QtCustomEvent::UpdateAvailable);
    EXPECT_FALSE(update->isHidden()) << "shown while the menu is closed";

    // The steps form one sequence: stopping a broadcast goes back to the group badge and does not
    // hide it, and only leaving the group does. The null texts of the last step skip the checks of
    // a badge that is gone.
    struct Step {
        QtCustomEvent::EventType event;
        bool shown;
        const char* status;
        const char* text;
    } const steps[] = {
        {QtCustomEvent::ScreenGroupJoined, true, "inGroup", "string_screen_group_state_in_group"},
        {QtCustomEvent::BroadcastStarted, true, "broadcasting", "string_screen_group_state_sharing"},
        {QtCustomEvent::BroadcastStopped, true, "inGroup", "string_screen_group_state_in_group"},
        {QtCustomEvent::ScreenGroupLeft, false, nullptr, nullptr},
    };
    // Opened before the steps, because the width checks below are about a menu that adjusts while
    // it is on screen.
    menu.ShowAbove(300, 700);
    int widthWithBadge = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.event));
        kswin::PostAndDeliver(s.event);
        EXPECT_EQ(!badge->isHidden(), s.shown);
        if (s.status) {
            EXPECT_EQ(badge->property("status").toString(), QString::fromLatin1(s.status));
            EXPECT_EQ(label->text(), QString::fromLatin1(s.text));
            // The texts differ in length, so a width left over from the previous step would cut
            // the text or leave a gap.
            EXPECT_EQ(badge->width(), badge->sizeHint().width()) << "the open menu makes room for the text";
            // Overwritten at each step with a badge, so it ends up holding the width just before
            // the group is left.
            widthWithBadge = menu.width();
        }
    }
    EXPECT_LT(menu.width(), widthWithBadge) << "the menu shrinks when the badge goes";
    EXPECT_FALSE(update->isHidden()) << "the New badge stays";
    menu.hide();
}

// What a Qt Designer form gives each of its widgets: minimum and maximum
// size (Qt's defaults where the form says nothing), the window's size, and
// whether the cursor is the pointing hand.
struct FormWidget {
    QSize minimum{0, 0};
    QSize maximum{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    // Stays invalid except for the window: ReadForm stores no other geometry, since layouts place
    // the children.
    QSize geometry;
    bool handCursor = false;
};
struct FormFile {
    QString window;                        // the top widget's name
    // A widget for which the form sets none of the properties read here has no entry.
    std::map<QString, FormWidget> widgets;  // by object name, the window included
};

// Reads the .ui file of app/. Properties of layouts and spacers are passed
// over; each widget's belong to the innermost widget element.
FormFile ReadForm(const char* file)
{
    // The file is read in one forward pass with a stack of the open elements. Layouts and spacers
    // are pushed as well, so that a property inside them finds them on top and is not credited to
    // the widget around them.
    FormFile form;
    QFile in(QStringLiteral(KS_SOURCE_DIR "/app/") + QString::fromLatin1(file));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file;
    QXmlStreamReader xml(&in);
    std::vector<std::pair<QString, QString>> open;  // (element, name) of widgets, layouts, spacers
    // Name of the widget property being read, empty outside one. The branches for sizes and
    // cursors depend on it, so the same element names elsewhere in the file are ignored.
    QString property;
    QString sizeElement;
    int width = -1, height = -1;
    while (!xml.atEnd()) {
        xml.readNext();
        const QString element = xml.name().toString();
        if (xml.isStartElement()) {
            if (element == "widget" || element == "layout" || element == "spacer") {
                const QString name = xml.attributes().value("name").toString();
                open.emplace_back(element, name);
                // The outermost widget starts first, so the first name met is the window's.
                if (element == "widget" && form.window.isEmpty())
                    form.window = name;
            } else if (element == "property" && !open.empty() && open.back().first == "widget") {
                property = xml.attributes().value("name").toString();
            } else if (!property.isEmpty() && (element == "size" || element == "rect")) {
                sizeElement = element;
                // Reset for each size, so that a missing width or height gives an invalid QSize
                // and not the number of an earlier element.
                width = height = -1;
            } else if (!property.isEmpty() && element == "width") {
                // readElementText() also consumes the closing tag, so the loop never sees the end
                // of a width or height element.
                width = xml.readElementText().toInt();
            } else if (!property.isEmpty() && element == "height") {
                height = xml.readElementText().toInt();
            } else if (property == "cursor" && element == "cursorShape") {
                // open cannot be empty here, because property is set only while a widget is on top
                // of the stack.
                form.widgets[open.back().second].handCursor = xml.readElementText() == "PointingHandCursor";
            }
        } else if (xml.isEndElement()) {
            if (element == "widget" || element == "layout" || element == "spacer") {
                open.pop_back();
            } else if (element == "property") {
                property.clear();
            } else if (element == sizeElement && !open.empty()) {
                // The size is stored at its closing tag, when both numbers are known. For a
                // minimumSize with width 400 and height 0, property and sizeElement were set on
                // the way in, and the end of the size element stores 400 x 0 under the widget on
                // top of the stack.
                const QString& name = open.back().second;
                const QSize size(width, height);
                if (property == "minimumSize")
                    form.widgets[name].minimum = size;
                else if (property == "maximumSize")
                    form.widgets[name].maximum = size;
                else if (property == "geometry" && name == form.window)
                    form.widgets[name].geometry = size;
                sizeElement.clear();
            }
        }
    }
    // atEnd() is also true after a parse error, so a broken form would otherwise pass as a short
    // one.
    EXPECT_FALSE(xml.hasError()) << file << ": " << xml.errorString().toStdString();
    return form;
}

// The forms' sizes and cursors survive building (form pixels: the test
// screen is 1920 wide, so no scaling), and a tip opens on its button page.
TEST(Forms, FixedSizesCursorsAndOpeningPage)
{
    struct Form {
        const char* name;
        const char* file;
        // A factory, since the constructors take different arguments; each dialog is built in its
        // own round, and the unique_ptr there owns it.
        std::function<QDialog*()> make;
        // The window's size as built, before it is shown, when the code sets
        // it itself; invalid: the form's.
        QSize ownSize;
        // Widgets the code sizes itself: their form sizes are not kept.
        std::set<QString> sizedByCode;
        // The window's height comes from its layout; only its width limits
        // are the form's.
        bool laidOutHeight = false;
        // Widgets that must show the pointing hand whether or not the form gives it to them.
        std::vector<const char*> handCursor = {};
    };
    // Fields left out at the end of an entry keep their defaults: an invalid ownSize, no
    // sizedByCode names and the height taken from the form.
    const Form forms[] = {
        {"ConfirmDialog",
         "ConfirmDialog.ui",
         [] { return new ConfirmDialog("t", "c", "ok", nullptr, false); },
         QSize(),
         {},
         false,
         {"cancelButton", "confirmButton"}},
        {"TipDialog",
         "TipDialog.ui",
         [] { return new TipDialog(nullptr); },
         QSize(),
         {},
         false,
         {"cancelButton", "confirmButton", "closeButton"}},
        // Fitted to its texts: the labels' 400 plus the icon frame and margins.
        {"PromptDialog",
         "PromptDialog.ui",
         [] { return new PromptDialog(0, "t", "c", nullptr); },
         QSize(562, 108),
         {"PromptDialog", "mainFrame"}},
        {"SingleSentenceDialog", "SingleSentenceDialog.ui", [] { return new SingleSentenceDialog("t", nullptr); }},
        {"NotifyWindow",
         "NotifyWindow.ui",
         [] { return new NotifyWindow(nullptr, NotifyWindow::ProgressMode); },
         QSize(),
         {},
         false,
         {"acceptButton", "refuseButton"}},
        {"MoreDialog", "MoreDialog.ui", [] { return new MoreDialog(nullptr); }, QSize(), {}, true},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const FormFile file = ReadForm(form.file);
        // The window's entry is looked up by this name below, so a mismatch ends the test here.
        ASSERT_EQ(file.window, QString::fromLatin1(form.name));
        std::unique_ptr<QDialog> window(form.make());
        EXPECT_EQ(window->objectName(), QString::fromLatin1(form.name));
        if (!form.laidOutHeight) {
            EXPECT_EQ(window->size(), form.ownSize.isValid() ? form.ownSize : file.widgets.at(file.window).geometry);
        }
        // The window's own entry is not enough; without at least one child the loop would check
        // next to nothing.
        ASSERT_GT(file.widgets.size(), 1u) << "no sizes read from the form";
        for (const auto& [name, expected] : file.widgets) {
            SCOPED_TRACE(name.toStdString());
            // findChild() looks only at descendants, so the window itself has to be picked by
            // name.
            QWidget* widget = name == file.window ? window.get() : window->findChild<QWidget*>(name);
            ASSERT_NE(widget, nullptr);
            // Checked before the sizedByCode names are skipped: code that sizes a widget must
            // still leave its cursor alone. A form without the hand cursor sets no expectation.
            if (expected.handCursor) {
                EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
            }
            if (form.sizedByCode.count(name))
                continue;
            if (form.laidOutHeight && widget == window.get()) {
                EXPECT_EQ(widget->minimumWidth(), expected.minimum.width());
                EXPECT_EQ(widget->maximumWidth(), expected.maximum.width());
            } else {
                EXPECT_EQ(widget->minimumSize(), expected.minimum);
                EXPECT_EQ(widget->maximumSize(), expected.maximum);
            }
        }
        for (const char* name : form.handCursor) {
            SCOPED_TRACE(name);
            EXPECT_EQ(Child<QWidget>(window.get(), name)->cursor().shape(), Qt::PointingHandCursor);
        }
    }

    // No button texts have been set, so this is the page that the constructor leaves open.
    TipDialog tip(nullptr);
    EXPECT_EQ(Child<QStackedWidget>(&tip, "stackedWidget")->currentWidget(), Child<QWidget>(&tip, "page2"));
}
