// The main program's small dialogs: the yes/no question drawn over a page
// (ConfirmDialog, asked through ShowConfirmDialog), the tip with a long text
// (TipDialog), the corner notice (PromptDialog) and the one-line toast
// (SingleSentenceDialog). They know nothing of their callers: texts come in
// through constructors and setters, results go out through exec() or a
// getter. Texts they translate themselves are looked up in the context of
// their class name. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QWidget;
class Ui_ConfirmDialog;
class Ui_TipDialog;
class Ui_PromptDialog;
class Ui_SingleSentenceDialog;

// A modal confirmation with a title, a text and one or two buttons. A button
// click hides it (which ends a running exec()) and schedules its deletion,
// so it must live on the heap; read IsConfirmed() before control goes back
// to the event loop.
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConfirmDialog(QWidget* parent = nullptr);
    ConfirmDialog(const QString& title, const QString& text, const QString& confirmText, QWidget* parent,
                  bool singleButton);
    ~ConfirmDialog() override;

    bool IsConfirmed() const { return m_confirmed; }

private slots:
    void OnCancelButtonClicked();
    void OnConfirmButtonClicked();

private:
    void Finish(bool confirmed);

    std::unique_ptr<Ui_ConfirmDialog> m_ui;
    bool m_confirmed = false;
};

// The application-modal yes/no question of the device list, the device rows
// and the screen-group pages. With a parent it covers the parent; without
// one it sits in the middle of the primary screen. True when confirmed.
bool ShowConfirmDialog(const QString& title, const QString& content, const QString& confirmText, QWidget* parent,
                       bool singleButton);

// A modal tip with a title, a text that may be long and one or two buttons;
// owned by its caller. exec() gives 1 when accepted, 0 when rejected.
class TipDialog : public QDialog {
    Q_OBJECT
public:
    explicit TipDialog(QWidget* parent = nullptr);
    ~TipDialog() override;

    // An empty text leaves the one-button page labelled with the other one.
    void SetButtonText(const QString& first, const QString& second);
    // Up to 10 estimated display lines go into the plain text label (centred
    // up to 3 lines, left-aligned from 4), more into the scrolling box.
    void SetContent(const QString& text, const QString& title);

public slots:
    void SetButtonColor(bool isNormal);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui_TipDialog> m_ui;
};

// A transient notice with an error (0) or notice (1) icon, a title and a
// text; any close deletes it.
class PromptDialog : public QDialog {
    Q_OBJECT
public:
    PromptDialog(int iconType, const QString& title, const QString& text, QWidget* parent = nullptr);
    ~PromptDialog() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetupWindow();

    std::unique_ptr<Ui_PromptDialog> m_ui;
    int m_iconType;
    QString m_title;
    QString m_text;
    int m_titlePixelSize = 24;
    int m_textPixelSize = 18;
};

// A transient one-line toast; any close deletes it.
class SingleSentenceDialog : public QDialog {
    Q_OBJECT
public:
    explicit SingleSentenceDialog(const QString& text, QWidget* parent = nullptr);
    ~SingleSentenceDialog() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetupWindow();

    std::unique_ptr<Ui_SingleSentenceDialog> m_ui;
    QString m_text;
};

// Closes the widget after the delay; nothing happens when the widget is gone
// by then (the timer has the widget as its context).
void CloseAfterDelay(QWidget* widget, int milliseconds);
