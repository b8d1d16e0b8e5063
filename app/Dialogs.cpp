#include "app/Dialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "qtwidgets/DPIHelper.h"

namespace {

void Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QFrame* MakeFrame(const char* name, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

}  // namespace

// ---------------------------------------------------------------- ConfirmDialog

ConfirmDialog::ConfirmDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ConfirmDialog"));
    resize(1080, 625);
    setWindowTitle(tr("ConfirmDialog"));

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    m_shadowFrame = MakeFrame("shadowFrame", this);
    m_shadowFrame->resize(1080, 625);
    grid->addWidget(m_shadowFrame, 0, 0);

    auto* grid2 = new QGridLayout(m_shadowFrame);
    grid2->setObjectName(QStringLiteral("gridLayout_2"));
    grid2->setSpacing(6);
    grid2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    grid2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    grid2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    grid2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    m_frame = MakeFrame("frame", m_shadowFrame);
    grid2->addWidget(m_frame, 1, 1);

    auto* outer = new QVBoxLayout(m_frame);
    outer->setObjectName(QStringLiteral("verticalLayout_4"));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* texts = new QVBoxLayout();
    texts->setObjectName(QStringLiteral("verticalLayout_5"));
    texts->setSpacing(23);
    texts->setContentsMargins(36, 36, 36, 36);
    m_titleLabel = new QLabel(m_frame);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_contentLabel = new QLabel(m_frame);
    m_contentLabel->setObjectName(QStringLiteral("contentLabel"));
    m_contentLabel->setFixedWidth(230);
    m_contentLabel->setAlignment(Qt::AlignCenter);
    m_contentLabel->setWordWrap(true);
    texts->addWidget(m_titleLabel);
    texts->addWidget(m_contentLabel);
    outer->addLayout(texts);

    m_buttonFrame = MakeFrame("buttonFrame", m_frame);
    auto* buttons = new QHBoxLayout(m_buttonFrame);
    buttons->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    m_cancelButton = new QPushButton(m_buttonFrame);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setFixedHeight(60);
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    m_separator = MakeFrame("frame_2", m_buttonFrame);
    m_separator->setFixedSize(1, 60);
    m_separator->setStyleSheet(QStringLiteral("background-color:#EAECEF;"));
    m_confirmButton = new QPushButton(m_buttonFrame);
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    m_confirmButton->setFixedHeight(60);
    m_confirmButton->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_separator);
    buttons->addWidget(m_confirmButton);
    outer->addWidget(m_buttonFrame);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    DPIHelper::ResizeWidgetByDPI(*this);
    connect(m_cancelButton, &QPushButton::clicked, this, &ConfirmDialog::OnCancelButtonClicked);
    connect(m_confirmButton, &QPushButton::clicked, this, &ConfirmDialog::OnConfirmButtonClicked);
}

ConfirmDialog::ConfirmDialog(const QString& title, const QString& text, const QString& confirmText, QWidget* parent,
                             bool singleButton)
    : ConfirmDialog(parent)
{
    m_titleLabel->setText(title);
    m_contentLabel->setText(text);
    m_confirmButton->setText(confirmText);
    m_cancelButton->setText(tr("common_string_cancel"));
    if (singleButton) {
        m_separator->hide();
        m_cancelButton->hide();
        Repolish(this);
    }
}

void ConfirmDialog::OnCancelButtonClicked() { Finish(false); }

void ConfirmDialog::OnConfirmButtonClicked() { Finish(true); }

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
        dialog->setFixedSize(parent->size());
        dialog->move(0, 0);
    } else {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        dialog->move((available.width() - dialog->width()) / 2, (available.height() - dialog->height()) / 2);
    }
    dialog->exec();
    // The dialog deletes itself once the event loop runs again.
    return dialog->IsConfirmed();
}

// ---------------------------------------------------------------- TipDialog

