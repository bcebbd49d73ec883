// Bad input to the terminal tools, as a table: each row is a command line a user could type (a
// typo, an empty value, bytes that are not UTF-8, a number that is not one) or a server fault,
// the status it must end with, a phrase its message must hold, and, for every row, the phone
// untouched: not flashed, its files all there, nothing backed up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kite/cli/tests/kitectl_phone.h"
#include "testing/cli_run/cli_run.h"
#include "testing/sim_home/sim_home.h"

namespace brx {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct BadInput {
    const char* name;
    std::string program;  // kitectl, wrenctl, velactl
    std::vector<std::string> args;
    int status;
    std::string phrase;  // on standard error
    bool removeMusic = false;  // the phone has no Music folder (nothing of that kind to back up)
    nlohmann::json serverFault = nullptr;  // velasim's fault for every request
    std::string serverUrl = {};            // BRX_SERVER_BASE_URL instead of velasim's
};
void PrintTo(const BadInput& row, std::ostream* out) { *out << row.name; }

class BadInputRefused : public ::testing::TestWithParam<BadInput> {
  protected:
    void SetUp() override {
        home_ = std::make_unique<test::SimHome>("bad_input");
        ASSERT_TRUE(home_->ok()) << home_->error();
        ASSERT_TRUE(home_->startVelasim()) << home_->error();
        ASSERT_TRUE(
            home_->startPhones(json::array({test::kitectlPhone("normal")}), json::object()))
            << home_->error();
        ASSERT_TRUE(home_->phones().waitForState("p1", "normal", 20));
        // The user's files: a photo and a memo.
        const auto storage = home_->storageFolder("p1");
        std::ofstream(storage / "DCIM/Camera/beach.jpg", std::ios::binary) << std::string(70000, 'b');
        std::ofstream(storage / "PhoneData/Memo/list.txt") << "milk, eggs";
    }
    void TearDown() override { home_.reset(); }

    // Every file on the phone with its bytes.
    std::map<std::string, std::string> phoneFiles() {
        std::map<std::string, std::string> out;
        const auto base = home_->storageFolder("p1");
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(base, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file())
                out[fs::relative(it->path(), base).string()] = test::readWholeFile(it->path());
        return out;
    }
    // Files anywhere below a folder named "Backup" in the home.
    size_t backedUpFiles() {
        size_t count = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home_->home(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() &&
                it->path().string().find("/Backup/") != std::string::npos)
                ++count;
        return count;
    }

    std::unique_ptr<test::SimHome> home_;
};

TEST_P(BadInputRefused, BeforeAnythingHappens) {
    const auto& row = GetParam();
    if (row.removeMusic) fs::remove_all(home_->storageFolder("p1") / "Music");
    if (!row.serverFault.is_null()) {
        ASSERT_TRUE(home_->velasim()->setFault(row.serverFault));
    }
    if (!row.serverUrl.empty()) home_->setEnv("BRX_SERVER_BASE_URL", row.serverUrl);
    const auto before = phoneFiles();
    std::vector<std::string> argv = {std::string(BRX_BUILD_DIR) + "/bin/" + row.program};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const auto run = test::runProgram(argv, home_->root(), 60);
    EXPECT_EQ(run.exitStatus, row.status) << run.shown();
    EXPECT_NE(run.err.find(row.phrase), std::string::npos) << run.shown();
    // What the tools print is text: never a raw byte that is not UTF-8, and JSON lines stay JSON.
    for (const auto& text : {run.out, run.err}) {
        for (unsigned char c : text) EXPECT_NE(c, 0xff) << run.shown();
    }
    for (const auto& line : run.unparsed)
        EXPECT_NE(line.rfind("{", 0), 0u) << "not JSON: " << line;
    // Nothing was flashed, copied or erased.
    const auto state = home_->phones().phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 0);
    EXPECT_EQ(state->value("mode", ""), "normal");
    EXPECT_EQ(phoneFiles(), before);
    EXPECT_EQ(backedUpFiles(), 0u);
}

const std::string kNotUtf8 = "\xff\xfe";

