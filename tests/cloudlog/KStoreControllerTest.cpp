// A whole log upload against the cloud log service played on 127.0.0.1: the
// policy request, the zip of the log folder as the storage receives it, the
// notification, the report and the texts and result the call-back gets.
#include "cloudlog/KStoreController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/cloudlog/CloudLogTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using cloudtest::FakeLogService;
using cloudtest::Pairs;
using cloudtest::PolicySpec;

namespace {

// The two codes differ so that the productCode in the report shows which one the controller chose.
constexpr const char* kProductCode = "0a1b2c3d4e5f607";
constexpr const char* kServerProductCode = "f0e1d2c3b4a5968";

// Some files lie in subfolders, because the zip is expected to hold them flat. Their bare names
// must stay distinct, or ByBareName would merge two of them.
const Pairs kLogFiles = {
    {"KavroShareServer_20261215.log", "I1215 06:00:00 start\nI1215 06:00:01 command server bound\n"},
    {"KavroShareServer_20261214.log", std::string(200000, 'x') + "\n"},
    {"crash/KavroShareServer.dmp", "signal 11\nbacktrace\n"},
    {"remotd/deep/Remotd.log", "mouse daemon\n"},
};

// Gives the content expected in the zip, where folders are dropped: "remotd/deep/Remotd.log"
// becomes "Remotd.log". Of two files with the same bare name the later one wins.
std::map<std::string, std::string> ByBareName(const Pairs& files)
{
    std::map<std::string, std::string> out;
    for (const auto& [path, content] : files)
        out[fs::path(path).filename().string()] = content;
    return out;
}

// Sorting by name makes a comparison independent of the archive order. Entries with the same name
// fold into one.
std::map<std::string, std::string> AsMap(const Pairs& entries) { return {entries.begin(), entries.end()}; }

// Leaves uploadUrl empty, so the upload goes to the fake's own storage address. The values
// containing "secret" are searched for later in the call-back's texts.
PolicySpec PutPolicy()
{
    PolicySpec spec;
    spec.method = "PUT";
    spec.formFields = {{"x-oss-security-token", "token-secret-1"}, {"Content-Type", "application/zip"}};
    spec.headerFields = {{"Authorization", "OSS signature-secret-2"}};
    spec.keyInfoFields = {{"bucket", "logs"}, {"fileKey", "feedback/2026/a.zip"}};
    return spec;
}

// The header field is there to prove that a form upload leaves it out. The object's key appears
// twice, as the form's "key" and as the "fileKey" of the key-info fields.
PolicySpec PostPolicy()
{
    PolicySpec spec;
    spec.method = "POST";
    spec.formFields = {{"key", "feedback/2026/b.zip"}, {"policy", "cG9saWN5-secret"}, {"signature", "sig-secret-3"}};
    spec.headerFields = {{"x-header-only", "h1"}};
    spec.keyInfoFields = {{"fileKey", "feedback/2026/b.zip"}};
    return spec;
}

class KStoreControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both codes are in the environment before the controller is built, so they are in place
        // whenever it reads them. The last argument replaces a value that is already set.
        setenv("KS_CLOUDLOG_PRODUCT_CODE", kProductCode, 1);
        setenv("KS_CLOUDLOG_SERVER_PRODUCT_CODE", kServerProductCode, 1);
        controller = std::make_unique<KStoreController>();
        controller->SetUrl(service.BaseUrl());
        controller->SetCallBack(&callback);
    }
    void TearDown() override
    {
        // The controller goes first, which ends its run. Changing the environment while a worker
        // thread might still read it would be a data race.
        controller.reset();
        unsetenv("KS_CLOUDLOG_PRODUCT_CODE");
        unsetenv("KS_CLOUDLOG_SERVER_PRODUCT_CODE");
    }

    // Starts a run on the log folder and waits for its result.
    bool RunOnce(int runNumber = 1)
    {
        // Texts and results pile up in the one call-back, so a test passes 1 for its first run, 2
        // for its second and so on.
        const long handle = controller->SetUpLoadLog(logFolder.c_str());
        EXPECT_GT(handle, 0);
        EXPECT_TRUE(callback.WaitForCode(runNumber)) << "the run reported no result";
        // The closing text follows the result on the worker thread.
        EXPECT_TRUE(kstest::WaitUntil([&] {
            // Counts the exact text a finished run ends with. The text with a full stop, "begin
            // closeHandle.", comes from destroying a controller and does not count. For run 2 the
            // loop waits until two are there.
            int closing = 0;
            for (const std::string& text : callback.Texts())
                closing += text == "begin closeHandle";
            return closing >= runNumber;
        }));
        return callback.LastSuccess();
    }

    // The order of these members matters. logFolder is built from folders, and the controller,
    // declared last, is destroyed before the call-back and the service that its run uses.
    kstest::TempFolders folders;
    FakeLogService service;
    cloudtest::RecordingCallback callback;
    // This is just a path; the folder comes into being when a test calls MakeFiles, which the test
    // of the missing folder relies on.
    std::string logFolder = folders.path("programdata/PlexmiraServer/Log");
    std::unique_ptr<KStoreController> controller;
};

