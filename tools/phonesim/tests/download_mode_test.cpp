// Download mode of the real phonesim binary, seen from the host side: the USB layer, raw device
// checks on the port, and flashes driven by the flashing engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "common/usb/usb_scanner.h"
#include "platform/file_util.h"
#include "platform/notification_center.h"
#include "tools/phonesim/phonesim_process.h"
#include "tools/phonesim/tests/phone_link.h"
#include "vela/engine/q9_engine.h"

namespace brx::phonesim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::PhoneLink;

const std::string kPhonesim = std::string(BRX_BUILD_DIR) + "/bin/phonesim";
const UsbMatch kNormal{0x1209, {0x0007}};
const UsbMatch kDownload{0x1209, {0x0008}};
const std::string kNewVersion = "A100XXU2BQC1/A100OXM2BQC1/A100XXU2BQC1";

// The first end notification of the engine for one port.
class EndWatch {
  public:
    explicit EndWatch(std::string port) : port_(std::move(port)) {
        for (const char* name :
             {LUMO_NOTI_UPDATE_COMPLETED, LUMO_NOTI_UPDATE_CANCELED, LUMO_NOTI_MESSAGE_ERROR})
            ids_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, [this](const Notification& n) {
                    if (n.object != port_) return;
                    std::lock_guard lock(mutex_);
                    if (end_.empty()) end_ = n.name;
                    cv_.notify_all();
                }));
    }
    ~EndWatch() {
        for (auto id : ids_) NotificationCenter::defaultCenter().removeObserver(id);
    }
    std::string wait(double seconds = 20) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !end_.empty(); });
        return end_;
    }

  private:
    std::string port_;
    std::vector<NotificationCenter::ObserverId> ids_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string end_;
};

class DownloadModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Short: the control socket's path must fit a socket address.
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("psdl_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        sim_.stop();
        fs::remove_all(dir_);
    }

    // Starts phonesim with one phone "phone1" (short delays) plus `extra` keys.
    void start(const json& extra = json::object()) {
        json phone = {
            {"id", "phone1"},     {"salesCode", "BRX"},       {"productCode", "BRX-A100ZKABRX"},
            {"answerDelayMs", 5}, {"modeChangeDelayMs", 150}, {"rebootDelayMs", 150}};
        phone.update(extra);
        const std::string config = (dir_ / "phones.json").string();
        std::ofstream(config) << json{{"phones", {phone}}}.dump();
        ASSERT_TRUE(sim_.start(kPhonesim, {"--config", config, "--root", (dir_ / "sim").string()}));
    }
    UsbScanner scanner() const { return UsbScanner(sim_.sysfsRoot(), sim_.devRoot()); }
    // The phone the USB layer sees with `match`, waiting up to `seconds` for it.
    std::optional<UsbPhone> waitForPhone(const UsbMatch& match, double seconds = 5) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            auto phones = scanner().matchingPhones(match);
            if (!phones.empty()) return phones.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }
    // "ATZ", then "AT+VELA?"; what the phone said to the latter (reading up to a second, less once
    // `expected` has come).
    std::string askModeChange(const std::string& path, bool& hungUp,
                              const std::string& expected = "\r\nOK\r\n") {
        PhoneLink link(path);
        EXPECT_TRUE(link.isOpen());
        link.write("ATZ\r\n");
        EXPECT_NE(link.readUntil(2000, "OK\r\n").find("OK"), std::string::npos);
        link.write("AT+VELA?\r\n");
        std::string answer = link.readUntil(1000, expected);
        hungUp = link.hungUp();
        return answer;
    }
    std::string image(const std::string& name, size_t size, unsigned seed) {
        Bytes data(size);
        std::mt19937 rng(seed);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const std::string path = (dir_ / "images" / name).string();
        makeDirectories(parentPath(path));
        writeFileAtomically(path, data);
        return path;
    }
    // Flashes `files` through the engine on `port`; the end notification.
    std::string flash(const std::string& port, const LumoFileList& files,
                      const std::string& pit = {}) {
        EndWatch end(port);
        Q9Engine engine;
        FlashTimeouts timeouts;
        timeouts.handshake = 0.5;
        timeouts.handshakeTries = 2;
        timeouts.answer = 0.5;
        engine.setTimeouts(timeouts);
        if (!engine.initializePlugin()) return "not initialised";
        engine.setupDevice(port);
        engine.setFirmwareVersion(kNewVersion);
        if (!pit.empty()) {
            engine.setPitPath(pit);
            engine.setOption(true, false, false, false);
        }
        if (!engine.updateFirmware(files)) return "not started";
        std::string result = end.wait();
        engine.finalizePlugin();
        return result;
    }
    // The phone's answer to a raw device-check command on its download-mode port.
    Bytes deviceCheck(const std::string& port, const std::string& command, size_t expected) {
        PhoneLink link(port);
        EXPECT_TRUE(link.isOpen());
        link.write(command);
        return link.read(expected ? 2000 : 300, expected);
    }

    fs::path dir_;
    PhonesimProcess sim_;
};

