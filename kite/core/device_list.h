#pragma once
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/registry/kite_device_manager.h"
#include "common/registry/ui_device_info.h"

namespace brx::kite {

// The phones listed on the screens, in the order they came, each as the screen entry the
// connection handling made and the device the flows work on. Main thread only.
class DeviceList {
  public:
    explicit DeviceList(DeviceManager& registry) : registry_(registry) {}

    // Adds or replaces the entry of its location; true when the location is new.
    bool add(const nlohmann::json& entry);
    void remove(const std::string& locationId);
    bool contains(const std::string& locationId) const;
    std::optional<UIDeviceInfo> device(const std::string& locationId) const;
    std::optional<nlohmann::json> entry(const std::string& locationId) const;
    // Keeps the flow's changes to a listed device (status, failure flags, inform data).
    void update(const UIDeviceInfo& device);
    std::vector<UIDeviceInfo> devices() const;

    // The device of a screen entry, its version and markers from the phone's registry record.
    UIDeviceInfo deviceFromEntry(const nlohmann::json& entry) const;
    // The registry record of a phone (same model, normalised IMEI), none when unknown.
    const Device* recordFor(const UIDeviceInfo& device) const;

  private:
    struct Item {
        nlohmann::json entry;
        UIDeviceInfo device;
    };
    DeviceManager& registry_;
    std::vector<Item> items_;
};

// The registry record of a phone by model and normalised IMEI (any kind of record).
Device* findRecord(DeviceManager& registry, const std::string& model, const std::string& imei);

// The phone's name on popups and views: its description before the first "(", trimmed.
std::string phoneName(const UIDeviceInfo& device);

// How a list of phones names a screen entry, the same in the window and in kitectl: the phone's
// name ("deviceName", else its model) and what tells it from another phone of its model, its
// number or, when the number is unknown, the last four digits of its IMEI.
struct ListedPhoneName {
    std::string name;
    std::string number;      // empty when the phone's number is unknown
    std::string imeiEnding;  // the IMEI's last four digits when there is no number, else empty
};
ListedPhoneName listedPhoneName(const nlohmann::json& entry);
// The name on one line: "<name>  ·  <number>", or with the IMEI ending as `imeiEndingText`
// words it (e.g. "IMEI ending 5678"); the name alone when there is neither.
std::string listedPhoneLine(const nlohmann::json& entry,
                            const std::function<std::string(const std::string&)>& imeiEndingText);

}  // namespace brx::kite
