/*
 * Holds a row's priority, colours and selection and fills its background from them. Priority and
 * selection changes are announced by signals; colour changes only repaint.
 */
#include "qtwidgets/QtListWidgetItem.h"

#include <QPainter>

QtListWidgetItem::QtListWidgetItem(QWidget* parent) : QWidget(parent) {}

QtListWidgetItem::~QtListWidgetItem() = default;

uint64_t QtListWidgetItem::priority() const { return m_priority; }

void QtListWidgetItem::setPriority(uint64_t priority)
{
    m_priority = priority;
    emit priorityChangeSgl(this);
}

QColor QtListWidgetItem::normalColor() const { return m_normalColor; }
void QtListWidgetItem::setNormalColor(const QColor& color) { m_normalColor = color; update(); }
QColor QtListWidgetItem::selectColor() const { return m_selectColor; }
void QtListWidgetItem::setSelectColor(const QColor& color) { m_selectColor = color; update(); }
// Turning this off keeps the current selection and blocks later changes in both directions,
// deselecting included.
void QtListWidgetItem::setSelectable(bool selectable) { m_selectable = selectable; }
bool QtListWidgetItem::isSelected() const { return m_selected; }

void QtListWidgetItem::setSelected(bool selected)
{
    if (!m_selectable)
        return;
    m_selected = selected;
    // Emitted even when the value is the same as before.
    emit selectSignal(selected);
    update();
}

void QtListWidgetItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The default colours have alpha 0, so a row without colours of its own shows what lies behind
    // it.
    painter.fillRect(rect(), m_selected ? m_selectColor : m_normalColor);
}
