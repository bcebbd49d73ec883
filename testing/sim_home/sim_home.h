// A scratch home for integration tests: a root folder under the temporary folder (removed at the
// end) with HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_STATE_HOME inside it; velasim on
// 127.0.0.1 (with an optional catalog) and BRX_SERVER_BASE_URL pointing at it; phonesim phones
// with BRX_SYSFS_ROOT and BRX_DEV_ROOT pointing at their bus. Every variable it sets is put back
// as it was when the object goes (docs/test-harness.md).
//
//   SimHome home("dock");
//   ASSERT_TRUE(home.ok()) << home.error();
//   ASSERT_TRUE(home.startPhones({{{"id", "p1"}}}));        // phonesim, short delays
//   ASSERT_TRUE(home.startVelasim(catalog));                  // optional
//   UsbScanner(home.phones().sysfsRoot(), home.phones().devRoot());
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/phonesim/phonesim_process.h"
#include "tools/velasim/fixture/velasim_fixture.h"

namespace brx::test {

class SimHome {
  public:
    // Makes <temp>/<prefix>_<pid>_<serial>/ with home/ (and its .local/share, .config,
    // .local/state) and points the variables there.
    explicit SimHome(const std::string& prefix = "sim_home");
    // Stops phonesim and velasim, restores the variables and removes the root.
    ~SimHome();
    SimHome(const SimHome&) = delete;
    SimHome& operator=(const SimHome&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path dataHome() const { return home() / ".local/share"; }
    std::filesystem::path configHome() const { return home() / ".config"; }
    std::filesystem::path stateHome() const { return home() / ".local/state"; }

    // Starts velasim on 127.0.0.1 (a null catalog: its built-in one) and sets
    // BRX_SERVER_BASE_URL; BRX_CA_FILE is unset. False (with error()) when it didn't start.
    bool startVelasim(const nlohmann::json& catalog = nullptr,
                      std::vector<std::string> extraArgs = {});
    VelasimFixture* velasim() { return velasim_.get(); }

    // Short delays every phone gets unless it says otherwise.
    static nlohmann::json fastPhoneDefaults();
    // Starts phonesim with the phones (each merged over `defaults`) under <root>/sim and sets
    // BRX_SYSFS_ROOT / BRX_DEV_ROOT. False (with error()) when it didn't start.
    bool startPhones(const nlohmann::json& phones,
                     const nlohmann::json& defaults = fastPhoneDefaults());
    // Stops phonesim (the variables stay until the object goes).
    void stopPhones();
    PhonesimProcess& phones() { return phones_; }
    // The phone's location id as phonesim reports it; empty when unknown.
    std::string location(const std::string& id) const;
    // The folder that holds the phone's first storage ("Phone") on this computer.
    std::filesystem::path storageFolder(const std::string& id,
                                        const std::string& storage = "Phone") const;
    // The phonesim binary the harness runs: $BRX_PHONESIM, else the one of this build.
    static std::string phonesimBinary();

    // Sets a variable for the life of the object (put back afterwards); a null value unsets it.
    void setEnv(const std::string& name, const std::optional<std::string>& value);

  private:
    std::filesystem::path root_;
    std::string error_;
    std::map<std::string, std::optional<std::string>> saved_;  // the values before us
    std::unique_ptr<VelasimFixture> velasim_;
    PhonesimProcess phones_;
};

}  // namespace brx::test
