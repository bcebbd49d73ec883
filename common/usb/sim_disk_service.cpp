/*
 * Backs DiskService with the simulator's control socket: each call sends one command and maps the
 * reply, so only the socket path is kept and an absent simulator yields an empty list or an error
 * status.
 */
#include "common/usb/control_client.h"
#include "common/usb/disk_service.h"

#include <cerrno>

#include "common/at/at_text.h"

namespace brx {

namespace {

// phonesim's CD-ROM volumes. Reply lines of "volumes": "volume\t<block>\t<mount point>\t<name>"
// (the mount point empty when unmounted).
class SimDiskService final : public DiskService {
  public:
    explicit SimDiskService(std::string socketPath) : socket_(std::move(socketPath)) {}
    // Stops the watch thread while volumes() still resolves to this class; the base destructor
    // runs after this object's part is gone.
    ~SimDiskService() override { stopWatching(); }

    std::vector<DiskVolume> volumes() override {
        std::vector<DiskVolume> list;
        auto lines = phonesimControl(socket_, "volumes");
        if (!lines) return list;
        for (const auto& line : *lines) {
            auto fields = at::split(line, "\t");
            // Lines of any other shape are skipped instead of failing the whole listing.
            if (fields.size() != 4 || fields[0] != "volume") continue;
            list.push_back(DiskVolume{fields[1], "/dev/" + fields[1], fields[2], fields[3]});
        }
        return list;
    }
    int unmount(const std::string& blockName, bool force) override {
        std::string error;
        if (phonesimControl(socket_, "unmount " + blockName + (force ? " force" : ""), 5.0, &error))
            return 0;
        // Only a refusal whose text starts with the udisks2 not-mounted error becomes
        // kDiskNotMounted; any other failure, an unreachable socket included, is EBUSY.
        return error.rfind(kUdisksNotMounted, 0) == 0 ? kDiskNotMounted : EBUSY;
    }
    int eject(const std::string& blockName) override {
        return phonesimControl(socket_, "eject " + blockName) ? 0 : EBUSY;
    }

  private:
    std::string socket_;
};

}  // namespace

std::unique_ptr<DiskService> makeSimDiskService(const std::string& controlSocketPath) {
    return std::make_unique<SimDiskService>(controlSocketPath);
}

}  // namespace brx
