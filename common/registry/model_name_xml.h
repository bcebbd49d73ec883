#pragma once
#include <string>

namespace brx {

// The display name of a model in the device list "ModelName.xml": among the children of each
// "DeviceList/DeviceInfo" entry, the element that follows the "DeviceName" element whose text is
// the model name. Empty when the file, the entry or the name is missing.
std::string displayNameFromModelNameXml(const std::string& xmlPath, const std::string& modelName);
// "<display name> (<model>)", or the model name alone when there is no display name.
std::string deviceModelFullName(const std::string& xmlPath, const std::string& modelName);

}  // namespace brx
