/*
 * Parses, stores and hands out the faults injected through the control routes. parseFault checks a
 * JSON object against the known kinds and the numbers each kind needs, keeping the Fault defaults
 * for anything left out. FaultTable holds the faults under one mutex; take, called for a request,
 * returns the matching faults in the order they were added, counts down their times and drops the
 * used-up ones. findFault then picks one kind out of such a taken list, and toJson writes a fault
 * back in the form the control routes accept, with only the number that belongs to its kind.
 */
#include "tools/velasim/src/faults.h"

#include <set>

namespace brx::velasim {

namespace {

// The accepted kinds; parseFault refuses any other name with "unknown fault kind".
const std::set<std::string> kKinds = {"status",     "drop_after", "ignore_range",
                                      "throttle",   "no_nonce",   "bad_nonce_length",
                                      "not_xml",    "xml_status", "delay"};

// Removes every leading slash, so "//ZUV_DownloadBinary.do" and "ZUV_DownloadBinary.do" name the
// same path in parseFault and in take.
std::string stripSlash(std::string path) {
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return path;
}

}  // namespace

nlohmann::json Fault::toJson() const {
    // An empty path means every path and is written as "*", which parseFault reads back as empty,
    // so a listed fault can be posted again unchanged.
    nlohmann::json out = {{"path", path.empty() ? "*" : path}, {"fault", kind}, {"times", times}};
    if (!binary.empty()) out["binary"] = binary;
    if (kind == "drop_after") out["bytes"] = bytes;
    if (kind == "throttle") out["bytes_per_second"] = bytesPerSecond;
    if (kind == "status") out["status"] = status;
    if (kind == "xml_status") out["status"] = xmlStatus;
    if (kind == "bad_nonce_length") out["length"] = length;
    if (kind == "delay") out["ms"] = delayMs;
    return out;
}

std::optional<Fault> parseFault(const nlohmann::json& v, std::string* error) {
    if (!v.is_object() || !v.contains("fault") || !v["fault"].is_string()) {
        *error = "a fault is an object with a \"fault\" kind";
        return std::nullopt;
    }
    Fault f;
    f.kind = v["fault"].get<std::string>();
    if (!kKinds.count(f.kind)) {
        *error = "unknown fault kind: " + f.kind;
        return std::nullopt;
    }
    if (v.contains("path") && v["path"].is_string())
        f.path = stripSlash(v["path"].get<std::string>());
    if (f.path == "*") f.path.clear();
    if (v.contains("binary") && v["binary"].is_string()) f.binary = v["binary"].get<std::string>();
    if (v.contains("times")) {
        // Zero and anything below -1 are refused; -1 is never counted down in take, so such a
        // fault lasts until the table is cleared.
        if (!v["times"].is_number_integer() || v["times"].get<int>() == 0 ||
            v["times"].get<int>() < -1) {
            *error = "\"times\" must be a positive count or -1";
            return std::nullopt;
        }
        f.times = v["times"].get<int>();
    }
    // Refuses a missing, non-integer or negative value, and also zero when positive is set; its
    // generic message is overwritten by the range message in the delay and status checks below.
    auto integer = [&](const char* key, std::int64_t* out, bool positive) {
        if (!v.contains(key) || !v[key].is_number_integer() || v[key].get<std::int64_t>() < 0 ||
            (positive && v[key].get<std::int64_t>() == 0)) {
            *error = "fault \"" + f.kind + "\" needs the number \"" + key + "\"";
            return false;
        }
        *out = v[key].get<std::int64_t>();
        return true;
    };
    std::int64_t n = 0;
    if (f.kind == "drop_after" && !integer("bytes", &f.bytes, false)) return std::nullopt;
    if (f.kind == "throttle" && !integer("bytes_per_second", &f.bytesPerSecond, true))
        return std::nullopt;
    if (f.kind == "delay") {
        // For example "ms": 0 fails the positive check and "ms": 700000 fails the upper bound, and
        // both get the 1-to-600000 message.
        if (!integer("ms", &f.delayMs, true) || f.delayMs > 600000) {
            *error = "fault \"delay\" needs \"ms\" of 1 to 600000";
            return std::nullopt;
        }
    }
    if (f.kind == "status") {
        // The number is read into the local n first, because Fault::status is an int and the
        // shared helper writes a 64-bit value.
        if (!integer("status", &n, true) || n < 100 || n > 599) {
            *error = "fault \"status\" needs an HTTP \"status\" of 100 to 599";
            return std::nullopt;
        }
        f.status = static_cast<int>(n);
    }
    if (f.kind == "xml_status") {
        // The status may be a string or an integer, so 500 and "500" both become the text "500";
        // any text is kept, since it is only copied into the XML answer.
        if (v.contains("status") && v["status"].is_string())
            f.xmlStatus = v["status"].get<std::string>();
        else if (v.contains("status") && v["status"].is_number_integer())
            f.xmlStatus = std::to_string(v["status"].get<int>());
        else {
            *error = "fault \"xml_status\" needs a \"status\"";
            return std::nullopt;
        }
    }
    // The length is optional: without it the default of 15 stays. With it, 0 is allowed but 16 and
    // anything above 4096 are refused.
    if (f.kind == "bad_nonce_length" && v.contains("length")) {
        if (!integer("length", &n, false) || n == 16 || n > 4096) {
            *error = "fault \"bad_nonce_length\" needs a \"length\" other than 16";
            return std::nullopt;
        }
        f.length = static_cast<int>(n);
    }
    return f;
}

void FaultTable::add(const Fault& fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

void FaultTable::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// The fault's binary must equal binaryName exactly, so a call with "" takes only unscoped faults
// and a call with a package name takes only that package's faults, never both at once.
std::vector<Fault> FaultTable::take(const std::string& path, const std::string& binaryName) {
    std::lock_guard lock(mutex_);
    std::vector<Fault> out;
    std::string p = stripSlash(path);
    for (auto& f : faults_) {
        if (!f.path.empty() && f.path != p) continue;
        if (f.binary != binaryName) continue;
        out.push_back(f);
        // A fault with times 2 is returned to two matching requests and erased after the second;
        // only positive counts go down.
        if (f.times > 0) --f.times;
    }
    // Erasing after the loop keeps the iteration over faults_ valid while counts are changed.
    std::erase_if(faults_, [](const Fault& f) { return f.times == 0; });
    return out;
}

nlohmann::json FaultTable::list() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& f : faults_) out.push_back(f.toJson());
    return out;
}

// Returns a pointer into the caller's vector, valid only while that vector is alive and unchanged;
// with several faults of one kind the one added earliest wins, because take keeps insertion order.
const Fault* findFault(const std::vector<Fault>& faults, const std::string& kind) {
    for (const auto& f : faults)
        if (f.kind == kind) return &f;
    return nullptr;
}

}  // namespace brx::velasim
