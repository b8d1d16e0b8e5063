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
#include <QWidget>

#include <functional>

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

template <class T>
T* Child(QObject* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace kswin
