/*
 * Gives each test a private scratch home and environment and starts the simulators against it. The
 * constructor builds the folders and points the home variables at them. startVelasim and
 * startPhones write their configuration under the root and export the variables that lead the code
 * under test to the simulators. Every variable goes through setEnv, which remembers the value seen
 * first, so the destructor can stop the simulators, put the environment back and delete the root.
 */
#include "testing/sim_home/sim_home.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace brx::test {

namespace fs = std::filesystem;
using nlohmann::json;

SimHome::SimHome(const std::string& prefix) {
    // The process id plus this counter keep two homes of one process, or homes of parallel test
    // processes, in separate folders.
    static int serial = 0;
    root_ = fs::temp_directory_path() /
            (prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::error_code ec;
    // Clears anything left by an earlier process that had the same id.
    fs::remove_all(root_, ec);
    for (const auto& dir : {dataHome(), configHome(), stateHome()}) fs::create_directories(dir, ec);
    // On failure no variable is set, so the real home stays in effect and ok() reports false.
    if (ec) {
        error_ = "cannot make " + root_.string() + ": " + ec.message();
        return;
    }
    setEnv("HOME", home().string());
    setEnv("XDG_DATA_HOME", dataHome().string());
    setEnv("XDG_CONFIG_HOME", configHome().string());
    setEnv("XDG_STATE_HOME", stateHome().string());
}

SimHome::~SimHome() {
    // The simulators are stopped before the environment is restored and before the root holding
    // their files is removed.
    phones_.stop();
    velasim_.reset();
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void SimHome::setEnv(const std::string& name, const std::optional<std::string>& value) {
    // Only the first call for a name records the old value; HOME "/h" set to A and then B still
    // ends as "/h".
    if (!saved_.count(name)) {
        const char* old = ::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

bool SimHome::startVelasim(const json& catalog, std::vector<std::string> extraArgs) {
    VelasimFixture::Options options;
    options.extraArgs = std::move(extraArgs);
    // A null catalog writes no file and leaves catalogPath at its default.
    if (!catalog.is_null()) {
        options.catalogPath = (root_ / "catalog.json").string();
        std::ofstream(options.catalogPath) << catalog.dump();
    }
    velasim_ = std::make_unique<VelasimFixture>(options);
    if (!velasim_->ok()) {
        error_ = "velasim: " + velasim_->error();
        return false;
    }
    setEnv("BRX_SERVER_BASE_URL", velasim_->httpUrl());
    // Any CA file inherited from the surrounding environment is unset for the object's life.
    setEnv("BRX_CA_FILE", std::nullopt);
    return true;
}

json SimHome::fastPhoneDefaults() {
    return {{"answerDelayMs", 5}, {"modeChangeDelayMs", 150}, {"rebootDelayMs", 150}};
}

std::string SimHome::phonesimBinary() {
    // An empty $BRX_PHONESIM counts as unset.
    if (const char* p = ::getenv("BRX_PHONESIM"); p && *p) return p;
    return BRX_PHONESIM_BINARY;
}

bool SimHome::startPhones(const json& phones, const json& defaults) {
    json list = json::array();
    for (const auto& phone : phones) {
        // Each phone's own keys win: with the fast defaults, {"id":"p1","answerDelayMs":50} ends
        // with answerDelayMs 50 and both other delays at 150.
        json p = defaults.is_object() ? defaults : json::object();
        p.update(phone);
        list.push_back(p);
    }
    const std::string config = (root_ / "phones.json").string();
    std::ofstream(config) << json{{"phones", list}}.dump();
    if (!phones_.start(phonesimBinary(), {"--config", config, "--root", (root_ / "sim").string()})) {
        error_ = "phonesim did not start";
        return false;
    }
    setEnv("BRX_SYSFS_ROOT", phones_.sysfsRoot());
    setEnv("BRX_DEV_ROOT", phones_.devRoot());
    return true;
}

void SimHome::stopPhones() {
    phones_.stop();
}

std::string SimHome::location(const std::string& id) const {
    auto state = phones_.phoneState(id);
    // A phone phonesim doesn't report, or a state without "location", gives an empty string.
    return state ? state->value("location", "") : std::string();
}

fs::path SimHome::storageFolder(const std::string& id, const std::string& storage) const {
    return root_ / "sim" / "phones" / id / "storage" / storage;
}

}  // namespace brx::test
