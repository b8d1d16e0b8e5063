/*
 * Puts behaviour on four generated forms, all made frameless and scaled for the screen before
 * anything is measured on them. They differ in how they end: ConfirmDialog schedules its own
 * deletion after a button click, the notice and the toast do so when closed, and TipDialog is left
 * to its owner. The yes/no answer travels through a stored flag that ShowConfirmDialog reads after
 * its nested event loop, while TipDialog uses the ordinary dialog result. The notice and the toast
 * compute their width from their text once, during construction.
 */
#include "app/Dialogs.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>

#include "qtwidgets/DPIHelper.h"
#include "ui_ConfirmDialog.h"
#include "ui_PromptDialog.h"
#include "ui_SingleSentenceDialog.h"
#include "ui_TipDialog.h"

namespace {

// Qt does not evaluate style sheet rules again when a dynamic property changes. Taking the style
// off and putting it on again forces that, and update() repaints the result.
void Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// The widget takes ownership of the effect, and a second call on the same widget would replace and
// delete the first one.
void SetDropShadow(QWidget* widget, const char* colour, int offsetY, int blurRadius)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setOffset(0, offsetY);
    shadow->setColor(QColor(QString::fromLatin1(colour)));
    shadow->setBlurRadius(blurRadius);
    widget->setGraphicsEffect(shadow);
}

// A pixel size scaled for the screen; QFont refuses sizes below 1.
int ScaledPixelSize(int formPixels, double scale)
{
    // The cast drops the fraction: 18 form pixels at a scale of 1.25 give 22.5 and so 22.
    return qMax(1, static_cast<int>(formPixels * scale));
}

}  // namespace

// ---------------------------------------------------------------- ConfirmDialog

ConfirmDialog::ConfirmDialog(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui_ConfirmDialog>())
{
    m_ui->setupUi(this);
    // The frameless hint alone: with a parent the dialog is drawn inside it
    // as a dimmed layer.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    DPIHelper::ResizeWidgetByDPI(*this);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &ConfirmDialog::OnCancelButtonClicked);
    connect(m_ui->confirmButton, &QPushButton::clicked, this, &ConfirmDialog::OnConfirmButtonClicked);
}

// Delegating to the other constructor sets up, scales and connects the form first, so the labels
// exist when the texts are filled in.
ConfirmDialog::ConfirmDialog(const QString& title, const QString& text, const QString& confirmText, QWidget* parent,
                             bool singleButton)
    : ConfirmDialog(parent)
{
    m_ui->titleLabel->setText(title);
    m_ui->contentLabel->setText(text);
    m_ui->confirmButton->setText(confirmText);
    m_ui->cancelButton->setText(tr("common_string_cancel"));
    // With one button left, a click can only confirm. The flag starts as false, so leaving exec()
    // some other way, such as with Escape, still counts as a no.
    if (singleButton) {
        m_ui->frame_2->hide();
        m_ui->cancelButton->hide();
        Repolish(this);
    }
}

ConfirmDialog::~ConfirmDialog() = default;

void ConfirmDialog::OnCancelButtonClicked() { Finish(false); }

void ConfirmDialog::OnConfirmButtonClicked() { Finish(true); }

// The answer is stored before hide(), since hide() is what lets exec() return to the code that
// reads it. The deletion is deferred because this runs inside the click signal of a button the
// dialog owns.
void ConfirmDialog::Finish(bool confirmed)
{
    m_confirmed = confirmed;
    hide();
    deleteLater();
}

bool ShowConfirmDialog(const QString& title, const QString& content, const QString& confirmText, QWidget* parent,
                       bool singleButton)
{
    auto* dialog = new ConfirmDialog(title, content, confirmText, parent, singleButton);
    dialog->setWindowModality(Qt::ApplicationModal);
    if (parent) {
        // The dialog is a child of the parent here, so (0, 0) is the parent's own top left corner
        // and the equal size covers it completely.
        dialog->setFixedSize(parent->size());
        dialog->move(0, 0);
    } else {
        // The available area may not start at (0, 0) (a panel on the top or
        // left edge).
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // For an available area of 1920 by 1040 starting at (0, 40), a dialog of 400 by 200 goes
        // to x = 760 and y = 40 + 420 = 460.
        dialog->move(available.x() + (available.width() - dialog->width()) / 2,
                     available.y() + (available.height() - dialog->height()) / 2);
    }
    dialog->exec();
    // The dialog deletes itself once the event loop runs again.
    return dialog->IsConfirmed();
}

