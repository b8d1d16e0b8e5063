#include "app/PlayWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaType>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#include "app/ScreenGroupServer.h"
#include "app/ScreenServer.h"
#include "app/ServerHub.h"
#include "common/AppState.h"
#include "core/DeviceController.h"
#include "platform/log/Logger.h"
#include "projection/PlayGrid.h"
#include "qtwidgets/QtCustomEvent.h"

PlayWindow::PlayWindow(QWidget* parent) : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("PlayWindow"));
    resize(922, 566);
    setStyleSheet(QStringLiteral("QWidget#PlayWindow\n{\nbackground-color: #000000;\n}"));
    setWindowTitle(QCoreApplication::translate("PlayWindow", "PlayWindow"));
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);

    // bool is one of Qt's own types; std::string has to be named for the
    // signals below to be queued from the libraries' threads.
    qRegisterMetaType<std::string>("std::string");

    connect(this, &PlayWindow::ScreenGroupStopBroadCastSgl, this, &PlayWindow::OnScreenGroupClientDisconnect);
    connect(this, &PlayWindow::ScreenGroupFullScreenSgl, this, &PlayWindow::OnScreenGroupFullScreen);
    connect(this, &PlayWindow::AVStartStatusSgl, this, &PlayWindow::OnAVStartStatusSgl);
    connect(this, &PlayWindow::FullScreenSgl, this, &PlayWindow::OnFullScreenSgl);
    connect(this, &PlayWindow::ClientDisconnect, this, &PlayWindow::OnClientDisconnect);
    connect(this, &PlayWindow::ScreenGroupAVStartStatusSgl, this, &PlayWindow::OnScreenGroupAVStartStatus);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        m_screenRect = screen->geometry();
    setFixedSize(m_screenRect.width(), m_screenRect.height());
    move(0, 0);
    // The native window is made now, unmapped, rather than inside the first
    // show: making it took some 60 ms, which the first view's sink open (it
    // starts from that show) and so its first picture waited for.
    if (isWindow())
        create();
}

PlayWindow::~PlayWindow() = default;

void PlayWindow::SetScreenServer(ScreenServer* screenServer)
{
    m_screenServer = screenServer;
}

void PlayWindow::SetScreenGroupServer(ScreenGroupServer* screenGroupServer)
{
    m_screenGroupServer = screenGroupServer;
}

namespace {

// Takes the entries of that id and kind out of the list, keeping the order
// of the others; their views.
std::vector<QPointer<QWidget>> TakeEntries(std::vector<PlayWindowEntry>& list, const std::string& id, bool group)
{
    auto gone = std::stable_partition(list.begin(), list.end(), [&](const PlayWindowEntry& e) {
        return e.id != id || e.group != group;
    });
    std::vector<QPointer<QWidget>> views;
    for (auto it = gone; it != list.end(); ++it)
        views.push_back(it->view);
    list.erase(gone, list.end());
    return views;
}

}  // namespace

std::vector<QPointer<QWidget>> PlayWindow::RemoveEntries(const std::string& id, bool group, bool hide)
{
    std::vector<QPointer<QWidget>> views = TakeEntries(m_entries, id, group);
    for (const QPointer<QWidget>& view : views)
        if (hide && view)
            view->hide();
    return views;
}

void PlayWindow::OnAVStartStatusSgl(std::string clientUid, bool create)
{
    if (create) {
        if (m_screenServer)
            m_screenServer->CreateView(clientUid, true, this);
        QWidget* view = m_screenServer ? static_cast<QWidget*>(m_screenServer->GetView(clientUid)) : nullptr;
        // A sender that asks twice keeps one entry: two entries of one view
        // would outlive the view when it is deleted.
        const bool known = std::any_of(m_entries.begin(), m_entries.end(), [&clientUid](const PlayWindowEntry& e) {
            return e.id == clientUid && !e.group;
        });
        if (view && !known) {
            view->setObjectName(QString::fromStdString(clientUid));
            m_entries.push_back({clientUid, view, false});
        }
        raise();
        activateWindow();
        UpdateViews();
        return;
    }
    RemoveEntries(clientUid, false, true);
    if (m_screenServer)
        m_screenServer->CreateView(clientUid, false, this);
    if (auto devices = ServerHub::GetInstance()->GetDeviceController())
        devices->ChangeItem(clientUid, DeviceItem::Idle);
    UpdateViews();
}

