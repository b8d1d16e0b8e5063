// The main window's pop-up menu: screen group (1), settings (2) and about
// (3), reported as a number, with the screen-group badge and the "New"
// badge of a found update. Created once by the main window and reused; it
// learns about updates and screen groups only through custom events posted
// to the application object. GUI thread only.
#pragma once

#include <QDialog>

#include <memory>

class QEvent;
class Ui_MoreDialog;

class MoreDialog : public QDialog {
    Q_OBJECT
public:
    enum Entry : int { ScreenGroupEntry = 1, SettingEntry = 2, AboutEntry = 3 };

    explicit MoreDialog(QWidget* parent = nullptr);
    ~MoreDialog() override;

    // Opens the menu with its bottom-left corner, the tip of its arrow, at
    // the global point (x, y).
    void ShowAbove(int x, int y);

signals:
    void MoreItemClicked(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void AdjustToBadge();
    void ShowInGroupBadge();
    void ShowSharingBadge();
    void SetBadgeShadow(const char* colour);

    std::unique_ptr<Ui_MoreDialog> m_ui;
    // An application filter and the entry's own filter both see one press
    // (and again while it travels up from a child label); it counts once.
    const QEvent* m_handledPress = nullptr;
    ulong m_handledPressTime = 0;
};