// ---------------------------------------------------------------- TipDialog

TipDialog::TipDialog(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui_TipDialog>())
{
    m_ui->setupUi(this);
    DPIHelper::ResizeWidgetByDPI(*this);
    setWindowFlags(Qt::FramelessWindowHint);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->confirmButton, &QPushButton::clicked, this, &QDialog::accept);
    // The button of the one-button page rejects as well, so exec() gives 0 for such a tip however
    // it is dismissed.
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Gives the status property a value from the start, so style rules that depend on it can match
    // before a caller chooses a colour.
    SetButtonColor(true);
}

TipDialog::~TipDialog() = default;

void TipDialog::SetButtonText(const QString& first, const QString& second)
{
    if (first.isEmpty() || second.isEmpty()) {
        m_ui->stackedWidget->setCurrentWidget(m_ui->page2);
        m_ui->closeButton->setText(first.isEmpty() ? second : first);
        return;
    }
    m_ui->stackedWidget->setCurrentWidget(m_ui->page1);
    // The order of the arguments decides the result: the first text labels the rejecting button,
    // the second the accepting one.
    m_ui->cancelButton->setText(first);
    m_ui->confirmButton->setText(second);
}

void TipDialog::SetContent(const QString& text, const QString& title)
{
    if (title.isEmpty()) {
        m_ui->title->hide();
    } else {
        m_ui->title->setText(title);
        // An earlier call with an empty title may have hidden the label, so it has to be shown
        // again.
        m_ui->title->show();
    }
    if (text.isEmpty()) {
        m_ui->text->hide();
        m_ui->textBrowser->hide();
        return;
    }
    // Estimated display lines at the text box's width (308 form pixels);
    // every line feed starts a new line, empty lines count too.
    const QFontMetrics metrics(m_ui->textBrowser->font());
    // The lower bound of 1 keeps the division below from dividing by zero.
    const int width = qMax(1, m_ui->textBrowser->width());
    // At a width of 308, a part 700 pixels long counts 700 / 308 + 1 = 3 lines and an empty part
    // counts 1. It is an estimate: word wrapping is not considered, and a part of exactly 308
    // pixels already counts 2.
    int lines = 0;
    for (const QString& part : text.split(QLatin1Char('\n'), Qt::KeepEmptyParts))
        lines += metrics.horizontalAdvance(part) / width + 1;
    if (lines > 10) {
        // The label and the scrolling box exclude each other, so each branch hides the one it does
        // not fill; a dialog given a new text may have used the other before.
        m_ui->textBrowser->setText(text);
        m_ui->textBrowser->show();
        m_ui->text->hide();
        return;
    }
    m_ui->text->setText(text);
    m_ui->text->setAlignment(lines <= 3 ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    m_ui->text->show();
    m_ui->textBrowser->hide();
}

// Both buttons get the status because SetButtonText decides which page, and so which of them, is
// visible. The cancel button keeps its look.
void TipDialog::SetButtonColor(bool isNormal)
{
    const QString status = QString::fromLatin1(isNormal ? "normal" : "warning");
    for (QPushButton* button : {m_ui->confirmButton, m_ui->closeButton}) {
        button->setProperty("status", status);
        Repolish(button);
    }
}

void TipDialog::showEvent(QShowEvent* event)
{
    // The dimmed layer covers the whole parent.
    if (parentWidget())
        setFixedSize(parentWidget()->size());
    QDialog::showEvent(event);
}

// ---------------------------------------------------------------- PromptDialog

PromptDialog::PromptDialog(int iconType, const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui_PromptDialog>()), m_iconType(iconType), m_title(title), m_text(text)
{
    m_ui->setupUi(this);
    SetupWindow();
}

PromptDialog::~PromptDialog() = default;

void PromptDialog::SetupWindow()
{
    const double scale = DPIHelper::GetDevicePixelRatio();
    // Adding to the existing flags keeps the notice a window of its own even with a parent, unlike
    // the dialogs here that replace their flags.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    DPIHelper::ResizeWidgetByDPI(*this);
    m_ui->IconLabel->setScaledContents(true);
    // Any other icon type leaves the label as the form made it.
    if (m_iconType == 0)
        m_ui->IconLabel->setPixmap(QPixmap(QStringLiteral(":/Resources/Images/icon_error_2x.png")));
    else if (m_iconType == 1)
        m_ui->IconLabel->setPixmap(QPixmap(QStringLiteral(":/Resources/Images/ic_notice.png")));

    SetDropShadow(m_ui->mainFrame, "#00000019", 4, 6);

    QFont titleFont(QStringLiteral("Arial"));
    // The fonts must be set before the width is computed below, because the texts are measured
    // with the labels' fonts.
    titleFont.setPixelSize(ScaledPixelSize(m_titlePixelSize, scale));
    m_ui->titleLabel->setFont(titleFont);
    m_ui->titleLabel->setText(m_title);
    QFont textFont(QStringLiteral("Arial"));
    textFont.setPixelSize(ScaledPixelSize(m_textPixelSize, scale));
    m_ui->contentLabel->setFont(textFont);
    m_ui->contentLabel->setText(m_text);

    // The text area's width is the one the form lays out (the dialog's
    // minimum width less the icon column). Until the dialog is first shown
    // its layouts have not run and the frame still has Qt's initial 100
    // pixels, which would make a short notice narrower than its own labels;
    // lay the dialog and its main frame out now.
    layout()->activate();
    // The order matters: the dialog's layout gives the main frame its width, and only then can the
    // frame's own layout give the text frame the right one.
    m_ui->mainFrame->layout()->activate();
    const int w = qMax(qMax(QFontMetrics(m_ui->titleLabel->font()).horizontalAdvance(m_title),
                            QFontMetrics(m_ui->contentLabel->font()).horizontalAdvance(m_text)),
                       m_ui->textFrame->width());
    // With w = 300 and a scale of 1.5 the window becomes 300 + 186 = 486 wide and the text frame
    // 300 + 36 = 336. The difference of 100 form pixels is the room outside the text frame.
    const int outerWidth = static_cast<int>(w + 124 * scale);
    setFixedWidth(outerWidth);
    m_ui->mainFrame->setFixedWidth(outerWidth);
    m_ui->textFrame->setFixedWidth(static_cast<int>(w + 24 * scale));
}

void PromptDialog::closeEvent(QCloseEvent* event)
{
    // Deletion waits for the event loop, as the dialog is still handling its own close event.
    deleteLater();
    event->accept();
}

// ---------------------------------------------------------------- SingleSentenceDialog

SingleSentenceDialog::SingleSentenceDialog(const QString& text, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui_SingleSentenceDialog>()), m_text(text)
{
    m_ui->setupUi(this);
    SetupWindow();
}

SingleSentenceDialog::~SingleSentenceDialog() = default;

void SingleSentenceDialog::SetupWindow()
{
    const double scale = DPIHelper::GetDevicePixelRatio();
    setAttribute(Qt::WA_TranslucentBackground);
    // The flags are replaced, not extended: a toast with a parent is drawn inside it, and only one
    // without a parent is a window that stays on top.
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    DPIHelper::ResizeWidgetByDPI(*this);
    Repolish(this);
    m_ui->textLabel->setText(m_text);

    QFont measure(QStringLiteral("Arial"));
    measure.setPixelSize(ScaledPixelSize(21, scale));
    // The width comes from this measuring font, not from the label's own. An advance of 200 at a
    // scale of 2 gives 200 + 140 = 340 for the label and 388 for the dialog; the last 48 pixels
    // are not scaled.
    const double b = QFontMetrics(measure).horizontalAdvance(m_text) + 70 * scale;
    m_ui->textLabel->resize(static_cast<int>(b), 28);
    resize(static_cast<int>(b + 48), 28);  // the form's minimum size keeps the height at 66

    SetDropShadow(m_ui->mainFrame, "#00000040", 6, 6);
}

void SingleSentenceDialog::closeEvent(QCloseEvent* event)
{
    deleteLater();
    // The base handler ends the dialog through reject(), a step PromptDialog leaves out by
    // accepting the event itself.
    QDialog::closeEvent(event);
}

void CloseAfterDelay(QWidget* widget, int milliseconds)
{
    if (!widget)
        return;
    // close() rather than hide(), so that the closeEvent handlers above run and the transient
    // dialogs delete themselves.
    QTimer::singleShot(milliseconds, widget, [widget] { widget->close(); });
}
