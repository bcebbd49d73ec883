#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brx::kite {

// Pure rules of the connection handling: what a phone's report turns into.

// "2.9.4" -> "002.009.004.000"; none for no parts, more than four, or a part over three characters.
std::optional<std::string> formatDriverVersionForServer(const std::optional<std::string>& version);
// False only for a device-check answer "@#...;SALES=<code>;..." whose first sales code is not ours.
bool isProductSaleCodeBRX(const std::string& answer);

// The screen entry of a connected phone.
nlohmann::json screenEntry(const std::string& locationId, bool repairDevice,
                           const std::string& model, const std::string& displayName,
                           const std::string& phoneNumber, const std::string& imei);

// The supported-model query of a phone in normal mode (from its device information) or of a
// repair device (from the model its device check found).
nlohmann::json supportQueryForPhone(const nlohmann::json& deviceInfo,
                                    const std::string& locationId);
nlohmann::json supportQueryForRepairDevice(const std::string& model, const std::string& locationId);

// The fields of a model info line for the registry, in order; a ninth "YES" for a repair device.
std::vector<std::string> registrationFields(const std::string& model,
                                            const std::optional<std::string>& driverVersion,
                                            const std::string& fullName,
                                            const std::string& kiteVersion, bool repairDevice);

// The text after the first "Android" of the inform result's "LATEST_OS_VERSION".
std::string latestOsVersionText(const nlohmann::json& inform);

}  // namespace brx::kite
