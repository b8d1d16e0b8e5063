/*
 * Shows the program's version and legal links and takes an update from check through download to
 * install. The update controller's signals and AppState's network reports drive the page; the
 * slots write the last check, the downloaded flag and the state number, and ShowUpdateState turns
 * these into texts. The confirm button's text is itself state: ConfirmReads compares it with a
 * translation to decide what a click does. In the stacked widget index 0 is the offer and index 1
 * the progress.
 */
#include "app/settings/AboutWidget.h"

#include <QColor>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QShowEvent>
#include <QUrl>

#include <functional>

#include "app/DeploymentSettings.h"
#include "common/AppState.h"
#include "platform/log/Logger.h"
#include "qtwidgets/QtCustomEvent.h"
#include "ui_AboutWidget.h"

// The build date and the short source revision are fixed by the build
// (app/CMakeLists.txt); a build outside a checkout has no revision.
#ifndef KS_BUILD_DATE
#define KS_BUILD_DATE "0000-00-00"
#endif
#ifndef KS_SOURCE_REVISION
#define KS_SOURCE_REVISION "unknown"
#endif

namespace {

// Indexed by the state number given to ShowUpdateState, so the order is fixed: 1 is no upgrade, 2
// downloading, 3 a new version. The macro only marks the keys for the translation tools; tr()
// looks them up when they are shown.
const char* const kStateKeys[] = {
    QT_TRANSLATE_NOOP("AboutWidget", "about_checking_update"),
    QT_TRANSLATE_NOOP("AboutWidget", "about_no_upgrade"),
    QT_TRANSLATE_NOOP("AboutWidget", "about_downloading_upgrade"),
    QT_TRANSLATE_NOOP("AboutWidget", "about_update_new_version"),
    QT_TRANSLATE_NOOP("AboutWidget", "network_error"),
};
constexpr int kStateCount = static_cast<int>(sizeof(kStateKeys) / sizeof(kStateKeys[0]));
constexpr int kCancelledProgress = -99;
// Reports of 0 to 5 percent show the progress page but move nothing: the
// upgrade service sends them before it knows the package size.
constexpr int kFirstShownPercent = 5;

void AddShadow(QWidget* widget)
{
    // An effect belongs to one widget, which takes ownership of it, so each call makes a new one.
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(QStringLiteral("#E8E8E8")));
    shadow->setBlurRadius(20);
    widget->setGraphicsEffect(shadow);
}

}  // namespace

AboutWidget::AboutWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::AboutWidget>())
{
    ui->setupUi(this);
    // The style sheet paints the page's background; without it the main
    // window's shadow shows through around every text.
    setAttribute(Qt::WA_StyledBackground);

    connect(ui->closeButton, &QPushButton::clicked, this, &AboutWidget::Close);
    connect(ui->versionButton, &QPushButton::clicked, this, &AboutWidget::OnVersionButtonClick);
    connect(ui->confirmButton, &QPushButton::clicked, this, &AboutWidget::OnConfirmButtonClick);
    connect(ui->cancelButton, &QPushButton::clicked, this, &AboutWidget::OnCancelButtonClick);
    connect(ui->privacyButton, &QPushButton::clicked, this, &AboutWidget::OnPrivacyButtonClick);
    connect(ui->termsButton, &QPushButton::clicked, this, &AboutWidget::OnTermsButtonClick);
    // Must stand before RegisterNetInfoCallback, whose immediate first report would otherwise
    // reach no slot. The connection is automatic: direct on the page's thread, queued when the
    // signal is emitted on another.
    connect(this, &AboutWidget::NetworkChange, this, &AboutWidget::OnNetworkChange);

    // AppState calls back at once on this thread, so the first network state
    // is applied (NetworkChange is delivered directly here) before the rest.
    // That first call also creates the update controller and its pipe server.
    qRegisterMetaType<NetworkInfo>("NetworkInfo");
    using std::placeholders::_1;
    AppState::GetInstance()->RegisterNetInfoCallback(std::bind(&AboutWidget::OnNetworkInfoCallback, this, _1));

    ui->stackedWidget->hide();
    ResetProgress();
    // If the first report said the network is down, the confirm button already reads retry and
    // this call shows the network error instead of "no upgrade".
    ShowUpdateState(1);
    AddShadow(ui->iconLabel);
    AddShadow(ui->confirmButton);

    CheckUpdateController* controller = CheckUpdateController::GetInstance();
    connect(controller, &CheckUpdateController::OtaCheckResponseSgl, this, &AboutWidget::OnOtaCheckResponseSgl);
    connect(controller, &CheckUpdateController::OtaDownLoadDataProgressResponseSgl, this,
            &AboutWidget::OnOtaDownLoadDataProgressResponseSgl);
    // Started last, when the slots for the controller's answers are connected.
    controller->Start();
}

