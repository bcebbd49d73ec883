// The installers against the real pieces: velasim on 127.0.0.1 serving zips of the staged
// bundles and the built driver package, real 7za and unzip, over a scratch application-support
// folder. Waits and progress ticks run on a virtual clock.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/settings/app_settings.h"
#include "common/settings/global_settings.h"
#include "driver/tests/pkexec_standin.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tools/velasim/fixture/velasim_fixture.h"
#include "wren/install/install_package.h"
#include "wren/install/install_plugin.h"

namespace brx::wren::test {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string readText(const std::string& path) {
    auto bytes = readFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

inline void writeText(const std::string& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

// Events as they arrived, on any thread.
struct EventLog {
    struct Event {
        int tag;
        std::string value1;
        json value;
    };
    mutable std::mutex mutex;
    std::vector<Event> events;

    void add(int tag, const std::string& v1, const json& v) {
        std::lock_guard lock(mutex);
        events.push_back({tag, v1, v});
    }
    std::vector<Event> all() const {
        std::lock_guard lock(mutex);
        return events;
    }
    // Tags in order, progress tags (given) folded: "0 4 3 5 2".
    std::string tags(std::initializer_list<int> progress) const {
        std::string out;
        int last = -1;
        for (const auto& e : all()) {
            const bool isProgress =
                std::find(progress.begin(), progress.end(), e.tag) != progress.end();
            if (isProgress && e.tag == last) continue;
            out += (out.empty() ? "" : " ") + std::to_string(e.tag);
            if (e.value.is_number_integer()) out += "(" + std::to_string(e.value.get<int>()) + ")";
            last = e.tag;
        }
        return out;
    }
    std::optional<Event> first(int tag) const {
        for (const auto& e : all())
            if (e.tag == tag) return e;
        return std::nullopt;
    }
};

// Relative path -> content of every regular file under `root`.
inline std::map<std::string, std::string> treeFiles(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out[fs::relative(entry.path(), root).string()] = readText(entry.path().string());
    return out;
}

// The installed bundle holds exactly the staged files, byte for byte; only the Info.plist differs
// (it carries the served version).
inline void expectSameAsStaged(const std::string& installed, const std::string& name) {
    auto staged = treeFiles(joinPath(BRX_STAGE_DIR, name));
    auto got = treeFiles(installed);
    ASSERT_FALSE(staged.empty());
    staged.erase("Contents/Info.plist");
    ASSERT_TRUE(got.count("Contents/Info.plist")) << installed;
    got.erase("Contents/Info.plist");
    ASSERT_EQ(got.size(), staged.size()) << installed;
    for (const auto& [path, content] : staged)
        EXPECT_TRUE(got[path] == content) << path << " differs in " << installed;
}

class InstallFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/brx-install-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root_ = pattern;
        VelasimFixture::Options options;
        options.extraArgs = {"--app-stage", BRX_STAGE_DIR, "--driver-package", BRX_DRIVER_PACKAGE};
        sim_ = std::make_unique<VelasimFixture>(options);
        ASSERT_TRUE(sim_->ok()) << sim_->error();

        Folders folders{root_, joinPath(root_, kAppSupportFolderName), joinPath(root_, "flags")};
        json info = {{"Initial Wren Version", "0.0.1"},
                     {"Initial Kite Version", "0.0.1"},
                     {"Initial Plugin Version", "0.0.1"}};
        settings_ = std::make_unique<WrenGlobalSettings>(Configuration{}, folders, info);
        const std::string base = sim_->httpUrl();
        settings_->zuv_downloadapplicationinform_url = base + "/ZUV_DownloadApplicationInform.do";
        settings_->zuv_downloadapplicationinit_url = base + "/ZUV_DownloadApplicationInit.do";
        settings_->zuv_downloadapplication_url = base + "/ZUV_DownloadApplication.do";
        ASSERT_TRUE(makeDirectories(settings_->appSupportDir));

        env_.settings = settings_.get();
        env_.clock = &clock_;
        env_.packageServiceBase = base;
        // The driver's privileged steps act in the scratch root through stand-ins: pkexec runs
        // the helper as root in a private mount namespace over the scratch root.
        standIn_ = std::make_unique<driver::testing::PkexecStandIn>(root_);
        env_.driverPaths.rulesDir = standIn_->rulesDir();
        env_.driverPaths.pkexec = standIn_->pkexec();
        // The build's copy of the fixed helper (not root's alone in a build tree).
        env_.driverPaths.helper = BRX_DRIVER_HELPER;
        env_.driverPaths.requireRootOwnedHelper = false;
        ASSERT_TRUE(makeDirectories(env_.driverPaths.rulesDir));
        setPkexec("");
        ASSERT_TRUE(standIn_->setUdevadmStatus(0));
        env_.driverIds.vendor = 0x1209;
        env_.driverIds.products = {0x0007};
    }
    void TearDown() override {
        sim_.reset();
        removeTree(root_);
    }

    // The stand-in logs each call, does `body`, then runs the command as root.
    void setPkexec(const std::string& body) { ASSERT_TRUE(standIn_->write(body)); }
    // Whether the helper can run as root in a namespace here (tests that run it skip otherwise).
    bool privilegedStepsUsable() const { return standIn_->usable(); }
    std::string appSupport(const std::string& name = "") const {
        return name.empty() ? settings_->appSupportDir : joinPath(settings_->appSupportDir, name);
    }
    std::string tmp(const std::string& name = "") const {
        return name.empty() ? settings_->tmpFileRepositoryPath
                            : joinPath(settings_->tmpFileRepositoryPath, name);
    }
    // The served entry of a type from the control endpoint.
    json served(const std::string& type) {
        auto apps = sim_->apps();
        if (apps)
            for (const auto& a : *apps)
                if (a["type"] == type) return a;
        return json();
    }
    std::string stagedVersion(const std::string& bundle) const {
        return bundleShortVersion(joinPath(BRX_STAGE_DIR, bundle));
    }
    // Entries of the application-support folder the unpack left behind (staging folders).
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& name : sortedFolderEntries(settings_->appSupportDir))
            if (name.rfind(".unpack-", 0) == 0) out.push_back(name);
        return out;
    }
    InstallPlugin::InstallPluginEvent pluginSink(EventLog& log) {
        return [&log](int tag, const std::string& v1, const json& v) { log.add(tag, v1, v); };
    }

    json pluginParam(const std::string& type, const std::string& local) {
        return {{"pluginType", type},
                {"localVersion", local},
                {"serverVersion", ""},
                {"pluginName", ""},
                {"mode", "2"}};
    }

    std::string root_;
    std::unique_ptr<driver::testing::PkexecStandIn> standIn_;
    std::unique_ptr<VelasimFixture> sim_;
    std::unique_ptr<WrenGlobalSettings> settings_;
    VirtualClock clock_;
    InstallEnvironment env_;
};

}  // namespace brx::wren::test
