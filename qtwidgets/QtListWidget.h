// A vertical list of rows ordered by falling priority (a row goes after rows
// of equal priority), in a box layout that ends in an expanding spacer.
// Removing a row hides it and hands it back to the caller, who owns it;
// removeAll deletes every row. GUI thread only.
#pragma once

#include <QBoxLayout>
#include <QList>
#include <QWidget>

#include "qtwidgets/QtListWidgetItem.h"
#include "widgetry_export.h"

class WIDGETRY_EXPORT QtListWidget : public QWidget {
    Q_OBJECT
public:
    explicit QtListWidget(QWidget* parent = nullptr);
    ~QtListWidget() override;

    void addItem(QtListWidgetItem* item);
    void removeItem(QtListWidgetItem* item);
    void removeAll();
    // The rows in display order.
    QList<QtListWidgetItem*> items() const;

signals:
    void itemSelect(QtListWidgetItem* item);
    void empty(bool isEmpty);

private:
    void initLayout();
    int itemIndex(QtListWidgetItem* item) const;

    Qt::Orientation m_orientation = Qt::Vertical;
    QList<QtListWidgetItem*> m_items;
    QBoxLayout* m_layout = nullptr;  // owned by this widget
};
