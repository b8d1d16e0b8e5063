// One dialog with three contents, chosen by its type when it is built:
//   0 the privacy policy and terms of service, 1 the user experience plan
//   (both asked by the main window at start; they answer through ConfirmSgl
//   and CancelSgl and leave hiding and deleting to the main window),
//   2 the question whether to leave the plan (run modally by the settings
//   page; it answers through exec: 1 stay, 0 leave).
// Beside it the two start-up checks that decide whether type 0 or 1 is due.
// GUI thread only.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class UserExperiencePlanDialog;
}

class UserExperiencePlanDialog : public QDialog {
    Q_OBJECT
public:
    enum PlanType : int { PrivacyPolicyType = 0, UserExperiencePlanType = 1, QuitPlanType = 2 };

    explicit UserExperiencePlanDialog(int type, QWidget* parent = nullptr);
    ~UserExperiencePlanDialog() override;

    int Type() const { return m_type; }

    // The stored privacy policy version is not the current one.
    static bool IsPrivacyPolicyChanged();
    // The stored plan version is not the current one; or the program's
    // version differs from the stored AppVersion while the plan is declined,
    // in which case AppVersion becomes the program's version first. So a
    // user who declined is asked again once after each change of version.
    static bool IsNeedShow();
    // The product version compiled into the program, "a.b.c.d" (full) or
    // "a.b.c"; empty when the build carries none.
    static std::wstring GetProductVersion(bool full);

signals:
    void ConfirmSgl(int type);
    void CancelSgl(int type);

public slots:
    void OnConfirmButtonClicked();
    void OnCancelButtonClicked();

private:
    void InitContent();

    std::unique_ptr<Ui::UserExperiencePlanDialog> ui;
    const int m_type;
};
