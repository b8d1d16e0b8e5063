// The connection guide page of the main window: three cards that tell the
// user of a sender how to project here (install the sender application from
// the download address, shown as text and as a QR code that can be enlarged;
// join the receiver's network, named on the card and styled as a warning
// while there is none; type the receiver's pin code, shown in six boxes,
// beside the receiver's display name).
//
// Threads: GUI thread, except OnNetworkInfoCallback (the network monitor's
// thread under AppState's call-back lock, and once on the GUI thread at
// registration), which touches no widget: the label text and the connected
// flag travel to the GUI thread queued.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

#include "app/NetworkInfoMetaType.h"

namespace Ui {
class UserGuideWidget;
}

// A QR code of text (libqrencode: version 2 or larger as the text needs,
// error correction level Q, eight-bit, case-sensitive), dark modules black
// on white, filling width x height without a quiet zone (the white card
// around it is one). White when the text cannot be encoded.
QPixmap MakeQRCodePixmap(const QString& text, int width, int height);

class UserGuideWidget : public QWidget {
    Q_OBJECT
public:
    explicit UserGuideWidget(QWidget* parent = nullptr);
    ~UserGuideWidget() override;

    void OnNetworkInfoCallback(NetworkInfo info);

signals:
    void Close();
    void NetworkChange(bool connected);

public slots:
    void OnEnlarge();
    void OnCloseButtonQRClicked();
    void OnNetworkChange(bool connected);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetNetworkName(const QString& name);

    std::unique_ptr<Ui::UserGuideWidget> ui;
    QPixmap m_qrCode;  // the QR picture made last; the labels keep copies
};
