// The floating panel that hangs from the top edge of the screen so that
// people in the room can read the pin code. Three faces: the normal bar (pin
// icon, code and, in a screen group, the broadcast controls), the mini bar
// (icon and group controls) and the expanded card that a click opens
// (network, device name, the code in large type, the bar choice and a row
// that brings the main window forward). Float-window mode 2 hides it. It
// learns everything through custom events on the application object and the
// network call-back of AppState.
//
// Threads: everything runs on the GUI thread except OnNetworkInfoCallback,
// which AppState calls on the network monitor's thread while it holds its
// call-back lock; it only emits NetworkChange, queued to the GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "app/NetworkInfoMetaType.h"

// The form of app/PinCodeWindow.ui (object names fixed: the style sheets
// select on them).
class Ui_PinCodeWindow;

class PinCodeWindow : public QWidget {
    Q_OBJECT
public:
    enum Page : int { NormalPage = 0, MiniPage = 1, ExpandedPage = 2 };

    explicit PinCodeWindow(QWidget* parent = nullptr);
    ~PinCodeWindow() override;

    // Called by AppState on the network monitor's thread.
    void OnNetworkInfoCallback(NetworkInfo info);

signals:
    void NetworkChange(NetworkInfo info);

public slots:
    void OnNetworkChange(NetworkInfo info);
    void OnFloatWindowRadioButtonClick(int index);
    void OnBroadCastButtonClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Init();
    void SetBroadcastStatus(const QString& status);
    void ApplyFloatWindowMode(int mode);
    void ShowExpanded();
    void ClampPosition();
    void SetPinCodeText(const QString& text);
    void SetDeviceNameText(const QString& text);
    void OnShareStopped();

    std::unique_ptr<Ui_PinCodeWindow> m_ui;
    int m_pressX = 0;  // press offset from the window's top-left corner
    int m_pressY = 0;
    bool m_dragged = false;  // moved with the left button held since the press
    int m_baseMode = MiniPage;  // the bar of the float-window setting, 0 or 1
    int m_shownPage = MiniPage;  // the page on show, the base mode or 2
    int m_maxX = 0;  // limits of the window's x for the page on show
    int m_minX = 0;
};
