// The host page of the screen-group container, shown while this receiver is
// the main screen of a group: this receiver's name, the members (second
// screens) that joined, each as a ScreenGroupItem row, the broadcast button,
// the one-click broadcast mode and the button that gives the role up. The
// page is the group controller's server observer (through the hub's bridge,
// the only way the page reaches the controller).
//
// The broadcast is also started and stopped by the pin code window; both
// post 1034 (started) or 1035 (stopped) after a start or stop that worked,
// and the page, the rows and the pin code window follow those events. A
// start event while the controller broadcasts already, or a stop event
// while it does not, calls nothing: the events may come twice. The button
// shows what the controller really does; a start or stop that fails leaves
// the button as it was.
//
// Threads: the observer overrides are called on the controller's threads
// (Cmdhub's workers, the connector and command threads). They only copy
// their arguments: a refusal into a queued signal, a member's addition or
// removal into the pending changes (under m_pendingMutex), which the GUI
// thread applies merged, once per pass of its event loop, so that a burst of
// members joining and leaving builds only the rows that remain. The member
// map, the list and every widget change on the GUI thread, so no report
// reads the map elsewhere. Everything else runs on the GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "screengroup/ScreenGroupTypes.h"

class QShowEvent;
class ScreenGroupItem;
class Ui_ScreenGroupHostPage;

class ScreenGroupHostPage : public QWidget, public ScreenGroupServerObserver {
    Q_OBJECT
public:
    explicit ScreenGroupHostPage(QWidget* parent = nullptr);
    // Withdraws the page from the controller.
    ~ScreenGroupHostPage() override;

    // ScreenGroupServerObserver, on the controller's threads.
    void OnClientAdded(std::string uuid, std::string deviceName, bool flag) override;
    void OnClientRemoved(std::string uuid) override;
    void OnClientRejectProjection(std::string uuid, bool isInviteToMe) override;

    // The member's row, or null (GUI thread).
    ScreenGroupItem* GetItem(const std::string& uuid) const;

signals:
    // The user gives the main-screen role up (the screen-group bye is sent).
    void CancelButtonClicked();
    void BroadCastButtonClicked();
    void OneClickButtonClicked();
    // Queued from OnClientRejectProjection.
    void RejectProjectionSgl(std::string uuid, bool isInvitingToMe);

public slots:
    void OnBroadCastButtonClicked();
    void OnOneClickButtonClicked();
    void OnAddUpdate(std::string uuid, std::string name, int type);
    void OnRemoveUpdate(std::string uuid);
    void OnItemDisconnect(std::string uuid);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What the reports since the last pass say of one member: removed at
    // least once, and whether its last report added it (with that name).
    struct PendingMember {
        bool removed = false;
        bool present = false;
        std::string name;
    };

    // Any thread: records the report and asks the GUI thread for one pass.
    void QueueMembership(std::string uuid, bool present, std::string name);
    // GUI thread: applies the pending changes in the order their members
    // were first reported: a removal first (it ended the member's share, so
    // a member that came back gets a fresh row), then the addition.
    void ApplyMembership();
    void Init();
    void SetTexts();
    void OnRejectProjection(std::string uuid, bool isInvitingToMe);
    // Brings the controller to broadcasting (on) or not; true when it is
    // there afterwards. The button is left as it was when the call failed.
    bool SwitchBroadcast(bool on);
    void SetBroadcastStatus(const char* status);
    void SetBroadcastText(const QString& text);
    void PostOneClickMode();
    void SetAdminName(const QString& name);

    std::unique_ptr<Ui_ScreenGroupHostPage> m_ui;
    // The rows by member uuid; the rows belong to the list widget (GUI thread).
    std::map<std::string, ScreenGroupItem*> members;

    std::mutex m_pendingMutex;
    std::vector<std::string> m_pendingOrder;          // under m_pendingMutex
    std::map<std::string, PendingMember> m_pending;   // under m_pendingMutex
    bool m_applyQueued = false;                       // under m_pendingMutex
};
