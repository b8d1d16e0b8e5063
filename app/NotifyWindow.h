// The always-on-top notice of file transfers at the right side of the
// screen: in mode 0 a progress notice with hide and abort buttons, in mode 1
// a result notice with one button. It knows nothing about transfers: its
// owner sets its two lines and its icon, listens to its signals and decides
// its lifetime (hiding never destroys it). GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class Ui_NotifyWindow;

class NotifyWindow : public QDialog {
    Q_OBJECT
public:
    enum Mode : int { ProgressMode = 0, ResultMode = 1 };

    NotifyWindow(QWidget* parent, int mode);
    ~NotifyWindow() override;

    // The first line is always rich text (a coloured percentage); the second
    // names the sender and is always plain text (see PeerText.h).
    void SetText(const QString& firstLine, const QString& secondLine);
    // A resource path; the picture changes at once, also on a shown notice.
    void SetIcon(const QString& path);

signals:
    void HideSgl();
    void AbortSgl();

public slots:
    void OnAcceptButtonClicked();
    void OnRefuseButtonClicked();

private:
    std::unique_ptr<Ui_NotifyWindow> m_ui;
    const int m_mode;
};