AboutWidget::~AboutWidget()
{
    // The program's page lives as long as the process; a page made and
    // dropped (tests, a rebuilt window) must not stay in AppState's list.
    using std::placeholders::_1;
    AppState::GetInstance()->UnRegisterNetInfoCallback(std::bind(&AboutWidget::OnNetworkInfoCallback, this, _1));
}

// The text is compared in the current language, so the retry, install and finish keys need
// different translations in every language.
bool AboutWidget::ConfirmReads(const char* key) const { return ui->confirmButton->text() == tr(key); }

void AboutWidget::ResetProgress()
{
    ui->progressBar->setValue(0);
    ui->percentLabel->setText(QStringLiteral("0%"));
}

void AboutWidget::ShowUpdateState(int state)
{
    // An unknown state falls back to 1, which also keeps the table access in bounds.
    if (state < 0 || state >= kStateCount)
        state = 1;
    // Stored even while the network error hides it, so that OnNetworkChange can bring the state
    // back once the network returns.
    m_updateState = state;
    QString text = tr(kStateKeys[state]);
    const bool offered = m_lastCheck.hasUpdate && !m_lastCheck.versionCode.empty();
    const QString version = QString::fromStdString(m_lastCheck.versionCode);
    if (state == 2 && offered) {
        // The placeholder is not filled in where it stands: it is removed and the version goes to
        // the end. In state 3, version 2.1.0 ends the text with " v2.1.0".
        text.remove(QStringLiteral("%1s"));
        text += version;
    } else if (state == 3 && offered) {
        text.remove(QStringLiteral("%s"));
        text += QStringLiteral(" v") + version;
    }
    ui->statusLabel->setText(text);
    // The retry text marks the network as down and outranks the state: the status line becomes the
    // network error and the button is left alone. Whoever ends this condition has to change the
    // button's text first.
    if (ConfirmReads("about_retry_update"))
        ui->statusLabel->setText(tr("network_error"));
    else
        ui->confirmButton->setText(m_packageDownloaded ? tr("about_update_finish") : tr("about_update_and_install"));
}

void AboutWidget::showEvent(QShowEvent* event)
{
    // Rebuilt at each showing, which also takes away the build details a click on the version had
    // added.
    m_versionText = tr("app_name") + QStringLiteral(" v") +
                    QString::fromStdString(AppState::GetInstance()->GetClientVersion());
    ui->versionButton->setText(m_versionText);
    ShowUpdateState(m_updateState);
    if (m_lastCheck.hasUpdate)
        ui->textBrowser->setPlainText(QString::fromStdString(m_lastCheck.updateDesc));
    QWidget::showEvent(event);
}

void AboutWidget::OnVersionButtonClick()
{
    // Starts from m_versionText and not from the button's own text, so repeated clicks do not add
    // the details twice.
    ui->versionButton->setText(m_versionText + QStringLiteral("(") + QStringLiteral(KS_BUILD_DATE) +
                               QStringLiteral(" ") + QStringLiteral(KS_SOURCE_REVISION) + QStringLiteral(")"));
}

void AboutWidget::OnPrivacyButtonClick()
{
    QDesktopServices::openUrl(QUrl(DeploymentSettings::PrivacyPolicyAddress()));
}

void AboutWidget::OnTermsButtonClick()
{
    QDesktopServices::openUrl(QUrl(DeploymentSettings::TermsOfServiceAddress()));
}

void AboutWidget::SetDoUpdate()
{
    KSLOG(1) << "SetDoUpdate";
    // Without a network the controller is not asked at all, and the page drops any offer or
    // progress it was showing.
    if (!m_networkUp) {
        ShowUpdateState(1);
        ui->stackedWidget->hide();
        ResetProgress();
        return;
    }
    CheckUpdateController::GetInstance()->SetCheckUpdate();
}

// The confirm button's text decides here as well: the finish text installs the package already
// there, any other text starts a download.
void AboutWidget::SetShowUpdate()
{
    ui->stackedWidget->hide();
    if (ConfirmReads("about_update_finish")) {
        KSLOG(1) << "SetShowUpdate SetInstall";
        ui->stackedWidget->setCurrentIndex(0);
        CheckUpdateController::GetInstance()->SetInstall();
        return;
    }
    ResetProgress();
    // Chosen while the stack is hidden; the first progress report after a check shows it.
    ui->stackedWidget->setCurrentIndex(1);
    ShowUpdateState(3);
    CheckUpdateController::GetInstance()->SetDownloadSingle(true);
    KSLOG(1) << "SetShowUpdate SetDownloadSingle true";
}

