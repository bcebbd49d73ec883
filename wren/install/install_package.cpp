/*
 * Answers model and package queries against the package service, and downloads the named package,
 * then unpacks it or hands it to the privileged driver installer. Each public operation starts a
 * worker thread through run(). The bodies take fieldsMutex_, so one object's operations run one at
 * a time, and all but the model query call begin() to store the event sink and the request fields
 * that send() and later steps read. installStep_ marks the step under way (1 download, 2 unpack, 3
 * driver install), which installPackageCancel reads from another thread to pick what to stop.
 */
#include "wren/install/install_package.h"

#include <unistd.h>

#include "common/xml/vela_xml_document.h"
#include "common/xml/vela_xml_parser.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::wren {

namespace {
bool isXml(const std::string& body) {
    return xml::parseXml(body) != nullptr;
}
}  // namespace

InstallPackage::InstallPackage(InstallEnvironment env)
    : env_(std::move(env)), unpacker_(*env_.clock, env_.tools) {
    const std::string base = env_.packageServiceBase.empty()
                                 ? urlBase(env_.settings->xmlDownServer_url)
                                 : env_.packageServiceBase;
    modelInfo_url_ = base + "/device/data?name=";
    packageInfo_url_ = base + "/app/list2";
}

InstallPackage::~InstallPackage() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threadsMutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::string InstallPackage::packageQueryUrl(const std::string& packageType) const {
    return packageInfo_url_ + "?os=mac&type=" + escapeQueryValue(packageType) +
           "&sort=last&mode=" + escapeQueryValue(env_.settings->serviceMode);
}

// Each call starts a thread at once, and the handles are joined only in the destructor, so the
// vector grows by one per operation.
void InstallPackage::run(std::function<void()> work) {
    std::lock_guard lock(threadsMutex_);
    threads_.emplace_back(std::move(work));
}

// Missing or non-string keys become empty strings. The writes take eventMutex_ because
// installPackageCancel reads delegate_ and packageType_ from another thread; every caller already
// holds fieldsMutex_.
void InstallPackage::begin(const InstallPackageEvent& callback, const nlohmann::json& param) {
    auto get = [&](const char* key) {
        return param.contains(key) && param[key].is_string() ? param[key].get<std::string>()
                                                             : std::string();
    };
    std::lock_guard lock(eventMutex_);
    delegate_ = callback;
    packageType_ = get("packageType");
    localVersion_ = get("localVersion");
    serverVersion_ = get("serverVersion");
    packageName_ = get("packageName");
    packageUrl_ = get("packageUrl");
}

// The stored package type goes out as the first value; the event is dropped when begin() stored an
// empty sink.
void InstallPackage::send(int tag, const nlohmann::json& value) {
    if (delegate_) delegate_(tag, packageType_, value);
}

// One line per operation of the installer's interface, each running its body on a worker thread;
// the plugin and package installers repeat the shape because their operations differ.
void InstallPackage::checkModelInfo(InstallPackageEvent callback, const nlohmann::json& param) {
    run([this, callback = std::move(callback), param] { checkModelInfoProc(callback, param); });
}
void InstallPackage::checkPackageInfo(InstallPackageEvent callback, const nlohmann::json& param) {
    run([this, callback = std::move(callback), param] { checkPackageInfoProc(callback, param); });
}
void InstallPackage::installPackage(InstallPackageEvent callback, const nlohmann::json& param) {
    run([this, callback = std::move(callback), param] {
        downloadAndInstallPackage(callback, param, true);
    });
}
void InstallPackage::downloadPackage(InstallPackageEvent callback, const nlohmann::json& param) {
    run([this, callback = std::move(callback), param] {
        downloadAndInstallPackage(callback, param, false);
    });
}
void InstallPackage::unzipPackage(InstallPackageEvent callback, const nlohmann::json& param) {
    run([this, callback = std::move(callback), param] { unzipPackageProc(callback, param); });
}
void InstallPackage::installKext(InstallPackageEvent callback, const nlohmann::json& param) {
    run([this, callback = std::move(callback), param] { installKextProc(callback, param); });
}

