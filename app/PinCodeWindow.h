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

#include "app/NetworkInfoMetaType.h"

class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpacerItem;
class QStackedWidget;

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
    void SetupUi();
    void Init();
    void SetBroadcastStatus(const QString& status);
    void ApplyFloatWindowMode(int mode);
    void ShowExpanded();
    void ClampPosition();
    void SetPinCodeText(const QString& text);
    void SetDeviceNameText(const QString& text);
    void OnShareStopped();

    int m_pressX = 0;
    int m_pressY = 0;
    bool m_dragged = false;
    int m_baseMode = MiniPage;
    int m_shownPage = MiniPage;
    int m_maxX = 0;
    int m_minX = 0;

    QButtonGroup* m_buttonGroup = nullptr;
    QStackedWidget* m_stackedWidget = nullptr;
    QWidget* m_normalPage = nullptr;
    QWidget* m_minPage = nullptr;
    QWidget* m_maxPage = nullptr;
    QSpacerItem* m_normalRightSpacer = nullptr;
    QSpacerItem* m_minLeftSpacer = nullptr;
    QFrame* m_normalFrame = nullptr;
    QFrame* m_minFrame = nullptr;
    QLabel* m_pinCodeLabel = nullptr;
    QFrame* m_screencopyFrame = nullptr;
    QFrame* m_screencopyFrame2 = nullptr;
    QPushButton* m_broadcastButton1 = nullptr;
    QPushButton* m_broadcastButton12 = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_label2 = nullptr;
    QStackedWidget* m_networkStackedWidget = nullptr;
    QWidget* m_oneLinePage = nullptr;
    QWidget* m_twoLinePage = nullptr;
    QFrame* m_oneLineFrame = nullptr;
    QLabel* m_netIconLabel = nullptr;
    QLabel* m_netNameLabel = nullptr;
    QLabel* m_deviceIconLabel = nullptr;
    QLabel* m_deviceNameLabel = nullptr;
    QLabel* m_netIconLabel2 = nullptr;
    QLabel* m_netNameLabel2 = nullptr;
    QLabel* m_deviceNameLabel2 = nullptr;
    QFrame* m_pinCodeFrame = nullptr;
    QLabel* m_maxPinCodeLabel = nullptr;
    QFrame* m_changeSizeFrame = nullptr;
    QRadioButton* m_normalRadioButton = nullptr;
    QRadioButton* m_minRadioButton = nullptr;
    QFrame* m_showMainFrame = nullptr;
    QFrame* m_showPlayFrame = nullptr;
};
