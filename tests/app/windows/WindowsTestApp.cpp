/*
 * Gives the widget tests one QApplication for the whole test program and small helpers that drive
 * it by hand, without a main loop. The environment at the bottom registers itself during static
 * initialisation, so gtest builds folders, display and application before the first test. Event
 * helpers push work through that application, while the recorder watches what reaches it through
 * an event filter. The translation and style sheet holders change the application's look for their
 * own lifetime, so they must be built after it and destroyed before it.
 */
#include "tests/app/windows/WindowsTestApp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace kswin {

void Drain()
{
    // Handling one event can post others, so the pass is repeated. Deferred deletions are sent by
    // name because processEvents leaves them waiting when no outer event loop runs.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void PostAndDeliver(QtCustomEvent::EventType type, const QString& data)
{
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(type, data));
    QCoreApplication::sendPostedEvents();
}

void ClickInNextModal(const char* buttonName)
{
    const QString name = QString::fromLatin1(buttonName);
    // The timer fires once an event loop turns, so a caller arms this first and then opens the
    // dialog, whose own exec loop runs the click while the caller is blocked.
    QTimer::singleShot(0, [name] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            modal = FindShown<QDialog>();
        ASSERT_NE(modal, nullptr) << "no dialog open";
        auto* button = modal->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    });
}

English::English()
{
    loaded_ = translator_.load(QCoreApplication::applicationDirPath() + "/Languages/kavroshare_en.qm");
    QCoreApplication::installTranslator(&translator_);
}

void English::Remove() { QCoreApplication::removeTranslator(&translator_); }

ProgramLook::ProgramLook()
{
    QFile sheet(QStringLiteral(":/Resources/qss/KavroShareServer.qss"));
    sheetLoaded_ = sheet.open(QIODevice::ReadOnly);
    if (sheetLoaded_)
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

ProgramLook::~ProgramLook() { qApp->setStyleSheet(QString()); }

PostedEvents::PostedEvents(std::function<bool(int)> recorded) : recorded_(std::move(recorded))
{
    QCoreApplication::instance()->installEventFilter(this);
}

PostedEvents::~PostedEvents() { QCoreApplication::instance()->removeEventFilter(this); }

int PostedEvents::Count(int type) const
{
    return int(std::count_if(events.begin(), events.end(), [type](const auto& e) { return e.first == type; }));
}

std::vector<QString> PostedEvents::Of(int type) const
{
    std::vector<QString> texts;
    for (const auto& [number, text] : events)
        if (number == type)
            texts.push_back(text);
    return texts;
}

std::vector<int> PostedEvents::Types() const
{
    std::vector<int> types;
    for (const auto& event : events)
        types.push_back(event.first);
    return types;
}

bool PostedEvents::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application object sees the events of other objects too, so the receiver is
    // compared first.
    if (watched == QCoreApplication::instance())
        if (const auto* custom = dynamic_cast<QtCustomEvent*>(event))
            if (!recorded_ || recorded_(int(custom->type())))
                events.emplace_back(int(custom->type()), custom->GetData());
    // False passes the event on to its receiver, so recording does not change behaviour.
    return false;
}

std::function<bool(int)> Kinds(std::initializer_list<int> kinds)
{
    return [list = std::vector<int>(kinds)](int type) {
        return std::find(list.begin(), list.end(), type) != list.end();
    };
}

}  // namespace kswin

namespace {

class WindowsApp : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Settings and logs of the windows' controllers go to a fresh folder.
        folders_ = std::make_unique<kstest::TempFolders>();
        xvfb_ = std::make_unique<kstest::XvfbServer>(1920, 1080);
        if (!xvfb_->display().empty()) {
            // Qt picks its platform and display while QApplication is constructed, so the
            // variables must be set before that.
            setenv("DISPLAY", xvfb_->display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        } else {
            // Widget logic still runs; sizes then follow the offscreen screen.
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        // QApplication keeps referring to argc and argv for its whole life, so they must outlive
        // this function.
        static int argc = 1;
        static char name[] = "windows_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override
    {
        // The application is still connected to the X server and may still use the folders, so it
        // goes first.
        app_.reset();
        xvfb_.reset();
        folders_.reset();
    }

private:
    std::unique_ptr<kstest::TempFolders> folders_;
    std::unique_ptr<kstest::XvfbServer> xvfb_;
    std::unique_ptr<QApplication> app_;
};
::testing::Environment* const kWindowsApp = ::testing::AddGlobalTestEnvironment(new WindowsApp);

}  // namespace