TEST_F(DownloadModeTest, AtVelaMovesThePhoneToDownloadModeAtTheSameLocation) {
    start();
    auto normal = waitForPhone(kNormal, 0);
    ASSERT_TRUE(normal);
    EXPECT_FALSE(waitForPhone(kDownload, 0));

    bool hungUp = false;
    EXPECT_EQ(askModeChange(normal->path, hungUp), "");  // not even the echo
    EXPECT_TRUE(hungUp);
    // The modem is gone before its port is: the USB layer sees no phone in between.
    EXPECT_TRUE(scanner().matchingPhones({0x1209, {0x0007, 0x0008}}).empty());
    EXPECT_EQ(sim_.phoneState("phone1")->value("state", ""), "switching");

    auto download = waitForPhone(kDownload);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->locationId, normal->locationId);
    EXPECT_FALSE(waitForPhone(kNormal, 0));
    auto state = sim_.phoneState("phone1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("state", ""), "download");
    EXPECT_EQ(state->value("productId", ""), "0008");
    EXPECT_EQ(state->value("callout", ""), download->path);
    // Only the modem's interfaces in download mode: no CD-ROM.
    EXPECT_TRUE(fs::exists(download->device.sysfsPath + "/1-2.1:1.1/tty"));
    EXPECT_FALSE(fs::exists(download->device.sysfsPath + "/1-2.1:1.2"));
    // The download-mode port is served by the download protocol, not AT.
    EXPECT_EQ(deviceCheck(download->path, "ATZ\r\n", 0), Bytes{});
}

TEST_F(DownloadModeTest, ModeChangeFaultsAnswerAndKeepThePhoneInNormalMode) {
    start({{"modeChangeFault", "refuse"}});
    auto normal = waitForPhone(kNormal, 0);
    ASSERT_TRUE(normal);
    struct Case {
        const char* fault;
        const char* answer;
    };
    for (const Case& c : {Case{nullptr, "OK"}, Case{"mode-error", "ERROR"}}) {
        SCOPED_TRACE(c.answer);
        if (c.fault) {
            ASSERT_TRUE(sim_.control("fault phone1 " + std::string(c.fault)));
        }
        bool hungUp = false;
        const std::string answer =
            askModeChange(normal->path, hungUp, std::string("\r\n") + c.answer + "\r\n");
        EXPECT_NE(answer.find(std::string("\r\n") + c.answer + "\r\n"), std::string::npos)
            << answer;
        EXPECT_FALSE(hungUp);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // twice the switch delay
        EXPECT_EQ(sim_.phoneState("phone1")->value("state", ""), "normal");
        EXPECT_TRUE(waitForPhone(kNormal, 0));
        EXPECT_FALSE(waitForPhone(kDownload, 0));
    }
    // Cleared, the phone switches again.
    ASSERT_TRUE(sim_.control("fault phone1 clear"));
    bool hungUp = false;
    EXPECT_EQ(askModeChange(normal->path, hungUp), "");
    EXPECT_TRUE(hungUp);
    EXPECT_TRUE(waitForPhone(kDownload)) << sim_.phoneState("phone1")->dump();
}

