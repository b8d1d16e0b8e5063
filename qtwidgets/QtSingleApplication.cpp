/*
 * Forwards the single-instance work to one QtLocalPeer, which both constructors create through
 * sysInit, and re-emits its messages as the application's own signal. Bringing a window to the
 * front is a second, optional listener on the same peer signal.
 */
#include "qtwidgets/QtSingleApplication.h"

#include <QWidget>

#include "qtwidgets/QtLocalPeer.h"

QtSingleApplication::QtSingleApplication(int& argc, char** argv, bool GUIenabled) : QApplication(argc, argv, GUIenabled)
{
    sysInit();
}

QtSingleApplication::QtSingleApplication(const QString& appId, int& argc, char** argv) : QApplication(argc, argv)
{
    sysInit(appId);
}

QtSingleApplication::~QtSingleApplication() = default;

void QtSingleApplication::sysInit(const QString& appId)
{
    m_peer = new QtLocalPeer(this, appId);
    connect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
}

bool QtSingleApplication::isRunning()
{
    return m_peer->isClient();
}

void QtSingleApplication::initialize(bool)
{
    // The answer is dropped; the call is made for its side effect, since asking can turn this
    // process into the primary.
    isRunning();
}

QString QtSingleApplication::id() const
{
    return m_peer->applicationId();
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout)
{
    return m_peer->sendMessage(message, timeout);
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
    m_activationWindow = window;
    // Qt::UniqueConnection keeps repeated calls from stacking connections, so one message
    // activates the window once.
    if (activateOnMessage)
        connect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow,
                Qt::UniqueConnection);
    else
        disconnect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow);
}

QWidget* QtSingleApplication::activationWindow() const
{
    return m_activationWindow;
}

void QtSingleApplication::activateWindow(const QString& message)
{
    // The QPointer turns null when the widget is destroyed, so a late message finds no window.
    if (!m_activationWindow || message != QLatin1String("filetransfer"))
        return;
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    m_activationWindow->setWindowState(m_activationWindow->windowState() & ~Qt::WindowMinimized);
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
    m_activationWindow->show();
}
