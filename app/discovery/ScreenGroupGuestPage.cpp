#include "app/discovery/ScreenGroupGuestPage.h"

#include <QAbstractButton>
#include <QFont>
#include <QRegExp>
#include <QRegExpValidator>
#include <QScroller>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <map>
#include <mutex>

#include "app/PeerText.h"
#include "app/discovery/DropShadow.h"
#include "app/discovery/PageRelay.h"
#include "app/discovery/ScreenGroupItem.h"
#include "common/AppState.h"
#include "platform/log/Logger.h"
#include "qtwidgets/PinCodeLineEdit.h"
#include "qtwidgets/QtListWidget.h"
#include "ui_ScreenGroupGuestPage.h"


namespace {

// Registered once with the discovery service, which cannot forget an
// observer; never destroyed.
class GuestPageRelay : public ISSDPObserver, public PageRelay<ScreenGroupGuestPage> {
public:
    static GuestPageRelay& Get()
    {
        static GuestPageRelay* relay = new GuestPageRelay;
        return *relay;
    }

    void Join(ScreenGroupGuestPage* page, const std::string& ip)
    {
        Add(page);
        std::call_once(m_registered, [this, &ip] { SSDPService::GetInstance()->RegisterSSDPService(this, ip); });
    }

    void OnSSDPRecordsChanged(int tag, std::vector<SSDPRecord>* records) override
    {
        ForEach([&](ScreenGroupGuestPage* page) { page->OnSSDPRecordsChanged(tag, records); });
    }

private:
    std::once_flag m_registered;
};

}  // namespace

ScreenGroupGuestPage::ScreenGroupGuestPage(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui_ScreenGroupGuestPage>())
{
    m_ui->setupUi(this);
    pinEdits = {m_ui->number1, m_ui->number2, m_ui->number3, m_ui->number4, m_ui->number5, m_ui->number6};
    ApplyCardShadow(m_ui->frame_6);
    ApplyCardShadow(m_ui->frame_7);

    // Connected before the page joins the relay: a host that answers the
    // first search at once is reported before this constructor ends, and a
    // report with no connection yet would be lost (the service reports a
    // host only when it first finds it).
    connect(this, &ScreenGroupGuestPage::SSDPUpdate, this, &ScreenGroupGuestPage::OnSSDPUpdate,
            Qt::QueuedConnection);
    m_applyTimer = new QTimer(this);
    m_applyTimer->setSingleShot(true);
    connect(m_applyTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            ApplyWhenDue();
        else
            m_stale = true;
    });
    // The search runs from now on for the life of the process.
    GuestPageRelay::Get().Join(this, AppState::GetInstance()->GetNetworkInfo().ip);
    SSDPService::GetInstance()->StartScreenGroupSearch();

    QScroller::grabGesture(m_ui->scrollArea->viewport(), QScroller::TouchGesture);

    m_validator = new QRegExpValidator(QRegExp(QStringLiteral("[0-9a-zA-Z]")), this);
    for (std::size_t i = 0; i < pinEdits.size(); ++i) {
        PinCodeLineEdit* box = pinEdits[i];
        QFont font = box->font();
        font.setHintingPreference(QFont::PreferNoHinting);
        box->setFont(font);
        box->setAlignment(Qt::AlignCenter);
        box->setValidator(m_validator);
        box->setEnabled(true);
        box->setStatus();
        connect(box, &PinCodeLineEdit::ClickFocus, this, &ScreenGroupGuestPage::OnSetNumberLineEditFoucs);
        connect(box, &PinCodeLineEdit::FoucsInSignal, this, &ScreenGroupGuestPage::OnSetNumberLineEditFoucs);
        connect(box, &PinCodeLineEdit::FoucsOutSignal, this, &ScreenGroupGuestPage::OnSetNumberLineEditFoucs);
        if (i + 1 < pinEdits.size()) {
            // Typing moves on to the next box, Backspace back to this one.
            PinCodeLineEdit* next = pinEdits[i + 1];
            connect(box, &PinCodeLineEdit::TextFinishSgl, next, &PinCodeLineEdit::SetInput);
            connect(next, &PinCodeLineEdit::TextDeleteSgl, box, &PinCodeLineEdit::SetInput);
        }
    }
    connect(pinEdits.back(), &PinCodeLineEdit::TextFinishSgl, this, &ScreenGroupGuestPage::OnInputFinish);

    m_ui->stackedWidget_2->setCurrentIndex(1);
    m_ui->option1Label->setText(tr("string_screen_group_with_code_title"));
    m_ui->option2Label->setText(tr("string_screen_group_with_service_title"));
    m_ui->nothingLabel->setText(tr("string_screen_group_join_empty_title"));
    m_ui->createLabel->setText(tr("string_screen_group_join_empty_hint"));
}

ScreenGroupGuestPage::~ScreenGroupGuestPage()
{
    // After this no discovery thread reaches the page; a queued update
    // already posted dies with the page.
    GuestPageRelay::Get().Remove(this);
}

