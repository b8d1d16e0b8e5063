// A scroll area that scrolls by touch gestures (the viewport grabs the touch
// scroll gesture). GUI thread only.
#pragma once

#include <QScrollArea>

#include "widgetry_export.h"

class WIDGETRY_EXPORT QtGestureScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit QtGestureScrollArea(QWidget* parent = nullptr);
    ~QtGestureScrollArea() override;
};
