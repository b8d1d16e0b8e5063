// The receiver program: crash guard, single instance, log, style sheet,
// settings and translation, then the windows and the controller hub in the
// order that lets every command find its receiver, and last the command
// network thread. It ends only through the tray's exit.
#include <QDebug>
#include <QFile>
#include <QStringList>
#include <QTextCodec>

#include <memory>
#include <string>

#include "app/CrashGuard.h"
#include "app/FileTransferWindow.h"
#include "app/KSMainWindow.h"
#include "app/PinCodeWindow.h"
#include "app/PlayWindow.h"
#include "app/ServerHub.h"
#include "common/ConfigSys.h"
#include "common/PathUtils.h"
#include "core/LanguageController.h"
#include "platform/log/Logger.h"
#include "platform/sys/Memory.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtSingleApplication.h"
#include "videosink/VidsinkApi.h"

namespace {

bool HasArgument(int argc, char** argv, const char* word)
{
    for (int i = 1; i < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]).compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void ApplyStyleSheet(QApplication& app)
{
    QFile file(QStringLiteral(":/Resources/qss/KavroShareServer.qss"));
    QString sheet;
    if (file.open(QIODevice::ReadOnly)) {
        sheet = QString::fromUtf8(file.readAll());
        DPIAwareStyleSheet::UpdateStyleSheetSizeMeasureByPx(sheet);
        file.close();
    } else {
        KSLOG(2) << "style sheet not found";
    }
    app.setStyleSheet(sheet);
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread: every projection brings threads of its own.
    ks::platform::BoundAllocatorArenas();
    CrashGuard guard;
    QtSingleApplication app(argc, argv, true);
    const bool fileTransfer = HasArgument(argc, argv, "filetransfer");
    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("running"), 5000);
        if (fileTransfer)
            app.sendMessage(QStringLiteral("filetransfer"), 5000);
        return 0;
    }

    const std::string logName = std::string(TQUtils::PathUtils::GetAppExecuteName()) + "Server";
    const std::string logFolder = std::string(TQUtils::PathUtils::GetProgramDataPath()) + "/PlexmiraServer/Log";
    kslog::InitLogger(logName, logFolder, 10, 10);
    KSLOG(1) << "start, crash reports in " << guard.ReportFolder();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ApplyStyleSheet(app);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    ConfigSys::ReadConfig();
    ConfigSys::ReadRemoteControlConfig();
    LanguageController::GetInstance()->InitLanguage();

    auto* playWindow = new PlayWindow;  // never deleted
    // The first sender's picture then waits for no GL set-up (the video
    // windows have the play window's visual).
    VidsinkApi::KeepRendererAhead(static_cast<uint32_t>(playWindow->winId()));
    // Owned here, after the application object, so that it goes first.
    auto mainWindow = std::make_unique<KSMainWindow>();
    QObject::connect(
        &app, &QtSingleApplication::messageReceived, mainWindow.get(),
        [window = mainWindow.get()](const QString& message) {
            KSLOG(1) << "show ui (" << message.toStdString() << ")";
            window->ShowOnTop();
        },
        Qt::DirectConnection);
    ServerHub::GetInstance()->SetPlayWindow(playWindow);
    auto* pinCodeWindow = new PinCodeWindow;  // never deleted
    pinCodeWindow->show();
    mainWindow->show();
    ServerHub::GetInstance()->StartTcpServer();

    auto* fileTransferWindow = new FileTransferWindow;  // never deleted
    if (fileTransfer)
        fileTransferWindow->show();
    else
        fileTransferWindow->hide();
    app.setActivationWindow(fileTransferWindow, true);
    KSLOG(1) << "ready";

    const int result = app.exec();
    VidsinkApi::EndRendererAhead();
    kslog::ReleaseLogger();
    return result;
}
