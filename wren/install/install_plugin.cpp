/*
 * Checks the server for a newer plugin, opens the download session, fetches the zip into the
 * temporary folder and unpacks it into bundlesDir, with each public operation on a worker thread
 * started by run(). Operation bodies hold fieldsMutex_ and start with begin(), which stores the
 * sink and the request fields. queryPlugin may then replace pluginName_ and serverVersion_, which
 * the session, download and unlink steps read. installStep_ (1 download, 2 unpack) tells
 * installPluginCancel what to stop.
 */
#include "wren/install/install_plugin.h"

#include <unistd.h>

#include "common/settings/app_settings.h"
#include "common/xml/vela_xml_create.h"
#include "common/xml/vela_xml_parser.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::wren {

namespace {
std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

std::string urlBase(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto path = url.find('/', scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

InstallPlugin::InstallPlugin(InstallEnvironment env)
    : env_(std::move(env)), unpacker_(*env_.clock, env_.tools) {}

InstallPlugin::~InstallPlugin() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threadsMutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::optional<std::string> InstallPlugin::pluginTypeString(int index) {
    if (index == 0) return std::string("MAC VDM");
    if (index == 1) return std::string("MAC VSM");
    return std::nullopt;
}

// Any type other than "MAC VDM", including an empty or unknown one, gets the VSM version.
std::string InstallPlugin::localVersion(const std::string& pluginType) const {
    return pluginType == "MAC VDM" ? vdmVersion(*env_.settings) : vsmVersion(*env_.settings);
}

std::string InstallPlugin::accessMode() const {
    return env_.settings->serviceMode == "test" ? "1" : "2";
}

void InstallPlugin::run(std::function<void()> work) {
    std::lock_guard lock(threadsMutex_);
    threads_.emplace_back(std::move(work));
}

void InstallPlugin::send(int tag, const nlohmann::json& value) {
    if (delegate_) delegate_(tag, pluginType_, value);
}

void InstallPlugin::begin(const InstallPluginEvent& callback, const nlohmann::json& param) {
    std::lock_guard lock(eventMutex_);
    delegate_ = callback;
    takeParam(param);
}

// Missing or non-string keys become empty strings; queryPlugin may later overwrite pluginName_ and
// serverVersion_.
void InstallPlugin::takeParam(const nlohmann::json& param) {
    auto get = [&](const char* key) {
        return param.contains(key) && param[key].is_string() ? param[key].get<std::string>()
                                                             : std::string();
    };
    pluginType_ = get("pluginType");
    localVersion_ = get("localVersion");
    serverVersion_ = get("serverVersion");
    pluginName_ = get("pluginName");
    mode_ = get("mode");
}

// One line per operation of the installer's interface, each running its body on a worker thread;
// the plugin and package installers repeat the shape because their operations differ.
void InstallPlugin::checkPluginInfo(InstallPluginEvent callback, const nlohmann::json& param) {
    run([this, callback = std::move(callback), param] { checkPluginInfoProc(callback, param); });
}
void InstallPlugin::installPlugin(InstallPluginEvent callback, const nlohmann::json& param) {
    run([this, callback = std::move(callback), param] {
        installPluginProc(callback, param, true);
    });
}
void InstallPlugin::downloadPlugin(InstallPluginEvent callback, const nlohmann::json& param) {
    run([this, callback = std::move(callback), param] {
        installPluginProc(callback, param, false);
    });
}
void InstallPlugin::unzipPlugin(InstallPluginEvent callback, const nlohmann::json& param) {
    run([this, callback = std::move(callback), param] { unzipPluginProc(callback, param); });
}

void InstallPlugin::checkPluginInfoProc(const InstallPluginEvent& callback,
                                        const nlohmann::json& param) {
    std::lock_guard lock(fieldsMutex_);
    begin(callback, param);
    queryPlugin();
}

// The version query: tag 0 with the server's newest version (the local one when the server has
// nothing newer), tag 1 otherwise.
bool InstallPlugin::queryPlugin() {
    VELAXMLCreate xml;
    const std::string body =
        text(xml.ZUV_DownloadApplicationInform(pluginType_, localVersion_, mode_));
    logf("\nZUV_DownloadApplicationInform Data(send) = \n%s", body.c_str());
    const HttpAnswer answer = postXml(env_.settings->zuv_downloadapplicationinform_url, body);
    if (!answer.transportOk) logf("downloadApplicationInform error %s", answer.error.c_str());
    logf("\nZUV_DownloadApplicationInform Data(recv) =\n %s", answer.body.c_str());
    // Status is read only from a transport success with HTTP 200; anything else leaves it empty
    // and ends in kVersionFailed.
    const auto status = answer.transportOk && answer.status == 200
                            ? answerValue(answer.body, "VELAMsg/VELABody/Results/Status")
                            : std::nullopt;
    if (status && *status == "200") {
        const auto name = answerValue(answer.body, "VELAMsg/VELABody/PUT/ZUV_APP_PKG_NAME");
        const auto version =
            answerValue(answer.body, "VELAMsg/VELABody/Results/ZUV_APP_LATEST_VERSION/Data");
        // An offer without a name or a version cannot be downloaded: a failed query.
        if (name && !name->empty() && isSafeFileName(*name) && version && !version->empty()) {
            // Stored so that the session, download and unlink steps of an install use the server's
            // name and version rather than those from param.
            pluginName_ = *name;
            serverVersion_ = *version;
            send(kVersion, {{"pluginType", pluginType_},
                            {"localVersion", localVersion_},
                            {"serverVersion", serverVersion_},
                            {"pluginName", pluginName_}});
            return true;
        }
    } else if (status && *status == "400") {
        serverVersion_ = localVersion_;
        send(kVersion, {{"pluginType", pluginType_},
                        {"localVersion", localVersion_},
                        {"serverVersion", localVersion_}});
        return true;
    }
    // Reached for any other status, and for a "200" offer that lacks a name or version or whose
    // name isSafeFileName rejects.
    send(kVersionFailed, -1);
    return false;
}

// Success needs only a transport success and a non-empty body; neither the HTTP status nor the
// body's contents are checked.
bool InstallPlugin::downloadApplicationInit() {
    VELAXMLCreate xml;
    const std::string body =
        text(xml.ZUV_DownloadApplicationInit(pluginType_, serverVersion_, pluginName_));
    logf("\nZUV_DownloadApplicationInit (send)\n%s", body.c_str());
    const HttpAnswer answer = postXml(env_.settings->zuv_downloadapplicationinit_url, body);
    if (!answer.transportOk) {
        logf("downloadApplicationInit error %s", answer.error.c_str());
        return false;
    }
    logf("\nZUV_DownloadApplicationInit (recv)\n%s", answer.body.c_str());
    return !answer.body.empty();
}

// cancelDownload_ is cleared first so an earlier cancel does not stop this transfer. A write
// failure sends kWriteFailed and then, like any other failure, kDownloadIncomplete.
bool InstallPlugin::downloadPlugin() {
    cancelDownload_ = false;
    installStep_ = 1;
    const std::string url =
        env_.settings->zuv_downloadapplication_url + "?file=" + escapeQueryValue(pluginName_);
    const auto outcome = downloadFile(
        url, joinPath(env_.settings->tmpFileRepositoryPath, pluginName_),
        [this](double percent) { send(kDownloadProgress, percent); }, cancelDownload_);
    installStep_ = 0;
    if (outcome.kind == DownloadOutcome::Kind::WriteFailed) send(kFailed, kWriteFailed);
    if (outcome.kind == DownloadOutcome::Kind::Success) {
        send(kDownloaded, nullptr);
        return true;
    }
    logf("download plugin %s failed: %s", pluginName_.c_str(), outcome.why.c_str());
    send(kFailed, kDownloadIncomplete);
    return false;
}

// Returns 0 on success, or -2 after a cancel that installPluginCancel has already reported;
// otherwise it returns the unpacker's status. A failure whose status is 0 becomes -1 so that it
// cannot be read as success.
int InstallPlugin::unzip() {
    if (env_.settings->packageManaged) {
        // The package manager owns the installation; nothing is unpacked over its files.
        logf("%s not installed: %s belongs to the system's package manager", pluginName_.c_str(),
             env_.settings->bundlesDir.c_str());
        return -1;
    }
    unpacker_.arm();
    installStep_ = 2;
    const auto outcome = unpacker_.unpackInto(
        joinPath(env_.settings->tmpFileRepositoryPath, pluginName_), env_.settings->bundlesDir,
        [this](double step) { send(kUnzipProgress, step); });
    if (outcome.ok()) send(kUnzipProgress, 100.0);
    installStep_ = 0;
    if (outcome.ok()) return 0;
    logf("unzip %s: %s", pluginName_.c_str(), outcome.why.c_str());
    return outcome.kind == UnpackOutcome::Kind::Cancelled ? -2
           : outcome.status == 0                          ? -1
                                                          : outcome.status;
}

// The version query runs first and its events reach the sink, but its result does not stop the
// install; when it succeeds, the server's name and version replace those from param. A failed
// session ends with kSessionFailed, and a failed download has already reported itself. A
// download-only run keeps the zip for unzipPlugin. After an unpack, whatever its result, the zip
// is removed.
void InstallPlugin::installPluginProc(const InstallPluginEvent& callback,
                                      const nlohmann::json& param, bool unzipAfter) {
    std::lock_guard lock(fieldsMutex_);
    begin(callback, param);
    // With the step cleared, a cancel during the query or the session finds nothing to stop.
    installStep_ = 0;
    queryPlugin();
    if (!downloadApplicationInit()) {
        send(kFailed, kSessionFailed);
        return;
    }
    if (!downloadPlugin() || !unzipAfter) return;
    const int status = unzip();
    if (status == 0)
        send(kInstalled, nullptr);
    else if (status != -2)  // a cancel has reported itself
        send(kFailed, kUnzipFailed);
    if (!pluginName_.empty())
        ::unlink(joinPath(env_.settings->tmpFileRepositoryPath, pluginName_).c_str());
}

// Unpacks the zip a download-only run left, named by pluginName from param, and removes it
// afterwards in every case.
void InstallPlugin::unzipPluginProc(const InstallPluginEvent& callback,
                                    const nlohmann::json& param) {
    std::lock_guard lock(fieldsMutex_);
    begin(callback, param);
    const int status = unzip();
    if (status == 0)
        send(kInstalled, nullptr);
    else if (status != -2)
        send(kFailed, kUnzipFailed);
    if (!pluginName_.empty())
        ::unlink(joinPath(env_.settings->tmpFileRepositoryPath, pluginName_).c_str());
}

void InstallPlugin::installPluginCancel() {
    // Only flips the transfer or the process; the operation reports the rest itself.
    InstallPluginEvent delegate;
    std::string type;
    {
        std::lock_guard lock(eventMutex_);
        delegate = delegate_;
        type = pluginType_;
    }
    // Only steps 1 and 2 are cancelled; at step 0 the call does nothing and sends no event.
    const int step = installStep_;
    if (step == 1) {
        cancelDownload_ = true;
        if (delegate) delegate(kFailed, type, kCancelledDownloading);
    } else if (step == 2) {
        unpacker_.cancel();
        if (delegate) delegate(kFailed, type, kCancelledUnzipping);
    }
}

}  // namespace brx::wren
