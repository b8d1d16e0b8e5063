/*
 * Shows the connected senders as rows and keeps m_items, keyed by uuid, as the record of which
 * exist. The controller reports additions, removals and state changes from any thread. On the GUI
 * thread a report becomes a signal whose slot runs at once; from another thread it is merged per
 * uuid under m_pendingMutex and applied later in one queued call. Both paths end in the same three
 * slots, so rows are touched on the GUI thread only. The page is registered as the controller's
 * observer from the end of construction until its destructor starts.
 */
#include "app/DeviceManageWidget.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

#include "app/DeviceManageItem.h"
#include "app/Dialogs.h"
#include "app/ServerHub.h"
#include "core/DeviceController.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtListWidget.h"

DeviceManageWidget::DeviceManageWidget(QWidget* parent) : QWidget(parent)
{
    BuildWidgets();
    // Makes the enum known to Qt's meta-type system by name, as queued delivery of a signal that
    // carries it requires.
    qRegisterMetaType<DeviceItem::DeviceState>("DeviceItem::DeviceState");

    connect(m_closeButton, &QPushButton::clicked, this, &DeviceManageWidget::OnCloseButtonClicked);
    connect(m_disconnectAllButton, &QPushButton::clicked, this, &DeviceManageWidget::DisconnectAllItem);
    connect(m_deviceListWidget, &QtListWidget::empty, this, &DeviceManageWidget::OnDeviceListEmpty);
    // Sender and receiver are the same object, so an emit on the GUI thread runs the slot before
    // it returns. ApplyPending relies on this: its m_applying flag must still be set while the
    // slots run.
    connect(this, &DeviceManageWidget::AddItemSgl, this, &DeviceManageWidget::OnAddItem);
    connect(this, &DeviceManageWidget::RemoveItemSgl, this, &DeviceManageWidget::OnRemoveItem);
    connect(this, &DeviceManageWidget::ChangeItemSgl, this, &DeviceManageWidget::OnChangeItem);

    m_stackedWidget->setCurrentWidget(m_emptyPage);
    m_disconnectAllButton->hide();
    // Comes last because reports may arrive from other threads as soon as the page is registered;
    // widgets and connections have to be ready by then.
    ServerHub::GetInstance()->GetDeviceController()->RegisterObserver(this);
}

DeviceManageWidget::~DeviceManageWidget()
{
    // The program never destroys the page; a test does, while the hub's
    // controller lives on with a plain pointer to its observer: stop its
    // reports first (the controller changes the pointer under its lock).
    if (const auto controller = ServerHub::GetInstance()->GetDeviceController())
        controller->RegisterObserver(nullptr);
    // The list holds plain pointers, so each row leaves it before clear drops the shared pointers
    // and schedules the rows for deletion.
    for (const auto& row : m_items)
        m_deviceListWidget->removeItem(row.get());
    m_items.clear();
}

