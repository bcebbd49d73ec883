/*
 * Stores and reads the time stamps of the periodic checks in one encrypted archive holding two
 * text values, one per check type. Every read goes through readStamps, which decrypts and
 * unarchives the file and accepts only an object. Every write replaces both values together, so a
 * caller changing one type must pass the other type's current text back in.
 */
#include "wren/core/check_times.h"

#include <cstdlib>

#include "common/crypto/log_encryption.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::wren {

namespace {

// Any type other than kSoft selects the "devCheckTime" key, whether it is kDev or some other text.
const char* keyOf(const std::string& type) {
    return type == CheckTimes::kSoft ? "softCheckTime" : "devCheckTime";
}

// Returns none when the file is absent, does not decrypt, does not unarchive, or holds something
// other than an object. A missing file returns without logging; the other failures all log the
// same message.
std::optional<nlohmann::json> readStamps(const std::string& path) {
    const auto encrypted = readFile(path);
    if (!encrypted) return std::nullopt;
    const auto plain = AES128Decrypt(*encrypted);
    auto value = plain ? unarchiveValue(*plain) : std::nullopt;
    if (!value || !value->is_object()) {
        logf("%s", "check time stamps do not unarchive");
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string CheckTimes::formatTime(double secondsSince1970) {
    return format("%f", secondsSince1970);
}

bool CheckTimes::isTimeToAutocheck(const std::string& type) const {
    // A missing file means no stamp has been written yet, so the check is due at once.
    if (!fileExists(path_)) return true;
    double last = 0;
    if (auto stamps = readStamps(path_)) {
        const auto it = stamps->find(keyOf(type));
        if (it != stamps->end() && it->is_string()) {
            const std::string text = it->get<std::string>();
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // Only text from which strtod parses something replaces 0. For "12.5abc" the leading
            // 12.5 is taken, and for "abc" last stays 0.
            if (end != text.c_str()) last = v;
        }
    }
    const double now = clock_.now();
    logf("lastCheckTimeIntervalSince1970 = %f, timeIntervalSince1970 = %f", last, now);
    // The comparison is strict. With an interval of 604800 and a last stamp of 1000, the check is
    // due only once now exceeds 605800, not at exactly 605800.
    return now > last + interval_;
}

bool CheckTimes::writeAutoCheckTimeStampFileWithSoftCheckTime(const std::string& softCheckTime,
                                                              const std::string& devCheckTime) {
    const nlohmann::json stamps = {{"softCheckTime", softCheckTime},
                                   {"devCheckTime", devCheckTime}};
    const auto encrypted = AES128Encrypt(archiveValue(stamps));
    // Replaced whole and atomically: a crash while saving keeps the previous times.
    if (encrypted && writeFileAtomically(path_, *encrypted)) return true;
    logf("check time stamps not written: %s", path_.c_str());
    return false;
}

bool CheckTimes::writeNow() {
    // One clock reading is used for both values, so the two stamps are identical text.
    const std::string now = formatTime(clock_.now());
    return writeAutoCheckTimeStampFileWithSoftCheckTime(now, now);
}

std::optional<std::string> CheckTimes::readAutocheckTimeStampFileWithType(
    const std::string& type) const {
    const auto stamps = readStamps(path_);
    if (!stamps) return std::nullopt;
    const auto it = stamps->find(keyOf(type));
    if (it == stamps->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace brx::wren
