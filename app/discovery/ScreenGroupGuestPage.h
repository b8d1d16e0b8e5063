// Page 2 of the screen-group container: the receiver that is to become a
// second screen picks its main screen here, by typing the main screen's
// six-character pin code into six one-character boxes, or by picking one of
// the main screens that the discovery service finds on the network. The page
// never connects; it hands the code or the picked host's address to the
// container through its signals.
//
// Any host of the network can add and remove main screens at will, so the
// list follows the discovered hosts lazily: changes are merged and applied
// at most every kApplyEveryMs, only while the page is visible (a hidden page
// catches up when it is shown), and only the rows of hosts that came or
// went are made or dropped. A host is known by its usn and its address; two
// listed hosts of one name show their addresses. While a row's button is
// held down the rows hold still: a row that moved between the press and the
// release would take the click away from the host it was meant for.
//
// Threads: OnSSDPRecordsChanged runs on the discovery service's threads with
// the service's lock held; it only copies the list under `recordsMutex` and
// emits SSDPUpdate (once until the GUI thread has taken it), which reaches
// OnSSDPUpdate queued on the GUI thread. Everything else runs on the GUI
// thread, which reads the copy under the same mutex and never calls the
// service while holding it. Lock order: the service's lock, the relay's
// lock, `recordsMutex`.
#pragma once

#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/discovery/SSDPService.h"

class PinCodeLineEdit;
class QRegExpValidator;
class QShowEvent;
class QTimer;
class ScreenGroupItem;
class Ui_ScreenGroupGuestPage;

class ScreenGroupGuestPage : public QWidget, public ISSDPObserver {
    Q_OBJECT
public:
    // The shortest time between two changes of the list.
    static constexpr std::chrono::milliseconds kApplyEveryMs{250};

    explicit ScreenGroupGuestPage(QWidget* parent = nullptr);
    ~ScreenGroupGuestPage() override;

    // The container leaves the page or starts connecting: the boxes take no
    // more input until the page is shown again.
    void DisablePinInputs();

    // ISSDPObserver, on the discovery service's threads.
    void OnSSDPRecordsChanged(int tag, std::vector<SSDPRecord>* records) override;

signals:
    // All six boxes hold a character: the code, read left to right.
    void InputFinnished(std::string pincode);
    // A listed main screen was picked: its address and command port.
    void JoinMainScreenSgl(std::string ip, ushort port);
    // The host list changed (emitted on a discovery thread).
    void SSDPUpdate();

public slots:
    void OnSetNumberLineEditFoucs();
    void OnInputFinish();
    void OnSSDPUpdate();
    // A listed main screen (its discovery usn and address) was picked. One
    // that has left the list meanwhile is logged and emits nothing.
    void OnJoinMainScreen(std::string uuid, std::string ip);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        std::string usn;
        std::string ip;
        ScreenGroupItem* item;  // owned by the list while shown
    };
    // Brings the rows up to date with `records` now.
    void ApplyRecords();
    // Applies now when the last change is kApplyEveryMs old and no row's
    // button is held down; otherwise starts the apply timer.
    void ApplyWhenDue();
    // A button of a row is pressed and not yet released.
    bool RowButtonDown() const;

    std::unique_ptr<Ui_ScreenGroupGuestPage> m_ui;
    std::vector<SSDPRecord> records;  // under recordsMutex
    std::mutex recordsMutex;
    std::atomic<bool> m_updatePosted{false};  // an SSDPUpdate is on its way to the GUI thread
    // GUI thread only:
    std::vector<Row> m_rows;  // in list order
    bool m_stale = false;     // records changed while the page was hidden
    QTimer* m_applyTimer = nullptr;  // the next change due, owned by the page
    std::chrono::steady_clock::time_point m_lastApplied;
    std::array<PinCodeLineEdit*, 6> pinEdits{};
    QRegExpValidator* m_validator = nullptr;  // shared by the boxes, owned by the page
};
