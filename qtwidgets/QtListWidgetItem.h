// A row of a QtListWidget: the base of the device rows and the screen-group
// member rows. The list orders rows by falling priority; a row paints its
// background in its normal or select colour. GUI thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>

#include "widgetry_export.h"

class WIDGETRY_EXPORT QtListWidgetItem : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int priority READ priorityInt WRITE setPriorityInt)
    Q_PROPERTY(QColor normalColor READ normalColor WRITE setNormalColor)
    Q_PROPERTY(QColor selectColor READ selectColor WRITE setSelectColor)
public:
    explicit QtListWidgetItem(QWidget* parent = nullptr);
    ~QtListWidgetItem() override;

    uint64_t priority() const;
    // Stores and emits priorityChangeSgl; the list does not re-sort itself.
    void setPriority(uint64_t priority);
    QColor normalColor() const;
    void setNormalColor(const QColor& color);
    QColor selectColor() const;
    void setSelectColor(const QColor& color);
    void setSelectable(bool selectable);
    // Only a selectable row changes, emits selectSignal and repaints.
    void setSelected(bool selected);
    bool isSelected() const;

signals:
    void selectSignal(bool selected);
    void priorityChangeSgl(QtListWidgetItem* item);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int priorityInt() const { return static_cast<int>(m_priority); }
    void setPriorityInt(int priority) { setPriority(static_cast<uint64_t>(priority)); }

    uint64_t m_priority = 0;
    QColor m_normalColor = QColor(255, 255, 255, 0);
    QColor m_selectColor = QColor(255, 255, 255, 0);
    bool m_selected = false;
    bool m_selectable = true;
};
