#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "vela/common/contract.h"

namespace brx::test {

struct Event {
    std::int32_t tag;
    nlohmann::json value1, value2;
};

// The host's callback: records every event; also watches the log for the worker's end.
class EventRecorder : public VelaPluginCallback {
  public:
    EventRecorder();
    ~EventRecorder() override;
    void VelaPluginEvent(const void* sender, std::int32_t tag, const nlohmann::json& value1,
                         const nlohmann::json& value2) override;
    // Waits until the worker has been destroyed ("VelaDevWorker dealloc"); false after `seconds`.
    bool waitDone(double seconds = 60);
    std::vector<Event> events();
    // The tags without the progress tags 33 to 36.
    std::vector<std::int32_t> terminalTags();
    std::vector<std::string> logLines();
    void logged(const std::string& line);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::vector<std::string> lines_;
    bool done_ = false;
};

// A folder that removes itself.
class TempDir {
  public:
    explicit TempDir(const std::string& tag);
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const;

  private:
    std::string path_;
};

// A firmware package as the server ships it: a 7-Zip archive of the files, zero-padded to whole
// blocks and AES-128-ECB encrypted under firmwareKey(keyText). Returns its path.
std::string makeEncryptedPackage(const std::string& folder, const std::string& fileName,
                                 const std::map<std::string, Bytes>& files,
                                 const std::string& keyText);
Bytes randomBytes(size_t size, unsigned seed);

// A sysfs-shaped tree as the USB layer reads it, with one phone whose data-interface tty links to
// a pseudo-terminal.
class FakeUsbTree {
  public:
    explicit FakeUsbTree(const std::string& root);
    // Sets the phone at "1-2" (location id "1200000") to the given product id and port.
    void setPhone(int productId, const std::string& ttyTarget);
    void removePhone();
    std::string sysfsRoot() const;
    std::string devRoot() const;
    static constexpr const char* kLocationId = "1200000";

  private:
    std::string root_;
};

}  // namespace brx::test