void AboutWidget::OnConfirmButtonClick()
{
    if (ConfirmReads("about_update_finish")) {
        if (!m_networkUp) {
            KSLOG(1) << "not network.";
            return;
        }
        KSLOG(1) << "install.";
        CheckUpdateController::GetInstance()->SetInstall();
    } else if (ConfirmReads("about_update_and_install")) {
        if (!m_networkUp) {
            KSLOG(1) << "not network.";
            return;
        }
        KSLOG(1) << "update.";
        // Cleared before ShowUpdateState, which picks the button's text from this flag and would
        // otherwise write the finish text again.
        m_packageDownloaded = false;
        ShowUpdateState(2);
        ResetProgress();
        ui->stackedWidget->setCurrentIndex(1);
        CheckUpdateController::GetInstance()->SetDownloadSingle(true);
    } else {
        // Reached with the retry text, for one: a click then starts nothing, and the button
        // changes when OnNetworkChange reports the network back.
        KSLOG(1) << "can not download.";
    }
}

void AboutWidget::OnCancelButtonClick()
{
    m_lastProgress = kCancelledProgress;
    KSLOG(1) << "cancel.";
    ShowUpdateState(3);
    ResetProgress();
    ui->stackedWidget->setCurrentIndex(0);
    CheckUpdateController::GetInstance()->SetDownloadSingle(false);
}

void AboutWidget::OnOtaCheckResponseSgl(PXMOtaCheckDataResponse response)
{
    KSLOG(1) << "OnOtaCheckResponseSgl:" << response.hasUpdate;
    // Stored before ShowUpdateState runs below, since that takes the version from it.
    m_lastCheck = response;
    // Lets the next progress report open the progress page once more.
    m_progressShown = false;
    emit VisibleUpgradeIcon(response.hasUpdate);
    if (response.hasUpdate) {
        ResetProgress();
        ui->textBrowser->setPlainText(QString::fromStdString(response.updateDesc));
        // A package already on disk makes ShowUpdateState offer the finish text, so the next click
        // installs without a download.
        m_packageDownloaded = response.existFile;
        ShowUpdateState(3);
        ui->stackedWidget->setCurrentIndex(0);
        ui->stackedWidget->show();
    } else {
        ShowUpdateState(1);
        ui->stackedWidget->hide();
        // Nothing to offer: no update dialog and no "New" mark on the menu.
        return;
    }
    emit ShowUpdateDialog(QString::fromStdString(response.versionCode), QString::fromStdString(response.updateDesc),
                          response.existFile);
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(QtCustomEvent::UpdateAvailable));
}

void AboutWidget::OnOtaDownLoadDataProgressResponseSgl(PXMOtaDownLoadDataResponse response)
{
    KSLOG(1) << "OnOtaDownLoadDataProgressResponseSgl:" << response.progress;
    if (!m_progressShown) {
        m_progressShown = true;
        ui->stackedWidget->show();
        ui->stackedWidget->setCurrentIndex(1);
        // Paints at once instead of waiting for the event loop to get to it.
        ui->stackedWidget->repaint();
    }
    // A report of 5 leaves the bar as it is; 6 is the first to move it.
    if (response.progress > kFirstShownPercent) {
        ui->progressBar->setValue(response.progress);
        // Only %1 is replaced, the last percent sign stays: 42 becomes "42%".
        ui->percentLabel->setText(QStringLiteral("%1%").arg(response.progress));
        ui->page_2->repaint();
    }
    if (response.finsh) {
        ui->stackedWidget->setCurrentIndex(0);
        if (response.sucess) {
            KSLOG(1) << "sucess.";
            // The downloaded flag may still be false here, so this can write the install text; the
            // success branch below then sets the flag and the finish text.
            ShowUpdateState(3);
        } else {
            KSLOG(1) << "failed.";
            m_packageDownloaded = false;
        }
    }
    // Stands outside the finish test, so a report of success counts the package as downloaded
    // whether or not it is also marked finished.
    if (response.sucess) {
        m_packageDownloaded = true;
        ui->confirmButton->setText(tr("about_update_finish"));
    }
    m_lastProgress = response.progress;
}

void AboutWidget::OnNetworkChange(bool connected)
{
    if (connected) {
        // Has to come before ShowUpdateState: while the button still read retry, that call would
        // put the network error back.
        ui->confirmButton->setText(m_packageDownloaded ? tr("about_update_finish") : tr("about_update_and_install"));
        ShowUpdateState(m_updateState);
        return;
    }
    // Neither m_updateState nor m_packageDownloaded is touched, so both the status and the right
    // button text can be restored. The download is switched off, and coming back online does not
    // switch it on again here.
    ui->stackedWidget->setCurrentIndex(0);
    ui->statusLabel->setText(tr("network_error"));
    ui->confirmButton->setText(tr("about_retry_update"));
    CheckUpdateController::GetInstance()->SetDownloadSingle(false);
}

void AboutWidget::OnNetworkInfoCallback(NetworkInfo info)
{
    CheckUpdateController::GetInstance()->SetNetWork(info.connected);
    // Set before the signal, because a direct delivery runs the slot at once. No widget is touched
    // here; that is left to the slot, which runs on the page's thread whichever thread reports.
    m_networkUp = info.connected;
    emit NetworkChange(info.connected);
}