// Follows one successful run through its four requests, checking that what the policy and the
// storage answer turns up in the later ones.
TEST_F(KStoreControllerTest, PutUploadDeliversTheWholeLogFolderAndYieldsTheCode)
{
    cloudtest::MakeFiles(logFolder, kLogFiles);
    service.SetPolicy(PutPolicy());

    ASSERT_TRUE(RunOnce());
    EXPECT_EQ(callback.LastCode(), "AB12CD34");
    EXPECT_TRUE(callback.InOrder({"SetUpLoadLog start ", "CreateThread ", "GetSimpleFileUploadPolicy",
                                  "UpLoadToKStore Put", "NotifyKstoreUploadResult", "NotifyReport",
                                  "feedback code:AB12CD34", "begin closeHandle"}));

    const std::vector<cloudtest::Recorded> requests = service.Requests();
    // A fatal check, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, FakeLogService::kPolicyPath);
    EXPECT_EQ(requests[1].path, FakeLogService::kStoragePath);
    EXPECT_EQ(requests[2].path, FakeLogService::kNotifyPath);
    EXPECT_EQ(requests[3].path, FakeLogService::kReportPath);

    // Every request to the service carries the common headers; the empty
    // x-auth-app only suppresses that header.
    for (int i : {0, 2, 3}) {
        // Index 1 is left out, since that request goes to the storage and carries the policy's
        // fields instead of the common headers.
        SCOPED_TRACE(requests[i].path);
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].Header("content-type"), "application/json");
        EXPECT_EQ(requests[i].Header("x-auth-brand"), "kavro");
        EXPECT_EQ(requests[i].Header("x-auth-refer"), "SkrivoWeb");
        EXPECT_FALSE(requests[i].HasHeader("x-auth-app"));
        EXPECT_NE(requests[i].body.find("\n"), std::string::npos) << "bodies are written in indented form";
    }
    const Json::Value policyBody = cloudtest::ParseJson(requests[0].body);
    EXPECT_EQ(policyBody["fileAccessType"].asString(), "b");
    EXPECT_EQ(policyBody["keySuffix"].asString(), "zip");

    // The PUT: every form, header and key-info field as a header line, no
    // expect-continue handshake, the zip as the body.
    const cloudtest::Recorded& put = requests[1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.Header("x-oss-security-token"), "token-secret-1");
    EXPECT_EQ(put.Header("content-type"), "application/zip");
    EXPECT_EQ(put.Header("authorization"), "OSS signature-secret-2");
    EXPECT_EQ(put.Header("bucket"), "logs");
    // The policy calls this field "fileKey"; recorded header names are in lower case, so it has to
    // be looked up that way.
    EXPECT_EQ(put.Header("filekey"), "feedback/2026/a.zip");
    EXPECT_FALSE(put.HasHeader("expect"));
    EXPECT_EQ(AsMap(cloudtest::ReadZip(put.body)), ByBareName(kLogFiles));

    const Json::Value notify = cloudtest::ParseJson(requests[2].body);
    EXPECT_EQ(notify["fileKey"].asString(), "feedback/2026/a.zip");
    // The storage's answer travels as one JSON string inside the notification, not as a nested
    // object, hence asString().
    EXPECT_EQ(notify["body"].asString(), "{\"etag\":\"e-1\"}");
    ASSERT_EQ(notify["headerFields"].size(), 1u);
    EXPECT_EQ(notify["headerFields"][0]["name"].asString(), "Authorization");
    EXPECT_EQ(notify["headerFields"][0]["value"].asString(), "OSS signature-secret-2");
    ASSERT_EQ(notify["keyInfoFields"].size(), 2u);
    // Index 1 is the fileKey entry, as the notification keeps the order in which the policy listed
    // its fields.
    EXPECT_EQ(notify["keyInfoFields"][1]["value"].asString(), "feedback/2026/a.zip");

    const Json::Value report = cloudtest::ParseJson(requests[3].body);
    EXPECT_EQ(report["fileKey"].asString(), "feedback/2026/a.zip");
    EXPECT_EQ(report["uid"].asString(), "");
    EXPECT_EQ(report["productCode"].asString(), kProductCode);

    // The storage's credentials never reach the log.
    for (const char* secret : {"token-secret-1", "signature-secret-2"})
        EXPECT_FALSE(callback.AnyTextContains(secret)) << secret;
    // The copy and the zip of the user's logs do not stay behind.
    EXPECT_FALSE(cloudtest::Exists(cloudtest::WorkFolder()));
}

