#pragma once
#include <optional>
#include <string>

namespace brx::driver {

// The header comment that carries the rules' version: "# brx-driver-version: 1.0.0".
inline constexpr const char* kDriverVersionTag = "# brx-driver-version:";

// The version in the header of a rules text; none when the text has no such line.
std::optional<std::string> driverVersionOf(const std::string& rulesText);
// The installed version: the header of the rules file; none when the file is missing or
// unversioned.
std::optional<std::string> readDriverVersion(const std::string& rulesPath);
// The installed version found in the folder of rules: the header of the first "*.rules" file (by
// name) that carries one; none when no rules file there does.
std::optional<std::string> findInstalledDriverVersion(const std::string& rulesDir);

// Why a rules text is not well-formed (empty when it is): every line must be empty, a comment, or
// comma-separated KEY[{attr}]<op>"value" pairs with a known operator, and every GOTO needs its
// LABEL.
std::string udevRulesProblem(const std::string& rulesText);

// An id as sysfs writes it: four lower-case hex digits.
std::string usbIdHex(int id);

}  // namespace brx::driver
