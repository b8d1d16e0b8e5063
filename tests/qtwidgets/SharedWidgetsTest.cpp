// The shared widgets on Qt's offscreen platform: key handling and the caret
// of the pin code box, the icon button's width and states, the ordered list,
// and the loading label's rotation.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QKeyEvent>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/PinCodeLineEdit.h"
#include "qtwidgets/QtIconButton.h"
#include "qtwidgets/QtListWidget.h"
#include "qtwidgets/QtLoadingLabel.h"

namespace {

TEST(PinCodeLineEdit, LettersBecomeUpperCaseAndSignalsMoveTheFocus)
{
    PinCodeLineEdit box;
    box.show();
    QSignalSpy finish(&box, &PinCodeLineEdit::TextFinishSgl);
    QSignalSpy remove(&box, &PinCodeLineEdit::TextDeleteSgl);
    QSignalSpy out(&box, &PinCodeLineEdit::FoucsOutSignal);

    QTest::keyClick(&box, Qt::Key_A, Qt::NoModifier);
    EXPECT_EQ(box.text(), "A");
    EXPECT_EQ(finish.count(), 1);
    // Only one character fits: a second letter changes nothing.
    QTest::keyClick(&box, Qt::Key_B, Qt::NoModifier);
    EXPECT_EQ(box.text(), "A");
    EXPECT_EQ(finish.count(), 1);

    QTest::keyClick(&box, Qt::Key_Backspace);
    EXPECT_TRUE(box.text().isEmpty());
    QTest::keyClick(&box, Qt::Key_Backspace);  // empty box: the page moves back
    EXPECT_EQ(remove.count(), 2);

    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(out.count(), 1);
}

TEST(PinCodeLineEdit, CaretOnlyWithTheFocus)
{
    QWidget window;
    auto* box = new PinCodeLineEdit(&window);
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    window.show();
    QApplication::setActiveWindow(&window);

    other->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(box->CaretVisible());

    box->SetInput();  // focus in: the blink starts in its on phase
    QApplication::processEvents();
    ASSERT_TRUE(box->hasFocus());
    EXPECT_TRUE(box->CaretVisible());

    // Focus out stops the blink and hides the caret; the next key release
    // restarts it in its on phase.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(box->CaretVisible());
    box->setFocus();
    QApplication::processEvents();
    QTest::keyRelease(box, Qt::Key_X);
    EXPECT_TRUE(box->CaretVisible());
}

TEST(QtIconButton, IconWithoutTextOnTheLeftFixesThePaddedWidth)
{
    QtIconButton button;
    button.setIconSize(QSize(18, 18));
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::red);
    button.setNormalIcon(QIcon(pixmap));
    button.setPaddingLeft("8px");
    button.setPaddingRight("6px");
    button.setSpace("4px");
    button.resize(200, 36);
    button.grab();  // paints once
    const double r = DPIHelper::GetDevicePixelRatio();
    EXPECT_EQ(button.width(), 8 + 6 + static_cast<int>(18 * r));
}

TEST(QtIconButton, ColourAndIconByPressAndEnable)
{
    QtIconButton button;
    QPixmap a(4, 4), b(4, 4);
    a.fill(Qt::red);
    b.fill(Qt::blue);
    button.setNormalColor(Qt::white);
    button.setNormalIcon(QIcon(a));
    button.show();
    // No down colour or icon yet: pressing keeps the normal ones.
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(button.CurrentColor(), QColor(Qt::white));
    EXPECT_EQ(button.CurrentIcon().cacheKey(), button.normalIcon().cacheKey());
    button.setDownColor(Qt::gray);
    button.setDownIcon(QIcon(b));
    EXPECT_EQ(button.CurrentColor(), QColor(Qt::gray));
    EXPECT_EQ(button.CurrentIcon().cacheKey(), button.downIcon().cacheKey());
    QTest::mouseRelease(&button, Qt::LeftButton);
    // Released only counts again once the button loses the focus.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&button, &out);
    EXPECT_EQ(button.CurrentColor(), QColor(Qt::white));
    button.setEnable(false);
    EXPECT_EQ(button.CurrentColor(), QColor(Qt::gray));
    EXPECT_EQ(button.CurrentIcon().cacheKey(), button.downIcon().cacheKey());
}

