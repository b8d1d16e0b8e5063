/*
 * Paints a button's icon and text in its own layout, with colour and icon chosen from the enabled
 * and pressed state. Setters store a value and request a repaint, and event() tracks the press.
 * paintEvent lets the base class draw first and then places its own content. Without an icon, or
 * with the icon at the side, it also fixes the button's width to the content.
 */
#include "qtwidgets/QtIconButton.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <cmath>

#include "qtwidgets/DPIHelper.h"

QtIconButton::QtIconButton(QWidget* parent) : QPushButton(parent) {}

QtIconButton::~QtIconButton() = default;

// "8px" and " 8 px " both give 8. An empty text or one that is not a whole number, such as
// "1.5px", gives 0, because toInt returns 0 on failure.
int QtIconButton::PxValue(const QString& text)
{
    QString value = text;
    const int px = value.indexOf(QStringLiteral("px"));
    if (px >= 0)
        value.remove(px, 2);
    return value.trimmed().toInt();
}

QString QtIconButton::space() const { return m_space; }
void QtIconButton::setSpace(const QString& space) { m_space = space; update(); }
QString QtIconButton::paddingLeft() const { return m_paddingLeft; }
void QtIconButton::setPaddingLeft(const QString& padding) { m_paddingLeft = padding; update(); }
QString QtIconButton::paddingRight() const { return m_paddingRight; }
void QtIconButton::setPaddingRight(const QString& padding) { m_paddingRight = padding; update(); }
QColor QtIconButton::normalColor() const { return m_normalColor; }
void QtIconButton::setNormalColor(const QColor& color) { m_normalColor = color; update(); }
QColor QtIconButton::downColor() const { return m_downColor; }
void QtIconButton::setDownColor(const QColor& color)
{
    m_downColor = color;
    // Until a down colour has been set, a pressed button keeps its normal colour.
    m_downColorSet = true;
    update();
}
QIcon QtIconButton::normalIcon() const { return m_normalIcon; }
void QtIconButton::setNormalIcon(const QIcon& icon) { m_normalIcon = icon; update(); }
QIcon QtIconButton::downIcon() const { return m_downIcon; }
void QtIconButton::setDownIcon(const QIcon& icon) { m_downIcon = icon; update(); }
Qt::Alignment QtIconButton::iconAlignment() const { return m_iconAlignment; }
void QtIconButton::setIconAlignment(Qt::Alignment alignment) { m_iconAlignment = alignment; update(); }
// The base class's setText is not virtual: a call through a base pointer sets the base text and
// leaves m_text as it was.
void QtIconButton::setText(const QString& text) { m_text = text; update(); }
QString QtIconButton::text() const { return m_text; }
// Changes only the painted colour and icon; QWidget's own enabled state is not touched.
void QtIconButton::setEnable(bool enable) { m_enable = enable; update(); }
bool QtIconButton::Enable() const { return m_enable; }

QColor QtIconButton::CurrentColor() const
{
    // The disabled state wins over the pressed one and takes the down colour without asking
    // m_downColorSet.
    if (!m_enable)
        return m_downColor;
    return (m_released || !m_downColorSet) ? m_normalColor : m_downColor;
}

QIcon QtIconButton::CurrentIcon() const
{
    if (!m_enable)
        return m_downIcon;
    return (m_released || m_downIcon.isNull()) ? m_normalIcon : m_downIcon;
}

// The pressed look ends when the focus is lost, not when the mouse button is released. The state
// changes before the base class handles the event, so a repaint it causes already uses the new
// look.
bool QtIconButton::event(QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        m_released = false;
    else if (event->type() == QEvent::FocusOut)
        m_released = true;
    return QPushButton::event(event);
}

void QtIconButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const QRect textBounds = metrics.boundingRect(rect(), Qt::AlignCenter, m_text);
    const int textWidth = textBounds.width();
    const int textHeight = textBounds.height();
    const QIcon icon = CurrentIcon();
    painter.setPen(CurrentColor());

    if (icon.isNull()) {
        // Setting a width that is already fixed changes nothing, so calling this from every paint
        // does not cause endless repaints.
        setFixedWidth(textWidth);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
        return;
    }

    const double ratio = DPIHelper::GetDevicePixelRatio();
    const QSize baseIcon = QPushButton::iconSize();
    // Fractions are cut off: a 20 x 20 icon at ratio 1.5 becomes 30 x 30, and 15 x 15 becomes 22 x
    // 22.
    const QSize scaledIcon(static_cast<int>(baseIcon.width() * ratio), static_cast<int>(baseIcon.height() * ratio));
    const int space = PxValue(m_space);
    const int padLeft = PxValue(m_paddingLeft);
    const int padRight = PxValue(m_paddingRight);
    // Used by the stacked layouts only; side by side, the space counts as given. A space of 5 at
    // ratio 1.5 gives 7.
    const int scaledSpace = static_cast<int>(std::trunc(space * ratio));

    QRect area = rect();
    QRect iconRect;
    QRect textRect;
    int textFlags = Qt::AlignCenter;
    const Qt::Alignment horizontal = m_iconAlignment & Qt::AlignHorizontal_Mask;
    const Qt::Alignment vertical = m_iconAlignment & Qt::AlignVertical_Mask;
    bool drawIcon = true;

    if (horizontal == Qt::AlignLeft || horizontal == Qt::AlignRight) {
        // With paddings of 8, an icon of 20, a space of 4 and a text of 50, the width becomes 16 +
        // 74 = 90. Without text the space is dropped too.
        const int content = m_text.isEmpty() ? scaledIcon.width() : scaledIcon.width() + space + textWidth;
        setFixedWidth(padLeft + padRight + content);
        // Read again because setFixedWidth may have resized the button.
        area = rect();
        const int iconY = area.top() + (area.height() - scaledIcon.height()) / 2;
        if (horizontal == Qt::AlignLeft) {
            iconRect = QRect(QPoint(area.left() + padLeft, iconY), scaledIcon);
            // QRect::right() is left + width - 1, hence the + 1: an icon at x = 8 that is 20 wide
            // has right() 27, and with a space of 4 the text starts at 32.
            textRect = QRect(QPoint(iconRect.right() + 1 + space, area.top()), area.bottomRight());
            textFlags = Qt::AlignLeft | Qt::AlignVCenter;
        } else {
            iconRect = QRect(QPoint(area.right() + 1 - padRight - scaledIcon.width(), iconY), scaledIcon);
            textRect = QRect(area.topLeft(), QPoint(iconRect.left() - 1 - space, area.bottom()));
            textFlags = Qt::AlignRight | Qt::AlignVCenter;
        }
    } else {
        const int areaHeight = textHeight + scaledIcon.height() + scaledSpace;
        // Centres icon, gap and text as one block: at a button height of 60, a text of 16, an icon
        // of 20 and a gap of 4 make 40, so the block starts at y = 10.
        area = QRect(0, (height() - areaHeight) / 2, width(), areaHeight);
        const int iconX = area.left() + (area.width() - scaledIcon.width()) / 2;
        if (vertical == Qt::AlignTop) {
            iconRect = QRect(QPoint(iconX, area.top()), scaledIcon);
            textRect = QRect(area.left(), iconRect.bottom() + 1 + scaledSpace, area.width(), textHeight);
        } else if (vertical == Qt::AlignBottom) {
            iconRect = QRect(QPoint(iconX, area.top() + scaledSpace + textHeight), scaledIcon);
            textRect = QRect(area.left(), iconRect.top() - scaledSpace - textHeight, area.width(), textHeight);
        } else {
            // With neither top nor bottom alignment the icon is left out and the text is centred
            // in the block.
            drawIcon = false;
            textRect = area;
        }
    }

    if (drawIcon) {
        // Mirrors the icon's place within the button when the layout direction is right to left.
        iconRect = QStyle::visualRect(layoutDirection(), rect(), iconRect);
        icon.paint(&painter, iconRect, Qt::AlignCenter, QIcon::Normal, QIcon::On);
    }
    textRect.translate(0, -1);
    painter.setPen(CurrentColor());
    painter.drawText(textRect, textFlags, m_text);
}
