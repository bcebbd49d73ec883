/*
 * Looks up a model's display name in the "ModelName.xml" device list with pugixml, and builds the
 * full "display (model)" name from it.
 */
#include "common/registry/model_name_xml.h"

#include <pugixml.hpp>

namespace brx {

std::string displayNameFromModelNameXml(const std::string& xmlPath, const std::string& modelName) {
    pugi::xml_document doc;
    // A file that is missing or does not parse gives an empty name, so the full name falls back to
    // the model alone.
    if (!doc.load_file(xmlPath.c_str())) return {};
    // A model listed more than once takes its last entry: later entries correct earlier ones.
    std::string found;
    for (auto entry : doc.child("DeviceList").children("DeviceInfo")) {
        for (auto child : entry.children()) {
            if (child.type() != pugi::node_element) continue;
            if (std::string(child.name()) != "DeviceName" ||
                std::string(child.child_value()) != modelName)
                continue;
            // Skips text and comment nodes to reach the next element; if "DeviceName" is the
            // entry's last element, that entry gives nothing.
            auto next = child.next_sibling();
            while (next && next.type() != pugi::node_element) next = next.next_sibling();
            if (next) found = next.child_value();
        }
    }
    return found;
}

std::string deviceModelFullName(const std::string& xmlPath, const std::string& modelName) {
    std::string display = displayNameFromModelNameXml(xmlPath, modelName);
    if (display.empty()) return modelName;
    // For example, "Z9 Phone" and "BRX-Z9" give "Z9 Phone (BRX-Z9)".
    return display + " (" + modelName + ")";
}

}  // namespace brx
