/*
 * Keeps a list of rows and a box layout in step: row i of m_items is entry i of the layout, and
 * the expanding spacer after the last row pushes the rows to the start. Adding places a row by
 * priority, removing takes it out undeleted, and clearing deletes the rows and builds a new
 * layout.
 */
#include "qtwidgets/QtListWidget.h"

#include <QLayoutItem>
#include <QSpacerItem>

QtListWidget::QtListWidget(QWidget* parent) : QWidget(parent)
{
    initLayout();
}

QtListWidget::~QtListWidget() = default;

void QtListWidget::initLayout()
{
    m_layout = new QBoxLayout(m_orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    if (m_orientation == Qt::Vertical)
        m_layout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    else
        m_layout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

int QtListWidget::itemIndex(QtListWidgetItem* item) const
{
    // Before the first row of lower priority: equal priorities keep arrival order.
    for (int i = 0; i < m_items.size(); ++i) {
        // With priorities 9, 5, 5, 2 a new 5 gets index 3, after its equals.
        if (m_items[i]->priority() < item->priority())
            return i;
    }
    return m_items.size();
}

void QtListWidget::addItem(QtListWidgetItem* item)
{
    if (!item)
        return;
    const int index = itemIndex(item);
    m_items.insert(index, item);
    m_layout->insertWidget(index, item);
    emit empty(false);
}

void QtListWidget::removeItem(QtListWidgetItem* item)
{
    if (item && m_items.contains(item)) {
        item->removeEventFilter(this);
        m_items.removeOne(item);
        m_layout->removeWidget(item);
        // removeWidget leaves the row a child of this widget, so it would stay visible at its old
        // place.
        item->hide();
    }
    if (m_items.isEmpty())
        emit empty(true);
}

void QtListWidget::removeAll()
{
    while (QLayoutItem* entry = m_layout->takeAt(0)) {
        // The spacer's entry has no widget; deleting null does nothing.
        delete entry->widget();
        delete entry;
    }
    // A widget can have only one layout, so the old one must go before initLayout installs the
    // next.
    delete m_layout;
    m_layout = nullptr;
    m_items.clear();
    emit empty(true);
    initLayout();
}

QList<QtListWidgetItem*> QtListWidget::items() const
{
    return m_items;
}
