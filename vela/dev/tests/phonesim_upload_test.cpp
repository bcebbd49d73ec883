// VELADEV end to end against the phone simulator: the plugin loaded from its staged bundle, a real
// encrypted package as the firmware server simulator serves it, the phone's USB tree, modem port
// and download-mode port from phonesim.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/notification_center.h"
#include "tools/phonesim/phonesim_process.h"
#include "tools/velasim/fixture/velasim_fixture.h"
#include "vela/common/event_tags.h"
#include "vela/common/plugin_host.h"
#include "vela/common/vela_cipher.h"
#include "vela/dev/mode_change.h"
#include "vela/dev/tests/dev_fixture.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

const std::string kModel = "BRX-A100";
const std::string kOldVersion = "A100XXU1AAA1/A100BRX1AAA1/A100XXU1AAA1/A100XXU1AAA1";

// Virtual time for the plugin's pauses (the 2-second ATZ rounds, the 2-second port polls), but
// each pause also lets a short slice of real time pass: the simulator's own delays (the phone off
// the bus while it switches) are real, and the port poll must still see the port come back.
class PacedClock final : public Clock {
  public:
    // Five port polls then span more than a second of real time, well beyond the simulated
    // phone's 150 ms off the bus, even on a loaded machine.
    static constexpr double kRealSlice = 0.25;
    double now() const override { return virtual_.now(); }
    void sleepFor(double seconds) override {
        virtual_.sleepFor(seconds);
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, kRealSlice)));
    }

  private:
    VirtualClock virtual_;
};

// The home package of the built-in catalog for kModel, as velasim serves it.
struct ServedPackage {
    std::string file, version, binaryName, member;
};

