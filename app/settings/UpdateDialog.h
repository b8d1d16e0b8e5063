// The modal offer of a newer version, drawn over the page it is shown on.
// Accepted (the update button) or rejected (the close button) is its only
// answer, through the result of exec; it talks to no other part.
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class UpdateDialog;
}

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget* parent = nullptr);
    ~UpdateDialog() override;

    // Called once, before exec. With `downloaded` the package is on disk
    // already and accepting installs it.
    void SetUpdateInfo(QString version, QString description, bool downloaded);

signals:
    // Declared for the dialog's users; acceptance travels through exec's result.
    void UpdateNow();

private:
    std::unique_ptr<Ui::UpdateDialog> ui;
};
