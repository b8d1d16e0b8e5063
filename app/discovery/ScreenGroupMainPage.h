// The start page of the screen-group container: two cards, one to make this
// receiver the main screen of a group (host), one to make it a second screen
// of another receiver's group (guest). The page only reports which button
// was clicked; the container takes the role. GUI thread only.
// Each description label is 72 px high, three lines of its paragraph's 24 px
// line height, as the host's text takes at the label's 250 px width; the text
// frames are 124 high to hold it, which the card's text row has room for. Both
// cards keep one height so that their rows line up.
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
