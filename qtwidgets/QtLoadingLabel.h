// A label that shows a rotating spinner while loading and a still image when
// done. The spinner turns by `step` degrees every `interval` ms while the
// label is shown. GUI thread only.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include "widgetry_export.h"

class WIDGETRY_EXPORT QtLoadingLabel : public QLabel {
    Q_OBJECT
public:
    explicit QtLoadingLabel(QWidget* parent = nullptr);
    ~QtLoadingLabel() override;

    void SetLoading(const QString& imagePath);
    void SetLoadSuccess(const QString& imagePath);
    // Degrees per tick and ms between ticks; resets the angle to 0.
    void SetRotateParam(int step, int interval);

    int Angle() const { return m_angle; }
    bool IsLoading() const { return m_loading; }
    bool IsRotating() const { return m_timer.isActive(); }

protected:
    bool event(QEvent* event) override;

private:
    void SetProgress();

    QPixmap m_spinner;
    int m_angle = 2;
    int m_step = 0;
    int m_interval = 125;
    bool m_loading = false;
    // Last: giving it this label as parent already delivers an event to the
    // label, which reads the members above.
    QTimer m_timer{this};  // the rotation tick
};
