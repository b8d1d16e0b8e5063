// The soft shadow the screen-group pages draw under their cards and buttons.
#pragma once

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QWidget>

// Sets a drop shadow of that colour, offset and blur radius on the widget,
// which owns it.
inline void ApplyDropShadow(QWidget* widget, const QColor& color, int dx, int dy, int blurRadius)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(color);
    shadow->setOffset(dx, dy);
    shadow->setBlurRadius(blurRadius);
    widget->setGraphicsEffect(shadow);
}

// The shadow of the screen-group cards.
inline void ApplyCardShadow(QWidget* widget) { ApplyDropShadow(widget, QColor(33, 34, 36, 16), 0, 10, 16); }