INSTANTIATE_TEST_SUITE_P(
    Tools, BadInputRefused,
    ::testing::Values(
        // A typo in a backup item is bad input, not a copy that failed: with
        // --continue-without-failed it used to let the erase go ahead with nothing backed up.
        BadInput{"UnknownBackupItem", "kitectl",
                 {"--json", "--allow-erase", "--continue-without-failed", "--backup", "photos",
                  "--settle", "4", "repair"},
                 2, "unknown item \"photos\""},
        BadInput{"EmptyBackupItem", "kitectl",
                 {"--allow-erase", "--backup", "photo,", "repair"}, 2, "an empty item"},
        // A kind of data this phone does not have: found before anything is copied.
        BadInput{"BackupItemThePhoneLacks", "kitectl",
                 {"--json", "--allow-erase", "--continue-without-failed", "--backup",
                  "photo,music", "--settle", "4", "repair"},
                 2, "has no \"music\"", true},
        BadInput{"LocationNotConnected", "kitectl",
                 {"--settle", "4", "--location", "0x7f000001", "upgrade"}, 2,
                 "no phone is connected at \"0x7f000001\""},
        BadInput{"LocationNotConnectedForACheck", "kitectl",
                 {"--json", "--settle", "4", "--location", "0x7f000001", "check"}, 2,
                 "no phone is connected at \"0x7f000001\""},
        BadInput{"EmptyLocation", "kitectl", {"--location", "", "upgrade"}, 2,
                 "an empty value"},
        BadInput{"LocationNotUtf8", "kitectl", {"--json", "--location", kNotUtf8, "upgrade"}, 2,
                 "\"\\xFF\\xFE\" is not UTF-8"},
        BadInput{"LocationWithATerminalEscape", "kitectl",
                 {"--location", "\x1b[2J", "upgrade"}, 2, "\"\\x1B[2J\" holds control"},
        BadInput{"CommandNotUtf8", "kitectl", {"up\xffgrade"}, 2, "up\\xFFgrade"},
        BadInput{"SettleNan", "kitectl", {"--settle", "nan", "devices"}, 2,
                 "\"nan\" is not a finite number"},
        BadInput{"SettleInfinite", "kitectl", {"--settle", "inf", "check"}, 2,
                 "\"inf\" is not a finite number"},
        BadInput{"SettleEleveDays", "kitectl", {"--settle", "1e6", "devices"}, 2,
                 "\"1e6\" is out of range"},
        BadInput{"RetryPauseScaleNan", "kitectl",
                 {"--retry-pause-scale", "nan", "upgrade"}, 2, "\"nan\" is not a finite number"},
        BadInput{"RebootWaitNegative", "kitectl", {"--reboot-wait", "-1", "upgrade"}, 2,
                 "\"-1\" is out of range"},
        BadInput{"EmptyLogFile", "kitectl", {"--log", "", "devices"}, 2, "an empty value"},
        BadInput{"WrenctlBootstrapNotUtf8", "wrenctl",
                 {"--json", "--bootstrap", kNotUtf8, "predownload"}, 2,
                 "\"\\xFF\\xFE\" is not UTF-8"},
        BadInput{"VelactlDeviceCommandNotUtf8", "velactl", {"identity", kNotUtf8}, 2,
                 "\"\\xFF\\xFE\" is not UTF-8"},
        // Server faults are the server's, with its host, never "no phone".
        BadInput{"ServerUnreachable", "kitectl", {"--settle", "6", "check"}, 7,
                 "the firmware server 127.0.0.1:9 could not be reached", false, nullptr,
                 "http://127.0.0.1:9"},
        BadInput{"ServerAnswersWithAnError", "kitectl", {"--json", "--settle", "6", "devices"},
                 7, "the firmware server 127.0.0.1:", false,
                 {{"path", "*"}, {"fault", "status"}, {"status", 500}, {"times", -1}}},
        BadInput{"VelactlCancelAfterNan", "velactl",
                 {"--cancel-after", "nan", "srv", "download"}, 2,
                 "\"nan\" is not a finite number"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx
