// The one full-screen, frameless window in which the receiver shows what
// senders project. Every projected sender's window (from the projection
// display) is a child view of it; the views are laid out in a grid of up to
// 3 x 3 with one-pixel separator lines, one view can take the whole screen,
// and the window hides itself when no view is left. After every relayout it
// publishes the number of views (AppState), tells the display module, and
// posts QtCustomEvent 1054 (two or more views) or 1055 (fewer).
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

class ScreenServer;

struct PlayWindowEntry {
    std::string id;          // the sender's device uuid
    QPointer<QWidget> view;  // owned by the projection display
};

class PlayWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlayWindow(QWidget* parent = nullptr);
    ~PlayWindow() override;

    void SetScreenServer(ScreenServer* screenServer);

    // The views in order of arrival (GUI thread).
    const std::vector<PlayWindowEntry>& Entries() const { return m_entries; }
    // Where the grid puts view i of n on a W x H screen; an empty rectangle
    // for views beyond the nine places.
    static std::vector<QRect> GridGeometry(int n, int width, int height);

signals:
    void AVStartStatusSgl(std::string clientUid, bool create);
    void FullScreenSgl(std::string clientUid, bool full);
    void ClientDisconnect(std::string clientUid);

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void OnAVStartStatusSgl(std::string clientUid, bool create);
    void OnFullScreenSgl(std::string clientUid, bool full);
    void OnClientDisconnect(std::string clientUid);

private:
    void UpdateViews();
    void LayoutViews();
    // Removes every entry of the id; the removed views, when `hide`.
    void RemoveEntries(const std::string& id, bool hide);

    QRect m_screenRect;
    ScreenServer* m_screenServer = nullptr;  // not owned
    std::vector<PlayWindowEntry> m_entries;
};