TEST_F(DownloadModeTest, RepairModePhoneAnswersDeviceChecksPerLayout) {
    start({{"mode", "download"}});
    EXPECT_EQ(sim_.info()["phones"][0].value("state", ""), "download");
    EXPECT_FALSE(waitForPhone(kNormal, 0));
    auto phone = waitForPhone(kDownload, 0);
    ASSERT_TRUE(phone);

    // The phone's own answers: its model and sales code.
    const std::string dvif = toString(deviceCheck(phone->path, "DVIF", 27));
    EXPECT_EQ(dvif.rfind("@#MODEL=BRX-A100;SALES=BRX;", 0), 0u) << dvif;
    ASSERT_TRUE(sim_.control("sales phone1 XEF"));
    const std::string foreign = toString(deviceCheck(phone->path, "DVIF", 27));
    EXPECT_EQ(foreign.rfind("@#MODEL=BRX-A100;SALES=XEF;", 0), 0u) << foreign;

    struct Case {
        const char* answer;
        Bytes expected;
    };
    // The layouts byte by byte: magic, flag, state/custom, text, scan state, class code.
    Bytes layout1 = {0x11, 0x00, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00};
    for (char c : std::string("BRX-A100_X")) layout1.push_back(static_cast<std::uint8_t>(c));
    layout1.push_back(0);
    Bytes layout2(36, 0);
    const Bytes head2 = {0x12, 0x00, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00};
    std::copy(head2.begin(), head2.end(), layout2.begin());
    layout2[12] = 0x01;  // custom
    const std::string text = "BRX-A100_BRX";
    std::copy(text.begin(), text.end(), layout2.begin() + 16);
    layout2[35] = 0xCC;  // scanning
    Bytes layout3 = layout2;
    layout3[0] = 0x13;
    layout3[35] = 0xFF;                                       // official
    layout3.insert(layout3.end(), {0x12, 0x00, 0x00, 0x00});  // class code 18
    const Case cases[] = {
        {R"({"layout": 1, "flag": 1, "state": 2, "text": "BRX-A100_X"})", layout1},
        {R"({"layout": 2, "flag": 1, "custom": 1, "text": "BRX-A100_BRX", "scan": "0xCC000000"})",
         layout2},
        {R"({"layout": 3, "flag": 1, "custom": 1, "text": "BRX-A100_BRX", "class": 18})", layout3},
        {R"("x/BRX-A100_y")", toBytes("x/BRX-A100_y")},
        {R"({"hex": "133412"})", Bytes{0x13, 0x34, 0x12}},  // too short to be an answer
        {R"(null)", Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(sim_.control(std::string("answer phone1 rooting ") + c.answer));
        EXPECT_EQ(deviceCheck(phone->path, "ROOTING", c.expected.size()), c.expected);
    }
    // After a command left unanswered the next one is still answered.
    EXPECT_EQ(toString(deviceCheck(phone->path, "DVIF", 27)).rfind("@#MODEL=BRX-A100;", 0), 0u);
    EXPECT_FALSE(sim_.control("answer phone1 rooting {\"layout\": 7}"));

    // Out of repair mode without a flash: back at the same place as a normal phone.
    EXPECT_FALSE(sim_.control("switch phone1"));
    ASSERT_TRUE(sim_.control("reboot phone1"));
    ASSERT_TRUE(sim_.waitForState("phone1", "normal"));
    auto normal = waitForPhone(kNormal, 0);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->locationId, phone->locationId);
    EXPECT_FALSE(sim_.control("reboot phone1"));
}

