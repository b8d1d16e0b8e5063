// One character box of a pin code entry; six of them make the code field of
// the screen-group join page. The box paints its own blinking caret (the
// style's caret is made invisible by TQCaretStyle) with the width and colour
// the style sheet gives through "caretWidth" and "caretColor", upper-cases
// letters and tells the page when to move on (TextFinishSgl) or back
// (TextDeleteSgl). GUI thread only.
#pragma once

#include <QColor>
#include <QCommonStyle>
#include <QLineEdit>
#include <QTimer>

#include "widgetry_export.h"

// The proxy style of PinCodeLineEdit: the text cursor is 0 pixels wide.
class WIDGETRY_EXPORT TQCaretStyle : public QCommonStyle {
    Q_OBJECT
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

class WIDGETRY_EXPORT PinCodeLineEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(int caretWidth READ caretWidth WRITE setCaretWidth)
    Q_PROPERTY(QColor caretColor READ caretColor WRITE setCaretColor)
public:
    explicit PinCodeLineEdit(QWidget* parent = nullptr);
    ~PinCodeLineEdit() override;

    // Clears the box and takes the focus.
    void SetInput();
    // From now on double clicks and mouse moves are ignored.
    void setStatus();

    void setCaretColor(const QColor& color);
    QColor caretColor() const;
    void setCaretWidth(int width);
    int caretWidth() const;

    // Whether the caret would be painted now (focus, and steady or in its on
    // phase).
    bool CaretVisible() const;

signals:
    void ClickFocus();
    void TextDeleteSgl();
    void TextFinishSgl();
    void FoucsInSignal();
    void FoucsOutSignal();

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void OnTextChanged(const QString& text);

private:
    void OnUpdateBlink();
    void StartBlinkTimer();
    void StopBlinkTimer();

    static constexpr int kBlinkMs = 530;
    int m_caretWidth = 1;
    QColor m_caretColor = Qt::black;
    bool m_blink = false;
    QTimer m_blinkTimer;
    bool m_mouseEnabled = true;
    TQCaretStyle* m_style = nullptr;  // owned by this box (QObject child)
};
