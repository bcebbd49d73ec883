/*
 * Drives one firmware check-and-download run for the phones the registry knows. checkFirmware
 * settles the network question, then checkThread queries the server for each candidate on a
 * detached worker. takeAnswer sorts each answer on the main thread into downloaded, up to date,
 * not available or needing a download. checkFinished then either shows a result window or starts
 * downloadFirmware, which fetches the needed packages one worker after another;
 * processDownloadSuccess records each package in the registry and prunes older ones. Plugin events
 * arrive through EventRelay and are posted to the main thread, and every path finishes in end(),
 * after which each later step returns early.
 */
#include "wren/core/firmware_down_controller.h"

#include "common/registry/package_check.h"

#include <cinttypes>
#include <cstdlib>

#include "common/registry/imei.h"
#include "common/registry/predownload_info.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/package_lock.h"
#include "vela/common/event_tags.h"
#include "vela/common/vela_cipher.h"

namespace brx::wren {

namespace {

// The caller value that marks a run for the phone just set up; candidates then picks only that
// phone, taken from the first info entry.
constexpr const char* kBootstrap = "BOOTSTRAP";

std::string imeiOf(const Device& device) {
    return device.deviceInfo.is_object() ? jsonString(device.deviceInfo, "IMEI") : std::string();
}

// Two IMEIs match only when both are non-empty, so a record without an IMEI is never paired with
// anything.
bool sameImei(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && imeiNormalized(a) == imeiNormalized(b);
}

// Only a non-empty latest_fw_version string counts as an offer. A number or text answer yields
// none, and takeAnswer then reads it as a code.
std::optional<std::string> latestOf(const std::optional<nlohmann::json>& answer) {
    if (!answer || !answer->is_object()) return std::nullopt;
    const auto it = answer->find("latest_fw_version");
    if (it == answer->end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// Brings the plugin's events to a controller that may be gone.
class EventRelay final : public VelaPluginCallback {
  public:
    explicit EventRelay(std::weak_ptr<FirmwareDownController> owner) : owner_(std::move(owner)) {}
    // Progress events are the one tag not logged. Once the controller is destroyed, the relay
    // drops every event silently.
    void VelaPluginEvent(const void* sender, std::int32_t tag, const nlohmann::json& value1,
                         const nlohmann::json& value2) override {
        if (auto owner = owner_.lock()) {
            if (tag != VELASERVER_DOWNLOAD_PRGS) logVelaEvent(sender, tag, value1, value2);
            owner->onPluginEvent(tag, value1, value2);
        }
    }

  private:
    std::weak_ptr<FirmwareDownController> owner_;
};

}  // namespace

// Returns "?" only for a value outside the enum.
const char* firmwareWindowName(FirmwareWindow window) {
    switch (window) {
        case FirmwareWindow::Checking:
            return "checking";
        case FirmwareWindow::DownloadProgress:
            return "downloadProgress";
        case FirmwareWindow::Downloaded:
            return "downloaded";
        case FirmwareWindow::NoNetwork:
            return "noNetwork";
        case FirmwareWindow::Unused:
            return "unused";
        case FirmwareWindow::UpToDate:
            return "upToDate";
        case FirmwareWindow::BootstrapDownloaded:
            return "bootstrapDownloaded";
        case FirmwareWindow::NotAvailable:
            return "notAvailable";
        case FirmwareWindow::NotEnoughSpace:
            return "notEnoughSpace";
        case FirmwareWindow::NoPhoneKnown:
            return "noPhoneKnown";
        case FirmwareWindow::ServerError:
            return "serverError";
    }
    return "?";
}

// The relay can take its weak pointer only after the shared_ptr exists, so callback_ is set after
// construction.
std::shared_ptr<FirmwareDownController> FirmwareDownController::create(FirmwareDownEnvironment env,
                                                                       Request request) {
    std::shared_ptr<FirmwareDownController> c(
        new FirmwareDownController(std::move(env), std::move(request)));
    c->callback_ = std::make_shared<EventRelay>(c);
    return c;
}

FirmwareDownController::FirmwareDownController(FirmwareDownEnvironment env, Request request)
    : env_(std::move(env)), request_(std::move(request)) {}

FirmwareDownController::~FirmwareDownController() = default;

// Joins the names with commas and puts " & " before the last one. {"A","B","C"} gives "A, B & C",
// a single name stands alone, and an empty list gives empty text.
std::string FirmwareDownController::joinDeviceNames(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " & " : ", ";
        out += names[i];
    }
    return out;
}

// A JSON number is taken as it is and a string goes through atoi ("404" gives 404, "abc" gives 0).
// Anything else, including an object or no answer at all, gives 0.
int FirmwareDownController::answerCode(const std::optional<nlohmann::json>& answer) {
    if (!answer) return 0;
    if (answer->is_number()) return answer->get<int>();
    if (answer->is_string()) return std::atoi(answer->get<std::string>().c_str());
    return 0;
}

// Returns empty when the model name is not a safe file name, so no path is built from it; callers
// treat empty as having no folder.
std::string FirmwareDownController::modelFolder(const std::string& model) const {
    if (!isSafeFileName(model)) return {};
    return joinPath(env_.settings->firmwarePreDownPath, model);
}

void FirmwareDownController::start() {
    if (!request_.silent) env_.screens->showChecking({"WREN_CheckDeviceBinary", {}});
    checkFirmware();
}

void FirmwareDownController::checkFirmware() {
    // Nothing to ask the server about: the menu's check says so at once, whatever the network.
    if (!request_.silent && candidates().empty()) return checkFinished();
    // Without a network, silent runs end quietly, while a check the user started asks whether to
    // continue.
    if (!env_.internetReachable()) {
        if (request_.silent) return end();
        return askAboutNetwork();
    }
    // Silent runs, and setups that provide no serverAnswers probe, go straight to the queries.
    if (request_.silent || !env_.serverAnswers) return runWorker([this] { checkThread(); });
    // A route says little (a captive network, a server that is down): a check the user started
    // goes on once the server has answered. The bounded request runs off the main thread.
    runWorker([this] {
        const bool answers = env_.serverAnswers();
        // The result is posted back so that serverAnswered runs on the main thread, and self keeps
        // the controller alive until then.
        env_.main->post([this, self = shared_from_this(), answers] { serverAnswered(answers); });
    });
}

void FirmwareDownController::serverAnswered(bool answers) {
    // If the run ended while the probe was out, for example through a cancel, the late answer is
    // ignored.
    if (ended_) return;
    if (answers) return runWorker([this] { checkThread(); });
    logf("%s", "firmware server does not answer");
    askAboutNetwork();
}

void FirmwareDownController::askAboutNetwork() {
    env_.screens->hideChecking();
    // Declining ends the run. Accepting runs checkFirmware again from the top, so a network that
    // is still unreachable asks again.
    if (!env_.screens->askContinueWithoutNetwork({"WREN_NoInternetConnection2", {}})) return end();
    env_.screens->showChecking({"WREN_CheckDeviceBinary", {}});
    checkFirmware();
}

void FirmwareDownController::runWorker(std::function<void()> work) {
    // The worker keeps the controller alive until it is done. It is not joined: it may be waiting
    // for the main thread (postAndWait) or for the server's answer when the run ends, and the
    // main thread must never wait for it. One worker runs at a time: each is started from the
    // last step the previous one posted.
    std::thread([self = shared_from_this(), work = std::move(work)] { work(); }).detach();
}

// Sends one info request keyed by key (an IMEI). It then blocks, polling pollClock, until
// srvResult_ holds the answer filed under that key or kAnswerSeconds have passed, so it is called
// from the workers.
std::optional<nlohmann::json> FirmwareDownController::queryFirmware(const Device& device,
                                                                    const std::string& key,
                                                                    bool usingImei) {
    // Without a key no answer could be matched, so none is returned, which takeAnswer turns into
    // error code 0.
    if (key.empty()) return std::nullopt;
    const nlohmann::json params = {{param::ModelName, device.deviceModelName},
                                   {param::Version, device.currentBinayrVersion},
                                   {param::LocalCode, device.localeCode},
                                   {param::IMEI, usingImei ? imeiOf(device) : std::string()},
                                   {param::FactoryBinary, false},
                                   {param::BuyerCode, kBuyerCode},
                                   {param::LocationId, key}};
    // Any answer still filed under this key from an earlier request is dropped first, so the wait
    // sees only this request's answer.
    srvResult_.forget(key);
    const auto encrypted = velaEncryptDictionary(params);
    if (!encrypted) return std::nullopt;
    env_.server.VelaPluginRequestInfo(callback_, *encrypted);
    return srvResult_.await(key, *env_.pollClock, kAnswerSeconds, kAnswerPoll,
                            [](const nlohmann::json&) { return true; });
}

std::vector<FirmwareDownController::Candidate> FirmwareDownController::candidates() {
    std::vector<Candidate> list;
    // Reloaded so that changes made to the file on disk since the last load are seen.
    env_.registry->reLoadDeviceInfoFile();
    const bool bootstrap = request_.caller == kBootstrap;
    std::string bootModel, bootImei;
    // The first info entry has the form "model:IMEI", so "X1:3569" gives model X1 and IMEI 3569.
    // An entry without a colon is taken whole as the model with no IMEI, and it then matches no
    // record.
    if (bootstrap && request_.info && !request_.info->empty()) {
        const std::string& entry = request_.info->front();
        const auto colon = entry.find(':');
        bootModel = entry.substr(0, colon);
        bootImei = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
    }
    for (const auto& device : env_.registry->devices()) {
        const std::string imei = imeiOf(device);
        if (bootstrap) {
            // A bootstrap run takes only the first record matching both model and IMEI, ignoring
            // isLastConenctedWithKite and an empty version.
            if (device.deviceModelName == bootModel && sameImei(imei, bootImei)) {
                list.push_back({device, imei});
                break;
            }
            continue;
        }
        // Other runs consider only records whose isLastConenctedWithKite is "YES".
        if (device.isLastConenctedWithKite != "YES") continue;
        // A phone Kite has seen only in download mode has no running software to compare: the
        // server knows no update from an empty version (it answers 404, which would end the
        // whole check with an error). Its recovery is Kite's repair.
        if (device.currentBinayrVersion.empty()) {
            logf("no software version known for %s (seen in download mode): not checked",
                 device.deviceModelName.c_str());
            skippedInDownloadMode_ = true;
            continue;
        }
        // An info list restricts the check to its "model:IMEI" entries. Without info, every marked
        // phone is checked.
        if (request_.info) {
            bool wanted = false;
            for (const auto& entry : *request_.info) {
                const auto colon = entry.find(':');
                wanted = wanted || (colon != std::string::npos &&
                                    entry.substr(0, colon) == device.deviceModelName &&
                                    sameImei(entry.substr(colon + 1), imei));
            }
            if (!wanted) continue;
        }
        list.push_back({device, imei});
    }
    return list;
}

void FirmwareDownController::checkThread() {
    std::vector<Candidate> list;
    // The registry is used on the main thread, so the list is built there while the worker waits.
    env_.main->postAndWait([&] { list = candidates(); });
    for (const auto& c : list) {
        // ended_ is checked on both sides of the blocking query, because a cancel on the main
        // thread may end the run while it waits.
        if (ended_) return;
        const auto answer = queryFirmware(c.device, c.imei, true);
        if (ended_) return;
        // A kept package is read here, off the main thread: it must still be the file the server
        // describes before it counts as downloaded (Kite checks it the same way).
        const auto kept = keptPackageCheck(c.device, answer);
        bool go = false;
        // takeAnswer runs on the main thread. A false result, meaning an error or an ended run,
        // stops the loop without posting checkFinished.
        env_.main->postAndWait([&] { go = takeAnswer(c, answer, kept); });
        if (!go) return;
    }
    env_.main->post([this, self = shared_from_this()] { checkFinished(); });
}

// Returns empty unless both the file name and the model are safe names, so the path always stays
// inside the model's folder.
std::string FirmwareDownController::keptPackagePath(const Device& device) const {
    const std::string& name = device.latestDownloadBinaryFileName;
    const std::string folder = modelFolder(device.deviceModelName);
    if (name.empty() || folder.empty() || !isSafeFileName(name)) return {};
    return joinPath(folder, name);
}

std::optional<predownload::PackageCheck> FirmwareDownController::keptPackageCheck(
    const Device& device, const std::optional<nlohmann::json>& answer) const {
    const auto latest = latestOf(answer);
    const auto path = keptPackagePath(device);
    // The package is checked only when the record's downloaded version equals the version the
    // server now offers; otherwise there is nothing to compare.
    if (!latest || path.empty() || device.latestDownloadBinaryVersion != *latest)
        return std::nullopt;
    return predownload::checkPackage(path, *answer);
}

bool FirmwareDownController::isLatestBinaryExist(const Device& device,
                                                 const std::string& latest) const {
    const auto path = keptPackagePath(device);
    if (path.empty()) return false;
    // The package counts only when the record's downloaded version is the latest and
    // verifyDownloadInfo accepts the package's info file for the phone's current version.
    if (device.latestDownloadBinaryVersion != latest) return false;
    return predownload::verifyDownloadInfo(predownload::infoPath(path),
                                           device.currentBinayrVersion);
}

bool FirmwareDownController::takeAnswer(const Candidate& c,
                                        const std::optional<nlohmann::json>& answer,
                                        std::optional<predownload::PackageCheck> kept) {
    if (ended_) return false;
    Device* record = nullptr;
    // The registry record is looked up again because the candidate holds a copy. With several
    // matches the last one wins; with none, record stays null and only the run's flags change.
    for (auto& d : env_.registry->devices())
        if (d.deviceModelName == c.device.deviceModelName && sameImei(imeiOf(d), c.imei))
            record = &d;
    const bool bootstrap = request_.caller == kBootstrap;
    if (const auto latest = latestOf(answer)) {
        // An offer clears a NOTAVAILABLE status left by an earlier 400 answer.
        if (record && record->status == "NOTAVAILABLE") record->status = "";
        bool downloaded = isLatestBinaryExist(c.device, *latest);
        // Any check result other than Whole removes the package so it is fetched again. kept is
        // empty when no package claims this version, and downloaded then stays as
        // isLatestBinaryExist found it.
        if (downloaded && kept && *kept != predownload::PackageCheck::Whole) {
            const auto path = keptPackagePath(c.device);
            logf("the kept package %s is %s: removed, downloading it again", path.c_str(),
                 predownload::packageCheckWords(*kept));
            predownload::removePackage(path);
            downloaded = false;
        }
        if (downloaded) {
            downloadedAlreadyDevices.push_back(c.device.deviceModelFullName);
            logf("latest binary version downloaded already.(%s)", latest->c_str());
        } else if (c.device.currentBinayrVersion == *latest) {
            isUpToDateDevice = true;
            if (bootstrap)
                logf("%s", "current binary version is the latest version.");
            else
                logf("current binary version is the latest version.(%s)", latest->c_str());
        } else {
            // firmUpAvailableDeviceInfo keeps every phone that needs the package.
            // firmUpAvailableDevices keeps one entry per model and version, so two phones of one
            // model offered the same version share a single download.
            Needed needed{c.device, c.imei, *latest};
            bool known = false;
            for (const auto& n : firmUpAvailableDevices)
                known = known || (n.newest == needed.newest &&
                                  n.device.deviceModelName == needed.device.deviceModelName);
            firmUpAvailableDeviceInfo.push_back(needed);
            if (!known) firmUpAvailableDevices.push_back(needed);
        }
        // The check time is kept: the next reload of the registry file would lose it otherwise.
        if (record) record->lastUpgradeCheckTime = env_.main->clock().now();
        env_.registry->saveDeviceLog();
        return true;
    }
    // A bare 400 marks the phone not available, and the check goes on with the next phone.
    if (answer && (answer->is_string() || answer->is_number()) && answerCode(answer) == 400) {
        isNotAvailDevice = true;
        if (record) record->status = "NOTAVAILABLE";
        env_.registry->saveDeviceLog();
        return true;
    }
    // Any other answer, including no answer at all, ends the whole run with its code, which is 0
    // when there is none.
    downloadErrorOccured(answerCode(answer));
    return false;
}

std::vector<std::string> FirmwareDownController::namesOf(const std::vector<Needed>& list) const {
    std::vector<std::string> names;
    for (const auto& n : list) names.push_back(n.device.deviceModelFullName);
    return names;
}

// The result windows have a fixed priority: a needed download comes first, then not available,
// then already downloaded, then up to date, then skipped in download mode, then no phone known.
void FirmwareDownController::checkFinished() {
    if (ended_) return;
    if (!firmUpAvailableDevices.empty()) {
        logf("%s", "The software on your device is download available.");
        if (!request_.silent) env_.screens->hideChecking();
        // Silent runs download as well; they only skip the windows.
        return downloadFirmware();
    }
    if (request_.silent) return end();
    env_.screens->hideChecking();
    if (isNotAvailDevice) {
        logf("%s", "The software on your device is not available.(Bootstrap)");
        env_.screens->showResult(FirmwareWindow::NotAvailable, {"WREN_NotAvailableDevice", {}});
    } else if (!downloadedAlreadyDevices.empty()) {
        logf("%s", "The software on your device is downloaed already.");
        // "Connect your phone" only when no phone is connected.
        const bool connected = env_.phoneConnected && env_.phoneConnected();
        if (env_.screens->askUpgradeNow(
                FirmwareWindow::Downloaded,
                {connected ? "WREN_FirmDownComplete2" : "WREN_FirmDownComplete",
                 {joinDeviceNames(downloadedAlreadyDevices)}}))
            upgradeDeviceNow();
    } else if (isUpToDateDevice) {
        logf("%s", "The software on your device is up to date.");
        env_.screens->showResult(FirmwareWindow::UpToDate, {"WREN_PhoneUpToDate", {}});
    } else if (skippedInDownloadMode_) {
        // Kite knows the phone, but saw it last in download mode: "no phone known" would send
        // the user to do again what they did; the phone needs Kite's recovery first.
        logf("%s", "The phone last seen by Kite is in download mode");
        env_.screens->showResult(FirmwareWindow::NoPhoneKnown, {"WREN_PhoneInDownloadMode", {}});
    } else {
        logf("%s", "No registered device");
        env_.screens->showResult(FirmwareWindow::NoPhoneKnown, {"WREN_NoPhoneKnown", {}});
    }
    end();
}

// Starts with the first needed package; processDownloadSuccess starts each later one.
void FirmwareDownController::downloadFirmware() {
    if (!request_.silent) displayDownloadStat();
    env_.screens->setProgress(0.1);
    currentFirmDownIndex = 0;
    // curDownKey is the key a cancel names, and it follows currentFirmDownIndex.
    curDownKey = firmUpAvailableDevices.front().imei;
    runWorker([this] { downloadThread(); });
}

void FirmwareDownController::displayDownloadStat() {
    if (progressShown_ || ended_) return;
    progressShown_ = true;
    env_.screens->showProgress(
        {"WREN_DownloadFirmware", {joinDeviceNames(namesOf(firmUpAvailableDevices))}},
        {"WREN_Downloading", {}});
}

void FirmwareDownController::downloadThread() {
    // The list is the main thread's, but it stays untouched while this worker runs.
    const Needed n = firmUpAvailableDevices.at(currentFirmDownIndex);
    // The server is asked again right before downloading, so the version fetched is the one
    // offered now.
    const auto answer = queryFirmware(n.device, n.imei, true);
    const auto latest = latestOf(answer);
    if (!latest) {
        const int code = answerCode(answer);
        env_.main->post([this, self = shared_from_this(), code] { downloadErrorOccured(code); });
        return;
    }
    const std::uint64_t free = env_.freeDiskSpace();
    logf("disk space = %" PRIu64, free);
    // Too little free space ends the run with the space window, even for a silent run.
    if (free < kPreDownloadFreeBytes) {
        env_.main->post([this, self = shared_from_this()] { notEnoughSpace(); });
        return;
    }
    const nlohmann::json params = {{param::LatestVersion, *latest},
                                   {param::ModelName, n.device.deviceModelName},
                                   {param::Version, n.device.currentBinayrVersion},
                                   {param::LocalCode, n.device.localeCode},
                                   {param::IMEI, n.imei},
                                   {param::FactoryBinary, false},
                                   {param::BuyerCode, kBuyerCode},
                                   {param::LocationId, n.imei}};
    const auto encrypted = velaEncryptDictionary(params);
    // A cancel that came before the download started ends the run here with code 0.
    // downloadErrorOccured then returns at once, because downloadCancel has already ended the run.
    if (!encrypted || isDownloadCancel_) {
        env_.main->post([this, self = shared_from_this()] { downloadErrorOccured(0); });
        return;
    }
    if (ended_) return;
    // curDownBinVersion is written on the main thread, where processDownloadSuccess reads it.
    env_.main->postAndWait([&] { curDownBinVersion = *latest; });
    // Set before the call so that downloadCancel knows there may be a download to stop.
    isDownloading_ = true;
    env_.server.VelaPluginDownloadBinary(callback_, *encrypted);
    // A cancel that came while the download was being started found nothing to stop.
    if (isDownloadCancel_) cancelDownload(n.imei);
}

void FirmwareDownController::onPluginEvent(std::int32_t tag, const nlohmann::json& value1,
                                           const nlohmann::json& value2) {
    // Runs on the plugin's thread, so all window and registry work is posted, and self keeps the
    // controller alive until each posted step has run.
    auto self = shared_from_this();
    switch (tag) {
        case VELASERVER_INFO_SUCCESS:
        case VELASERVER_INFO_FAIL:
            // Answers are filed under the key the plugin reports, which ends the matching
            // queryFirmware wait. Failure answers are filed as well, so the waiter also sees error
            // codes.
            if (value1.is_string() && !value2.is_null())
                srvResult_.file(value1.get<std::string>(), value2);
            break;
        case VELASERVER_DOWNLOAD_SUCCESS: {
            isDownloading_ = false;
            cancelPending_ = false;
            const std::string path = value2.is_string() ? value2.get<std::string>() : "";
            env_.main->post([this, self, path] { processDownloadSuccess(path); });
            break;
        }
        case VELASERVER_DOWNLOAD_FAIL: {
            isDownloading_ = false;
            cancelPending_ = false;
            const int code = value2.is_number() ? value2.get<int>() : 0;
            env_.main->post([this, self, code] {
                // A failure caused by downloadCancel just ends the run, without an error window.
                if (isDownloadCancel_)
                    end();
                else
                    downloadErrorOccured(code);
            });
            break;
        }
        case VELASERVER_DOWNLOAD_PRGS: {
            // The download runs now: a cancel kept for it goes (not from this thread, which the
            // plugin's cancel waits for).
            if (cancelPending_.exchange(false))
                env_.main->post([this, self] { env_.server.VelaPluginDownloadCancel(curDownKey); });
            const double fraction = value2.is_number() ? value2.get<double>() : 0.0;
            env_.main->post([this, self, fraction] {
                if (!ended_) env_.screens->setProgress(fraction * 100.0);
            });
            break;
        }
        default:
            break;
    }
}

void FirmwareDownController::processDownloadSuccess(const std::string& path) {
    const Needed n = firmUpAvailableDevices.at(currentFirmDownIndex);
    const std::string folder = modelFolder(n.device.deviceModelName);
    const std::string fileName = lastPathComponent(path);
    // The plugin names the file; only a package in the model's own folder is taken.
    if (path.empty() || folder.empty() || parentPath(path) != folder || !isSafeFileName(fileName)) {
        logf("downloaded file outside the model's folder: %s", path.c_str());
        return downloadErrorOccured(0);
    }
    // Collects the current versions of every phone of this model offered this package and writes
    // them to the info file, so that isLatestBinaryExist later accepts the package for each of
    // them.
    std::vector<std::string> current;
    for (const auto& info : firmUpAvailableDeviceInfo)
        if (info.newest == curDownBinVersion &&
            info.device.deviceModelName == n.device.deviceModelName)
            current.push_back(info.device.currentBinayrVersion);
    if (!predownload::writeInfo(predownload::infoPath(path),
                                predownload::makeInfo(current, curDownBinVersion)))
        logf("download information not written: %s", path.c_str());

    // Every phone this package serves records it, so none of them downloads it again; saved, so
    // that Kite finds it through the registry.
    env_.registry->reLoadDeviceInfoFile();
    for (auto& record : env_.registry->devices()) {
        for (const auto& info : firmUpAvailableDeviceInfo) {
            if (info.newest != curDownBinVersion ||
                record.deviceModelName != info.device.deviceModelName ||
                !sameImei(imeiOf(record), info.imei))
                continue;
            record.isUpgradeReady = true;
            record.latestDownloadBinaryFileName = fileName;
            record.latestDownloadBinaryVersion = curDownBinVersion;
            record.status = "Upgrade Available";
        }
    }
    env_.registry->saveDeviceLog();

    // Older downloads of the model go; the new package and its information stay, and so does a
    // package a run of Kite or kitectl writes or uses at this moment (with its information).
    for (const auto& entry : sortedFolderEntries(folder)) {
        // Entries starting with the new file's name, which covers the package and its .info, are
        // kept.
        if (entry.rfind(fileName, 0) == 0) continue;
        const std::string info = ".info";
        // An info file stands for its package: for "old.bin.info" the package checked is
        // "old.bin". removeUnlessInUse runs the removal only when that package is not in use.
        const bool isInfo = entry.size() > info.size() &&
                            entry.compare(entry.size() - info.size(), info.size(), info) == 0;
        const auto package = joinPath(folder, isInfo ? entry.substr(0, entry.size() - info.size())
                                                     : entry);
        package_lock::removeUnlessInUse(package, [&] { removeTree(joinPath(folder, entry)); });
    }

    // A run that ended meanwhile still has the finished package recorded, but starts no further
    // download.
    if (ended_) return;
    ++currentFirmDownIndex;
    // Downloads go on one per worker until every needed package is done.
    if (currentFirmDownIndex < firmUpAvailableDevices.size()) {
        curDownKey = firmUpAvailableDevices[currentFirmDownIndex].imei;
        return runWorker([this] { downloadThread(); });
    }
    afterDownloadDidFinish();
}

void FirmwareDownController::afterDownloadDidFinish() {
    if (progressShown_) env_.screens->hideProgress();
    bool now = false;
    // With a phone connected the BootstrapDownloaded window is used; otherwise the Downloaded
    // window lists the phones.
    if (env_.phoneConnected && env_.phoneConnected())
        now = env_.screens->askUpgradeNow(FirmwareWindow::BootstrapDownloaded,
                                          {"WREN_DeviceBinDownloaded", {}});
    else
        now = env_.screens->askUpgradeNow(
            FirmwareWindow::Downloaded,
            {"WREN_FirmDownComplete", {joinDeviceNames(namesOf(firmUpAvailableDevices))}});
    firmUpAvailableDevices.clear();
    if (now) upgradeDeviceNow();
    end();
}

void FirmwareDownController::upgradeDeviceNow() {
    // When isKiteRunning reports the program already running, nothing is launched.
    if (env_.isKiteRunning && env_.isKiteRunning()) {
        logf("%s", "Kite Running Already");
        return;
    }
    const bool started =
        env_.launchKite && env_.launchKite({"CALLER:WREN", "MESSAGE:" + request_.state});
    logf("%s", started ? "Kite Execution success" : "Kite Execution fail");
}

void FirmwareDownController::downloadErrorOccured(int code) {
    // Only the first error of a run is shown, because any later one finds ended_ already set.
    if (ended_) return;
    logf("Firmware download error occurred (%i)", code);
    errorCode_ = code;
    if (!request_.silent) {
        logf("%s", "isSilentMode == NO");
        // Every check the user started ends on a window that says what happened.
        if (progressShown_) env_.screens->hideProgress();
        progressShown_ = false;
        env_.screens->hideChecking();
        env_.screens->showResult(FirmwareWindow::ServerError,
                                 {"WREN_ServerError", {std::to_string(code)}});
    }
    end();
}

void FirmwareDownController::notEnoughSpace() {
    if (ended_) return;
    if (progressShown_) env_.screens->hideProgress();
    progressShown_ = false;
    env_.screens->showResult(FirmwareWindow::NotEnoughSpace, {"WREN_NoDiskSpace3", {"15"}});
    end();
}

void FirmwareDownController::downloadCancel() {
    if (ended_) return;
    // Set first, because downloadThread reads it before and right after starting the download.
    isDownloadCancel_ = true;
    // Waits until the download thread has stopped; its end event then finds the run over.
    if (isDownloading_) cancelDownload(curDownKey);
    isDownloading_ = false;
    end();
}

void FirmwareDownController::cancelDownload(const std::string& key) {
    // Until the server has answered the download's first request the plugin has no download to
    // stop: the cancel is kept, and sent again once the download runs (its end clears it).
    if (!env_.server.VelaPluginDownloadCancel(key)) {
        logf("download still starting: the cancel goes once it runs");
        cancelPending_ = true;
    }
}

// The exchange makes end run only once however many paths reach it, and finished_ is called last,
// after the windows are hidden.
void FirmwareDownController::end() {
    if (ended_.exchange(true)) return;
    if (progressShown_) env_.screens->hideProgress();
    progressShown_ = false;
    if (!request_.silent) env_.screens->hideChecking();
    if (finished_) finished_();
}

}  // namespace brx::wren
