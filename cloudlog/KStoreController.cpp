/*
 * Passes each call of the public controller on to a LogUploadWorker, which does the work and keeps
 * the run's state.
 */
#include "cloudlog/KStoreController.h"

#include "cloudlog/LogUploadWorker.h"

KStoreCallback::~KStoreCallback() = default;

// Shared ownership lets the worker's thread hold a reference of its own, so a thread that outlasts
// Shutdown still has a live worker after the controller is gone.
struct KStoreController::Holder {
    std::shared_ptr<cloudlog::LogUploadWorker> worker;
};

KStoreController::KStoreController() : m_holder(std::make_unique<Holder>())
{
    m_holder->worker = std::make_shared<cloudlog::LogUploadWorker>();
}

KStoreController::~KStoreController()
{
    if (m_holder && m_holder->worker)
        m_holder->worker->Shutdown();
}

void KStoreController::SetUrl(std::string baseUrl)
{
    if (m_holder && m_holder->worker)
        m_holder->worker->SetUrl(std::move(baseUrl));
}

void KStoreController::SetCallBack(KStoreCallback* callback)
{
    if (m_holder && m_holder->worker)
        m_holder->worker->SetCallBack(callback);
}

void KStoreController::SetServerProductCodeModule()
{
    if (m_holder && m_holder->worker)
        m_holder->worker->SetServerProductCodeModule();
}

long KStoreController::SetUpLoadLog(const char* logFolder)
{
    if (!m_holder || !m_holder->worker)
        return 0;
    // A null folder becomes an empty path, because a std::string must not be built from null.
    return m_holder->worker->SetUpLoadLog(logFolder != nullptr ? std::string(logFolder) : std::string());
}

void KStoreController::Cancel(long handle)
{
    if (m_holder && m_holder->worker)
        m_holder->worker->Cancel(handle);
}