void PlayWindow::OnFullScreenSgl(std::string clientUid, bool full)
{
    if (full)
        ShowFullScreen(clientUid, false);
    else
        UpdateViews();
}

void PlayWindow::OnScreenGroupFullScreen(std::string clientUuid, bool isFull)
{
    if (isFull)
        ShowFullScreen(clientUuid, true);
    else
        UpdateViews();
}

void PlayWindow::ShowFullScreen(const std::string& id, bool group)
{
    for (const PlayWindowEntry& entry : m_entries) {
        if (!entry.view)
            continue;
        if (entry.id == id && entry.group == group) {
            entry.view->move(0, 0);
            entry.view->setFixedSize(m_screenRect.width(), m_screenRect.height());
            entry.view->show();
        } else {
            entry.view->hide();
        }
    }
}

void PlayWindow::OnClientDisconnect(std::string clientUid)
{
    // The sender is gone: its window goes too. Left to its stream sockets, a
    // sender that never connected them would keep its window, listeners and
    // decoder thread (and one of the nine places) for the life of the
    // process. A stream stop that still follows finds nothing left to delete.
    RemoveEntries(clientUid, false, true);
    if (m_screenServer)
        m_screenServer->CreateView(clientUid, false, this);
    UpdateViews();
}

void PlayWindow::OnScreenGroupAVStartStatus(std::string clientUid, bool create)
{
    if (create) {
        KSLOG(2) << "Create";
        if (m_screenGroupServer)
            m_screenGroupServer->CreateView(clientUid, true, static_cast<QWidget*>(this));
        QWidget* view = m_screenGroupServer ? static_cast<QWidget*>(m_screenGroupServer->GetView(clientUid)) : nullptr;
        if (view) {
            // The controller made this viewer in place of any earlier one.
            DeleteParkedViews(clientUid, view);
            view->setObjectName(QString::fromStdString(clientUid));
            auto known = std::find_if(m_entries.begin(), m_entries.end(), [&clientUid](const PlayWindowEntry& e) {
                return e.id == clientUid && e.group;
            });
            if (known == m_entries.end()) {
                m_entries.push_back({clientUid, view, true});
            } else if (known->view != view) {
                // The stream started again without stopping: the new viewer
                // takes the old one's place, which would otherwise stay on
                // the screen fed by nothing.
                if (known->view) {
                    known->view->hide();
                    known->view->deleteLater();
                }
                known->view = view;
            }
        }
        raise();
        activateWindow();
        UpdateViews();
        return;
    }
    // The view leaves the grid hidden but is kept: the group controller
    // still knows it until the share ends, which deletes it. The controller
    // is not asked with create false: it would make a new viewer, whatever
    // the flag, and ask the peer for its stream again.
    for (const QPointer<QWidget>& view : RemoveEntries(clientUid, true, true))
        m_parked.push_back({clientUid, view, true});
    UpdateViews();
}

void PlayWindow::DeleteParkedViews(const std::string& id, const QWidget* keep)
{
    for (const QPointer<QWidget>& view : TakeEntries(m_parked, id, true))
        if (view && view != keep)
            view->deleteLater();
}

void PlayWindow::OnScreenGroupClientDisconnect(std::string clientUid)
{
    KSLOG(2) << "ScreenGroupClient Disconnect";
    const std::vector<QPointer<QWidget>> views = RemoveEntries(clientUid, true, true);
    if (!views.empty()) {
        QCoreApplication::postEvent(
            QCoreApplication::instance(),
            new QtCustomEvent(QtCustomEvent::GroupClientDisconnected, QString::fromStdString(clientUid)));
    }
    // Deferred: the report may come from the viewer's own close button,
    // whose click is still being handled.
    for (const QPointer<QWidget>& view : views)
        if (view)
            view->deleteLater();
    DeleteParkedViews(clientUid, nullptr);
    UpdateViews();
}

