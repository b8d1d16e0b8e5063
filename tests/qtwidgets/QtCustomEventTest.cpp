// QtCustomEvent: the fixed numbers, and delivery from other threads to every
// event filter on the application object.
#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qtwidgets/QtCustomEvent.h"
#include "tests/support/TestSupport.h"

namespace {

// The application object comes from QtTestApp.cpp.

// Records every custom event the application object sees, the way the
// windows watch for them.
class Recorder : public QObject {
public:
    // Needs the application object to exist already. Qt drops a destroyed filter object from the
    // list by itself, so a recorder on the stack needs no removal.
    Recorder() { QCoreApplication::instance()->installEventFilter(this); }
    std::vector<std::pair<int, QString>> seen;

protected:
    // Passing on the base class's result, which is false, lets the event go on to the next filter.
    // Qt calls the filter installed last first, so returning true here would hide events from
    // recorders made earlier.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance()) {
            // Matches by class and not by number, so another kind of event with the same number is
            // not recorded.
            if (auto* custom = dynamic_cast<QtCustomEvent*>(event))
                seen.emplace_back(static_cast<int>(custom->type()), custom->GetData());
        }
        return QObject::eventFilter(watched, event);
    }
};

TEST(QtCustomEvent, NumbersAreTheFixedInterface)
{
    // Written out as literals, so an enumerator added in the middle that shifts the later ones
    // fails here. The sequence has gaps, such as 1027, 1045 and 1046, and the numbers after a gap
    // must not move up.
    const std::pair<QtCustomEvent::EventType, int> numbers[] = {
        {QtCustomEvent::PinCodeChanged, 1025},         {QtCustomEvent::DeviceNameChanged, 1026},
        {QtCustomEvent::FloatWindowIndexChanged, 1028}, {QtCustomEvent::ShowMainWindowRequest, 1029},
        {QtCustomEvent::ViewRefused, 1030},             {QtCustomEvent::StreamStarted, 1031},
        {QtCustomEvent::ControlPermissionTip, 1032},    {QtCustomEvent::UpdateAvailable, 1033},
        {QtCustomEvent::BroadcastStarted, 1034},        {QtCustomEvent::BroadcastStopped, 1035},
        {QtCustomEvent::ScreenGroupJoined, 1036},       {QtCustomEvent::ScreenGroupLeft, 1037},
        {QtCustomEvent::GroupButtonsShown, 1038},       {QtCustomEvent::GroupButtonsHidden, 1039},
        {QtCustomEvent::ShareToMainStarted, 1040},      {QtCustomEvent::ShareToGroupStarted, 1041},
        {QtCustomEvent::ShareToMainStopped, 1042},      {QtCustomEvent::ShareToGroupStopped, 1043},
        {QtCustomEvent::GroupWidgetShown, 1044},        {QtCustomEvent::BroadcastUnavailable, 1047},
        {QtCustomEvent::BroadcastDisabled, 1048},       {QtCustomEvent::ShowScreenGroupPage, 1049},
        {QtCustomEvent::GroupClientDisconnected, 1051}, {QtCustomEvent::MultiViewControlsShown, 1054},
        {QtCustomEvent::MultiViewControlsHidden, 1055}, {QtCustomEvent::LogFeedbackDone, 1056},
    };
    for (const auto& [type, number] : numbers) {
        const QtCustomEvent event(type, QStringLiteral("d"));
        EXPECT_EQ(static_cast<int>(event.type()), number);
        EXPECT_EQ(event.GetData(), QStringLiteral("d"));
        // Starts with another type and no data, so the assignment has to replace both. In the
        // UpdateAvailable row the type is already equal, and there only the data shows that the
        // copy worked.
        QtCustomEvent copy(QtCustomEvent::UpdateAvailable);
        EXPECT_TRUE(copy.GetData().isEmpty());
        copy = event;
        EXPECT_EQ(static_cast<int>(copy.type()), number);
        EXPECT_EQ(QtCustomEvent(copy).GetData(), QStringLiteral("d"));
    }
}

TEST(QtCustomEvent, PostedFromAnotherThreadReachesEveryFilterInOrder)
{
    Recorder first;
    Recorder second;
    std::thread poster([] {
        // postEvent takes ownership and deletes the event after delivery, so it has to come from
        // new. It only queues: the filters run later, on the thread the application object lives
        // in.
        QCoreApplication::postEvent(QCoreApplication::instance(),
                                    new QtCustomEvent(QtCustomEvent::PinCodeChanged, QStringLiteral("A1B2C3")));
        QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(QtCustomEvent::UpdateAvailable));
        QCoreApplication::postEvent(QCoreApplication::instance(),
                                    new QtCustomEvent(QtCustomEvent::PinCodeChanged, QString::fromUtf8("------")));
    });
    // After the join all three events are in the queue, and events of equal priority keep the
    // order in which they were posted.
    poster.join();
    // Watching only the second recorder is enough: it was installed last and sees each event
    // first, and processEvents has returned, so the first recorder has had its turn as well.
    ASSERT_TRUE(kstest::WaitUntil([&] {
        QCoreApplication::processEvents();
        return second.seen.size() >= 3;
    }));
    const std::vector<std::pair<int, QString>> expected = {
        {1025, QStringLiteral("A1B2C3")}, {1033, QString()}, {1025, QStringLiteral("------")}};
    EXPECT_EQ(first.seen, expected) << "a filter must not consume the event";
    EXPECT_EQ(second.seen, expected);
}

}  // namespace