// This query does not call begin(): events go straight to callback with the model name first, and
// the stored fields are left alone. Checks run in order (empty model, transport, empty body, not
// XML, Status other than "200"), and the first failure ends the query. An empty model shares code
// -1 with transport errors.
void InstallPackage::checkModelInfoProc(const InstallPackageEvent& callback,
                                        const nlohmann::json& param) {
    std::lock_guard lock(fieldsMutex_);
    const std::string model = param.contains("model") && param["model"].is_string()
                                  ? param["model"].get<std::string>()
                                  : "";
    auto fail = [&](int code) { callback(kModelFailed, model, code); };
    if (model.empty()) {
        logf("query model info error (invalid model name)");
        return fail(kModelTransport);
    }
    logf("query model info (%s)", model.c_str());
    const HttpAnswer answer = httpGet(modelInfo_url_ + escapeQueryValue(model));
    if (!answer.transportOk) {
        logf("query model info error (%s)", answer.error.c_str());
        return fail(kModelTransport);
    }
    if (answer.body.empty()) {
        logf("query model info error (No responseData)");
        return fail(kModelNoData);
    }
    logf("\nquery model info Data =\n %s", answer.body.c_str());
    if (!isXml(answer.body)) {
        logf("query model info error (xml error : not XML)");
        return fail(kModelNotXml);
    }
    const auto status = answerValue(answer.body, "VELAMsg/VELABody/Results/Status");
    if (!status || *status != "200") {
        logf("query model info error (Status = %s)", status.value_or("").c_str());
        return fail(kModelStatus);
    }
    auto value = [&](const char* path) {
        return answerValue(answer.body, (std::string("VELAMsg/VELABody/Put/") + path).c_str())
            .value_or("");
    };
    callback(kModelInfo, model,
             {{"feature_driver_support", value("FEATURE_DRIVER/SUPPORT/Data")},
              {"feature_wren_support", value("FEATURE_WREN/SUPPORT/Data")},
              {"feature_kite_support", value("FEATURE_KITE/SUPPORT/Data")},
              {"feature_ksk_support", value("FEATURE_KSK/SUPPORT/Data")},
              {"feature_ksk_url", value("FEATURE_KSK/KSK_URL/Data")}});
}

// The success event carries the server's version, name and URL, but packageName_ and packageUrl_
// stay as given in param. An install must therefore pass them back in its own param.
void InstallPackage::checkPackageInfoProc(const InstallPackageEvent& callback,
                                          const nlohmann::json& param) {
    std::lock_guard lock(fieldsMutex_);
    begin(callback, param);
    const std::string url = packageQueryUrl(packageType_);
    logf("%s", url.c_str());
    HttpAnswer answer;
    bool answered = false;
    // A second attempt follows an HTTP failure or a time-out without data.
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
        // Trace: a 503 logs and retries, and a second 503 leaves answered false. A transport
        // failure that is not a time-out stops the loop at once with answered false. A 200 that
        // did not time out is accepted even with an empty body, which the check below reports as
        // kPackageNoAnswer.
        answer = httpGet(url);
        if (answer.transportOk && answer.status != 200) {
            logf("checkPackageInfoProc status code = %ld", answer.status);
            logf("\ncheckPackageInfo Data =\n %s", answer.body.c_str());
            continue;
        }
        if (answer.timedOut && answer.body.empty()) continue;
        answered = answer.transportOk;
        break;
    }
    if (!answered || answer.body.empty()) {
        logf("checkPackageInfo error (no response data)");
        return send(kPackageFailed, kPackageNoAnswer);
    }
    logf("\ncheckPackageInfo Data =\n %s", answer.body.c_str());
    if (!isXml(answer.body)) {
        logf("checkPackageInfo error (xml error : not XML)");
        return send(kPackageFailed, kPackageNotXml);
    }
    // A missing or empty version or URL is reported as kPackageNoInfo, like a rejected name.
    const auto version = answerValue(answer.body, "AppListResponse/AppList/AppInfo/Version");
    const auto packageUrl = answerValue(answer.body, "AppListResponse/AppList/AppInfo/URL");
    const auto name = answerValue(answer.body, "AppListResponse/AppList/AppInfo/Name");
    // The name becomes a file name in the temporary folder: it must be a plain one.
    if (!version || version->empty() || !packageUrl || packageUrl->empty() || !name ||
        !isSafeFileName(*name)) {
        logf("checkPackageInfo error (no info)");
        return send(kPackageFailed, kPackageNoInfo);
    }
    logf("checkPackageInfo success (%s)", name->c_str());
    send(kPackageInfo, {{"packageType", packageType_},
                        {"localVersion", localVersion_},
                        {"serverVersion", *version},
                        {"packageName", *name},
                        {"packageUrl", *packageUrl}});
}

