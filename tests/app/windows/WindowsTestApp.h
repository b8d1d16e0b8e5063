// The windows tests run on a real X server: one Xvfb of 1920 x 1080 (the
// screen size the forms are drawn for, so the scaling ratio is 1) per test
// program, with one QApplication on it.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "qtwidgets/QtCustomEvent.h"

namespace kswin {

// Runs the event loop until nothing is pending, deferred deletions included.
void Drain();

// Posts a custom event the way the libraries do and delivers it.
void PostAndDeliver(QtCustomEvent::EventType type, const QString& data = QString());

// Clicks the named button of the dialog that opens next (from inside its
// exec loop).
void ClickInNextModal(const char* buttonName);

// The visible widget of that class, window or not (a dialog with a parent
// and only the frameless hint is drawn inside its parent).
template <class T>
T* FindShown()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// Records the custom events posted to the application object while it lives,
// in order: every kind, or those `recorded` takes (Kinds() makes one).
class PostedEvents : public QObject {
public:
    explicit PostedEvents(std::function<bool(int type)> recorded = nullptr);
    ~PostedEvents() override;
    std::vector<std::pair<int, QString>> events;

    int Count(int type) const;
    // The data of those of that kind.
    std::vector<QString> Of(int type) const;
    std::vector<int> Types() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool(int)> recorded_;
};

std::function<bool(int type)> Kinds(std::initializer_list<int> kinds);

// The program's English words, from the translation beside the test program,
// until Remove() or the end of its life.
class English {
public:
    English();
    ~English() { Remove(); }
    English(const English&) = delete;
    English& operator=(const English&) = delete;
    bool loaded() const { return loaded_; }
    void Remove();

private:
    QTranslator translator_;
    bool loaded_ = false;
};

// The program's style sheet and English words, as the program shows them,
// until the end of its life.
class ProgramLook {
public:
    ProgramLook();
    ~ProgramLook();
    bool sheetLoaded() const { return sheetLoaded_; }
    bool loaded() const { return english_.loaded(); }

private:
    English english_;
    bool sheetLoaded_ = false;
};

// The visible top-level windows of that class.
template <class T>
std::vector<T*> ShownWindows()
{
    std::vector<T*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            shown.push_back(found);
    return shown;
}

template <class T>
T* Child(QObject* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace kswin
