// The log feedback page: uploads the receiver's logs to the cloud log service
// and shows the feedback code, one character per box, for the user to quote
// to support. Pages of its stack: 0 start, 1 uploading, 2 failed, 3 code.
//
// Threads: the page lives on the GUI thread. Its KStoreCallback overrides run
// on the upload worker thread; they only log, post QtCustomEvent
// LogFeedbackDone to the application object and emit signals that reach the
// page queued on the GUI thread, where every widget change is made.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

#include "cloudlog/KStoreController.h"

class QLabel;

namespace Ui {
class LogFeedbackWidget;
}

class LogFeedbackWidget : public QWidget, public KStoreCallback {
    Q_OBJECT
public:
    enum Page { StartPage = 0, UploadingPage = 1, FailedPage = 2, CodePage = 3 };

    explicit LogFeedbackWidget(QWidget* parent = nullptr);
    // Deletes the controller first, which stops a running upload; no result
    // reaches the page afterwards.
    ~LogFeedbackWidget() override;

    // Upload worker thread.
    void CallbackCode(bool success, std::string code) override;
    void CallbackLog(std::string text) override;

    // The folder the receiver logs into, which the upload sends.
    static std::string LogFolder();

signals:
    // The user leaves the page.
    void Close();
    void ChangeStackedWidget(int index);
    // A successful upload's code, delivered to the GUI thread.
    void FeedbackCodeArrived(const QString& code);

private:
    void InitStyle();
    void OnChangeStackedWidget(int index);
    void OnFeedbackCodeArrived(const QString& code);
    void OnGetButtonClicked();
    void OnCancelButtonClicked();
    void OnReUploadButtonClicked();
    void OnCopyButtonClicked();
    void OnCloseButtonClicked();

    std::unique_ptr<Ui::LogFeedbackWidget> ui;
    QList<QLabel*> m_codeLabels;  // feedbackCode_1 to feedbackCode_8
    QString m_feedbackCode;       // the last successful upload's code
    std::unique_ptr<KStoreController> m_controller;
    long m_uploadHandle = 0;
};
