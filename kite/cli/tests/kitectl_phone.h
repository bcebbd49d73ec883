// The phone kitectl's tests run against: the demonstration model one version behind velasim's
// built-in catalog, with short phonesim delays (kitectl_test.cpp, kitectl_kill_test.cpp).
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace brx::test {

inline constexpr const char* kKitectlOldVersion =
    "B200XXU1AAA1/B200BRX1AAA1/B200XXU1AAA1/B200XXU1AAA1";
inline constexpr const char* kKitectlNewVersion =
    "B200XXU3CCC3/B200BRX3CCC3/B200XXU3CCC3/B200XXU3CCC3";

// The phone "p1" (IMEI 356789012345678) in `mode` ("normal", "download"; empty: phonesim's
// default, normal). Its delays are its own: start it with no harness defaults
// (SimHome::startPhones(phones, json::object())).
inline nlohmann::json kitectlPhone(const std::string& mode = {}) {
    nlohmann::json phone = {{"id", "p1"},
                            {"model", "BRX-B200"},
                            {"imei", "356789012345678"},
                            {"salesCode", "BRX"},
                            {"productCode", "BRX-B200-ZKABRX"},
                            {"version", kKitectlOldVersion},
                            {"hidVersion", kKitectlOldVersion},
                            {"answerDelayMs", 5},
                            {"modeChangeDelayMs", 150},
                            {"rebootDelayMs", 300}};
    if (!mode.empty()) phone["mode"] = mode;
    return phone;
}

}  // namespace brx::test
