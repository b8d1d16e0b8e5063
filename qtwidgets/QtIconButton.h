// A push button that lays out and paints its own icon and text, with normal
// and pressed colours and icons from the style sheet ("qproperty-normalIcon"
// and so on). With the icon on the left or right the button fixes its width
// to paddings + icon + space + text. GUI thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <QString>

#include "widgetry_export.h"

class WIDGETRY_EXPORT QtIconButton : public QPushButton {
    Q_OBJECT
    // Texts such as "8px": the first "px" is removed and the rest read as int.
    Q_PROPERTY(QString space READ space WRITE setSpace)
    Q_PROPERTY(QString paddingLeft READ paddingLeft WRITE setPaddingLeft)
    Q_PROPERTY(QString paddingRight READ paddingRight WRITE setPaddingRight)
    Q_PROPERTY(QColor normalColor READ normalColor WRITE setNormalColor)
    Q_PROPERTY(QColor downColor READ downColor WRITE setDownColor)
    Q_PROPERTY(QIcon normalIcon READ normalIcon WRITE setNormalIcon)
    Q_PROPERTY(QIcon downIcon READ downIcon WRITE setDownIcon)
    Q_PROPERTY(Qt::Alignment iconAlignment READ iconAlignment WRITE setIconAlignment)
public:
    explicit QtIconButton(QWidget* parent = nullptr);
    ~QtIconButton() override;

    QString space() const;
    void setSpace(const QString& space);
    QString paddingLeft() const;
    void setPaddingLeft(const QString& padding);
    QString paddingRight() const;
    void setPaddingRight(const QString& padding);
    QColor normalColor() const;
    void setNormalColor(const QColor& color);
    QColor downColor() const;
    void setDownColor(const QColor& color);
    QIcon normalIcon() const;
    void setNormalIcon(const QIcon& icon);
    QIcon downIcon() const;
    void setDownIcon(const QIcon& icon);
    Qt::Alignment iconAlignment() const;
    void setIconAlignment(Qt::Alignment alignment);

    // The button's own text, drawn by paintEvent instead of the base class's.
    void setText(const QString& text);
    QString text() const;
    void setEnable(bool enable);
    bool Enable() const;

    // The colour and icon painted now (pressed, disabled or normal).
    QColor CurrentColor() const;
    QIcon CurrentIcon() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static int PxValue(const QString& text);

    QString m_space = QStringLiteral("0px");
    QString m_paddingLeft = QStringLiteral("0px");
    QString m_paddingRight = QStringLiteral("0px");
    QColor m_normalColor;
    QColor m_downColor;
    QIcon m_normalIcon;
    QIcon m_downIcon;
    Qt::Alignment m_iconAlignment = Qt::AlignLeft;
    bool m_released = true;
    bool m_enable = true;
    bool m_downColorSet = false;
    QString m_text;
};