TEST_F(DownloadModeTest, FlashStoresIdenticalImagesAndThePhoneComesBackWithTheNewVersion) {
    start();
    auto normal = waitForPhone(kNormal, 0);
    ASSERT_TRUE(normal);
    ASSERT_TRUE(sim_.control("switch phone1"));  // as the host does over its own connection
    auto phone = waitForPhone(kDownload);
    ASSERT_TRUE(phone);

    const std::string pda = image("PDA.tar.md5", 300 * 1024 + 7, 1);
    const std::string csc = image("CSC.tar.md5", 64 * 1024, 2);
    const std::string pit = image("phone.pit", 2048, 3);
    EXPECT_EQ(flash(phone->path, {pda, std::nullopt, csc}, "phone.pit"),
              LUMO_NOTI_UPDATE_COMPLETED);

    // Off the bus for the reboot, then back in normal mode at the same place.
    auto state = sim_.waitForState("phone1", "normal");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
    EXPECT_EQ(state->value("mode", ""), "normal");
    EXPECT_EQ(state->value("flashes", 0), 1);
    const json& last = (*state)["lastFlash"];
    EXPECT_EQ(last.value("outcome", ""), "completed");
    EXPECT_EQ(last.value("version", ""), kNewVersion);
    EXPECT_EQ(last["images"], json({"PDA.tar.md5", "CSC.tar.md5"}));
    EXPECT_EQ(last.value("pit", ""), "phone.pit");
    EXPECT_EQ((*state)["storedImages"], json({"CSC.tar.md5", "PDA.tar.md5", "phone.pit"}));
    const std::string store = state->value("storeFolder", "");
    for (const auto& path : {pda, csc, pit})
        EXPECT_EQ(readFile(path), readFile(joinPath(store, lastPathComponent(path)))) << path;

    auto back = waitForPhone(kNormal, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->locationId, normal->locationId);
    PhoneLink link(back->path);
    link.write("AT+DEVCONINFO\r\n");
    const std::string info = link.readUntil(2000, "OK\r\n");
    EXPECT_NE(info.find("VER(" + kNewVersion + ")"), std::string::npos) << info;
}

TEST_F(DownloadModeTest, FlashFaultsAreSeenByTheHost) {
    struct Case {
        const char* fault;
        const char* end;         // the engine's end notification
        const char* outcome;     // of the phone's last flash
        const char* stateAfter;  // the phone's state once the host gave up
    };
    const Case cases[] = {
        {"flash-vanish 65536", LUMO_NOTI_MESSAGE_ERROR, "vanished", "unplugged"},
        {"flash-silent 65536", LUMO_NOTI_MESSAGE_ERROR, "silent", "download"},
        {"flash-corrupt-ack 65536", LUMO_NOTI_MESSAGE_ERROR, "host error", "download"},
        {"flash-bad-checksum", LUMO_NOTI_MESSAGE_ERROR, "failed", "download"},
        {"flash-cancel 65536", LUMO_NOTI_UPDATE_CANCELED, "failed", "download"},
    };
    const std::string pda = image("PDA.tar", 256 * 1024, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        start({{"mode", "download"}});
        auto phone = waitForPhone(kDownload, 0);
        ASSERT_TRUE(phone);
        ASSERT_TRUE(sim_.control(std::string("fault phone1 ") + c.fault));
        EXPECT_EQ(flash(phone->path, {pda}), c.end);
        if (std::string(c.outcome) == "silent") {
            // A silent phone tells how its flash went only once it is taken off the bus.
            ASSERT_TRUE(sim_.control("unplug phone1"));
            ASSERT_TRUE(sim_.control("plug phone1"));
        }
        auto state = sim_.waitForPhoneState(
            "phone1",
            [&](const json& s) { return s.value("flashes", 0) == 1 && s["state"] == c.stateAfter; },
            5);
        ASSERT_TRUE(state) << sim_.phoneState("phone1")->dump();
        if (std::string(c.stateAfter) == "unplugged") {
            EXPECT_FALSE(waitForPhone(kDownload, 0));
            // Plugged again, the half-flashed phone is still in download mode.
            ASSERT_TRUE(sim_.control("plug phone1"));
            state = sim_.phoneState("phone1");
            EXPECT_EQ(state->value("state", ""), "download");
        }
        EXPECT_EQ((*state)["lastFlash"].value("outcome", ""), c.outcome);
        EXPECT_EQ(state->value("flashFault", ""), "none");  // used up
        EXPECT_EQ(state->value("version", "").find("A100XXU2"), std::string::npos);
        // The fault was for one flash: the next one goes through.
        phone = waitForPhone(kDownload, 0);
        ASSERT_TRUE(phone);
        EXPECT_EQ(flash(phone->path, {pda}), LUMO_NOTI_UPDATE_COMPLETED);
        EXPECT_TRUE(sim_.waitForState("phone1", "normal"));
        sim_.stop();
    }
}

