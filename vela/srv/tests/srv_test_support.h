#pragma once
#include <httplib.h>
#include <chrono>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/velasim/fixture/velasim_fixture.h"
#include "vela/common/contract.h"
#include "vela/common/plugin_host.h"

namespace brx::srvtest {

struct Event {
    std::int32_t tag = 0;
    nlohmann::json value1, value2;
};

// The host side of the tests: records every event and lets a test wait for a terminal one.
class Recorder final : public VelaPluginCallback {
  public:
    void VelaPluginEvent(const void* sender, std::int32_t tag, const nlohmann::json& value1,
                         const nlohmann::json& value2) override;
    // The first terminal event (any tag but 83), waiting up to `seconds` of real time.
    std::optional<Event> waitForTerminal(double seconds = 60);
    // Waits for an event with that tag.
    bool waitFor(std::int32_t tag, double seconds = 60);
    std::vector<Event> events() const;
    std::vector<Event> eventsWithTag(std::int32_t tag) const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

enum class ServerSet { Development, Staging, Production };
enum class Scheme { Http, Https };

// A temporary home with the flag folder, pointed at one velasim; the plugin loaded from its
// staged bundle after the flag files are in place.
class SrvTest {
  public:
    explicit SrvTest(const std::string& name);
    ~SrvTest();

    // Starts the simulator (built-in catalog unless given) and points the plugin's endpoints at
    // it over the scheme.
    bool startServer(Scheme scheme = Scheme::Http, const std::string& catalogPath = {});
    bool startServer(Scheme scheme, const VelasimFixture::Options& options);
    VelasimFixture& sim() { return *sim_; }
    // Writes the flag files for the set (and the binary test mode) and loads a fresh plugin.
    ServerPlugin loadPlugin(ServerSet set, bool binaryTestMode = false);

    // Parameter blob of a dictionary.
    static Bytes blob(const nlohmann::json& params);
    // Runs an operation and returns its recorder after the terminal event.
    std::shared_ptr<Recorder> requestInfo(const ServerPlugin& plugin, const nlohmann::json& p);
    std::shared_ptr<Recorder> download(const ServerPlugin& plugin, const nlohmann::json& p);
    std::shared_ptr<Recorder> sendLog(const ServerPlugin& plugin, const nlohmann::json& p);

    // Inform parameters of a catalog model that has a home image.
    static nlohmann::json phone(const std::string& locationId, const std::string& model);
    // The catalog entry of the package with that model (and image).
    nlohmann::json package(const std::string& model, bool factory = false);
    // Firmware requests to a path (for example "ZUV_DownloadBinary.do") seen by the server.
    std::vector<nlohmann::json> requestsTo(const std::string& path);

    // The download folder of a model: <home>/Brellix Software Update/.preDown/<model>.
    std::string downloadFolder(const std::string& model, bool factory = false) const;
    const std::string& home() const { return home_; }
    std::string root() const { return root_; }

  private:
    std::string root_, home_, data_;
    std::unique_ptr<VelasimFixture> sim_;
    Scheme scheme_ = Scheme::Http;
};

// A stand-in firmware server for answers the simulator's catalog cannot express: it hands out a
// fixed nonce, answers the inform request with the given Put fields (BINARY_NAME "ok.bin",
// BINARY_BYTE_SIZE "10" and DEVICE_MODEL_TYPE "FAKE" unless overridden), accepts every init, and
// serves downloads with `download` (production and development paths). It listens on 127.0.0.1
// while it lives.
class FakeFirmwareServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // `initDelay` holds the init answer back that many seconds.
    explicit FakeFirmwareServer(std::map<std::string, std::string> putFields, Handler download = {},
                                double initDelay = 0);
    ~FakeFirmwareServer();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// File helpers for partial downloads: a file of `size` bytes whose first `dataBytes` are the
// given pattern and the rest a hole (sparse).
bool writePartialFile(const std::string& path, const std::string& data, std::int64_t size);
// A download handler that answers every request with 200 and the whole file, whatever its Range
// asks for, as a plain static server that does not know ranges does.
FakeFirmwareServer::Handler wholeFileIgnoringRange(std::string content);
std::int64_t fileSize(const std::string& path);
std::string readBytes(const std::string& path, std::int64_t offset, std::size_t count);

}  // namespace brx::srvtest
