/*
 * Drives one log upload at a time from the page's buttons and turns the worker's report into a
 * page change. A button slot hands the log folder to the KStoreController and keeps the returned
 * handle, which the cancel button passes back. The report comes in through CallbackCode, which
 * touches no widget but emits a signal; the slots behind those signals switch the stack or fill
 * the code boxes. The code itself stays in m_feedbackCode, so copying does not read it back from
 * the boxes.
 */
#include "app/settings/LogFeedbackWidget.h"

#include <QClipboard>
#include <QColor>
#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>

#include "app/DeploymentSettings.h"
#include "app/Dialogs.h"
#include "common/PathUtils.h"
#include "platform/log/Logger.h"
#include "qtwidgets/QtCustomEvent.h"
#include "ui_LogFeedbackWidget.h"

namespace {

// The boxes show at most this many characters; a longer code is cut on screen but is still copied
// whole.
constexpr int kCodeBoxes = 8;
// The spinner of the uploading page: 15 degrees every 40 ms.
constexpr int kSpinnerStep = 15;
// A full turn takes 360 / 15 = 24 steps, 24 * 40 = 960 ms.
constexpr int kSpinnerInterval = 40;

// The widget takes ownership of the effect and deletes any effect it had before.
void AddShadow(QWidget* widget)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setOffset(0, 8);
    // Qt reads eight hex digits as alpha first: 1A is 26 of 255, about 10 percent opacity, over
    // the colour 2A73FF.
    shadow->setColor(QColor(QStringLiteral("#1A2A73FF")));
    shadow->setBlurRadius(20);
    widget->setGraphicsEffect(shadow);
}

}  // namespace

LogFeedbackWidget::LogFeedbackWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::LogFeedbackWidget>())
{
    ui->setupUi(this);
    InitStyle();
    ui->stackedWidget->setCurrentIndex(StartPage);

    // The position in this list decides which character a label shows, so the order of the labels
    // in the frame matters.
    for (QLabel* label : ui->feedbackCodeFrame->findChildren<QLabel*>()) {
        if (m_codeLabels.size() < kCodeBoxes)
            m_codeLabels.append(label);
    }

    m_controller = std::make_unique<KStoreController>();
    // Set before the buttons are connected, so no upload can start without a receiver for its
    // result.
    m_controller->SetCallBack(this);
    m_controller->SetServerProductCodeModule();

    // Escaped because it is placed inside bold markup. The translation carries a %s, which
    // QString::arg does not fill, so it becomes %1 first.
    const QString address = DeploymentSettings::SupportEmailAddress().toHtmlEscaped();
    QString description = tr("fun_log_state_finish_succeed_desc");
    description.replace(QStringLiteral("%s"), QStringLiteral("%1"));
    ui->feedbackText->setText(description.arg(QStringLiteral("<b>\"%1\"</b>").arg(address)));

    connect(ui->getButton, &QPushButton::clicked, this, &LogFeedbackWidget::OnGetButtonClicked);
    connect(ui->cancelButton, &QPushButton::clicked, this, &LogFeedbackWidget::OnCancelButtonClicked);
    connect(ui->reUploadButton, &QPushButton::clicked, this, &LogFeedbackWidget::OnReUploadButtonClicked);
    connect(ui->copyButton, &QPushButton::clicked, this, &LogFeedbackWidget::OnCopyButtonClicked);
    connect(ui->closeButton, &QPushButton::clicked, this, &LogFeedbackWidget::OnCloseButtonClicked);
    // Automatic connections: emitted on the upload worker thread, delivered
    // on the GUI thread.
    connect(this, &LogFeedbackWidget::ChangeStackedWidget, this, &LogFeedbackWidget::OnChangeStackedWidget);
    connect(this, &LogFeedbackWidget::FeedbackCodeArrived, this, &LogFeedbackWidget::OnFeedbackCodeArrived);
}

// Reset in the body, while the widgets and the QObject base still exist for a call-back that
// arrives during the shutdown.
LogFeedbackWidget::~LogFeedbackWidget() { m_controller.reset(); }

