// One row of the device list: the sender's kind as an icon, its name, a
// coloured label with its activity and up to three actions (invite to
// project, grant touch control during a desktop sync, disconnect or stop),
// carried out by the hub's DeviceController. The projection display tells
// the row through custom events when its sender refused an invitation
// (1030) or started streaming (1031). GUI thread only.
//
// A controller call may remove this row from the device list before it
// returns (a disconnect reports the removal on the GUI thread at once); the
// list then deletes the row later, from the event loop, and the handlers use
// nothing of the row after such a call.
#pragma once

#include <QString>

#include "core/DeviceItem.h"
#include "qtwidgets/QtListWidgetItem.h"

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QtLoadingLabel;

class DeviceManageItem : public QtListWidgetItem {
    Q_OBJECT
public:
    DeviceManageItem(QString deviceUuid, QString deviceName, int deviceType, QWidget* parent, bool touchGranted);

    void SetDeviceState(DeviceItem::DeviceState state);
    QString GetDeviceUuid() const { return m_deviceUuid; }

signals:
    void GrantButtonClickedSgl(bool enable);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void OnDisconnectButtonClicked();
    void OnViewButtonClicked();
    void OnGrantButtonClickedSgl(bool enable);

private:
    void BuildWidgets();
    void ApplyState(int state);
    void UpdateStateLabel(int state);
    void SetGrantStatus(bool granted);
    void ShowLoading(bool shown);

    QStackedWidget* m_stackedWidget = nullptr;
    QWidget* m_oneItemPage = nullptr;
    QLabel* m_iconLabel = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_funcStateLabel = nullptr;
    QPushButton* m_grantButton = nullptr;
    QPushButton* m_viewButton = nullptr;
    QPushButton* m_disconnectButton = nullptr;
    QtLoadingLabel* m_loadingLabel = nullptr;

    const QString m_deviceUuid;
    QString m_deviceName;
    int m_state = DeviceItem::Idle;
    int m_deviceType = 0;
    bool m_touchGranted = false;
};
