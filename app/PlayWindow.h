// The one full-screen, frameless window in which the receiver shows what
// senders project. Every projected sender's window (from the projection
// display) and every screen-group stream shown here (a viewer of the screen
// group) is a child view of it; the views are laid out in one grid of up to
// 3 x 3 with one-pixel separator lines in order of arrival, one view can
// take the whole screen, and the window hides itself when no view is left.
// After every relayout it publishes the number of views (AppState), tells
// the display module, and posts QtCustomEvent 1054 (two or more views) or
// 1055 (fewer). A screen-group view that goes is announced with 1051.
//
// Threads: the signals are emitted by the bridges on library threads and, by
// the automatic connection, queued to the GUI thread, where every slot and
// the view list live.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <string>
#include <vector>

class ScreenGroupServer;
class ScreenServer;

struct PlayWindowEntry {
    // The sender's device uuid, or the screen-group peer's uuid.
    std::string id;
    // A sender's window is owned by the projection display; a screen-group
    // viewer by this window, which deletes it when its stream stops.
    QPointer<QWidget> view;
    bool group = false;  // a screen-group view
};

class PlayWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlayWindow(QWidget* parent = nullptr);
    ~PlayWindow() override;

    void SetScreenServer(ScreenServer* screenServer);
    void SetScreenGroupServer(ScreenGroupServer* screenGroupServer);

    // The views in order of arrival (GUI thread).
    const std::vector<PlayWindowEntry>& Entries() const { return m_entries; }
    // Where the grid puts view i of n on a W x H screen; an empty rectangle
    // for views beyond the nine places.
    static std::vector<QRect> GridGeometry(int n, int width, int height);

signals:
    void AVStartStatusSgl(std::string clientUid, bool create);
    void FullScreenSgl(std::string clientUid, bool full);
    void ClientDisconnect(std::string clientUid);
    void ScreenGroupAVStartStatusSgl(std::string clientUid, bool create);
    void ScreenGroupFullScreenSgl(std::string clientUuid, bool isFull);
    void ScreenGroupStopBroadCastSgl(std::string clientUid);

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void OnAVStartStatusSgl(std::string clientUid, bool create);
    void OnFullScreenSgl(std::string clientUid, bool full);
    void OnClientDisconnect(std::string clientUid);
    void OnScreenGroupClientDisconnect(std::string clientUid);
    void OnScreenGroupAVStartStatus(std::string clientUid, bool create);
    void OnScreenGroupFullScreen(std::string clientUuid, bool isFull);

private:
    void UpdateViews();
    void LayoutViews();
    // Removes every entry of the id among the senders' windows (`group`
    // false) or the screen-group views; the removed views are hidden when
    // `hide` and handed back.
    std::vector<QPointer<QWidget>> RemoveEntries(const std::string& id, bool group, bool hide);
    // The one view of that id and kind takes the whole screen; every other
    // view is hidden.
    void ShowFullScreen(const std::string& id, bool group);

    // Deletes the screen-group views of the id that left the grid while the
    // group controller still knew them (see OnScreenGroupAVStartStatus),
    // but `keep`.
    void DeleteParkedViews(const std::string& id, const QWidget* keep);

    QRect m_screenRect;
    ScreenServer* m_screenServer = nullptr;            // not owned
    ScreenGroupServer* m_screenGroupServer = nullptr;  // not owned
    std::vector<PlayWindowEntry> m_entries;
    // Hidden screen-group views out of the grid, kept until their stream
    // ends or the controller replaces them.
    std::vector<PlayWindowEntry> m_parked;
};