// The parts are checked by position, since their order is what counts here: the three form fields
// as the policy gave them, then the zip as the fourth part.
TEST_F(KStoreControllerTest, FormUploadSendsTheFormFieldsInOrderThenTheFile)
{
    cloudtest::MakeFiles(logFolder, kLogFiles);
    service.SetPolicy(PostPolicy());

    ASSERT_TRUE(RunOnce());
    EXPECT_TRUE(callback.HasText("UpLoadToKStore Post"));
    const std::vector<cloudtest::Recorded> uploads = service.RequestsTo(FakeLogService::kStoragePath);
    ASSERT_EQ(uploads.size(), 1u);
    const cloudtest::Recorded& post = uploads[0];
    EXPECT_EQ(post.method, "POST");
    ASSERT_EQ(post.parts.size(), 4u);
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // template arguments.
    EXPECT_EQ(post.parts[0], (std::pair<std::string, std::string>("key", "feedback/2026/b.zip")));
    EXPECT_EQ(post.parts[1], (std::pair<std::string, std::string>("policy", "cG9saWN5-secret")));
    EXPECT_EQ(post.parts[2], (std::pair<std::string, std::string>("signature", "sig-secret-3")));
    EXPECT_EQ(post.parts[3].first, "file");
    EXPECT_EQ(AsMap(cloudtest::ReadZip(post.parts[3].second)), ByBareName(kLogFiles));
    // Header and key-info fields belong to the PUT upload only.
    EXPECT_FALSE(post.HasHeader("x-header-only"));
    EXPECT_FALSE(post.HasHeader("filekey"));
    EXPECT_FALSE(callback.AnyTextContains("sig-secret-3"));
    // at(0) throws when no report arrived, where an index on an empty list would be undefined.
    const Json::Value report = cloudtest::ParseJson(service.RequestsTo(FakeLogService::kReportPath).at(0).body);
    EXPECT_EQ(report["fileKey"].asString(), "feedback/2026/b.zip");
}

TEST_F(KStoreControllerTest, OnlyTheStorageStatusOfTheMethodCountsAsUploaded)
{
    struct Case {
        const char* method;
        int putStatus;
        int postStatus;
        bool uploaded;
    };
    // PUT needs exactly 201 and POST exactly 200. A status that is good for one method fails for
    // the other, as in the second and fifth cases, and 204 shows that being a success status is
    // not enough.
    const Case cases[] = {
        {"PUT", 201, 200, true},  {"PUT", 200, 200, false}, {"PUT", 403, 200, false},
        {"POST", 201, 200, true}, {"POST", 201, 201, false}, {"POST", 201, 204, false},
    };
    cloudtest::MakeFiles(logFolder, kLogFiles);
    // The cases share the fixture's call-back, so each call of RunOnce needs the next number, from
    // 1 to 6.
    int run = 0;
    for (const Case& c : cases) {
        const bool put = std::string(c.method) == "PUT";
        SCOPED_TRACE(std::string(c.method) + " answered " + std::to_string(put ? c.putStatus : c.postStatus));
        service.SetPolicy(put ? PutPolicy() : PostPolicy());
        service.SetStorageAnswer(c.putStatus, c.postStatus, "{\"answer\":1}");
        // The service keeps the requests of earlier cases, so the notifications of this run are
        // the difference between two counts.
        const size_t notifiedBefore = service.RequestsTo(FakeLogService::kNotifyPath).size();
        EXPECT_EQ(RunOnce(++run), c.uploaded);
        const size_t notified = service.RequestsTo(FakeLogService::kNotifyPath).size() - notifiedBefore;
        if (c.uploaded) {
            EXPECT_EQ(callback.LastCode(), "AB12CD34");
            EXPECT_EQ(notified, 1u);
        } else {
            EXPECT_EQ(callback.LastCode(), "");
            EXPECT_EQ(notified, 0u) << "a failed upload is not notified";
        }
    }
    EXPECT_TRUE(callback.InOrder({"UpLoadToKStore failed", "UpLoadToKStore0 failed.", "feedback code failed."}));
}