void PlayWindow::UpdateViews()
{
    // A view the display module deleted on its own leaves no dangling entry.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [](const PlayWindowEntry& e) { return e.view.isNull(); }),
                    m_entries.end());
    const int n = static_cast<int>(m_entries.size());
    if (n == 0) {
        hide();
        return;
    }
    AppState::GetInstance()->SetShowingWindowCount(n);
    if (m_screenServer)
        m_screenServer->NotifyScreenCount();
    QCoreApplication::postEvent(QCoreApplication::instance(),
                                new QtCustomEvent(n >= 2 ? QtCustomEvent::MultiViewControlsShown
                                                         : QtCustomEvent::MultiViewControlsHidden));
    setFixedSize(m_screenRect.width(), m_screenRect.height());
    LayoutViews();
    update();
    show();
    move(0, 0);
}

std::vector<QRect> PlayWindow::GridGeometry(int n, int width, int height)
{
    std::vector<QRect> places(static_cast<size_t>(std::max(n, 0)));
    const PlayGrid grid = PlayGridFor(n);
    const int columns = grid.columns, rows = grid.rows;
    const int cw = width / columns;
    const int ch = height / rows;
    const int rem = n % columns;
    const int full = n - rem;
    const int x0 = n == 1 ? 1 : 0;
    auto rowY = [ch](int r) { return r * ch + (r > 0 ? 1 : 0); };
    auto rowH = [ch](int r) { return r > 0 ? ch - 1 : ch; };
    const int cells = columns * rows;  // views beyond them are not placed
    for (int i = 0; i < full && i < cells; ++i) {
        const int r = i / columns;
        const int c = i % columns;
        const int w = c == columns - 1 ? cw : cw - 1;
        places[static_cast<size_t>(i)] = QRect(x0 + c * cw, rowY(r), w, rowH(r));
    }
    if (rem > 0 && full < cells) {
        const int r = full / columns;
        const int s = (width - rem * cw) / 2;
        if (rem == 1) {
            places[static_cast<size_t>(full)] = QRect(s - 2, rowY(r), cw + 2, rowH(r));
        } else {
            for (int k = 0; k < rem; ++k)
                places[static_cast<size_t>(full + k)] =
                    QRect(s + k * cw, rowY(r), k == rem - 1 ? cw : cw - 1, rowH(r));
        }
    }
    return places;
}

void PlayWindow::LayoutViews()
{
    const std::vector<QRect> places =
        GridGeometry(static_cast<int>(m_entries.size()), m_screenRect.width(), m_screenRect.height());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        QWidget* view = m_entries[i].view;
        if (!view || places[i].isNull())
            continue;  // beyond the grid's cells: not placed
        view->move(places[i].topLeft());
        view->setFixedSize(places[i].size());
        view->show();
    }
}

void PlayWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(QColor(QStringLiteral("#52555A")), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const int n = static_cast<int>(m_entries.size());
    const int w = width();
    const int h = height();
    if (n == 3) {
        painter.drawLine(0, h / 2, w, h / 2);
    } else if (n >= 4) {
        const int lines = (n - 1) / 3;
        for (int k = 1; k <= lines; ++k) {
            const int y = k * (h / (lines + 1));
            painter.drawLine(0, y, w, y);
        }
    }
    if (n <= 4 || n % 3 == 2)
        painter.drawLine(w / 2 - 1, 0, w / 2 - 1, h);
    if (n >= 5) {
        painter.drawLine(w / 3 - 1, 0, w / 3 - 1, h);
        painter.drawLine(2 * (w / 3) - 1, 0, 2 * (w / 3) - 1, h);
    }
}