// cancelDownload_ is cleared first so an earlier cancel does not stop this transfer. While
// installStep_ is 1, installPackageCancel sets it and reports kCancelledDownloading itself. A name
// that isSafeFileName rejects never reaches downloadFile.
bool InstallPackage::downloadPackage() {
    cancelDownload_ = false;
    installStep_ = 1;
    DownloadOutcome outcome;
    if (!isSafeFileName(packageName_)) {
        outcome.why = "package name refused";
    } else {
        outcome = downloadFile(
            packageUrl_, joinPath(env_.settings->tmpFileRepositoryPath, packageName_),
            [this](double percent) { send(kDownloadProgress, percent); }, cancelDownload_);
    }
    // The step returns to 0 before any event is sent. A write failure sends kWriteFailed and then,
    // like every other failure, kDownloadIncomplete.
    installStep_ = 0;
    if (outcome.kind == DownloadOutcome::Kind::WriteFailed) send(kFailed, kWriteFailed);
    if (outcome.kind == DownloadOutcome::Kind::Success) {
        send(kDownloaded, nullptr);
        return true;
    }
    logf("download package %s failed: %s", packageName_.c_str(), outcome.why.c_str());
    send(kFailed, kDownloadIncomplete);
    return false;
}

// 0 on success, -2 when cancelled (already reported), another value on failure.
int InstallPackage::unzipInto(const std::string& destination) {
    if (env_.settings->packageManaged) {
        // The package manager owns the installation; nothing is unpacked over its files.
        logf("%s not installed: %s belongs to the system's package manager", packageName_.c_str(),
             destination.c_str());
        return -1;
    }
    unpacker_.arm();
    installStep_ = 2;
    const auto outcome =
        unpacker_.unpackInto(joinPath(env_.settings->tmpFileRepositoryPath, packageName_),
                             destination, [this](double step) { send(kUnzipProgress, step); });
    if (outcome.ok()) send(kUnzipProgress, 100.0);
    installStep_ = 0;
    if (outcome.ok()) return 0;
    logf("unzip %s: %s", packageName_.c_str(), outcome.why.c_str());
    // -2 tells callers to send nothing more, because installPackageCancel has already reported
    // kCancelledUnzipping.
    return outcome.kind == UnpackOutcome::Kind::Cancelled ? -2 : -1;
}

void InstallPackage::deleteZip() {
    if (!packageName_.empty() && isSafeFileName(packageName_))
        ::unlink(joinPath(env_.settings->tmpFileRepositoryPath, packageName_).c_str());
}

// This is the shared body of installPackage (install true) and downloadPackage (install false). A
// download-only run stops after the transfer and keeps the zip for a later unzipPackage. Otherwise
// the type picks the next step: "driver" goes to the privileged install, "wren" and "kite" are
// unpacked into bundlesDir, and any other type is reported as kUnzipFailed. In the last two cases
// the zip is then deleted, whatever the result.
void InstallPackage::downloadAndInstallPackage(const InstallPackageEvent& callback,
                                               const nlohmann::json& param, bool install) {
    std::lock_guard lock(fieldsMutex_);
    begin(callback, param);
    if (!downloadPackage()) {
        if (install) send(kFailed, kDownloadIncomplete);
        return;
    }
    if (!install) return;
    send(kDownloaded, nullptr);
    if (packageType_ == "driver") {
        installKextProcLocked();
        return;
    }
    if (packageType_ == "wren" || packageType_ == "kite") {
        const int status = unzipInto(env_.settings->bundlesDir);
        if (status == 0)
            send(kInstalled, nullptr);
        else if (status != -2)
            send(kFailed, kUnzipFailed);
    } else {
        send(kFailed, kUnzipFailed);
    }
    deleteZip();
}

