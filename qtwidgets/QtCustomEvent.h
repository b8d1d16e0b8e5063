// News from network, timer and library threads for the windows: any thread
// posts a QtCustomEvent to the application object; every window that cares
// has installed an event filter on the application object and reacts to the
// numbers it knows, without consuming the event, so several windows can act
// on one event. Poster and receiver never link to each other, so the numbers
// below are a fixed interface between the libraries and the main program.
//
// Posting (any thread):
//   QCoreApplication::postEvent(QCoreApplication::instance(),
//                               new QtCustomEvent(QtCustomEvent::PinCodeChanged, code));
// Qt owns the event from then on and deletes it after delivery on the GUI
// thread, in posting order.
#pragma once

#include <QEvent>
#include <QString>

#include "widgetry_export.h"

class WIDGETRY_EXPORT QtCustomEvent : public QEvent {
public:
    // QEvent::User + 25 and up; the data each carries is named.
    enum EventType {
        PinCodeChanged = QEvent::User + 25,  // 1025: the pin code, "------" when there is none
        DeviceNameChanged = 1026,            // the new device name
        FloatWindowIndexChanged = 1028,      // float-window mode number as decimal text
        ShowMainWindowRequest = 1029,
        ViewRefused = 1030,                  // sender uuid
        StreamStarted = 1031,                // sender uuid
        ControlPermissionTip = 1032,
        UpdateAvailable = 1033,
        BroadcastStarted = 1034,
        BroadcastStopped = 1035,
        ScreenGroupJoined = 1036,
        ScreenGroupLeft = 1037,
        GroupButtonsShown = 1038,
        GroupButtonsHidden = 1039,
        ShareToMainStarted = 1040,           // member identifier
        ShareToGroupStarted = 1041,          // member identifier
        ShareToMainStopped = 1042,           // member identifier
        ShareToGroupStopped = 1043,          // member identifier
        GroupWidgetShown = 1044,
        BroadcastUnavailable = 1047,
        BroadcastDisabled = 1048,            // a member joined: broadcasting possible, not running
        BroadcastAvailable = BroadcastDisabled,  // the screen-group pages' name for the same event
        ShowScreenGroupPage = 1049,
        GroupClientDisconnected = 1051,      // client identifier
        MultiViewControlsShown = 1054,
        MultiViewControlsHidden = 1055,
        LogFeedbackDone = 1056,
    };

    explicit QtCustomEvent(EventType type);
    QtCustomEvent(EventType type, const QString& data);
    QtCustomEvent(const QtCustomEvent& other);
    QtCustomEvent& operator=(const QtCustomEvent& other);
    ~QtCustomEvent() override;

    // A copy of the data; empty when the event was made without any.
    QString GetData() const;

private:
    QString m_data;
};