TEST_F(KStoreControllerTest, ServiceAnswersThatAreNoGoAheadEndTheRunWithTheirText)
{
    // Each case changes one answer of the service and names the step that must stop the run.
    struct Case {
        const char* name;
        std::function<void(FakeLogService&)> arrange;
        const char* failedText;    // reported by the step that fails
        const char* runText;       // the run's own text for that step
        // Shows how far the run got: 1 is the policy alone, 2 adds the storage, 4 is the whole
        // sequence. A refused upload address also gives 1, because that attempt never reaches this
        // service.
        size_t requests;           // requests the service saw
    };
    // The status must be the string "0"; the number 0 is no go-ahead. A report with status "1"
    // fails even though it carries data, and one with status "0" fails when it has no code.
    const Case cases[] = {
        {"policy status 1", [](FakeLogService& s) { PolicySpec p = PutPolicy(); p.status = "1"; s.SetPolicy(p); },
         "UpLoadToKStore failed", "UpLoadToKStore0 failed.", 1},
        {"policy status as a number",
         [](FakeLogService& s) { s.SetPolicyAnswer(200, "{\"status\":0,\"data\":{\"httpMethod\":\"PUT\"}}"); },
         "UpLoadToKStore failed", "UpLoadToKStore0 failed.", 1},
        {"policy without data", [](FakeLogService& s) { PolicySpec p = PutPolicy(); p.withData = false; s.SetPolicy(p); },
         "UpLoadToKStore failed", "UpLoadToKStore0 failed.", 1},
        {"policy is no JSON", [](FakeLogService& s) { s.SetPolicyAnswer(502, "<html>bad gateway</html>"); },
         "UpLoadToKStore failed", "UpLoadToKStore0 failed.", 1},
        {"upload address refused",
         [](FakeLogService& s) {
             PolicySpec p = PutPolicy();
             p.uploadUrl = "http://127.0.0.1:" + std::to_string(kstest::FreeLoopbackPort()) + "/storage";
             s.SetPolicy(p);
         },
         "UpLoadToKStore failed", "UpLoadToKStore0 failed.", 1},
        {"upload address not http",
         [](FakeLogService& s) {
             PolicySpec p = PutPolicy();
             // The same path is checked after the loop, to see that no case wrote to it.
             p.uploadUrl = "file:///tmp/cloudbin-test-upload.zip";
             s.SetPolicy(p);
         },
         "UpLoadToKStore failed", "UpLoadToKStore0 failed.", 1},
        {"no call to the server", [](FakeLogService& s) { PolicySpec p = PutPolicy(); p.needCallServer = false; s.SetPolicy(p); },
         "NotifyKstoreUploadResult failed", "NotifyKstoreUploadResult0 failed.", 2},
        {"report status 1",
         [](FakeLogService& s) { s.SetPolicy(PutPolicy()); s.SetReportAnswer("{\"status\":\"1\",\"data\":\"ZZ\"}"); },
         "NotifyReport data:{\"status\":\"1\",\"data\":\"ZZ\"}", "feedback code failed.", 4},
        {"report status 0 without a code",
         [](FakeLogService& s) { s.SetPolicy(PutPolicy()); s.SetReportAnswer("{\"status\":\"0\",\"msg\":\"ok\"}"); },
         "NotifyReport", "feedback code failed.", 4},
        {"report is no JSON", [](FakeLogService& s) { s.SetPolicy(PutPolicy()); s.SetReportAnswer("oops"); },
         "NotifyReport data:oops", "feedback code failed.", 4},
    };
    cloudtest::MakeFiles(logFolder, kLogFiles);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case starts with no recorded requests, so the count below can be
        // exact.
        FakeLogService fresh;
        // A policy that would work is set first, so a case that changes only part of it fails for
        // that part.
        fresh.SetPolicy(PutPolicy());
        c.arrange(fresh);
        cloudtest::RecordingCallback seen;
        // Declared after the service and the call-back, and so destroyed before them, as its run
        // uses both.
        KStoreController run;
        run.SetUrl(fresh.BaseUrl());
        run.SetCallBack(&seen);
        ASSERT_GT(run.SetUpLoadLog(logFolder.c_str()), 0);
        ASSERT_TRUE(seen.WaitForCode());
        EXPECT_FALSE(seen.LastSuccess());
        EXPECT_EQ(seen.LastCode(), "");
        // The failing step reports first, and the run adds its own text afterwards.
        EXPECT_TRUE(seen.InOrder({c.failedText, c.runText}));
        EXPECT_TRUE(seen.HasText("feedback code failed."));
        // An exact count also proves that no later step was tried after the failure.
        EXPECT_EQ(fresh.Requests().size(), c.requests);
    }
    EXPECT_FALSE(cloudtest::Exists("/tmp/cloudbin-test-upload.zip")) << "a file:// upload address wrote a file";
}