class PhonesimUpload : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        velasim_ = new VelasimFixture();
        ASSERT_TRUE(velasim_->ok()) << velasim_->error();
        auto catalog = velasim_->catalog();
        ASSERT_TRUE(catalog);
        for (const auto& p : (*catalog)["packages"])
            if (p["model"] == kModel && p["image"] == "home") {
                package_.file = p["file"];
                package_.version = p["version"];
                package_.binaryName = p["binary_name"];
                package_.member = p["members"]["home"];
            }
        ASSERT_FALSE(package_.file.empty());
    }
    static void TearDownTestSuite() {
        delete velasim_;
        velasim_ = nullptr;
    }

    PhonesimUpload() : dir_("phonesim-upload") {}
    ~PhonesimUpload() override {
        unsetenv("BRX_SYSFS_ROOT");
        unsetenv("BRX_DEV_ROOT");
    }

    // Starts phonesim with one phone (`extra` merged into its configuration) and loads the plugin
    // on its tree.
    void startPhone(const nlohmann::json& extra = nlohmann::json::object()) {
        ASSERT_FALSE(package_.file.empty());
        nlohmann::json phone = {{"id", "phone1"},         {"model", kModel},
                                {"version", kOldVersion}, {"hidVersion", kOldVersion},
                                {"answerDelayMs", 5},     {"modeChangeDelayMs", 150},
                                {"rebootDelayMs", 150}};
        phone.update(extra);
        const std::string config = dir_ / "phones.json";
        ASSERT_TRUE(
            writeFileAtomically(config, toBytes(nlohmann::json{{"phones", {phone}}}.dump())));
        ASSERT_TRUE(sim_.start(std::string(BRX_BUILD_DIR) + "/bin/phonesim", {"--config", config}));
        location_ = sim_.info()["phones"][0]["location"];
        setenv("BRX_SYSFS_ROOT", sim_.sysfsRoot().c_str(), 1);
        setenv("BRX_DEV_ROOT", sim_.devRoot().c_str(), 1);
        plugin_ = DevicePlugin::load(std::string(BRX_STAGE_DIR) + "/VELADEV.bundle");
        ASSERT_TRUE(plugin_.present());
        plugin_.get()->setClock(&clock_);
    }

    // The parameters of an upgrade of the phone with a fresh copy of the served package.
    nlohmann::json params() {
        const std::string file = dir_ / package_.binaryName;
        fs::remove(file);
        fs::copy_file(package_.file, file);
        return {{"LocationId", location_},
                {"ModelName", kModel},
                {"Version", package_.version},
                {"FilePath", file},
                {"FactoryBinary", false},
                {"RepairMode", false},
                {"MTPSerial", false},
                {"DelayTime", 0.05},
                {"BinaryInfo", {{"LOGIC_OPTION_HOME", "0"}, {"SHARING_BINARY", "0"}}}};
    }
    std::shared_ptr<test::EventRecorder> upload(const nlohmann::json& dict) {
        auto recorder = std::make_shared<test::EventRecorder>();
        plugin_.VelaPluginUploadBinary(recorder, *velaEncryptDictionary(dict));
        EXPECT_TRUE(recorder->waitDone(60));
        return recorder;
    }
    // The unpacked image the plugin flashed, beside the download.
    double imageSize() {
        std::string folder = (dir_ / package_.binaryName);
        folder = folder.substr(0, folder.rfind('.'));
        folder = folder.substr(0, folder.rfind('.'));
        return static_cast<double>(fs::file_size(fs::path(folder) / package_.member));
    }
    // 33s from 0 to 100, 34s from 0 to 100, 35s adding up to the image's size, then 16 alone.
    // With `switched`, the switch into download mode reports its steps between unpacking and
    // flashing, rising to its own total.
    void expectSuccessfulSequence(const std::vector<test::Event>& events, double total,
                                  bool switched) {
        size_t i = 0;
        auto run = [&](int tag) {
            std::vector<double> values;
            while (i < events.size() && events[i].tag == tag) {
                values.push_back(events[i].value1.get<double>());
                if (tag == VELADEVICE_UPLOAD_SEND_PRGS) {
                    EXPECT_EQ(events[i].value2, total);
                }
                ++i;
            }
            return values;
        };
        auto dec = run(VELADEVICE_UPLOAD_DEC_PRGS);
        auto zip = run(VELADEVICE_UPLOAD_ZIP_PRGS);
        const size_t modeStart = i;
        auto mode = run(VELADEVICE_UPLOAD_MODE_PRGS);
        auto send = run(VELADEVICE_UPLOAD_SEND_PRGS);
        if (switched) {
            ASSERT_FALSE(mode.empty());
            EXPECT_TRUE(std::is_sorted(mode.begin(), mode.end()));
            const auto modeTotal = events[modeStart].value2;
            for (size_t k = modeStart; k < modeStart + mode.size(); ++k) {
                EXPECT_EQ(events[k].value2, modeTotal);
            }
            EXPECT_EQ(mode.back(), modeTotal.get<double>());
        } else {
            EXPECT_TRUE(mode.empty());
        }
        ASSERT_GE(dec.size(), 2u);
        EXPECT_EQ(dec.front(), 0);
        EXPECT_EQ(dec.back(), 100);
        ASSERT_GE(zip.size(), 2u);
        EXPECT_EQ(zip.front(), 0);
        EXPECT_EQ(zip.back(), 100);
        ASSERT_GE(send.size(), 2u);
        EXPECT_EQ(send.front(), 0);
        EXPECT_EQ(send.back(), total);
        EXPECT_TRUE(std::is_sorted(send.begin(), send.end()));
        ASSERT_EQ(i + 1, events.size());
        EXPECT_EQ(events[i].tag, VELADEVICE_UPLOAD_SUCCESS);
    }
    // The phone rebooted into the new version, with the image stored as flashed.
    void expectPhoneUpgraded(double total) {
        auto state = sim_.waitForPhoneState(
            "phone1", [](const nlohmann::json& s) { return s.value("state", "") == "normal"; }, 10);
        ASSERT_TRUE(state);
        EXPECT_EQ((*state)["version"], package_.version);
        EXPECT_EQ((*state)["productId"], "0007");
        const auto& flash = (*state)["lastFlash"];
        EXPECT_EQ(flash["outcome"], "completed");
        EXPECT_EQ(flash["images"], nlohmann::json::array({package_.member}));
        EXPECT_EQ(flash["bytes"].get<double>(), total);
        EXPECT_EQ(flash["rebooted"], true);
    }
    bool logged(const test::EventRecorder& recorder, const std::string& text) {
        for (const auto& line : const_cast<test::EventRecorder&>(recorder).logLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    static VelasimFixture* velasim_;
    static ServedPackage package_;
    test::TempDir dir_;
    PhonesimProcess sim_;
    PacedClock clock_;
    DevicePlugin plugin_;
    std::string location_;
};

VelasimFixture* PhonesimUpload::velasim_ = nullptr;
ServedPackage PhonesimUpload::package_;

TEST_F(PhonesimUpload, NormalPhoneIsSwitchedByAtFlashedAndRebootsIntoTheNewVersion) {
    startPhone();
    auto recorder = upload(params());
    const double total = imageSize();
    expectSuccessfulSequence(recorder->events(), total, true);
    expectPhoneUpgraded(total);
    EXPECT_TRUE(logged(*recorder, "atz response"));
    EXPECT_FALSE(logged(*recorder, "atvela response"));  // the phone left without answering
}

TEST_F(PhonesimUpload, HostSwitchesThePhoneOnTheMtpSerialPath) {
    startPhone();
    auto& center = NotificationCenter::defaultCenter();
    std::atomic<int> asked{0};
    auto id = center.addObserver("KITE_CHANGE_VELA", [&](const Notification&) {
        ++asked;
        const bool switched = sim_.control("switch phone1").has_value();
        center.post("KITE_CHANGE_VELA_RESULT", nullptr, {{"VELAResult", switched}});
    });
    auto dict = params();
    dict["MTPSerial"] = true;
    auto recorder = upload(dict);
    center.removeObserver(id);
    EXPECT_EQ(asked, 1);
    const double total = imageSize();
    expectSuccessfulSequence(recorder->events(), total, true);
    expectPhoneUpgraded(total);
    EXPECT_TRUE(logged(*recorder, "receive KITE_CHANGE_VELA_RESULT success notification"));
    EXPECT_FALSE(logged(*recorder, "atz response"));  // no AT command on this path
}

TEST_F(PhonesimUpload, PhoneInRepairModeIsFlashedWithoutModeChange) {
    startPhone({{"mode", "download"}});
    ASSERT_TRUE(sim_.waitForState("phone1", "download"));
    auto dict = params();
    dict["RepairMode"] = true;
    auto recorder = upload(dict);
    const double total = imageSize();
    expectSuccessfulSequence(recorder->events(), total, false);
    expectPhoneUpgraded(total);
    EXPECT_FALSE(logged(*recorder, "normal device path"));
}

TEST_F(PhonesimUpload, EachFailureEndsWithItsEvents) {
    struct Row {
        const char* name;
        const char* fault;                                 // control command
        std::vector<std::pair<int, nlohmann::json>> want;  // terminal tags with value2 / value1
        const char* phoneAfter;
    } rows[] = {
        {"mode change refused",
         "fault phone1 mode-refuse",
         {{VELADEVICE_UPLOAD_MODE_FAIL, "mode change fail"}},
         "normal"},
        {"AT+VELA? answered with ERROR",
         "fault phone1 mode-error",
         {{VELADEVICE_UPLOAD_MODE_FAIL, "mode change fail"}},
         "normal"},
        {"phone vanishes mid-flash",
         "fault phone1 flash-vanish 4096",
         {{VELADEVICE_UPLOAD_SEND_FAIL, -3}},
         "unplugged"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim_.stop();
        startPhone();
        ASSERT_TRUE(sim_.control(row.fault));
        auto recorder = upload(params());
        std::vector<std::pair<int, nlohmann::json>> got;
        double sendTotal = -1;
        for (const auto& e : recorder->events()) {
            if (e.tag == VELADEVICE_UPLOAD_SEND_PRGS) {
                EXPECT_LE(e.value1.get<double>(), e.value2.get<double>());
                sendTotal = e.value2.get<double>();
            }
            if (e.tag == VELADEVICE_UPLOAD_DEC_PRGS || e.tag == VELADEVICE_UPLOAD_ZIP_PRGS ||
                e.tag == VELADEVICE_UPLOAD_SEND_PRGS || e.tag == VELADEVICE_UPLOAD_MODE_PRGS)
                continue;
            if (e.tag == VELADEVICE_UPLOAD_MODE_FAIL) {
                EXPECT_EQ(e.value1, location_);
                got.push_back({e.tag, e.value2});
            } else {
                got.push_back({e.tag, e.value1});
            }
        }
        EXPECT_EQ(got, row.want);
        if (row.want.front().first == VELADEVICE_UPLOAD_SEND_FAIL) {
            EXPECT_EQ(sendTotal, imageSize());  // flashing had started against the full total
        }
        auto state = sim_.waitForState("phone1", row.phoneAfter, 5);
        ASSERT_TRUE(state) << row.phoneAfter;
        EXPECT_EQ((*state)["version"], kOldVersion);  // nothing new was installed
    }
}

// The ATZ rounds and "AT+VELA?" against phones whose answers are scripted per command. Answers
// come without delay, so an echo and its answer reach the plugin as one block and each round
// reads exactly one round's answer.
TEST_F(PhonesimUpload, AtHandshakeRoundsDecideWhetherTheSwitchIsAsked) {
    struct Row {
        const char* name;
        std::vector<std::string> rules;
        bool flashed;
        int atzRounds;  // "ATZ" lines the phone received
        int velaAsked;  // "AT+VELA?" lines the phone received
    } rows[] = {
        {"OK only in the third ATZ round", {"ATZ from 3"}, true, 3, 1},
        {"garbled until the third ATZ round", {"ATZ from 3 garbled"}, true, 3, 1},
        {"OK in the first round: all three rounds still run", {}, true, 3, 1},
        // The round reads the echo alone (after 50 ms); the OK follows 150 ms after the echo and
        // is read by the next round, the third round's well before "AT+VELA?" (a 500 ms pause).
        {"OK late within the round", {"ATZ delay 150"}, true, 3, 1},
        {"never OK: the echo alone", {"ATZ none"}, false, 3, 0},
        {"never OK: ERROR", {"ATZ error"}, false, 3, 0},
        {"never OK: garbled bytes", {"ATZ garbled"}, false, 3, 0},
        {"a silent port ends the rounds at once", {"* silent"}, false, 1, 0},
        {"AT+VELA? answered with garbled bytes", {"AT+VELA? garbled"}, false, 3, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim_.stop();
        startPhone({{"answerDelayMs", 0}, {"atRules", row.rules}});
        auto recorder = upload(params());
        const auto tags = recorder->terminalTags();
        ASSERT_FALSE(tags.empty());
        if (row.flashed) {
            EXPECT_EQ(tags, (std::vector<std::int32_t>{VELADEVICE_UPLOAD_SUCCESS}));
        } else {
            EXPECT_EQ(tags, (std::vector<std::int32_t>{VELADEVICE_UPLOAD_MODE_FAIL}));
            EXPECT_EQ(recorder->events().back().value2, "mode change fail");
        }
        auto state = sim_.waitForState("phone1", "normal", 10);
        ASSERT_TRUE(state);
        const auto& counts = (*state)["atCommands"];
        EXPECT_EQ(counts.value("ATZ", 0), row.atzRounds);
        EXPECT_EQ(counts.value("AT+VELA?", 0), row.velaAsked);
        EXPECT_EQ((*state)["version"] == package_.version, row.flashed);
        if (HasFailure()) {
            for (const auto& line : recorder->logLines())
                if (line.find("atz") != std::string::npos || line.find("atvela") != std::string::npos)
                    std::cerr << "  plugin: " << line << "\n";
        }
    }
}

// The switch itself, on the phone's modem port: the answer to "AT+VELA?" decides, not whether
// its write went through.
TEST_F(PhonesimUpload, ModeChangeIsTrueExactlyWhenNothingIsReadAfterTheSwitchCommand) {
    struct Row {
        const char* name;
        std::vector<std::string> rules;
        bool result;
        const char* phoneAfter;
        int velaArrived;
        int steps;  // progress steps of the switch
        double lastPauseReal = 0;  // real seconds added to the third round's pause
    } rows[] = {
        // The phone goes as its third "ATZ" arrives: the third round reads nothing (so it has no
        // pause), "AT+VELA?" cannot be written, nothing is read. (With "hangup" the third OK
        // may or may not be read before the port goes: a race between the two processes.)
        {"the port is gone before AT+VELA? is written", {"ATZ #3 unplug"}, true, "unplugged", 0, 8},
        {"the phone switches without a word", {}, true, "download", 1, kModeChangeAtSteps},
        {"AT+VELA? answered with ERROR",
         {"AT+VELA? error"},
         false,
         "normal",
         1,
         kModeChangeAtSteps},
        {"AT+VELA? answered with OK", {"AT+VELA? ok"}, false, "normal", 1, kModeChangeAtSteps},
        // The third round read the echo alone; its OK came during the pause and still waits on
        // the port when "AT+VELA?" goes out. The phone switches, dropping the port half a second
        // later: the old OK is no answer to the switch.
        {"a late OK of the last round is not the switch's answer",
         {"ATZ #3 delay 300", "AT+VELA? delay 500"},
         true,
         "download",
         1,
         kModeChangeAtSteps,
         1.0},
        {"AT+VELA? echoed, never answered",
         {"AT+VELA? none"},
         false,
         "normal",
         1,
         kModeChangeAtSteps},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim_.stop();
        startPhone({{"answerDelayMs", 0}, {"atRules", row.rules}});
        const std::string port = sim_.info()["phones"][0]["callout"];
        // Every wait of the switch ends in a step, its 2 s pauses in two halves: never more
        // than a half pause apart.
        std::vector<double> steps;
        double start = clock_.now();
        EXPECT_EQ(changeDeviceModeUsingAT(port, 0.05, clock_,
                                          [&] {
                                              steps.push_back(clock_.now());
                                              if (steps.size() == kModeChangeAtSteps - 1)
                                                  std::this_thread::sleep_for(
                                                      std::chrono::duration<double>(
                                                          row.lastPauseReal));
                                          }),
                  row.result);
        EXPECT_EQ(steps.size(), static_cast<size_t>(row.steps));
        for (double at : steps) {
            EXPECT_LE(at - start, 1.0 + 2 * 0.05) << "a pause of the switch without a step";
            start = at;
        }
        auto state = sim_.waitForState("phone1", row.phoneAfter, 10);
        ASSERT_TRUE(state);
        EXPECT_EQ((*state)["atCommands"].value("AT+VELA?", 0), row.velaArrived);
    }
}

}  // namespace
}  // namespace brx
