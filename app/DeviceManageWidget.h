// The main window's device list page: one row per sender connected to the
// command channel, and a button that disconnects them all. It is the
// program's DeviceManageObserver: it registers with the hub's
// DeviceController while it is built, before any sender can connect.
//
// Threads: the observer operations are called on the dispatcher's workers,
// the command network thread and the GUI thread; they touch no widget. A
// call on the GUI thread emits the page's own signal, handled by its slot
// before it returns. A call from another thread only records the change in
// the pending table (under m_pendingMutex), which keeps the net effect per
// uuid in the order the uuids first changed; one queued call per event-loop
// pass applies the table through the same signals and reports the count
// once, so a burst of reports costs one relayout, not one per report. The
// row map, the list widget and the rows are touched only on the GUI thread.
#pragma once

#include <QHash>
#include <QMap>
#include <QStringList>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/DeviceItem.h"
#include "core/DeviceManageObserver.h"

class DeviceManageItem;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QtListWidget;

Q_DECLARE_METATYPE(DeviceItem::DeviceState)

class DeviceManageWidget : public QWidget, public DeviceManageObserver {
    Q_OBJECT
public:
    explicit DeviceManageWidget(QWidget* parent = nullptr);
    ~DeviceManageWidget() override;

    // DeviceManageObserver, any thread.
    void AddItem(std::string deviceUuid, std::string deviceName, int deviceType, bool remembered) override;
    void RemoveItem(std::string deviceUuid) override;
    void ChangeItem(std::string deviceUuid, DeviceItem::DeviceState state) override;

signals:
    void DeviceCountChange(int count);
    void Close();
    void AddItemSgl(QString deviceUuid, QString deviceName, int deviceType, bool memoryTouchState);
    void RemoveItemSgl(QString deviceUuid);
    void ChangeItemSgl(QString deviceUuid, DeviceItem::DeviceState deviceState);

private slots:
    void OnAddItem(QString deviceUuid, QString deviceName, int deviceType, bool memoryTouchState);
    void OnRemoveItem(QString deviceUuid);
    void OnChangeItem(QString deviceUuid, DeviceItem::DeviceState deviceState);
    void DisconnectAllItem();
    void OnDeviceListEmpty(bool isEmpty);
    void OnCloseButtonClicked();

private:
    // What the GUI thread still has to do for one uuid: take its row out,
    // (re)create it, set its state, in this order.
    struct PendingChange {
        bool remove = false;
        bool add = false;
        QString name;
        int type = 0;
        bool remembered = false;
        bool hasState = false;
        DeviceItem::DeviceState state = DeviceItem::Idle;
    };

    void BuildWidgets();
    bool OnGuiThread() const;
    // Any thread: merges a change into the pending table and posts one
    // ApplyPending when none is posted yet.
    void Post(const QString& deviceUuid, const std::function<void(PendingChange&)>& merge);
    // GUI thread: applies and empties the pending table.
    void ApplyPending();
    // Takes the row out of the list and the map; false when it is not listed.
    bool TakeOut(const QString& deviceUuid);

    QPushButton* m_closeButton = nullptr;
    QLabel* m_deviceManageLabel = nullptr;
    QPushButton* m_disconnectAllButton = nullptr;
    QStackedWidget* m_stackedWidget = nullptr;
    QWidget* m_deviceListPage = nullptr;
    QWidget* m_emptyPage = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QtListWidget* m_deviceListWidget = nullptr;
    QLabel* m_emptyLabel = nullptr;

    // The rows by device uuid. A row is deleted from the event loop once its
    // last owner lets go, because it may be removed from inside its own
    // button handler.
    QMap<QString, std::shared_ptr<DeviceManageItem>> m_items;

    std::mutex m_pendingMutex;
    QStringList m_pendingOrder;                // under m_pendingMutex
    QHash<QString, PendingChange> m_pending;   // under m_pendingMutex
    bool m_applyPosted = false;                // under m_pendingMutex
    bool m_applying = false;                   // GUI thread: counts wait for the end of ApplyPending
};
