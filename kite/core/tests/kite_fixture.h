/*
 * Builds Kite's settings and device registry over a throwaway folder under /tmp, plus the firmware
 * cache and report pieces that sit on them. KiteScratch creates the folder in its constructor and
 * removes it in its destructor. KiteRecords holds references into a KiteScratch, which must
 * outlive it, and appends each report its LogReport sends, decrypted, to `sent`.
 */
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/registry/kite_device_manager.h"
#include "common/settings/global_settings.h"
#include "kite/core/fail_log.h"
#include "kite/core/firmware_cache.h"
#include "kite/core/log_report.h"
#include "kite/core/phase_times.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite::test {

// Kite's settings and registry over a scratch support folder.
class KiteScratch {
  public:
    KiteScratch() {
        // The template must be a writable array because mkdtemp rewrites the XXXXXX in place when
        // it creates the folder.
        char tmpl[] = "/tmp/brx-kite-XXXXXX";
        base = ::mkdtemp(tmpl);
        folders = Folders{base, joinPath(base, kAppSupportFolderName), joinPath(base, "flags")};
        settings = std::make_unique<KiteGlobalSettings>(config, folders);
        makeDirectories(settings->appSupportDir);
        registry = std::make_unique<DeviceManager>(*settings, nullptr,
                                                   UsbScanner("/nonexistent", "/dev"), clock);
    }
    ~KiteScratch() { std::filesystem::remove_all(base); }

    std::string base;
    Folders folders;
    Configuration config;
    std::unique_ptr<KiteGlobalSettings> settings;
    VirtualClock clock{1'765'000'000.0};
    std::unique_ptr<DeviceManager> registry;
};

// The cache and the report pieces over a scratch folder; every report sent is kept, decrypted.
struct KiteRecords {
    explicit KiteRecords(KiteScratch& s)
        : cache(*s.settings, *s.registry),
          times(s.clock),
          failLog(s.settings->appSupportDir, s.clock),
          report(
              times, failLog, [this](const Bytes& b) { sent.push_back(*velaDecryptDictionary(b)); },
              "", "") {}

    FirmwareCache cache;
    PhaseTimes times;
    FailLog failLog;
    std::vector<nlohmann::json> sent;
    // Declared after times and failLog so that both are already built when it receives references
    // to them.
    LogReport report;
};

}  // namespace brx::kite::test