TEST_F(KStoreControllerTest, UnreachableServiceFailsAtThePolicyWithoutTouchingTheWorkFolder)
{
    cloudtest::MakeFiles(logFolder, kLogFiles);
    // Replaces the address set in SetUp with a port on which nothing listens, so the very first
    // request fails.
    controller->SetUrl("http://127.0.0.1:" + std::to_string(kstest::FreeLoopbackPort()));
    EXPECT_FALSE(RunOnce());
    EXPECT_EQ(callback.LastCode(), "");
    EXPECT_TRUE(callback.InOrder({"GetSimpleFileUploadPolicy", "GetSimpleFileUploadPolicy failed",
                                  "GetSimpleFileUploadPolicy0 failed.", "feedback code failed.",
                                  "begin closeHandle"}));
    EXPECT_FALSE(callback.AnyTextContains("UpLoadToKStore"));
    // The run ends at the policy, before the step that copies and zips the logs.
    EXPECT_FALSE(cloudtest::Exists(cloudtest::WorkFolder()));
}

TEST_F(KStoreControllerTest, MissingOrEmptyLogFolderFailsBeforeAnyUpload)
{
    // The missing folder has to come first, because the second pass creates it.
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "empty folder" : "missing folder");
        // The folder gets a subfolder but no file, so folders alone must not count as something to
        // upload.
        if (create)
            fs::create_directories(logFolder + "/empty-subfolder");
        cloudtest::RecordingCallback seen;
        KStoreController run;
        run.SetUrl(service.BaseUrl());
        run.SetCallBack(&seen);
        ASSERT_GT(run.SetUpLoadLog(logFolder.c_str()), 0);
        ASSERT_TRUE(seen.WaitForCode());
        EXPECT_FALSE(seen.LastSuccess());
        EXPECT_EQ(seen.LastCode(), "");
        EXPECT_TRUE(seen.InOrder({"UpLoadToKStore false.", "UpLoadToKStore0 failed.", "feedback code failed."}));
        // Both passes use the same service, so this holds for the two runs together.
        EXPECT_TRUE(service.RequestsTo(FakeLogService::kStoragePath).empty());
        EXPECT_FALSE(cloudtest::Exists(cloudtest::WorkFolder()));
    }
}

TEST_F(KStoreControllerTest, LeftoversOfEarlierRunsNeitherEnterTheZipNorStopTheRun)
{
    // Prepares two leftovers: a stale copy that the run can delete, and something at the zip's
    // path that it cannot. The first run must work around the second one, and the next run must
    // clear it.
    cloudtest::MakeFiles(logFolder, kLogFiles);
    // An earlier copy, and a zip path the run cannot remove (a folder with a
    // file in it stands for a zip another program holds open).
    cloudtest::MakeFiles(cloudtest::WorkFolder(), {{"share_log/stale.log", "old copy"},
                                                   {"share_log.zip/held", "cannot go"}});
    ASSERT_TRUE(RunOnce(1));
    // As share_log.zip cannot be removed, the run takes the next name, share_log1, and still
    // uploads.
    EXPECT_TRUE(callback.InOrder({"zip failed rename ex", "share_log1", "UpLoadToKStore Put"}));
    // An exact match also shows that stale.log from the earlier copy did not get into the zip.
    EXPECT_EQ(AsMap(cloudtest::ReadZip(service.UploadedZip())), ByBareName(kLogFiles));
    EXPECT_FALSE(cloudtest::Exists(cloudtest::WorkFolder() + "/share_log"));
    EXPECT_FALSE(cloudtest::Exists(cloudtest::WorkFolder() + "/share_log1.zip"));

    // From the first rename on, a run clears the whole work folder first.
    ASSERT_TRUE(RunOnce(2));
    // The whole folder is gone now, including the share_log.zip folder that the first run had to
    // leave.
    EXPECT_FALSE(cloudtest::Exists(cloudtest::WorkFolder()));
    // Counts the texts that begin with this prefix, as rfind with position 0 matches only at the
    // start. One over both runs means that the second run needed no new name.
    int renames = 0;
    for (const std::string& text : callback.Texts())
        renames += text.rfind("zip failed rename", 0) == 0;
    EXPECT_EQ(renames, 1);
}

