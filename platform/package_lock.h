#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/file_lock.h"

namespace brx {

// The firmware cache shared by several programs at once (two Kites, kitectl, the agent's
// pre-download): `<root>/<model>/<package>` with its ".info" beside it, as before, and beside the
// model folders what makes sharing safe:
//
//   <root>/.locks/<model>/<package>.write  held alone by the one process that writes the package;
//                                          a second writer waits, then finds the file whole
//   <root>/.locks/<model>/<package>.use    held shared by every run that uses the package, from
//                                          the hand-over to the flash until the run ends
//   <root>/.work/<model>/<package>.<pid>.XXXXXX/
//                                          a run's own work folder: the decrypted archive and
//                                          the unpacked images, which no other run touches
//
// A package (and its ".info") is removed only while nobody writes or uses it; a work folder only
// by its run, or once its run has ended (its owner lock, `.owner`, is free: the process ended or
// died). Lock files stay (a few bytes each; deleting a lock file breaks it).
namespace package_lock {

// The lock file inside a work folder that its run holds.
inline constexpr const char* kOwnerName = ".owner";

std::string writeLockPath(const std::string& packagePath);
std::string useLockPath(const std::string& packagePath);
std::string workRoot(const std::string& packagePath);

// Runs `remove` while holding both locks of the package alone, without waiting; false (and
// nothing removed) when another process writes or uses the package.
bool removeUnlessInUse(const std::string& packagePath, const std::function<void()>& remove);

// Removes the work folders of the package whose runs have ended; returns how many.
int sweepEndedWorkFolders(const std::string& packagePath);

}  // namespace package_lock

// A run's own work folder for a package, held (its owner lock) until the object goes, then
// removed.
class PackageWorkFolder {
  public:
    // Makes a new folder; `path()` is empty when it could not be made.
    explicit PackageWorkFolder(const std::string& packagePath);
    ~PackageWorkFolder();
    PackageWorkFolder(const PackageWorkFolder&) = delete;
    PackageWorkFolder& operator=(const PackageWorkFolder&) = delete;

    const std::string& path() const { return path_; }
    const std::string& packagePath() const { return package_; }

  private:
    std::string package_;
    std::string path_;
    std::unique_ptr<FileLock> owner_;
};

}  // namespace brx