void DeviceManageWidget::BuildWidgets()
{
    setObjectName(QStringLiteral("DeviceManageWidget"));
    resize(1080, 625);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("deviceManageFrame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    outer->addWidget(frame);
    auto* vertical = new QVBoxLayout(frame);
    vertical->setObjectName(QStringLiteral("verticalLayout_2"));
    vertical->setSpacing(20);
    vertical->setContentsMargins(0, 20, 0, 20);

    auto* top = new QHBoxLayout();
    top->setObjectName(QStringLiteral("topLayout"));
    top->setSpacing(108);
    top->setContentsMargins(30, 0, 190, 0);
    m_closeButton = new QPushButton(frame);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setFixedSize(24, 24);
    m_closeButton->setCursor(Qt::PointingHandCursor);
    m_deviceManageLabel = new QLabel(frame);
    m_deviceManageLabel->setObjectName(QStringLiteral("deviceManageLabel"));
    m_deviceManageLabel->setText(tr("devices_manager_title"));
    m_deviceManageLabel->setAlignment(Qt::AlignCenter);
    m_disconnectAllButton = new QPushButton(frame);
    m_disconnectAllButton->setObjectName(QStringLiteral("disconnectAllButton"));
    m_disconnectAllButton->setFixedSize(24, 24);
    m_disconnectAllButton->setCursor(Qt::PointingHandCursor);
    top->addWidget(m_closeButton);
    top->addWidget(m_deviceManageLabel, 1);
    top->addWidget(m_disconnectAllButton);
    vertical->addLayout(top);

    auto* content = new QHBoxLayout();
    content->setObjectName(QStringLiteral("contentLayout"));
    content->setSpacing(0);
    // The side margins leave 1080 - 2 * 152 = 776 pixels, the fixed width of a DeviceManageItem.
    content->setContentsMargins(152, 0, 152, 0);
    m_stackedWidget = new QStackedWidget(frame);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    content->addWidget(m_stackedWidget);
    vertical->addLayout(content);

    m_deviceListPage = new QWidget();
    m_deviceListPage->setObjectName(QStringLiteral("deviceListPage"));
    auto* listLayout = new QHBoxLayout(m_deviceListPage);
    listLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    listLayout->setSpacing(0);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(m_deviceListPage);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    // Lets the scroll area resize the list to its viewport, so the geometry set below is only a
    // starting size.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_deviceListWidget = new QtListWidget();
    m_deviceListWidget->setObjectName(QStringLiteral("deviceListWidget"));
    m_deviceListWidget->setGeometry(0, 0, 772, 533);
    m_scrollArea->setWidget(m_deviceListWidget);
    listLayout->addWidget(m_scrollArea);

    m_emptyPage = new QWidget();
    m_emptyPage->setObjectName(QStringLiteral("emptyPage"));
    auto* grid = new QGridLayout(m_emptyPage);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    m_emptyLabel = new QLabel(m_emptyPage);
    m_emptyLabel->setObjectName(QStringLiteral("emptyLabel"));
    m_emptyLabel->setFixedSize(186, 180);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    grid->addWidget(m_emptyLabel, 0, 0, Qt::AlignCenter);

    m_stackedWidget->addWidget(m_deviceListPage);
    m_stackedWidget->addWidget(m_emptyPage);
}

// Compares with the thread the page belongs to, which for a widget is the GUI thread.
bool DeviceManageWidget::OnGuiThread() const { return QThread::currentThread() == thread(); }

// On the GUI thread the row exists when this returns; from another thread it appears only once the
// event loop has run ApplyPending.
void DeviceManageWidget::AddItem(std::string deviceUuid, std::string deviceName, int deviceType, bool remembered)
{
    const QString uuid = QString::fromStdString(deviceUuid);
    const QString name = QString::fromStdString(deviceName);
    if (OnGuiThread()) {
        emit AddItemSgl(uuid, name, deviceType, remembered);
        return;
    }
    // Capturing by reference is sound because Post calls the function before it returns and does
    // not keep it.
    Post(uuid, [&](PendingChange& change) {
        // The new row replaces whatever the uuid had; a state reported
        // before it belonged to the old row.
        change.add = true;
        change.name = name;
        change.type = deviceType;
        change.remembered = remembered;
        change.hasState = false;
    });
}

void DeviceManageWidget::RemoveItem(std::string deviceUuid)
{
    const QString uuid = QString::fromStdString(deviceUuid);
    if (OnGuiThread()) {
        emit RemoveItemSgl(uuid);
        return;
    }
    Post(uuid, [](PendingChange& change) {
        // Starting from a fresh entry forgets an addition or state still waiting: add, change,
        // remove shrinks to a single removal, and no row is built just to be thrown away.
        change = PendingChange();
        change.remove = true;
    });
}

void DeviceManageWidget::ChangeItem(std::string deviceUuid, DeviceItem::DeviceState state)
{
    const QString uuid = QString::fromStdString(deviceUuid);
    if (OnGuiThread()) {
        emit ChangeItemSgl(uuid, state);
        return;
    }
    // Only the newest state survives, and a waiting addition is kept, so the new row gets this
    // state right after it is created.
    Post(uuid, [state](PendingChange& change) {
        change.hasState = true;
        change.state = state;
    });
}

// Folds a report into the one waiting entry of its uuid and makes sure a single ApplyPending is on
// its way. Five reports about two senders that arrive before the GUI thread gets to them leave two
// entries and one queued call.
void DeviceManageWidget::Post(const QString& deviceUuid, const std::function<void(PendingChange&)>& merge)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        auto found = m_pending.find(deviceUuid);
        if (found == m_pending.end()) {
            found = m_pending.insert(deviceUuid, PendingChange());
            // Appended only with a new entry, so a uuid appears once and keeps the place of its
            // first report.
            m_pendingOrder.append(deviceUuid);
        }
        merge(found.value());
        // Read and set under the same lock as the entry, so of several threads reporting together
        // exactly one posts the call.
        post = !m_applyPosted;
        m_applyPosted = true;
    }
    // A call posted to a page that is destroyed meanwhile is dropped by Qt;
    // the page stops the controller's reports before it goes.
    if (post)
        QMetaObject::invokeMethod(this, &DeviceManageWidget::ApplyPending, Qt::QueuedConnection);
}

