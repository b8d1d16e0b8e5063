// The main program's application object: a QApplication that knows whether
// another instance of the same program already runs for this user, can hand
// that primary a text message, and, as the primary, re-emits every message it
// receives. The activation window is raised for the message "filetransfer"
// only. GUI thread only.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>

#include "widgetry_export.h"

class QtLocalPeer;

class WIDGETRY_EXPORT QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    QtSingleApplication(int& argc, char** argv, bool GUIenabled = true);
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    bool isRunning();
    void initialize(bool dummy = true);
    QString id() const;
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const;
    QtLocalPeer* peer() const { return m_peer; }

public slots:
    bool sendMessage(const QString& message, int timeout = 5000);
    void activateWindow(const QString& message);

signals:
    void messageReceived(const QString& message);

private:
    void sysInit(const QString& appId = QString());

    QtLocalPeer* m_peer = nullptr;  // child of the application object
    QPointer<QWidget> m_activationWindow;
};