std::string LogFeedbackWidget::LogFolder()
{
    return std::string(TQUtils::PathUtils::GetProgramDataPath()) + "/PlexmiraServer/Log";
}

void LogFeedbackWidget::InitStyle()
{
    ui->loadIcon->SetLoading(QStringLiteral(":/Resources/Images/ic_loading.png"));
    ui->loadIcon->SetRotateParam(kSpinnerStep, kSpinnerInterval);
    AddShadow(ui->getButton);
    AddShadow(ui->reUploadButton);
}

void LogFeedbackWidget::CallbackCode(bool success, std::string code)
{
    if (!success) {
        emit ChangeStackedWidget(FailedPage);
        return;
    }
    KSLOG(1) << "LogFeedback Success, " << success << "Feedback Code: " << code;
    // postEvent may be called from any thread and takes ownership of the event. It is queued ahead
    // of the code, so the settings page turns to this page before the boxes are filled.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(QtCustomEvent::LogFeedbackDone));
    emit FeedbackCodeArrived(QString::fromStdString(code));
}

void LogFeedbackWidget::CallbackLog(std::string text) { KSLOG(1) << text; }

void LogFeedbackWidget::OnChangeStackedWidget(int index) { ui->stackedWidget->setCurrentIndex(index); }

void LogFeedbackWidget::OnFeedbackCodeArrived(const QString& code)
{
    m_feedbackCode = code;
    // Boxes beyond the code are cleared, so nothing of an earlier code remains: "AB12" fills boxes
    // 0 to 3 and empties 4 to 7.
    for (int i = 0; i < m_codeLabels.size(); ++i)
        m_codeLabels[i]->setText(i < code.size() ? QString(code.at(i)) : QString());
    ui->stackedWidget->setCurrentIndex(CodePage);
}

void LogFeedbackWidget::OnGetButtonClicked()
{
    ui->getButton->setEnabled(false);
    ui->cancelButton->setEnabled(false);
    ui->stackedWidget->setCurrentIndex(UploadingPage);
    // The temporary string lives until the end of this statement, so the pointer is valid during
    // this call only.
    m_uploadHandle = m_controller->SetUpLoadLog(LogFolder().c_str());
    // Without a worker the buttons stay off; the close button still leads out.
    if (m_uploadHandle > 0) {
        ui->getButton->setEnabled(true);
        ui->cancelButton->setEnabled(true);
    }
}

void LogFeedbackWidget::OnReUploadButtonClicked()
{
    ui->stackedWidget->setCurrentIndex(UploadingPage);
    // The new handle replaces the failed upload's, so a later cancel names this one.
    m_uploadHandle = m_controller->SetUpLoadLog(LogFolder().c_str());
}

void LogFeedbackWidget::OnCancelButtonClicked()
{
    ui->getButton->setEnabled(false);
    ui->cancelButton->setEnabled(false);
    m_controller->Cancel(m_uploadHandle);
    ui->getButton->setEnabled(true);
    ui->cancelButton->setEnabled(true);
    // The page goes back at once, without waiting for a report from the worker.
    ui->stackedWidget->setCurrentIndex(StartPage);
}

void LogFeedbackWidget::OnCopyButtonClicked()
{
    // Without a code the user's clipboard keeps its content.
    if (!m_feedbackCode.isEmpty())
        QGuiApplication::clipboard()->setText(m_feedbackCode, QClipboard::Clipboard);
}

void LogFeedbackWidget::OnCloseButtonClicked()
{
    if (ui->stackedWidget->currentIndex() != CodePage) {
        emit Close();  // an upload that runs goes on; its result still arrives
        return;
    }
    // Leaving the code page takes the code out of sight, so the user is asked first; any result
    // but 1 stays on it.
    TipDialog dialog(this);
    dialog.SetButtonText(tr("common_string_cancel"), tr("common_string_confirm"));
    dialog.SetContent(tr("fun_log_back_warn_content"), tr("fun_log_back_warn_title"));
    if (dialog.exec() == 1) {
        ui->stackedWidget->setCurrentIndex(StartPage);
        emit Close();
    }
}
