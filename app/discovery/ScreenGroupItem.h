// One row of the two screen-group lists. Kind 0 is a main screen found by
// discovery (the guest page): its one button asks to join it. Kind 1 is a
// second screen that joined this receiver's group (the host page): its two
// buttons invite the member to share its screen to this screen or to the
// whole group and end such a share, and its remove icon drops the member
// after a confirmation.
//
// The host page's rows keep their buttons consistent with each other, the
// host page and the pin code window through the custom events posted to the
// application object: every row sees every share start and end (1040 to
// 1043, text the member's uuid), broadcast start and stop (1034, 1035) and
// the play window's end of a member's view (1051), and sets its own state
// from them. Invitations go through the hub's screen-group bridge.
//
// This receiver shows at most kMaxShownWindows windows at once; a row
// invites nobody while that many are shown and says so instead.
//
// Only kind 1 rows watch the application's events: a guest page may list
// hundreds of main screens, and each filter runs for every event of the
// program.
//
// Threads: everything on the GUI thread, except ClientRejectProjectionSgl,
// which may be emitted on any thread (its slot is queued to the row's).
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "qtwidgets/QtListWidgetItem.h"

class Ui_ScreenGroupItem;

class ScreenGroupItem : public QtListWidgetItem {
    Q_OBJECT
public:
    // The row kinds.
    static constexpr int kMainScreen = 0;
    static constexpr int kSecondScreen = 1;
    // The row states (SetItemState).
    static constexpr int kJoinable = 0;            // a main screen that can be joined (kind 0 only)
    static constexpr int kSharingToGroup = 1;      // this member shares to the group
    static constexpr int kIdle = 2;                // both invitations possible
    static constexpr int kSharingToMe = 3;         // this member shares to this screen
    static constexpr int kOnlyShareToMe = 4;       // another member's share to this screen runs or is set up
    static constexpr int kLocked = 5;              // this screen broadcasts, or another member shares to the group
    // The projection display's window limit.
    static constexpr int kMaxShownWindows = 9;

    // name is the label (a peer's device name: shown plain and cut); key is
    // the main screen's discovery usn (kind 0) or the member's uuid (kind 1).
    // A kind 0 row is in state 0 whatever state is given.
    ScreenGroupItem(int kind, const QString& name, const std::string& key, QWidget* parent = nullptr, int state = kIdle);
    ~ScreenGroupItem() override;

    // Applies a state of the table above; another number changes nothing.
    void SetItemState(int state);
    int GetItemState() const { return m_state; }
    int GetKind() const { return m_kind; }
    const std::string& GetKey() const { return m_key; }
    QString GetName() const { return m_name; }
    void SetName(const QString& name);
    // Kind 0: the main screen's address, shown after its name when another
    // listed main screen has the same name (empty: the name alone).
    QString GetAddress() const { return m_address; }
    void SetAddress(const QString& address);

    // The owner is done with the row: it is deleted from the event loop, or
    // when a dialog of the row is open, once that dialog has closed.
    void Release();

signals:
    // Kind 0: the user asked to join this main screen (its usn).
    void JoinMainScreenSgl(std::string uuid);
    // Kind 1: the user confirmed removing this member (its uuid).
    void DisconnectSgl(std::string uuid);
    // The member refused an invitation (to this screen when true).
    void ClientRejectProjectionSgl(bool isInvitingToMe);

public slots:
    void OnClientRejectProjection(bool isInvitingToMe);
    void OnShareToMainClicked();
    void OnShareToGroupClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Init();
    void OnGroupEvent(int type, bool own);
    // False (after telling the user) when no further window may be shown.
    bool WindowLimitAllows();
    // ShowConfirmDialog, counted so that Release does not delete the row
    // under its own dialog; false also when the row was released meanwhile.
    bool AskUser(const QString& title, const QString& text, const QString& confirmText, bool singleButton);
    void SetButton(QWidget* button, const QString& text, const char* status, bool enabled);
    // The name, and the address when there is one, cutting the name so that
    // the address fits.
    void ShowName();

    std::unique_ptr<Ui_ScreenGroupItem> m_ui;
    QString m_name;
    QString m_address;
    int m_nameWidth = 0;  // the name label's own maximum width, once an address is shown
    int m_kind = kSecondScreen;
    std::string m_key;
    int m_state = kIdle;
    int m_openDialogs = 0;
    bool m_released = false;
};
