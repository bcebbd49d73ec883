#include "kite/core/session_status.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "common/crypto/log_encryption.h"
#include "common/registry/imei.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

std::optional<nlohmann::json> readStatuses(const std::string& path) {
    const auto encrypted = readFile(path);
    if (!encrypted) return std::nullopt;
    const auto plain = AES128Decrypt(*encrypted);
    if (!plain) return std::nullopt;
    auto value = unarchiveValue(*plain);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// The phone's record: under its IMEI as given, or as another part of Kite wrote it (with or
// without the check digit, padded): the same phone by its normalized IMEI.
nlohmann::json::iterator findPhone(nlohmann::json& statuses, const std::string& imei) {
    auto it = statuses.find(imei);
    if (it != statuses.end() || imei.empty()) return it;
    const auto wanted = imeiNormalized(imei);
    for (it = statuses.begin(); it != statuses.end(); ++it)
        if (imeiNormalized(it.key()) == wanted) return it;
    return statuses.end();
}

}  // namespace

std::string SessionStatus::folder() const {
    return joinPath(appSupportDir_, ".session");
}

std::string SessionStatus::fileFor(const std::string& model) const {
    return joinPath(folder(), model + ".info");
}

bool SessionStatus::writeSessionInfoForModel(const std::string& model, const std::string& imei,
                                             int status) {
    if (!isSafeFileName(model + ".info")) {
        logf("session status: refusing model name \"%s\"", model.c_str());
        return false;
    }
    if (!isDirectory(folder()) && !makeDirectory(folder())) {
        logf("session folder not created: %s", folder().c_str());
        return false;
    }
    auto statuses = readStatuses(fileFor(model)).value_or(nlohmann::json::object());
    // One record per phone, whichever form of its IMEI wrote the last one.
    for (auto it = findPhone(statuses, imei); it != statuses.end(); it = findPhone(statuses, imei))
        statuses.erase(it);
    if (status != kNothingPending) statuses[imei] = status;
    const auto encrypted = AES128Encrypt(archiveValue(statuses));
    if (!encrypted) return false;
    // Replaced atomically: a crash while saving keeps the previous statuses of every phone.
    if (!writeFileAtomically(fileFor(model), *encrypted)) {
        logf("session status not written: %s", fileFor(model).c_str());
        return false;
    }
    return true;
}

int SessionStatus::readSessionInfoForModel(const std::string& model,
                                           const std::string& imei) const {
    if (!isSafeFileName(model + ".info")) return kNothingPending;
    auto statuses = readStatuses(fileFor(model));
    if (!statuses) return kNothingPending;
    const auto it = findPhone(*statuses, imei);
    if (it == statuses->end() || !it->is_number_integer()) return kNothingPending;
    return it->get<int>();
}

bool SessionStatus::removeAll() {
    return removeTree(folder());
}

}  // namespace brx::kite