TEST(QtListWidget, OrderByFallingPriorityAndRemoval)
{
    QtListWidget list;
    QSignalSpy empty(&list, &QtListWidget::empty);
    auto* first5 = new QtListWidgetItem;
    auto* nine = new QtListWidgetItem;
    auto* second5 = new QtListWidgetItem;
    first5->setPriority(5);
    nine->setPriority(9);
    second5->setPriority(5);
    list.addItem(first5);
    list.addItem(nine);
    list.addItem(second5);
    list.addItem(nullptr);
    EXPECT_EQ(list.items(), (QList<QtListWidgetItem*>{nine, first5, second5}));
    ASSERT_EQ(empty.count(), 3);
    EXPECT_FALSE(empty.last().at(0).toBool());

    // A priority above what an int holds stays unsigned in the ordering.
    auto* huge = new QtListWidgetItem;
    huge->setPriority(0x100000000ULL);
    list.addItem(huge);
    EXPECT_EQ(list.items().front(), huge);
    list.removeItem(huge);
    delete huge;

    list.removeItem(nine);
    list.removeItem(first5);
    empty.clear();
    list.removeItem(second5);
    ASSERT_EQ(empty.count(), 1);
    EXPECT_TRUE(empty.last().at(0).toBool());
    EXPECT_TRUE(second5->isHidden());  // removed rows stay alive for the caller
    EXPECT_EQ(second5->priority(), 5u);
    delete first5;
    delete nine;
    delete second5;

    // removeAll deletes the rows and leaves a working list.
    QPointer<QtListWidgetItem> gone = new QtListWidgetItem;
    list.addItem(gone);
    list.removeAll();
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(list.items().isEmpty());
    auto* again = new QtListWidgetItem;
    list.addItem(again);
    EXPECT_EQ(list.items().size(), 1);
}

TEST(QtListWidgetItem, SelectionOnlyWhenSelectable)
{
    QtListWidgetItem item;
    QSignalSpy selected(&item, &QtListWidgetItem::selectSignal);
    item.setSelectable(false);
    item.setSelected(true);
    EXPECT_FALSE(item.isSelected());
    EXPECT_EQ(selected.count(), 0);
    item.setSelectable(true);
    item.setSelected(true);
    EXPECT_TRUE(item.isSelected());
    EXPECT_EQ(selected.count(), 1);
}

TEST(QtLoadingLabel, AngleWrapsOnlyAtExactly360)
{
    struct Case {
        int step;
        int ticks;
        int angle;
    };
    // Step 45: eight ticks a turn, and the angle is back at 0; step 7 passes
    // 360 and keeps growing.
    for (const Case c : {Case{45, 8, 0}, Case{45, 9, 45}, Case{7, 52, 364}}) {
        QtLoadingLabel label;
        label.resize(20, 20);
        QPixmap spinner(20, 20);
        spinner.fill(Qt::green);
        const QString path = QDir::temp().filePath("ks-spinner.png");
        ASSERT_TRUE(spinner.save(path));
        // A long interval: the ticks below are driven by hand, never by time.
        label.SetRotateParam(c.step, 1000000);
        label.SetLoading(path);
        label.show();  // the first tick comes at once
        EXPECT_TRUE(label.IsRotating());
        auto* timer = label.findChild<QTimer*>();
        ASSERT_NE(timer, nullptr);
        for (int i = 1; i < c.ticks; ++i)
            QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        EXPECT_EQ(label.Angle(), c.angle) << "step " << c.step << ", " << c.ticks << " ticks";
        EXPECT_FALSE(label.pixmap(Qt::ReturnByValue).isNull());
        label.hide();
        EXPECT_FALSE(label.IsRotating());
        QFile::remove(path);
    }
}

}  // namespace