TEST_F(KStoreControllerTest, FilesGrowingWhileTheyAreCopiedEnterTheZipAsTheyWereRead)
{
    const std::string current = "KavroShareServer_20261215.log";
    // The second file holds 3 << 20 = 3145728 bytes, which gives the copying some length while the
    // writer keeps appending to the first.
    cloudtest::MakeFiles(logFolder, {{current, ""}, {"older.log", std::string(3 << 20, 'o')}});
    // Atomic because the writer thread reads it while this thread changes it.
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        // Opens for appending, and each line is flushed, so the file really grows during the run.
        std::ofstream log(logFolder + "/" + current, std::ios::app | std::ios::binary);
        for (int line = 0; writing; ++line)
            log << "I1215 line " << line << " of the running receiver\n" << std::flush;
    });
    service.SetPolicy(PutPolicy());
    const bool ok = RunOnce();
    // The writer is stopped and joined before the fatal checks. Returning early with the thread
    // still joinable would end the whole program.
    writing = false;
    writer.join();
    ASSERT_TRUE(ok);
    const auto entries = AsMap(cloudtest::ReadZip(service.UploadedZip()));
    ASSERT_EQ(entries.size(), 2u);
    const std::string final = kstest::ReadFile(logFolder + "/" + current);
    const std::string& zipped = entries.at(current);
    // Compares just as many bytes as were zipped. If 500 bytes went into the zip and the file
    // ended with 900, the first 500 must be equal.
    EXPECT_EQ(final.compare(0, zipped.size(), zipped), 0) << "the zipped log is not what the file held";
    EXPECT_EQ(entries.at("older.log").size(), 3u << 20);
}

TEST_F(KStoreControllerTest, CancelPausesTheRunAndTheNextStartResumesItWithTheNewFolder)
{
    cloudtest::MakeFiles(logFolder, kLogFiles);
    const std::string otherFolder = folders.path("other-logs");
    cloudtest::MakeFiles(otherFolder, {{"only.log", "the folder given on resume"}});
    service.SetPolicy(PutPolicy());
    // Set before the start, so the run is sure to stop at its first request and can be cancelled
    // at a known point.
    service.Hold(FakeLogService::kPolicyPath);

    const long handle = controller->SetUpLoadLog(logFolder.c_str());
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(kstest::WaitUntil([&] { return service.HoldReached(); }));
    EXPECT_EQ(controller->SetUpLoadLog(logFolder.c_str()), handle) << "an active run is not started twice";
    controller->Cancel(handle);
    // Checked without waiting, so Cancel must have reported both texts by the time it returns.
    EXPECT_TRUE(callback.InOrder({"SuspendThread ", "user cancel."}));
    service.Release();
    // Paused: the policy answer arrives, but nothing follows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // That nothing happens can only be watched for a limited time, here the half second above.
    EXPECT_TRUE(service.RequestsTo(FakeLogService::kStoragePath).empty());
    EXPECT_EQ(callback.CodeCount(), 0);

    // The run was paused at the policy, before it read any log folder, so the folder given now is
    // the one that must be uploaded, under the same handle.
    EXPECT_EQ(controller->SetUpLoadLog(otherFolder.c_str()), handle);
    EXPECT_TRUE(callback.InOrder({"user cancel.", "SetUpLoadLog start ", "ResumeThread "}));
    ASSERT_TRUE(callback.WaitForCode());
    EXPECT_TRUE(callback.LastSuccess());
    EXPECT_EQ(AsMap(cloudtest::ReadZip(service.UploadedZip())), ByBareName({{"only.log", "the folder given on resume"}}));
    // One "CreateThread " in all shows that the paused thread went on and no second one was
    // started.
    int created = 0;
    for (const std::string& text : callback.Texts())
        created += text == "CreateThread ";
    EXPECT_EQ(created, 1);
}

