// The dialog in which the user types a new display name for the receiver.
// It only edits and validates: at most 16 characters of ASCII letters,
// digits and @ _ - + . (what senders show in their device lists). Its user
// runs it modally, prefilled with the current name, and reads the name back
// when it is accepted. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class DeviceNameChangeDialog : public QDialog {
    Q_OBJECT
public:
    // The input's length limit, also named in the placeholder text.
    static constexpr int kMaxNameLength = 16;

    explicit DeviceNameChangeDialog(QWidget* parent = nullptr);

    void SetDeviceName(const QString& name);
    QString GetDeviceName() const;

protected:
    // Focuses the input and, over a parent page, takes the page's size.
    void showEvent(QShowEvent* event) override;

private slots:
    void OnConfirmButtonClicked();

private:
    QLabel* m_titleLabel = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_confirmButton = nullptr;
};
