/*
 * Checks the host–plugin contract against a test server bundle staged under BRX_TEST_STAGE. It
 * covers loading and version reporting, events arriving on worker threads, plugin log lines that
 * carry only cipher text, a notification center shared across the library boundary, absent plugins
 * for missing or broken bundles, and event tag names with their log lines. Recorder gathers events
 * under its mutex and lets a test wait up to ten seconds for a given number of them.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/crypto/log_encryption.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/run_log.h"
#include "platform/notification_center.h"
#include "vela/common/auth_module.h"
#include "vela/common/event_tags.h"
#include "vela/common/plugin_host.h"
#include "vela/common/vela_cipher.h"

namespace brx {
namespace {

// The arrival thread is kept so tests can check that no event was raised on the test's own thread.
struct Event {
    std::int32_t tag;
    nlohmann::json v1, v2;
    std::thread::id thread;
};

class Recorder : public VelaPluginCallback {
  public:
    void VelaPluginEvent(const void* sender, std::int32_t tag, const nlohmann::json& v1,
                         const nlohmann::json& v2) override {
        // Each event goes through the host logger, so the first test can find host lines in its
        // captured log.
        logVelaEvent(sender, tag, v1, v2);
        std::lock_guard lock(m);
        events.push_back({tag, v1, v2, std::this_thread::get_id()});
        // The push and the notify both happen under the lock, so the predicate in waitFor sees the
        // new size once it wakes.
        cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock lock(m);
        // Returns false after ten seconds, so an ASSERT fails instead of the test hanging.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> events;
};

const std::string kBundle = std::string(BRX_TEST_STAGE) + "/TESTSRV.bundle";

Bytes params(const nlohmann::json& d) {
    // The result is dereferenced without a check. The dictionaries passed here are JSON objects,
    // which velaEncryptDictionary accepts.
    return *velaEncryptDictionary(d);
}

}  // namespace

TEST(PluginContract, HostLoadsBundleAndGetsEventsOnWorkerThreads) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    // Log lines can come from worker threads, so the sink locks its own mutex. The previous sink
    // is restored once all events have arrived.
    auto old = setLogSink([&](const std::string& l) {
        std::lock_guard lock(linesMutex);
        lines.push_back(l);
    });
    // The plugin's encrypted lines are written at the debug level only.
    setDebugLogging(true);
    ServerPlugin plugin = ServerPlugin::load(kBundle);
    ASSERT_TRUE(plugin.present());
    EXPECT_EQ(plugin.pluginVersion(), "1.0.0");  // read by the plugin from its own Info.plist

    auto rec = std::make_shared<Recorder>();
    const std::string nonce = "0123456789ABCDEF";
    // Three requests: a 16-character nonce, a short nonce, and a blob that is not an encrypted
    // dictionary. Each is expected to raise exactly one event.
    plugin.VelaPluginRequestInfo(rec, params({{"LocationId", "1A200000"}, {"Nonce", nonce}}));
    plugin.VelaPluginRequestInfo(rec, params({{"LocationId", "1B300000"}, {"Nonce", "short"}}));
    plugin.VelaPluginRequestInfo(rec, toBytes("not a parameter blob"));
    ASSERT_TRUE(rec->waitFor(3));
    setLogSink(old);
    setDebugLogging(false);

    std::map<std::string, Event> byLocation;
    int invalid = 0;
    for (const auto& e : rec->events) {
        EXPECT_NE(e.thread, std::this_thread::get_id());
        // Only the undecodable blob is expected to fail, with -8 as value2. The other two succeed
        // and carry their location id in value1.
        if (e.tag == VELASERVER_INFO_FAIL) {
            EXPECT_EQ(e.v2, -8);
            ++invalid;
        } else {
            byLocation[e.v1.get<std::string>()] = e;
        }
    }
    EXPECT_EQ(invalid, 1);
    ASSERT_EQ(byLocation.size(), 2u);
    // The plugin found its own bundle's authparam.cli and signed with the shared key.
    auto key = *hexDecode(BRX_AUTH_KEY_HEX);
    auto expected = velaHexEncode(*authTransform(key, toBytes(nonce)));
    // Only the 16-character nonce is signed. The short nonce still succeeds, but with an empty
    // signature.
    EXPECT_EQ(byLocation["1A200000"].v2["signature"], *expected);
    EXPECT_EQ(byLocation["1B300000"].v2["signature"], "");

    // Plugin log lines carry the image name and only cipher text; host lines name the tag.
    bool sawPluginLine = false, sawHostLine = false, sawLoaded = false;
    for (const auto& l : lines) {
        // Plugin lines start with the 10-character prefix "[TESTSRV] ", followed by hex cipher
        // text. substr(10) skips the prefix before decoding.
        if (l.rfind("[TESTSRV] ", 0) == 0) {
            sawPluginLine = true;
            EXPECT_EQ(toString(*velaDecrypt(*hexDecode(l.substr(10)))).rfind("request for ", 0),
                      0u);
        }
        if (l.find(" VELASERVER_INFO_SUCCESS 1A200000 ") != std::string::npos) sawHostLine = true;
        // This line comes from loadPluginVersion, which logs "<path> loaded <version>".
        if (l.find("TESTSRV.bundle loaded 1.0.0") != std::string::npos) sawLoaded = true;
    }
    EXPECT_TRUE(sawPluginLine);
    EXPECT_TRUE(sawHostLine);
    EXPECT_TRUE(sawLoaded);
}

// The plugin is a separately loaded library. Receiving its notification through the observer
// registered here shows that both sides use one default center.
TEST(PluginContract, PluginSharesTheHostsNotificationCenter) {
    ServerPlugin plugin = ServerPlugin::load(kBundle);
    ASSERT_TRUE(plugin.present());
    std::string seen;
    std::mutex m;
    auto id = NotificationCenter::defaultCenter().addObserver(
        "TEST_PLUGIN_NOTE", [&](const Notification& n) {
            std::lock_guard lock(m);
            seen = n.object.get<std::string>();
        });
    auto rec = std::make_shared<Recorder>();
    plugin.VelaPluginDownloadBinary(rec, params({{"LocationId", "22100000"}}));
    // The observer is removed only after the first event, by which time the plugin is expected to
    // have posted the location id.
    ASSERT_TRUE(rec->waitFor(1));
    NotificationCenter::defaultCenter().removeObserver(id);
    std::lock_guard lock(m);
    EXPECT_EQ(seen, "22100000");
}

TEST(PluginContract, MissingOrBrokenBundleIsAbsent) {
    // Three cases: a folder that does not exist, a bundle with no Info.plist, and an Info.plist
    // that names a binary which is absent.
    std::string dir = joinPath(::testing::TempDir(), "broken_bundles");
    makeDirectories(joinPath(dir, "NOPLIST.bundle/Contents"));
    makeDirectories(joinPath(dir, "NOBINARY.bundle/Contents"));
    writeFileAtomically(joinPath(dir, "NOBINARY.bundle/Contents/Info.plist"),
                        toBytes("<plist><dict><key>CFBundleExecutable</key><string>X.so</string>"
                                "<key>BRXPluginFactory</key><string>f</string></dict></plist>"));
    for (const std::string& path :
         {joinPath(dir, "VELASRV.bundle"), joinPath(dir, "NOPLIST.bundle"),
          joinPath(dir, "NOBINARY.bundle")}) {
        ServerPlugin srv = ServerPlugin::load(path);
        EXPECT_FALSE(srv.present()) << path;
        auto rec = std::make_shared<Recorder>();
        srv.VelaPluginRequestInfo(rec, params({{"LocationId", "1"}}));
        EXPECT_FALSE(srv.VelaPluginDownloadCancel("1"));
        EXPECT_EQ(srv.pluginVersion(), "");
        DevicePlugin dev = DevicePlugin::load(path);
        EXPECT_FALSE(dev.present());
        dev.VelaPluginDeviceCheck(rec, params({{"LocationId", "1"}}));
        // The short pause gives any stray worker time to raise an event before the check that none
        // arrived.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(rec->events.empty());
    }
    removeTree(dir);
}

TEST(PluginContract, EventTagsAndTheirLogLines) {
    struct Case {
        std::int32_t tag;
        const char* name;
    };
    for (auto c :
         {Case{0x01, "VELADEVICE_CHECK_SUCCESS"}, Case{0x14, "VELADEVICE_UPLOAD_INIT_FAIL"},
          Case{0x23, "VELADEVICE_UPLOAD_SEND_PRGS"}, Case{0x24, "VELADEVICE_UPLOAD_MODE_PRGS"},
          Case{0x53, "VELASERVER_DOWNLOAD_PRGS"}, Case{0x62, "VELASERVER_SENDLOG_FAIL"}}) {
        EXPECT_EQ(velaEventTagName(c.tag), c.name);
        EXPECT_EQ(velaEventTagFromName(c.name), c.tag);
    }
    // 0x30 lies in the gap between the device and server tag ranges.
    EXPECT_FALSE(velaEventTagName(0x30));
    EXPECT_TRUE(velaEventIsTerminal(VELASERVER_DOWNLOAD_FAIL));
    EXPECT_FALSE(velaEventIsTerminal(VELASERVER_DOWNLOAD_PRGS));
    EXPECT_FALSE(velaEventIsTerminal(VELADEVICE_UPLOAD_MODE_PRGS));
    EXPECT_FALSE(velaEventIsTerminal(VELADEVICE_UPLOAD_DEC_FAIL));  // 19 follows it

    std::vector<std::string> lines;
    auto old = setLogSink([&](const std::string& l) { lines.push_back(l); });
    // 0x7A is not a tag, so this produces the unknown-tag form of the line.
    logVelaEvent(nullptr, 0x7A, "1A200000", nullptr);
    logVelaEvent(nullptr, VELASERVER_DOWNLOAD_PRGS, "1A200000", 0.25);
    setLogSink(old);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "VelaPluginEvent 7a, 1A200000, (null)");
    // A known-tag line starts with the sender pointer, whose text varies, so only the part from
    // "]" on is matched.
    EXPECT_NE(lines[1].find("] VELASERVER_DOWNLOAD_PRGS 1A200000 0.25"), std::string::npos);
}

}  // namespace brx