// Unpacks a zip that a download-only run left under packageName_, whatever the type. A failure
// other than a cancel is reported as kUnzipOnlyFailed (-1). The zip is deleted in every case, so a
// retry needs a new download.
void InstallPackage::unzipPackageProc(const InstallPackageEvent& callback,
                                      const nlohmann::json& param) {
    std::lock_guard lock(fieldsMutex_);
    begin(callback, param);
    const int status = unzipInto(env_.settings->bundlesDir);
    if (status == 0)
        send(kInstalled, nullptr);
    else if (status != -2)
        send(kFailed, kUnzipOnlyFailed);
    deleteZip();
}

void InstallPackage::installKextProc(const InstallPackageEvent& callback,
                                     const nlohmann::json& param) {
    std::lock_guard lock(fieldsMutex_);
    begin(callback, param);
    installKextProcLocked();
}

// The driver package is checked like every zip before the privileged install unpacks it; the
// installer removes the package and what it unpacked in every case.
void InstallPackage::installKextProcLocked() {
    const std::string zip = joinPath(env_.settings->tmpFileRepositoryPath, packageName_);
    // The package is refused before any privileged step when its name fails isSafeFileName or
    // unpacker_.refusal objects to the zip; the refusal is reported as kUnzipFailed and the zip is
    // removed.
    if (!isSafeFileName(packageName_) || unpacker_.refusal(zip)) {
        logf("driver package refused: %s", packageName_.c_str());
        send(kFailed, kUnzipFailed);
        deleteZip();
        return;
    }
    // Reshapes the installer's events: kInstalled carries null, kDriverProgress a double like the
    // other progress events, and any other tag, such as a driver failure code, its integer.
    auto installer = std::make_shared<driver::DriverInstaller>(
        env_.driverPaths, env_.driverIds, env_.settings->tmpFileRepositoryPath, *env_.clock,
        [this](int tag, int value) {
            if (tag == kInstalled)
                send(tag, nullptr);
            else if (tag == kDriverProgress)
                send(tag, static_cast<double>(value));
            else
                send(tag, value);
        });
    {
        // installPackageCancel copies driver_ under eventMutex_, and that shared copy keeps the
        // installer alive even after the reset below.
        std::lock_guard lock(eventMutex_);
        driver_ = installer;
    }
    installStep_ = 3;
    installer->installPackage(packageName_);
    installStep_ = 0;
    std::lock_guard lock(eventMutex_);
    driver_.reset();
}

// Copies the sink, type and installer under eventMutex_ and acts after releasing it, so the sink
// runs on the cancelling thread with no lock held. At step 0 nothing is stopped or reported.
void InstallPackage::installPackageCancel() {
    InstallPackageEvent delegate;
    std::string type;
    std::shared_ptr<driver::DriverInstaller> installer;
    {
        std::lock_guard lock(eventMutex_);
        delegate = delegate_;
        type = packageType_;
        installer = driver_;
    }
    switch (installStep_.load()) {
        case 1:
            cancelDownload_ = true;
            if (delegate) delegate(kFailed, type, kCancelledDownloading);
            break;
        case 2:
            unpacker_.cancel();
            if (delegate) delegate(kFailed, type, kCancelledUnzipping);
            break;
        case 3:
            // The privileged steps run to their end; the installer reports the cancel.
            if (installer) installer->cancel();
            break;
        default:
            break;
    }
}

}  // namespace brx::wren