// Covers Cancel with no handle and Cancel on a run that has already ended. Neither may leave a
// pause behind that the next start would try to resume.
TEST_F(KStoreControllerTest, CancelOutsideARunOnlyReportsAndTheNextStartIsANewRun)
{
    cloudtest::MakeFiles(logFolder, kLogFiles);
    controller->Cancel(0);
    EXPECT_EQ(callback.CallCount(), 0) << "Cancel(0) does nothing";

    ASSERT_TRUE(RunOnce(1));
    const long first = controller->SetUpLoadLog(logFolder.c_str());  // a new run after the ended one
    ASSERT_TRUE(callback.WaitForCode(2));
    // The run behind this handle has given its result, so there is nothing left to pause, but the
    // texts are still reported.
    controller->Cancel(first);
    EXPECT_TRUE(callback.InOrder({"SuspendThread ", "user cancel."}));
    const long next = controller->SetUpLoadLog(logFolder.c_str());
    EXPECT_GT(next, 0);
    // A different handle, together with the missing "ResumeThread " below, tells a new run from a
    // resumed one.
    EXPECT_NE(next, first);
    ASSERT_TRUE(callback.WaitForCode(3));
    EXPECT_TRUE(callback.LastSuccess());
    EXPECT_FALSE(callback.HasText("ResumeThread "));
}

TEST_F(KStoreControllerTest, ServerProductCodeModuleSelectsTheSecondCodeAndNoCallBackHearsNothing)
{
    cloudtest::MakeFiles(logFolder, kLogFiles);
    // This controller gets no call-back. The fixture's call-back belongs to the fixture's own
    // controller, which is not started here, so it must stay at zero calls.
    KStoreController silent;
    silent.SetUrl(service.BaseUrl());
    silent.SetServerProductCodeModule();
    ASSERT_GT(silent.SetUpLoadLog(logFolder.c_str()), 0);
    // Without a call-back there is no result to wait for, so the report request seen by the
    // service marks the progress.
    ASSERT_TRUE(kstest::WaitUntil([&] { return !service.RequestsTo(FakeLogService::kReportPath).empty(); }));
    const Json::Value report = cloudtest::ParseJson(service.RequestsTo(FakeLogService::kReportPath)[0].body);
    EXPECT_EQ(report["productCode"].asString(), kServerProductCode);
    EXPECT_EQ(callback.CallCount(), 0);
}

TEST_F(KStoreControllerTest, DestroyingTheControllerStopsTheRunAndSilencesIt)
{
    cloudtest::MakeFiles(logFolder, kLogFiles);
    service.SetPolicy(PutPolicy());
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused in the upload" : "running in the upload");
        cloudtest::RecordingCallback seen;
        // Held by pointer so that the test decides when the destructor runs.
        auto run = std::make_unique<KStoreController>();
        run->SetUrl(service.BaseUrl());
        run->SetCallBack(&seen);
        service.Hold(FakeLogService::kStoragePath);
        const long handle = run->SetUpLoadLog(logFolder.c_str());
        // Makes sure the run is inside the upload, and not at an earlier step, when it is paused
        // or destroyed.
        ASSERT_TRUE(kstest::WaitUntil([&] { return service.HoldReached(); }));
        if (paused)
            run->Cancel(handle);
        // The storage is still held here and is released only afterwards, so the destructor must
        // return without the upload's answer, from a paused run as well.
        run.reset();
        // Taken right after the destructor returns; any later call-back would raise the count
        // checked below.
        const int callsAtReturn = seen.CallCount();
        EXPECT_TRUE(seen.InOrder({"begin closeHandle.", "end closeHandle."}));
        EXPECT_EQ(seen.Texts().back(), "end closeHandle.");
        // A run stopped this way reports no result, neither success nor failure.
        EXPECT_EQ(seen.CodeCount(), 0);
        service.Release();
        // Gives a worker that had survived the time to receive the released answer and betray
        // itself by a call or a notification.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(seen.CallCount(), callsAtReturn) << "a stopped run called back";
        EXPECT_TRUE(service.RequestsTo(FakeLogService::kNotifyPath).empty());
    }
}

}  // namespace
