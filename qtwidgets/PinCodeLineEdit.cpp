/*
 * Runs a one-character input box that paints its own caret and reports typing, deletion and focus
 * changes by signals. Key presses reach QLineEdit with letters upper-cased, and the resulting
 * textChanged becomes TextFinishSgl. Focus events start and stop a timer that flips m_blink;
 * paintEvent asks CaretVisible whether to draw the caret over the base painting.
 */
#include "qtwidgets/PinCodeLineEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

int TQCaretStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == QStyle::PM_TextCursorWidth)
        return 0;
    return QCommonStyle::pixelMetric(metric, option, widget);
}

PinCodeLineEdit::PinCodeLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setMaxLength(1);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAttribute(Qt::WA_AcceptTouchEvents, true);
    m_style = new TQCaretStyle;
    // setStyle does not take ownership, so the style is made a child of the box to be deleted with
    // it.
    m_style->setParent(this);
    setStyle(m_style);
    // The box draws its own caret; the toolkit's would blink beside it.
    QApplication::setCursorFlashTime(-1);
    m_blinkTimer.setInterval(kBlinkMs);
    connect(this, &QLineEdit::textChanged, this, &PinCodeLineEdit::OnTextChanged);
    connect(&m_blinkTimer, &QTimer::timeout, this, &PinCodeLineEdit::OnUpdateBlink);
}

PinCodeLineEdit::~PinCodeLineEdit() = default;

void PinCodeLineEdit::SetInput()
{
    clear();
    setFocus();
}

void PinCodeLineEdit::setStatus()
{
    m_mouseEnabled = false;
}

void PinCodeLineEdit::setCaretColor(const QColor& color)
{
    m_caretColor = color;
}

QColor PinCodeLineEdit::caretColor() const
{
    return m_caretColor;
}

void PinCodeLineEdit::setCaretWidth(int width)
{
    m_caretWidth = width;
}

int PinCodeLineEdit::caretWidth() const
{
    return m_caretWidth;
}

// Without focus there is no caret. With focus it is steady while the timer is stopped and follows
// m_blink while it runs.
bool PinCodeLineEdit::CaretVisible() const
{
    return hasFocus() && (!m_blinkTimer.isActive() || m_blink);
}

void PinCodeLineEdit::OnTextChanged(const QString& text)
{
    // clear() also raises textChanged; the test keeps an emptied box from being reported as
    // filled.
    if (!text.isEmpty())
        emit TextFinishSgl();
}

void PinCodeLineEdit::OnUpdateBlink()
{
    m_blink = !m_blink;
    update();
}

void PinCodeLineEdit::StartBlinkTimer()
{
    m_blinkTimer.start(kBlinkMs);
    // Each restart begins with the caret on, so it stays visible for a full 530 ms after a key
    // release.
    m_blink = true;
    update();
}

void PinCodeLineEdit::StopBlinkTimer()
{
    m_blinkTimer.stop();
    update();
}

bool PinCodeLineEdit::event(QEvent* event)
{
    if (event->type() == QEvent::TouchBegin) {
        setFocus();
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void PinCodeLineEdit::focusInEvent(QFocusEvent*)
{
    StartBlinkTimer();
    emit FoucsInSignal();
}

void PinCodeLineEdit::focusOutEvent(QFocusEvent*)
{
    StopBlinkTimer();
    update();
    emit FoucsOutSignal();
}

void PinCodeLineEdit::inputMethodEvent(QInputMethodEvent* event)
{
    QLineEdit::inputMethodEvent(event);
}

void PinCodeLineEdit::keyPressEvent(QKeyEvent* event)
{
    // Only the key codes A to Z are rebuilt, so "a" arrives as "A" while digits and control keys
    // pass unchanged. The modifiers are copied so that shortcuts still match.
    if (event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
        QKeyEvent upper(event->type(), event->key(), event->modifiers(), event->text().toUpper(),
                        event->isAutoRepeat(), event->count());
        QLineEdit::keyPressEvent(&upper);
        return;
    }
    // Sent before the base class deletes, and for an empty box too, which lets the receiver step
    // back to a previous box.
    if (event->key() == Qt::Key_Backspace)
        emit TextDeleteSgl();
    QLineEdit::keyPressEvent(event);
}

void PinCodeLineEdit::keyReleaseEvent(QKeyEvent* event)
{
    // Return and Enter send the focus-out signal although the box keeps the focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit FoucsOutSignal();
    else
        StartBlinkTimer();
}

void PinCodeLineEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_mouseEnabled)
        return;
    setFocus();
    // This does not take away the focus just set. Later presses still get it, because
    // mousePressEvent calls setFocus itself.
    setFocusPolicy(Qt::NoFocus);
    QLineEdit::mouseDoubleClickEvent(event);
    emit ClickFocus();
}

void PinCodeLineEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (m_mouseEnabled)
        QLineEdit::mouseMoveEvent(event);
}

void PinCodeLineEdit::mousePressEvent(QMouseEvent* event)
{
    QLineEdit::mousePressEvent(event);
    setFocus();
    emit ClickFocus();
}

void PinCodeLineEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!CaretVisible())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_caretColor, m_caretWidth));
    const int x = cursorRect().x() + 5;
    // At a height of 40 the caret runs from y = 10 to y = 31.
    painter.drawLine(x, height() / 4, x, height() / 4 * 3 + 1);
}
