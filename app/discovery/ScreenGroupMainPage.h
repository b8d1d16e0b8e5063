// The start page of the screen-group container: two cards, one to make this
// receiver the main screen of a group (host), one to make it a second screen
// of another receiver's group (guest). The page only reports which button
// was clicked; the container takes the role. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class Ui_ScreenGroupMainPage;

class ScreenGroupMainPage : public QWidget {
    Q_OBJECT
public:
    explicit ScreenGroupMainPage(QWidget* parent = nullptr);
    ~ScreenGroupMainPage() override;

    // A card's description as its label shows it: the translated text, whose
    // "\n" (backslash, n) become line breaks, inside a paragraph whose line
    // height is 24 px times the device pixel ratio.
    static QString DescriptionParagraph(const QString& description, double pixelRatio);

signals:
    void HostButtonClicked();
    void GuestButtonClicked();

private:
    std::unique_ptr<Ui_ScreenGroupMainPage> m_ui;
};
