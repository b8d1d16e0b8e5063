/*
 * Makes touch drags scroll the content by letting QScroller grab the gesture on the viewport.
 */
#include "qtwidgets/QtGestureScrollArea.h"

#include <QScroller>

QtGestureScrollArea::QtGestureScrollArea(QWidget* parent) : QScrollArea(parent)
{
    QScroller::grabGesture(viewport(), QScroller::TouchGesture);
}

QtGestureScrollArea::~QtGestureScrollArea() = default;
