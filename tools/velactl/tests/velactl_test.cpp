/*
 * Checks velactl at two levels: the in-process helpers that turn command-line pairs into typed
 * JSON parameters and plugin events into output lines and progress fractions, and the built binary
 * run as a child process. The VelactlProcess fixture gives each test its own temporary home and
 * points the XDG folders and the server base URL at places where nothing is served, so the process
 * cases only reach failures that need no server. Its run helper parses every stdout line that
 * begins with '{' as a JSON event and returns the exit status, which the cases compare with the 0,
 * 1 and 2 codes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "platform/child_process.h"
#include "platform/file_util.h"
#include "tools/velactl/event_output.h"
#include "tools/velactl/params.h"
#include "vela/common/event_tags.h"

namespace brx::velactl {
namespace {

// The test expects fixed types for known keys: LocationId stays a string even when it is all
// digits, FactoryBinary becomes a bool, DelayTime a double and BinaryInfo an object. Other keys
// take the type their text parses as, and only the first '=' splits a pair, so Text keeps
// "hello=world".
TEST(VelactlParams, ValuesAreTypedByKey) {
    std::string error;
    auto p = buildParams(
        "",
        {"LocationId=1234", "ModelName=SM-X100", "FactoryBinary=true", "DelayTime=0.05",
         "BinaryInfo={\"binary_name\":\"a.bin\"}", "Other=12", "Flag=false", "Text=hello=world"},
        error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ((*p)["LocationId"], "1234") << "a location id stays a string";
    EXPECT_EQ((*p)["FactoryBinary"], true);
    EXPECT_DOUBLE_EQ((*p)["DelayTime"].get<double>(), 0.05);
    EXPECT_EQ((*p)["BinaryInfo"]["binary_name"], "a.bin");
    EXPECT_EQ((*p)["Other"], 12);
    EXPECT_EQ((*p)["Flag"], false);
    EXPECT_EQ((*p)["Text"], "hello=world");
}

TEST(VelactlParams, FileThenPairsAndBadInput) {
    std::string dir = ::testing::TempDir() + "velactl_params";
    makeDirectories(dir);
    writeFileAtomically(dir + "/p.json", toBytes(R"({"LocationId":"1A","ModelName":"M"})"));
    writeFileAtomically(dir + "/info.json", toBytes(R"({"binary_size":"10"})"));
    std::string error;
    // Pairs are applied over the file: ModelName "M" from p.json becomes "N", LocationId from the
    // file survives, and "@path" reads a JSON file as the value.
    auto p =
        buildParams(dir + "/p.json", {"ModelName=N", "BinaryInfo=@" + dir + "/info.json"}, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ((*p)["LocationId"], "1A");
    EXPECT_EQ((*p)["ModelName"], "N");
    EXPECT_EQ((*p)["BinaryInfo"]["binary_size"], "10");

    // Each bad input must fail with a message: no '=', an empty key, a FactoryBinary that is not a
    // bool, a DelayTime that is not a number, a BinaryInfo that is not an object, and an
    // unreadable @ file.
    for (const auto& bad :
         std::vector<std::string>{"NoEquals", "=x", "FactoryBinary=maybe", "DelayTime=soon",
                                  "BinaryInfo=[1]", "BinaryInfo=@/nonexistent.json"}) {
        // Cleared so that a message left by the previous case cannot satisfy the non-empty check.
        error.clear();
        EXPECT_FALSE(buildParams("", {bad}, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    EXPECT_FALSE(buildParams(dir + "/missing.json", {}, error));
    removeTree(dir);
}

TEST(VelactlOutput, EventLinesAndProgress) {
    EXPECT_EQ(eventLine(VELASERVER_INFO_FAIL, "1A", -8),
              R"({"tag":66,"name":"VELASERVER_INFO_FAIL","value1":"1A","value2":-8})");
    // A tag with no known name, and null values, are written as JSON null rather than being left
    // out.
    EXPECT_EQ(eventLine(0x7f, nullptr, nullptr),
              R"({"tag":127,"name":null,"value1":null,"value2":null})");
    // Half of a width of 10 fills five '#'; a fraction of 2.0 is held at a full bar and 100.0%.
    EXPECT_EQ(progressBar(0.5, 10), "[#####     ]  50.0%");
    EXPECT_EQ(progressBar(2.0, 4), "[####] 100.0%");
    EXPECT_EQ(progressFraction(VELASERVER_DOWNLOAD_PRGS, "1A", 0.25), 0.25);
    // For the upload tags the test expects value1 over value2: 50 of 200 gives 0.25 and 30 of 100
    // gives 0.3.
    EXPECT_EQ(progressFraction(VELADEVICE_UPLOAD_SEND_PRGS, 50.0, 200.0), 0.25);
    EXPECT_EQ(progressFraction(VELADEVICE_UPLOAD_DEC_PRGS, 30, 100), 0.3);
    // A tag that is not a progress event gives no fraction, so no bar is drawn for it.
    EXPECT_EQ(progressFraction(VELASERVER_INFO_SUCCESS, "1A", nlohmann::json::object()),
              std::nullopt);
}

// The tool itself, with the staged server plugin, on failures that need no server.
class VelactlProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder of this process's own: ctest runs the tests of this fixture in parallel
        // processes, and a shared one was emptied under a running test by another's tear-down.
        std::string pattern = ::testing::TempDir() + "velactl_home_XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so the string's own buffer is passed; null means
        // no folder was made, and the assertion stops SetUp.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        makeDirectories(home + "/data");
        // Overwrite is set so values from the outer environment never reach the child, which
        // inherits this process's environment.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        // Nothing listens there: an operation that reached the network would fail with -5/-1.
        setenv("BRX_SERVER_BASE_URL", "http://127.0.0.1:9", 1);
    }
    void TearDown() override { removeTree(home); }
    // `events` may be null when a case only checks the exit status.
    int run(const std::vector<std::string>& args, std::vector<nlohmann::json>* events) {
        std::vector<std::string> argv{std::string(BRX_BUILD_DIR) + "/bin/velactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        int status = ChildProcess::run(argv, &output);
        std::istringstream lines(output);
        // Lines that do not start with '{' are skipped; a malformed JSON line makes parse throw
        // and fails the test.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] == '{' && events)
                events->push_back(nlohmann::json::parse(line));
        return status;
    }
    std::string home;
};

TEST_F(VelactlProcess, UsageErrorsExitWithTwo) {
    // Each call is a usage error: no command, no operation, an unknown operation, an invalid
    // FactoryBinary value and an unknown option.
    EXPECT_EQ(run({}, nullptr), 2);
    EXPECT_EQ(run({"srv"}, nullptr), 2);
    EXPECT_EQ(run({"srv", "fly"}, nullptr), 2);
    EXPECT_EQ(run({"srv", "request-info", "FactoryBinary=perhaps"}, nullptr), 2);
    EXPECT_EQ(run({"srv", "request-info", "--bogus"}, nullptr), 2);
}

TEST_F(VelactlProcess, FailureEventsArePrintedAndExitWithOne) {
    struct Case {
        std::vector<std::string> args;
        int tag;
        int code;
    };
    // The first two cases lack a parameter that the third supplies; every case must print exactly
    // one event, with value1 echoing the LocationId.
    for (const auto& c : {Case{{"srv", "request-info", "LocationId=1A"}, 66, -8},
                          Case{{"srv", "send-log", "LocationId=1A", "ModelName=M"}, 98, -3},
                          Case{{"srv", "request-info", "LocationId=1A", "ModelName=M"}, 66, -6}}) {
        std::vector<nlohmann::json> events;
        EXPECT_EQ(run(c.args, &events), 1) << c.args.back();
        ASSERT_EQ(events.size(), 1u) << c.args.back();
        EXPECT_EQ(events[0]["tag"], c.tag);
        // The name is compared with the dereferenced result of velaEventTagName, so each tag used
        // here must have a name.
        EXPECT_EQ(events[0]["name"], *velaEventTagName(c.tag));
        EXPECT_EQ(events[0]["value1"], "1A");
        EXPECT_EQ(events[0]["value2"], c.code);
    }
}

TEST_F(VelactlProcess, DevicePluginOperationsRunThroughTheSameHost) {
    if (!isDirectory(std::string(BRX_STAGE_DIR) + "/VELADEV.bundle"))
        GTEST_SKIP() << "the device plugin is not staged in this build";
    std::vector<nlohmann::json> events;
    // With only LocationId, the device check ends in one failure event whose value2 is text rather
    // than a number.
    EXPECT_EQ(run({"dev", "device-check", "LocationId=1A"}, &events), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "VELADEVICE_CHECK_FAIL");
    EXPECT_EQ(events[0]["value2"], "invalid parameter");
}

TEST_F(VelactlProcess, DeviceLayerCommandsLogToTheRunsFileNotTheTerminal) {
    // An empty bus: the dock watches it for a second and reports nothing.
    makeDirectories(home + "/sys/bus/usb/devices");
    makeDirectories(home + "/dev");
    // The sysfs and dev roots point at the empty folders made above, and the state folder receives
    // the run's log files.
    setenv("BRX_SYSFS_ROOT", (home + "/sys").c_str(), 1);
    setenv("BRX_DEV_ROOT", (home + "/dev").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    std::vector<std::string> argv{std::string(BRX_BUILD_DIR) + "/bin/velactl", "dock", "watch",
                                  "--seconds", "1"};
    std::string output;
    const int status = ChildProcess::run(argv, &output);
    // These three variables are set only for this case, so they are removed right after the run
    // and the later tests in this process do not inherit them.
    unsetenv("BRX_SYSFS_ROOT");
    unsetenv("BRX_DEV_ROOT");
    unsetenv("XDG_STATE_HOME");
    if (output.find("unknown command") != std::string::npos)
        GTEST_SKIP() << "velactl is built without the device layer";
    EXPECT_EQ(status, 0) << output;
    // Nothing from PhoneDock may reach stdout; the log files read below must hold "PhoneDock:
    // running" instead.
    EXPECT_EQ(output.find("PhoneDock"), std::string::npos) << output;
    std::string logged;
    const std::string logs = home + "/state/BRXSoftwareUpdate/logs";
    // Every log file is appended in turn, and the search only needs the text to appear in one of
    // them.
    for (const auto& name : sortedFolderEntries(logs)) {
        const auto bytes = readFile(joinPath(logs, name));
        if (bytes) logged.append(bytes->begin(), bytes->end());
    }
    EXPECT_NE(logged.find("PhoneDock: running"), std::string::npos) << logged;
}

TEST_F(VelactlProcess, MissingBundleFailsCleanly) {
    std::vector<nlohmann::json> events;
    // With a bundles folder that does not exist, the tool fails with 1 before any event line is
    // printed.
    EXPECT_EQ(run({"--bundles", home + "/none", "srv", "request-info", "LocationId=1A"}, &events),
              1);
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace brx::velactl