void ScreenGroupGuestPage::DisablePinInputs()
{
    for (PinCodeLineEdit* box : pinEdits)
        box->setEnabled(false);
}

void ScreenGroupGuestPage::OnSSDPRecordsChanged(int, std::vector<SSDPRecord>* list)
{
    if (!list)
        return;
    {
        std::lock_guard<std::mutex> lock(recordsMutex);
        records = *list;
    }
    // One update waiting in the GUI thread's queue covers every change
    // before it is taken.
    if (!m_updatePosted.exchange(true))
        emit SSDPUpdate();
}

void ScreenGroupGuestPage::OnSetNumberLineEditFoucs()
{
    for (PinCodeLineEdit* box : pinEdits) {
        if (box->text().isEmpty()) {
            box->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void ScreenGroupGuestPage::OnInputFinish()
{
    // The last box can be filled while an earlier one was emptied again: a
    // code is only handed on once every box holds its character.
    std::string code;
    for (PinCodeLineEdit* box : pinEdits) {
        if (box->text().isEmpty()) {
            OnSetNumberLineEditFoucs();
            return;
        }
        code += box->text().toStdString();
    }
    emit InputFinnished(code);
}

void ScreenGroupGuestPage::OnSSDPUpdate()
{
    // Cleared before the records are read: a change copied after this
    // posts an update of its own.
    m_updatePosted = false;
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    if (m_applyTimer->isActive())
        return;
    ApplyWhenDue();
}

void ScreenGroupGuestPage::ApplyWhenDue()
{
    const auto since = std::chrono::steady_clock::now() - m_lastApplied;
    if (since < kApplyEveryMs)
        m_applyTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(kApplyEveryMs - since));
    else if (RowButtonDown())
        m_applyTimer->start(kApplyEveryMs);  // looked at again until the button is up
    else
        ApplyRecords();
}

bool ScreenGroupGuestPage::RowButtonDown() const
{
    const auto buttons = m_ui->listWidget->findChildren<QAbstractButton*>();
    return std::any_of(buttons.begin(), buttons.end(), [](const QAbstractButton* b) { return b->isDown(); });
}

void ScreenGroupGuestPage::ApplyRecords()
{
    m_applyTimer->stop();
    m_stale = false;
    m_lastApplied = std::chrono::steady_clock::now();
    std::vector<SSDPRecord> current;
    {
        std::lock_guard<std::mutex> lock(recordsMutex);
        current = records;
    }
    auto listed = [&](const std::string& usn, const std::string& ip) {
        return std::any_of(current.begin(), current.end(),
                           [&](const SSDPRecord& r) { return r.usn == usn && r.ip == ip; });
    };
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (listed(it->usn, it->ip)) {
            ++it;
            continue;
        }
        m_ui->listWidget->removeItem(it->item);
        it->item->Release();
        it = m_rows.erase(it);
    }
    // Names as shown: two that differ only past the cut look the same.
    std::map<QString, int> names;
    for (const SSDPRecord& record : current)
        ++names[PeerText(record.name)];
    // The service appends new hosts, so new rows go at the end in discovery order.
    for (const SSDPRecord& record : current) {
        auto row = std::find_if(m_rows.begin(), m_rows.end(),
                                [&](const Row& r) { return r.usn == record.usn && r.ip == record.ip; });
        ScreenGroupItem* item = row == m_rows.end() ? nullptr : row->item;
        if (!item) {
            item = new ScreenGroupItem(ScreenGroupItem::kMainScreen, PeerText(record.name), record.usn, nullptr,
                                       ScreenGroupItem::kIdle);
            m_ui->listWidget->addItem(item);
            const std::string ip = record.ip;
            connect(item, &ScreenGroupItem::JoinMainScreenSgl, this,
                    [this, ip](std::string usn) { OnJoinMainScreen(usn, ip); });
            m_rows.push_back(Row{record.usn, record.ip, item});
        }
        item->SetAddress(names[PeerText(record.name)] > 1 ? QString::fromStdString(record.ip) : QString());
    }
    m_ui->stackedWidget_2->setCurrentIndex(current.empty() ? 1 : 0);
}

void ScreenGroupGuestPage::OnJoinMainScreen(std::string uuid, std::string ip)
{
    int32_t port = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(recordsMutex);
        for (const SSDPRecord& record : records) {
            if (record.usn == uuid && record.ip == ip) {
                port = record.port;
                found = true;
            }
        }
    }
    // A host that has left the list since its row was drawn has nothing to
    // connect to, and neither has one that announced no usable port.
    if (!found || ip.empty()) {
        KSLOG(3) << "No Such uuid";
        return;
    }
    if (port <= 0 || port > 65535) {
        KSLOG(3) << "No port for uuid";
        return;
    }
    emit JoinMainScreenSgl(ip, static_cast<ushort>(port));
}

void ScreenGroupGuestPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The hosts that answer this search show while the user looks.
    SSDPService::GetInstance()->SearchScreenGroupNow();
    if (m_stale)
        ApplyRecords();
    for (PinCodeLineEdit* box : pinEdits) {
        box->clear();
        box->setEnabled(true);
    }
}
