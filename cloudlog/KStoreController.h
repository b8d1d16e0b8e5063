// The log upload: one KStoreController turns a folder of log files into a
// feedback code that the user quotes to support. A run asks the cloud log
// service for an upload policy, copies the log folder into the work folder
// "share_temp_zip_log" of the roaming application-data folder, zips the copy,
// uploads the zip as the policy prescribes, notifies the service and asks it
// for the feedback code. The service's base URL and product codes are
// settings of the deployment (cloudlog/CloudLogSettings.h).
//
// Threads: the controller's members are called from one thread (the caller's,
// the GUI thread of the receiver). A run works on a worker thread of its own,
// which calls the KStoreCallback; SetUpLoadLog's and Cancel's texts, and the
// destructor's, are reported on the caller's thread.
#pragma once

#include <memory>
#include <string>

#include "cloudbin_export.h"

// Implemented by the caller, who keeps it alive longer than the controller.
class CLOUDBIN_EXPORT KStoreCallback {
public:
    virtual ~KStoreCallback();
    // The run ended: the feedback code on success, an empty code on failure.
    // Upload worker thread.
    virtual void CallbackCode(bool success, std::string code) = 0;
    // A progress or failure text of the run, meant for the caller's log.
    virtual void CallbackLog(std::string text) = 0;
};

class CLOUDBIN_EXPORT KStoreController {
public:
    KStoreController();
    // Stops a running or paused run: waits for its worker at most 200 ms and
    // otherwise leaves it to end on its own; no call-back is called after
    // the destructor returned.
    ~KStoreController();
    KStoreController(const KStoreController&) = delete;
    KStoreController& operator=(const KStoreController&) = delete;

    // Replaces the service's base URL (scheme and host, no trailing "/").
    void SetUrl(std::string baseUrl);
    void SetCallBack(KStoreCallback* callback);
    // The log report carries the server product code from now on.
    void SetServerProductCodeModule();
    // Starts a run on the log folder (UTF-8 path), or resumes a paused one,
    // and returns its handle (> 0); while a run is active, returns its handle
    // and starts nothing. 0 when no worker thread could be started.
    long SetUpLoadLog(const char* logFolder);
    // Pauses the run (handle not 0) until SetUpLoadLog resumes it.
    void Cancel(long handle);

private:
    struct Holder;
    std::unique_ptr<Holder> m_holder;
};