// A held commit: every image is in, the flash stays open until the phone is released, then
// completes as any other.
TEST_F(DownloadModeTest, HeldCommitEndsTheFlashOnlyWhenReleased) {
    start({{"mode", "download"}});
    auto phone = waitForPhone(kDownload, 0);
    ASSERT_TRUE(phone);
    ASSERT_TRUE(sim_.control("fault phone1 flash-hold-commit"));
    const std::string pda = image("PDA.tar", 256 * 1024, 4);
    auto host = std::async(std::launch::async, [&] { return flash(phone->path, {pda}); });
    auto held = sim_.waitForPhoneState(
        "phone1", [](const json& s) { return s.value("commitHeld", false); }, 30);
    EXPECT_TRUE(held);
    // Held for a while: still in download mode, no flash counted, the host still waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto state = sim_.phoneState("phone1");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->value("commitHeld", false));
    EXPECT_EQ(state->value("flashes", -1), 0);
    EXPECT_EQ(state->value("state", ""), "download");
    EXPECT_EQ(host.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_TRUE(sim_.control("release phone1"));
    EXPECT_EQ(host.get(), LUMO_NOTI_UPDATE_COMPLETED);
    state = sim_.waitForState("phone1", "normal");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
    EXPECT_FALSE(state->value("commitHeld", true));
    // Out of download mode there is nothing to release.
    EXPECT_FALSE(sim_.control("release phone1"));
}

// The phone's user data (seen through "mtp <id> data") after a completed flash: a factory image
// (one with a partition table, or one that carries a user-data image) wipes it, an upgrade keeps
// it byte for byte.
TEST_F(DownloadModeTest, FactoryImageWipesThePhonesDataAndAnUpgradeKeepsIt) {
    struct Case {
        const char* name;
        const char* image;
        bool pit;
        bool wiped;
    };
    const Case cases[] = {
        {"upgrade", "PDA.tar.md5", false, false},
        {"factory image with a partition table", "PDA.tar.md5", true, true},
        {"user-data image", "BRX_USERDATA_A100.tar.md5", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.stop();
        fs::remove_all(dir_ / "sim");
        start();
        const auto before = sim_.control("mtp phone1 data");
        ASSERT_TRUE(before && !before->empty());
        ASSERT_TRUE(sim_.control("switch phone1"));
        auto phone = waitForPhone(kDownload);
        ASSERT_TRUE(phone);
        const std::string img = image(c.image, 8192, 1);
        if (c.pit) image("phone.pit", 1024, 3);
        EXPECT_EQ(flash(phone->path, {img}, c.pit ? "phone.pit" : ""), LUMO_NOTI_UPDATE_COMPLETED);
        ASSERT_TRUE(sim_.waitForState("phone1", "normal"));
        const auto after = sim_.control("mtp phone1 data");
        ASSERT_TRUE(after);
        if (c.wiped)
            EXPECT_TRUE(after->empty());
        else
            EXPECT_EQ(*after, *before);
    }
}

}  // namespace
}  // namespace brx::phonesim
