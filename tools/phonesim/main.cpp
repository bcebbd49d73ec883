// phonesim: simulated phones on pseudo-terminals in a sysfs-shaped tree. See docs/phonesim.md.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/phonesim/simulator.h"

using namespace brx::phonesim;
using nlohmann::json;

namespace {

// Printed on stdout for --help and on stderr for an unknown option or a missing value.
const char* kUsage =
    "usage: phonesim [--root DIR] [--config FILE.json] [--phones N] [--script FILE]\n"
    "                [--model MN] [--imei IMEI] [--version VER] [--at-rule RULE]...\n"
    "                [--no-stdin]\n"
    "Prints one JSON line with the folders it serves, then runs until SIGTERM/SIGINT,\n"
    "end of standard input (unless --no-stdin) or the control command \"quit\".\n";

// Reports on stderr and gives exit status 2, the same status as bad arguments.
int fail(const std::string& message) {
    std::fprintf(stderr, "phonesim: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, configFile, scriptFile, model, imei, version, atRule;
    std::vector<AtRule> atRules;
    int count = 1;
    bool watchStdin = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value. When none is left, it returns false, so
        // the option drops through to the usage error at the end of the chain.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string number;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--no-stdin") {
            watchStdin = false;
        } else if (arg == "--at-rule" && value(atRule)) {
            std::string error;
            auto rule = parseAtRule(atRule, error);
            if (!rule) return fail("--at-rule: " + error);
            atRules.push_back(*rule);
        } else if (arg == "--phones" && value(number)) {
            // atoi gives 0 for text that is not a number, so "--phones x" means no phones rather
            // than an error.
            count = std::atoi(number.c_str());
            if (count < 0 || count > 15) return fail("--phones takes 0 to 15");
        } else if (!((arg == "--root" && value(root)) || (arg == "--config" && value(configFile)) ||
                     (arg == "--script" && value(scriptFile)) ||
                     (arg == "--model" && value(model)) || (arg == "--imei" && value(imei)) ||
                     (arg == "--version" && value(version)))) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    std::vector<PhoneConfig> phones;
    if (!configFile.empty()) {
        std::ifstream in(configFile);
        json value = json::parse(in, nullptr, false);
        // Checking the stream after parsing catches a file that could not be opened; parsing
        // without exceptions marks bad JSON as discarded.
        if (!in || value.is_discarded()) return fail("cannot read " + configFile);
        std::string error;
        auto list = phonesFromJson(value, error);
        if (!list) return fail(configFile + ": " + error);
        phones = *list;
    } else {
        // Without a config file, `count` default phones are made, with indexes 0 to count-1.
        for (int i = 0; i < count; ++i) phones.push_back(defaultPhone(static_cast<size_t>(i)));
    }
    // --model, --imei, --version and --at-rule apply only to the first phone, whether it came from
    // the file or the defaults. --version sets both version and hidVersion, and the extra AT rules
    // go after the phone's own rules.
    if (!phones.empty()) {
        if (!model.empty()) phones[0].model = model;
        if (!imei.empty()) phones[0].imei = imei;
        if (!version.empty()) phones[0].version = phones[0].hidVersion = version;
        phones[0].atRules.insert(phones[0].atRules.end(), atRules.begin(), atRules.end());
    }
    std::vector<std::string> script;
    if (!scriptFile.empty()) {
        std::ifstream in(scriptFile);
        if (!in) return fail("cannot read " + scriptFile);
        for (std::string line; std::getline(in, line);) script.push_back(line);
    }

    // Never outlive the process that started us.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The signals are blocked before signalfd so they arrive through stopFd to sim.run instead of
    // ending the process. SIGPIPE is ignored so writes to a closed peer return an error.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int stopFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (stopFd < 0) return fail("signalfd failed");
    // Checked after PR_SET_PDEATHSIG was armed: a parent of 1 means the starting process exited
    // before the death signal could be set up.
    if (getppid() == 1) return 0;  // the parent is already gone

    // Without --root, a fresh folder is made under /tmp, and the simulator is told that it owns
    // it.
    bool ownRoot = root.empty();
    if (ownRoot) {
        char tmpl[] = "/tmp/phonesim-XXXXXX";
        if (!mkdtemp(tmpl)) return fail("cannot create a folder in /tmp");
        root = tmpl;
    }
    std::string error;
    int status = 0;
    {
        // The simulator lives in this block so its destructor runs before stopFd is closed and the
        // status is returned.
        Simulator sim(root, ownRoot);
        if (!sim.start(phones, error)) {
            status = fail(error);
        } else {
            sim.setScript(script);
            // std::endl flushes, so a parent reading stdout gets the start line before the
            // simulator begins running.
            std::cout << sim.startInfo().dump() << std::endl;
            sim.run(stopFd, watchStdin ? STDIN_FILENO : -1);
        }
    }
    ::close(stopFd);
    return status;
}
