#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/configuration.h"
#include "platform/clock.h"

namespace brx::driver {

// Events of a driver install, as the package installer reports them.
enum DriverEventTag : int {
    kTagInstalled = 4,  // value 0
    kTagProgress = 8,   // value 1..100
    kTagFailed = 9,     // value: one of the codes below
};
enum DriverFailure : int {
    kDriverCancelled = -4,      // cancel asked while installing (the install goes on)
    kDriverAuthCancelled = -9,  // the user dismissed the administrator prompt
    kDriverLoadFailed = -10,    // udev did not reload the rules or re-run them for the phones
    kDriverCopyFailed = -11,    // the new rules were not copied into place (or not in the package)
    kDriverRemoveFailed = -12,  // the old rules were not removed (or no privileged step ran)
};

// Where the installed rules are read back and which programs are used; tests point these into a
// scratch folder and at stand-ins. The helper itself takes none of them: its rules folder, rules,
// ids and udevadm are its own.
struct DriverPaths {
    std::string rulesDir = "/etc/udev/rules.d";
    std::string pkexec = "/usr/bin/pkexec";
    // The privileged helper: root-owned on this fixed path (the package or `./run install` puts
    // it there), named by the polkit action's exec.path. Never a file from the user's folders.
    std::string helper = kFixedHelperPath;
    // Refuse a helper that is not owned by root or that others than root may change (tests use
    // the build's copy and turn this off).
    bool requireRootOwnedHelper = true;
    std::string unzip = "unzip";

    // The build's choice (BRX_DRIVER_HELPER_PATH); the polkit action names the same path.
    static constexpr const char* kFixedHelperPath = BRX_DRIVER_HELPER_PATH;
};

// The phones' USB ids of the configuration (the helper carries the same ids, from the same build
// values, and acts on its own).
struct DriverIds {
    int vendor = 0;
    std::vector<int> products;  // normal, CD-ROM and download mode, without repeats
    static DriverIds fromConfiguration(const Configuration& config);
};

// Installs the driver package (a zip with the udev rules file) with administrator rights: one
// pkexec call, without arguments, runs the fixed, root-owned helper, which writes the phones'
// rules it carries into /etc/udev/rules.d and has udev load them. Nothing of the package reaches
// root: its rules are only checked as the sign of a usable package, and a helper it may carry is
// never run. Progress runs on its own thread in steps of 0.1 s of `clock`.
class DriverInstaller {
  public:
    using EventSink = std::function<void(int tag, int value)>;
    static constexpr const char* kHelperName = "udev-install";

    DriverInstaller(DriverPaths paths, DriverIds ids, std::string tmpDir, Clock& clock,
                    EventSink sink);
    ~DriverInstaller();
    DriverInstaller(const DriverInstaller&) = delete;
    DriverInstaller& operator=(const DriverInstaller&) = delete;

    // Unzips `packageName` (in the temporary folder) and installs it; 0 on success, -1 on failure
    // (the event says why). The package and everything unpacked from it are removed in any case.
    int installPackage(const std::string& packageName);
    // From any thread: while installing, reports kDriverCancelled; the privileged steps are not
    // interrupted.
    void cancel();
    bool installing() const { return installing_; }

    // The version in the header of the installed rules named `rulesName`; none when absent.
    std::optional<std::string> installedVersion(const std::string& rulesName) const;

  private:
    int install(const std::string& unpackedDir);
    int runHelper(const std::string& rules);
    // Empty when the helper may be run with the administrator's rights, else why not.
    std::string helperProblem() const;
    void startProgress();
    void stopProgress();
    void send(int tag, int value);

    DriverPaths paths_;
    DriverIds ids_;
    std::string tmpDir_;
    Clock& clock_;
    EventSink sink_;
    std::atomic<bool> installing_{false};
    std::atomic<bool> progressStop_{false};
    std::atomic<int> progress_{0};
    std::thread progressThread_;
};

}  // namespace brx::driver
