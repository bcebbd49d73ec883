#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// What stands at a path: device and inode, which a rename keeps.
struct ItemId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const ItemId&) const = default;
};

// One item of the installation swapped for a new one, as the journal records it before the swap.
// With `backup`, the new item waits there and is exchanged with the installed one in one step
// (so the name never stands empty); the old item then waits at `backup`. Without, nothing stood at
// `target` and the new item is moved there. The identities tell afterwards whether the swap
// happened, and whether the installation still is what the journal describes; the versions say
// what it moves between.
struct Swap {
    std::string target;
    std::string backup;
    std::optional<ItemId> oldItem;
    std::optional<ItemId> newItem;
    std::string fromVersion;
    std::string toVersion;
};
enum class SwapState { kNotDone, kDone, kForeign };
// kForeign: what stands at the paths is neither the state before the swap nor after it.
SwapState stateOf(const Swap& swap);

// The lock an update holds from its first swap to its commit or roll back, and the replay of a
// journal takes first (flock on "<parent>/.<installation name>.update.lock"): a program that
// starts while an update is under way never undoes it.
std::string updateLockPath(const std::string& installDir);

// Puts back what an update that was cut short (the updater killed, the machine off) had replaced:
// every work folder beside the installation folder is undone from its journal and removed. A
// journal that does not describe the installed set (something else was installed since) is
// ignored and its folder removed: it never takes anything back to an older version. Whichever of
// Wren, Kite and Wren Updater starts first replays it; while an update holds the lock nothing is
// done. False when something could not be put back (that work folder is kept).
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
    // Called at each step that leaves something on disk ("unpacked <zip>", "journal <name>"
    // before a swap, "swapped <name>" after it), for tests that cut the update short there.
    void setStepHook(std::function<void(const std::string&)> hook) { stepHook_ = std::move(hook); }
    void commit();
    // True when every replaced item is back in its place.
    bool rollBack();

  private:
    bool ensureWorkFolder(std::string& why);
    bool swapIn(const std::string& prepared, const std::string& target, std::string& why);
    bool writeJournal();
    std::string prepareEntry(const std::string& name, const std::string& staged, bool replaces,
                             std::string& why);
    void dropWorkFolder();
    void step(const std::string& what) {
        if (stepHook_) stepHook_(what);
    }

    std::string installDir_;
    InstallPrograms programs_;
    std::string work_;
    int counter_ = 0;
    int slot_ = 0;
    std::vector<Swap> swaps_;
    std::shared_ptr<void> lock_;  // held from the work folder's making to commit or roll back
    std::function<void(const std::string&)> stepHook_;
};

}  // namespace brx::updater