TipDialog::TipDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TipDialog"));
    resize(1080, 625);
    setWindowTitle(tr("TipDialog"));

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addItem(new QSpacerItem(20, 128, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 0);
    m_frame = MakeFrame("frame", this);
    m_frame->setFixedWidth(384);
    grid->addWidget(m_frame, 1, 0, Qt::AlignHCenter);
    grid->addItem(new QSpacerItem(20, 109, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

    auto* vertical = new QVBoxLayout(m_frame);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setContentsMargins(0, 0, 0, 0);
    vertical->setSpacing(0);
    auto* textFrame = MakeFrame("frame_text", m_frame);
    auto* texts = new QVBoxLayout(textFrame);
    texts->setObjectName(QStringLiteral("verticalLayout_2"));
    texts->setSpacing(20);
    texts->setContentsMargins(36, 36, 36, 36);
    m_title = new QLabel(textFrame);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_text = new QLabel(textFrame);
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_textBrowser = new QTextBrowser(textFrame);
    m_textBrowser->setObjectName(QStringLiteral("textBrowser"));
    m_textBrowser->setFixedWidth(308);
    m_textBrowser->setFocusPolicy(Qt::NoFocus);
    texts->addWidget(m_title);
    texts->addWidget(m_text);
    texts->addWidget(m_textBrowser);
    vertical->addWidget(textFrame);

    m_stackedWidget = new QStackedWidget(m_frame);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    m_stackedWidget->setFixedHeight(50);
    m_page1 = new QWidget();
    m_page1->setObjectName(QStringLiteral("page1"));
    auto* twoButtons = new QHBoxLayout(m_page1);
    twoButtons->setObjectName(QStringLiteral("horizontalLayout"));
    twoButtons->setContentsMargins(0, 0, 0, 0);
    twoButtons->setSpacing(0);
    m_cancelButton = new QPushButton(m_page1);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_confirmButton = new QPushButton(m_page1);
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    for (QPushButton* button : {m_cancelButton, m_confirmButton}) {
        button->setFixedHeight(50);
        button->setCursor(Qt::PointingHandCursor);
        twoButtons->addWidget(button);
    }
    m_page2 = new QWidget();
    m_page2->setObjectName(QStringLiteral("page2"));
    auto* oneButton = new QVBoxLayout(m_page2);
    oneButton->setObjectName(QStringLiteral("verticalLayout_3"));
    oneButton->setContentsMargins(0, 0, 0, 0);
    m_closeButton = new QPushButton(m_page2);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setFixedHeight(50);
    m_closeButton->setCursor(Qt::PointingHandCursor);
    oneButton->addWidget(m_closeButton);
    m_stackedWidget->addWidget(m_page1);
    m_stackedWidget->addWidget(m_page2);
    m_stackedWidget->setCurrentWidget(m_page2);
    vertical->addWidget(m_stackedWidget);

    DPIHelper::ResizeWidgetByDPI(*this);
    setWindowFlags(Qt::FramelessWindowHint);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirmButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    SetButtonColor(true);
}

void TipDialog::SetButtonText(const QString& first, const QString& second)
{
    if (first.isEmpty() || second.isEmpty()) {
        m_stackedWidget->setCurrentWidget(m_page2);
        m_closeButton->setText(first.isEmpty() ? second : first);
        return;
    }
    m_stackedWidget->setCurrentWidget(m_page1);
    m_cancelButton->setText(first);
    m_confirmButton->setText(second);
}

void TipDialog::SetContent(const QString& text, const QString& title)
{
    if (title.isEmpty()) {
        m_title->hide();
    } else {
        m_title->setText(title);
        m_title->show();
    }
    if (text.isEmpty()) {
        m_text->hide();
        m_textBrowser->hide();
        return;
    }
    const QFontMetrics metrics(m_textBrowser->font());
    const int width = qMax(1, m_textBrowser->width());
    int lines = 0;
    for (const QString& part : text.split(QLatin1Char('\n'), Qt::KeepEmptyParts))
        lines += metrics.horizontalAdvance(part) / width + 1;
    if (lines > 10) {
        m_textBrowser->setText(text);
        m_textBrowser->show();
        m_text->hide();
        return;
    }
    m_text->setText(text);
    m_text->setAlignment(lines <= 3 ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    m_text->show();
    m_textBrowser->hide();
}

void TipDialog::SetButtonColor(bool isNormal)
{
    const char* status = isNormal ? "normal" : "warning";
    for (QPushButton* button : {m_confirmButton, m_closeButton}) {
        button->setProperty("status", QString::fromLatin1(status));
        Repolish(button);
    }
}

void TipDialog::showEvent(QShowEvent* event)
{
    if (parentWidget())
        setFixedSize(parentWidget()->size());
    QDialog::showEvent(event);
}

// ---------------------------------------------------------------- PromptDialog

PromptDialog::PromptDialog(int iconType, const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent), m_iconType(iconType), m_title(title), m_text(text)
{
    setObjectName(QStringLiteral("PromptDialog"));
    setMinimumSize(538, 108);
    setMaximumSize(1500, 108);
    resize(538, 108);
    setWindowTitle(tr("PromptDialog"));

    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout"));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_mainFrame = MakeFrame("mainFrame", this);
    m_mainFrame->setMinimumSize(538, 108);
    m_mainFrame->setMaximumSize(1500, 108);
    outer->addWidget(m_mainFrame);

    auto* inner = new QHBoxLayout(m_mainFrame);
    inner->setObjectName(QStringLiteral("horizontalLayout_2"));
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    auto* iconFrame = MakeFrame("iconFrame", m_mainFrame);
    iconFrame->setFixedSize(100, 108);
    auto* iconGrid = new QGridLayout(iconFrame);
    iconGrid->setObjectName(QStringLiteral("gridLayout_2"));
    m_iconLabel = new QLabel(iconFrame);
    m_iconLabel->setObjectName(QStringLiteral("IconLabel"));
    m_iconLabel->setFixedSize(58, 58);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    iconGrid->addWidget(m_iconLabel, 0, 0, Qt::AlignCenter);
    inner->addWidget(iconFrame);

    m_textFrame = MakeFrame("textFrame", m_mainFrame);
    auto* texts = new QVBoxLayout(m_textFrame);
    texts->setObjectName(QStringLiteral("verticalLayout_3"));
    texts->setSpacing(6);
    texts->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_titleLabel = new QLabel(m_textFrame);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setMinimumSize(400, 28);
    m_titleLabel->setMaximumSize(1500, 28);
    m_contentLabel = new QLabel(m_textFrame);
    m_contentLabel->setObjectName(QStringLiteral("contentLabel"));
    m_contentLabel->setMinimumSize(400, 21);
    m_contentLabel->setMaximumSize(1500, 21);
    texts->addWidget(m_titleLabel);
    texts->addWidget(m_contentLabel);
    texts->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    inner->addWidget(m_textFrame);

    SetupWindow();
}

void PromptDialog::SetupWindow()
{
    const double scale = DPIHelper::GetDevicePixelRatio();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    DPIHelper::ResizeWidgetByDPI(*this);
    m_iconLabel->setScaledContents(true);
    if (m_iconType == 0)
        m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/Resources/Images/icon_error_2x.png")));
    else if (m_iconType == 1)
        m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/Resources/Images/ic_notice.png")));

    auto* shadow = new QGraphicsDropShadowEffect(m_mainFrame);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(QStringLiteral("#00000019")));
    shadow->setBlurRadius(6);
    m_mainFrame->setGraphicsEffect(shadow);

    QFont titleFont(QStringLiteral("Arial"));
    titleFont.setPixelSize(qMax(1, static_cast<int>(m_titlePixelSize * scale)));
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setText(m_title);
    QFont textFont(QStringLiteral("Arial"));
    textFont.setPixelSize(qMax(1, static_cast<int>(m_textPixelSize * scale)));
    m_contentLabel->setFont(textFont);
    m_contentLabel->setText(m_text);

    const int w = qMax(qMax(QFontMetrics(m_titleLabel->font()).horizontalAdvance(m_title),
                            QFontMetrics(m_contentLabel->font()).horizontalAdvance(m_text)),
                       m_textFrame->width());
    const int outerWidth = static_cast<int>(w + 124 * scale);
    setFixedWidth(outerWidth);
    m_mainFrame->setFixedWidth(outerWidth);
    m_textFrame->setFixedWidth(static_cast<int>(w + 24 * scale));
}

void PromptDialog::closeEvent(QCloseEvent* event)
{
    deleteLater();
    event->accept();
}

// ---------------------------------------------------------------- SingleSentenceDialog

SingleSentenceDialog::SingleSentenceDialog(const QString& text, QWidget* parent) : QDialog(parent), m_text(text)
{
    setObjectName(QStringLiteral("SingleSentenceDialog"));
    setMinimumSize(342, 66);
    setMaximumSize(50000, 66);
    resize(342, 66);
    QFont formFont(QStringLiteral("Times New Roman"));
    formFont.setKerning(false);
    setFont(formFont);
    setWindowTitle(tr("SingleSentenceDialog"));

    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout"));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_mainFrame = MakeFrame("mainFrame", this);
    m_mainFrame->setFont(QFont(QStringLiteral("Arial")));
    outer->addWidget(m_mainFrame);
    auto* inner = new QHBoxLayout(m_mainFrame);
    inner->setObjectName(QStringLiteral("horizontalLayout_2"));
    inner->setContentsMargins(24, 19, 24, 19);
    m_textLabel = new QLabel(m_mainFrame);
    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    m_textLabel->setMinimumSize(294, 28);
    m_textLabel->setMaximumSize(50000, 28);
    m_textLabel->setFont(QFont(QStringLiteral("Arial")));
    inner->addWidget(m_textLabel);

    SetupWindow();
}

void SingleSentenceDialog::SetupWindow()
{
    const double scale = DPIHelper::GetDevicePixelRatio();
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    DPIHelper::ResizeWidgetByDPI(*this);
    Repolish(this);
    m_textLabel->setText(m_text);

    QFont measure(QStringLiteral("Arial"));
    measure.setPixelSize(qMax(1, static_cast<int>(21 * scale)));
    const double b = QFontMetrics(measure).horizontalAdvance(m_text) + 70 * scale;
    m_textLabel->resize(static_cast<int>(b), 28);
    resize(static_cast<int>(b + 48), 28);  // the minimum size keeps the height at 66

    auto* shadow = new QGraphicsDropShadowEffect(m_mainFrame);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(QStringLiteral("#00000040")));
    shadow->setBlurRadius(6);
    m_mainFrame->setGraphicsEffect(shadow);
}

void SingleSentenceDialog::closeEvent(QCloseEvent* event)
{
    deleteLater();
    QDialog::closeEvent(event);
}

void CloseAfterDelay(QWidget* widget, int milliseconds)
{
    if (!widget)
        return;
    QTimer::singleShot(milliseconds, widget, [widget] { widget->close(); });
}
