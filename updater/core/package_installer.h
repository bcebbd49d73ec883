#pragma once
#include <string>
#include <vector>

namespace brx::updater {

// The programs the install runs: Info-ZIP unzip unpacks, 7za lists (its "-slt" listing is the one
// the archive checks read).
struct InstallPrograms {
    std::string unzip = "unzip";
    std::string sevenZip = "7za";
};

// The applications a zip replaces whole, by the zip's file name: "KITE..." replaces "Kite.app",
// "WREN_..." replaces "Wren.app" and "Wren Updater.app". Any other zip (the plugins) goes over what
// is installed: its files overwrite theirs, the rest of the bundle stays.
std::vector<std::string> replacedApplications(const std::string& zipFileName);

// Puts back what an update that was cut short (the updater killed, the machine off) had replaced:
// every work folder beside the installation folder is undone from its journal and removed. False
// when something could not be put back (that work folder is kept).
bool recoverInterruptedInstalls(const std::string& installDir);

// Installs zips into the installation folder as one transaction.
//
// Each zip is listed and vetted before anything is written, unpacked into a work folder beside the
// installation folder, and only after a complete unpack are its top-level items swapped in by
// renames; what they replace is kept in the work folder. rollBack() puts every replaced item back,
// so a failed update leaves the installation as it was, byte for byte; commit() drops the kept
// copies. Every swap is written to a journal in the work folder before it happens, so an update
// that is cut short can be undone at the next start (recoverInterruptedInstalls). Used from one
// thread at a time.
class PackageInstaller {
  public:
    PackageInstaller(std::string installDir, InstallPrograms programs);
    ~PackageInstaller();  // rolls back what was neither committed nor rolled back
    PackageInstaller(const PackageInstaller&) = delete;
    PackageInstaller& operator=(const PackageInstaller&) = delete;

    // Installs one zip. On failure `why` says what went wrong and nothing of this zip is in place
    // (earlier zips stay until rollBack). `unzipStatus` is unzip's exit status when it ran.
    bool install(const std::string& zipPath, std::string& why, int& unzipStatus);
    void commit();
    // True when every replaced item is back in its place.
    bool rollBack();

  private:
    struct Swap {
        std::string target;  // the installed item's path
        std::string backup;  // where the item it replaced waits, or empty when there was none
    };
    bool ensureWorkFolder(std::string& why);
    bool swapIn(const std::string& prepared, const std::string& target, std::string& why);
    bool writeJournal();
    std::string prepareEntry(const std::string& name, const std::string& staged, bool replaces,
                             std::string& why);
    void dropWorkFolder();

    std::string installDir_;
    InstallPrograms programs_;
    std::string work_;
    int counter_ = 0;
    std::vector<Swap> swaps_;
};

}  // namespace brx::updater
