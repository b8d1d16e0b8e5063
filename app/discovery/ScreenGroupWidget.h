// The screen-group page of the main window: the container of the main, host,
// guest and connect pages (stack indices 0 to 3) and the owner of this
// receiver's screen-group role. The user makes the receiver the main screen
// of a group (host) or a second screen of another receiver's group (guest);
// the choice is kept as "ScreenGroupStatus" and resumed when the page is
// built at start-up. A guest picks its main screen by pin code or from the
// discovered list; the page turns either into a connection through the
// hub's screen-group bridge, the only way it reaches the group controller.
//
// A pin code may have to be looked up at the pin code web service: that
// runs on a pool thread while the connect page shows its spinner, and only
// a code that decodes leads to a connection; one that does not brings the
// guest page back as a failed connection does.
//
// Threads: GUI thread; the pages' reports from the controller's threads
// arrive through queued signals.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

class ScreenGroupConnectPage;
class ScreenGroupGuestPage;
class ScreenGroupMainPage;
class Ui_ScreenGroupWidget;

class ScreenGroupWidget : public QWidget {
    Q_OBJECT
public:
    // The stack's pages, in the order the form adds them.
    enum Page { kMainPage = 0, kHostPage = 1, kGuestPage = 2, kConnectPage = 3 };

    explicit ScreenGroupWidget(QWidget* parent = nullptr);
    ~ScreenGroupWidget() override;

    // Decodes a pin code (possibly asking the pin code web service, which
    // blocks) into the main screen's address text and command port; false,
    // leaving both untouched, for a code that does not decode.
    static bool PinCodeToAddress(const std::string& pinCode, std::string* ip, unsigned short* port);

signals:
    // The user closed the page while not on the guest page.
    void Close();

public slots:
    void OnHostButtonClicked();
    void OnGuestButtonClicked();
    void OnCancelButtonClicked();
    void OnCloseButtonClicked();
    void OnOneClickButtonClicked();
    void OnGuestPageInputFinnished(std::string pincode);
    void OnJoinMainScreenSgl(std::string ip, ushort port);
    void OnConnectFail();
    void OnConnectPageExit();

private:
    void InitWidget();
    void ShowConnecting();
    void StartConnect(const std::string& ip, unsigned short port, const std::string& pinCode);
    void OnPinCodeParsed(int attempt, bool parsed, const std::string& ip, unsigned short port,
                         const std::string& pinCode);
    void SetStatus(const char* status, bool joined);

    std::unique_ptr<Ui_ScreenGroupWidget> m_ui;
    ScreenGroupMainPage* m_mainPage = nullptr;
    QWidget* m_hostPage = nullptr;
    ScreenGroupGuestPage* m_guestPage = nullptr;
    ScreenGroupConnectPage* m_connectPage = nullptr;
    // Counts the guest's connection requests: a pin code lookup that ends
    // after a newer request (or after the user left page 3) is dropped.
    int m_attempt = 0;
};