// Takes the whole batch under the lock and works on it without the lock, so the slots run with the
// mutex free and other threads can go on reporting.
void DeviceManageWidget::ApplyPending()
{
    QStringList order;
    QHash<QString, PendingChange> pending;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        order.swap(m_pendingOrder);
        pending.swap(m_pending);
        // Cleared in the same locked step as the swap: a later report finds an empty batch and
        // posts a new call. Clearing it outside the lock could leave a report waiting with no call
        // to pick it up.
        m_applyPosted = false;
    }
    bool counted = false;
    // Silences the count signal of the single slots; ten additions in a batch give one
    // DeviceCountChange after the loop instead of ten.
    m_applying = true;
    for (const QString& uuid : order) {
        const PendingChange& change = pending[uuid];
        // A removal followed by an addition has both flags set. It needs no separate removal,
        // because OnAddItem takes the old row out itself.
        if (change.remove && !change.add) {
            emit RemoveItemSgl(uuid);
            counted = true;
        }
        if (change.add) {
            emit AddItemSgl(uuid, change.name, change.type, change.remembered);
            counted = true;
        }
        // Comes after the addition, since OnChangeItem ignores a uuid that has no row yet.
        if (change.hasState)
            emit ChangeItemSgl(uuid, change.state);
    }
    m_applying = false;
    if (counted)
        emit DeviceCountChange(m_items.size());
}

// Removes a row from both the visible list and the map. Returns false and changes nothing for an
// unknown uuid, so a repeated removal does no harm.
bool DeviceManageWidget::TakeOut(const QString& deviceUuid)
{
    const auto found = m_items.find(deviceUuid);
    if (found == m_items.end())
        return false;
    // This copy keeps the row alive after the map entry is erased; the deleter runs when it goes
    // out of scope.
    const std::shared_ptr<DeviceManageItem> row = found.value();
    m_deviceListWidget->removeItem(row.get());
    m_items.erase(found);
    return true;
}

void DeviceManageWidget::OnAddItem(QString deviceUuid, QString deviceName, int deviceType, bool memoryTouchState)
{
    TakeOut(deviceUuid);  // a second add for a listed sender replaces its row
    // deleteLater instead of delete, because the removal may have been started by a click handler
    // of this very row that is still on the call stack. The object must outlive that handler.
    std::shared_ptr<DeviceManageItem> row(
        new DeviceManageItem(deviceUuid, deviceName, deviceType, this, memoryTouchState),
        [](DeviceManageItem* item) { item->deleteLater(); });
    DPIHelper::SetDPIAwareStyleSheetFlag(*row);
    DPIHelper::ResizeWidgetByDPI(*row);
    m_items.insert(deviceUuid, row);
    m_deviceListWidget->addItem(row.get());
    if (!m_applying)
        emit DeviceCountChange(m_items.size());
}

void DeviceManageWidget::OnRemoveItem(QString deviceUuid)
{
    TakeOut(deviceUuid);
    if (!m_applying)
        emit DeviceCountChange(m_items.size());
}

// A state for a sender without a row is dropped, as happens when it is reported after the removal.
void DeviceManageWidget::OnChangeItem(QString deviceUuid, DeviceItem::DeviceState deviceState)
{
    const auto found = m_items.find(deviceUuid);
    if (found != m_items.end())
        found.value()->SetDeviceState(deviceState);
}

// Driven by the list widget's own signal rather than by m_items, so the visible page follows what
// the list holds. Disconnecting all is offered only while there are rows.
void DeviceManageWidget::OnDeviceListEmpty(bool isEmpty)
{
    m_stackedWidget->setCurrentWidget(isEmpty ? m_emptyPage : m_deviceListPage);
    m_disconnectAllButton->setVisible(!isEmpty);
}

void DeviceManageWidget::OnCloseButtonClicked() { emit Close(); }

void DeviceManageWidget::DisconnectAllItem()
{
    if (!ShowConfirmDialog(tr("string_device_manager_disconnect_all_title"),
                           tr("string_device_manager_disconnect_all_content"), tr("device_disconnect_btn"), nullptr,
                           false))
        return;
    // Each command reports the sender's removal on this thread before it
    // returns, which erases its map entry: walk a copy of the keys (ascending
    // uuid, the map's order).
    const auto controller = ServerHub::GetInstance()->GetDeviceController();
    // Rows can also vanish while an earlier command runs, so each uuid is looked up again before
    // its command is sent.
    for (const QString& uuid : m_items.keys()) {
        if (m_items.contains(uuid))
            controller->SendDisconnectCommand(uuid.toStdString());
    }
    // Takes out whatever the commands did not remove: if two of three senders reported their
    // removal, the third goes here and the count sent below is 0.
    const QStringList left = m_items.keys();
    for (const QString& uuid : left)
        TakeOut(uuid);
    emit DeviceCountChange(m_items.size());
}
