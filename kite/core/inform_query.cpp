/*
 * Sends two kinds of encrypted requests through the injected senders and blocks the calling thread
 * on the state's answer boards until an answer arrives or the wait times out. checkDownloadInfo
 * clears the phone's board entry, sends the update parameters and waits for any answer. It then
 * copies the firmware fields into the device and hands the latest versions to the firmware cache
 * on the main thread. rootingCheckForEMDevice runs deviceCheck with "DVIF" and then "ROOTING", and
 * turns the first answer it gets into a model with parseDeviceCheckResult.
 */
#include "kite/core/inform_query.h"

#include "kite/core/connection_rules.h"
#include "platform/log.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {
namespace {

// Returns the index-th piece of text split at separator, running to the end when no separator
// follows, or "" when there are fewer pieces. Example: piece("a/x_b", '/', 1) gives "x_b".
std::string piece(const std::string& text, char separator, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        const auto at = text.find(separator, start);
        if (at == std::string::npos) return {};
        start = at + 1;
    }
    const auto end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Strings come back as they are and numbers in their JSON text (12 gives "12"); a missing key or
// any other type gives "".
std::string field(const nlohmann::json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return {};
}

}  // namespace

InformQuery::InformQuery(KiteState& state, Clock& clock, MainThread& main, FirmwareCache& cache,
                         Sender requestInfo, Sender deviceCheck)
    : state_(state),
      clock_(clock),
      main_(main),
      cache_(cache),
      requestInfo_(std::move(requestInfo)),
      deviceCheck_(std::move(deviceCheck)) {}

nlohmann::json InformQuery::updateParameters(const UIDeviceInfo& device, bool factory) {
    return {{"ModelName", device.model}, {"LocationId", device.locationId},
            {"LocalCode", "BRX"},        {"Version", device.version},
            {"IMEI", device.IMEI},       {"FactoryBinary", factory},
            {"BuyerCode", "BX"}};
}

std::optional<std::string> InformQuery::checkDownloadInfo(UIDeviceInfo& device, bool usingFactory) {
    const auto key = device.locationId;
    // The board entry for this location is cleared before the request goes out.
    state_.srvResult.forget(key);
    const auto blob = velaEncryptDictionary(updateParameters(device, usingFactory));
    // Nothing is sent when encryption yields nothing or no sender was given.
    if (!blob || !requestInfo_) return std::nullopt;
    requestInfo_(*blob);
    // The predicate accepts every value, so the first answer ends the wait; otherwise it polls
    // every kInformPoll seconds for up to kInformSeconds.
    const auto answer = state_.srvResult.await(key, clock_, kInformSeconds, kInformPoll,
                                               [](const nlohmann::json&) { return true; });
    if (!answer || !answer->is_object()) {
        logf("checkDownloadInfo: no firmware information for %s", key.c_str());
        return std::nullopt;
    }
    device.latestVersion = field(*answer, "latest_fw_version");
    device.downloadInfo = *answer;
    device.binaryFileName = field(*answer, "binary_name");
    nlohmann::json latest = {{"MN", device.model},
                             {"IMEI", device.IMEI},
                             {"LATEST_OS_VER", latestOsVersionText(*answer)},
                             {"LATEST_FW_VER", device.latestVersion}};
    // The registry is the main thread's: a connection report may be reading or saving it now.
    // Not waited for, so a main thread that joins this worker never waits for itself.
    if (main_.isMainThread())
        cache_.updateLatestVersionToDeviceInfoFile(latest);
    else
        main_.post([this, latest] { cache_.updateLatestVersionToDeviceInfoFile(latest); });
    return device.latestVersion;
}

std::optional<std::string> InformQuery::deviceCheck(const std::string& locationId,
                                                    const char* command) {
    // The entry starts as "", and the predicate below treats an empty string as no answer yet. The
    // wait goes on until a non-empty string or a non-string value arrives.
    state_.devResult.expect(locationId, "");
    const auto blob = velaEncryptDictionary(
        {{"EmergencyCommand", command}, {"LocationId", locationId}, {"DelayTime", 0.05}});
    if (!blob || !deviceCheck_) return std::nullopt;
    deviceCheck_(*blob);
    const auto answer = state_.devResult.await(
        locationId, clock_, kDeviceCheckSeconds, kDeviceCheckPoll,
        [](const nlohmann::json& v) { return !v.is_string() || !v.get<std::string>().empty(); });
    // Non-string answers, a timeout and the "!ERROR!" text all give none.
    if (!answer || !answer->is_string()) return std::nullopt;
    const auto text = answer->get<std::string>();
    if (text == "!ERROR!") return std::nullopt;
    return text;
}

std::optional<std::string> InformQuery::rootingCheckForEMDevice(const std::string& locationId) {
    // "ROOTING" is asked only when "DVIF" gave none. An answer carrying another carrier's sales
    // code returns none at once, without trying the next command.
    for (const char* command : {"DVIF", "ROOTING"}) {
        const auto answer = deviceCheck(locationId, command);
        if (!answer) continue;
        auto model = parseDeviceCheckResult(*answer);
        if (model == "QX-R400V") model = "QX-R400VPP";
        if (!isProductSaleCodeBRX(*answer)) {
            logf("rootingCheckForEMDevice: another carrier's phone at %s", locationId.c_str());
            return std::nullopt;
        }
        return model;
    }
    return std::nullopt;
}

std::string parseDeviceCheckResult(const std::string& answer) {
    // rfind at position 0 tests the prefix. Example: "@#MODEL=x;..." gives the first ';' piece
    // "@#MODEL=x", and from that the piece after '=', "x".
    if (answer.rfind("@#", 0) == 0) return piece(piece(answer, ';', 0), '=', 1);
    // Example: "a/x_b" gives "x_b" after '/', then "x" before '_'.
    return piece(piece(answer, '/', 1), '_', 0);
}

}  // namespace brx::kite
