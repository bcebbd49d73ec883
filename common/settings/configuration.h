#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brx {

// Implementer's values: bundle identifiers, server hosts, USB ids. They live in the applications'
// and bundles' Info.plist files; a key that is missing there takes the built-in default below.
struct Configuration {
    std::string kiteBundleIdentifier = "com.brellix.kite";
    std::string wrenBundleIdentifier = "com.brellix.wren";
    std::string wrenUpdaterBundleIdentifier = "com.brellix.wren.updater";
    std::string bootstrapBundleIdentifier = "com.brellix.kite.bootstrap";
    std::string oldBootstrapBundleIdentifier = "com.brellix.bootstrap";
    std::string velaSrvBundleIdentifier = "com.brellix.vela.srv";
    std::string velaDevBundleIdentifier = "com.brellix.vela.dev";

    // Firmware server hosts ("host" or "host:port").
    std::string developmentServer = "fw-dev.brellix.example";
    std::string stagingServer = "fw-stg.brellix.example";
    std::string productionFrontServer = "fw.brellix.example";
    std::string productionBinaryServer = "fw-cdn.brellix.example";
    // Application (self-update) server hosts.
    std::string applicationDevelopmentServer = "app-dev.brellix.example";
    std::string applicationStagingServer = "app-stg.brellix.example";
    std::string applicationProductionServer = "app.brellix.example";
    // Device list service.
    std::string deviceListTestServer = "devlist-test.brellix.example:8088";
    std::string deviceListServer = "devlist.brellix.example";
    std::string keepsakeWebDownURL = "https://www.brellix.example/keepsake";

    // USB ids (a range reserved for testing; the phone simulator uses the same values).
    int usbVendorId = 0x1209;
    int usbProductId = 0x0007;          // normal (modem) mode
    int usbDownloadProductId = 0x0008;  // download mode
    // Product ids of the phones, read from the Info.plist keys of the same names; empty (no phone
    // matches) when the key is missing:
    //   "Supported Device Modem PID"        phones whose modem interface is used (normal mode)
    //   "Supported Device CD PID"           phones whose CD-ROM is ejected
    //   "Supported Device Repair Modem PID" phones in download (repair) mode
    // Each is an array (or a dictionary, whose values are taken) of integers or integer texts
    // ("7", "0x0007").
    std::vector<int> supportedDeviceModemPids;
    std::vector<int> supportedDeviceCdPids;
    std::vector<int> supportedDeviceRepairModemPids;
    // The maker's item in a phone's MTP vendor extension description ("<domain>:").
    std::string mtpExtensionToken = "halvard.example:";
    // The maker's other desktop products, which the assistant refuses to run beside.
    std::string lumoBundleIdentifier = "com.halvard.example.lumo";
    std::string ferrylinkBundleIdentifier = "com.halvard.example.ferrylink";
    std::string twinpaneBundleIdentifier = "com.halvard.example.twinpane";

    // Values from an Info.plist dictionary; keys are "BRX" + the field name with a capital first
    // letter (for example "BRXDevelopmentServer", "BRXUsbVendorId").
    static Configuration fromInfoPlist(const nlohmann::json& info);
    // The Info.plist of the running program's own bundle (<bundle>/Contents/Linux/<exe>), or the
    // defaults when it runs outside a bundle.
    static Configuration forRunningProgram();
};

// The Info.plist of the running program's own bundle as a dictionary (empty outside a bundle).
nlohmann::json runningProgramInfoPlist();

}  // namespace brx
