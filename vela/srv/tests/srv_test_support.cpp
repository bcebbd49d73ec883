/*
 * Support for the plugin tests. Recorder collects plugin events under a mutex and lets test
 * threads block until a wanted event arrives. SrvTest builds a private temporary home, points HOME
 * and the XDG variables at it, and can start a velasim fixture whose URL and CA path it exports
 * through environment variables. It writes the server-selection flag files before loading the
 * staged bundle, and it wraps each plugin entry point by turning a JSON dictionary into an
 * encrypted blob and waiting for the answer. FakeFirmwareServer is a small httplib server that
 * gives fixed XML answers, and the free helpers prepare and inspect files on disk.
 */
#include "vela/srv/tests/srv_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_util.h"
#include "vela/common/event_tags.h"
#include "vela/common/vela_cipher.h"

namespace brx::srvtest {

// The sender pointer is ignored. notify_all wakes every waiter, since each waiter checks a
// different condition.
void Recorder::VelaPluginEvent(const void*, std::int32_t tag, const nlohmann::json& value1,
                               const nlohmann::json& value2) {
    std::lock_guard lock(mutex_);
    events_.push_back({tag, value1, value2});
    changed_.notify_all();
}

// Returns the earliest recorded event that is not a download progress event, whether it arrived
// before the call or during the wait, and nullopt on timeout. It scans from the start, so repeated
// calls return the same event.
std::optional<Event> Recorder::waitForTerminal(double seconds) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        for (const auto& e : events_)
            if (e.tag != VELASERVER_DOWNLOAD_PRGS) {
                found = e;
                return true;
            }
        return false;
    });
    return found;
}

// Returns true once any event with the tag has been recorded, including one recorded before the
// call.
bool Recorder::waitFor(std::int32_t tag, double seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        for (const auto& e : events_)
            if (e.tag == tag) return true;
        return false;
    });
}

std::vector<Event> Recorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// events() copies the list under the lock, and the filtering then runs on that copy without
// holding the lock.
std::vector<Event> Recorder::eventsWithTag(std::int32_t tag) const {
    std::vector<Event> out;
    for (const auto& e : events())
        if (e.tag == tag) out.push_back(e);
    return out;
}

// mkdtemp replaces XXXXXX with a unique suffix; if it fails, a fixed name without a suffix is used
// instead. The variables are set for the whole process, and the server URL and CA file are cleared
// so that no earlier test's server is reached.
SrvTest::SrvTest(const std::string& name) {
    std::string pattern = ::testing::TempDir() + "srv_" + name + "_XXXXXX";
    root_ = mkdtemp(pattern.data()) ? pattern : ::testing::TempDir() + "srv_" + name;
    home_ = joinPath(root_, "home");
    data_ = joinPath(home_, ".local/share");
    makeDirectories(joinPath(data_, "BRXSoftwareUpdate"));
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", joinPath(home_, ".config").c_str(), 1);
    unsetenv("BRX_SERVER_BASE_URL");
    unsetenv("BRX_CA_FILE");
}

// The simulator is stopped before the temporary tree is removed.
SrvTest::~SrvTest() {
    sim_.reset();
    removeTree(root_);
}

bool SrvTest::startServer(Scheme scheme, const std::string& catalogPath) {
    VelasimFixture::Options options;
    options.catalogPath = catalogPath;
    return startServer(scheme, options);
}

// On failure a test failure is recorded, the environment is left as it was, and false is returned
// for the caller to assert on.
bool SrvTest::startServer(Scheme scheme, const VelasimFixture::Options& options) {
    sim_ = std::make_unique<VelasimFixture>(options);
    if (!sim_->ok()) {
        ADD_FAILURE() << "velasim: " << sim_->error();
        return false;
    }
    scheme_ = scheme;
    setenv("BRX_SERVER_BASE_URL",
           (scheme == Scheme::Https ? sim_->httpsUrl() : sim_->httpUrl()).c_str(), 1);
    setenv("BRX_CA_FILE", sim_->caPath().c_str(), 1);
    return true;
}

// All three flags are removed first so none carries over from an earlier load. Production writes
// no server flag, and each flag is an empty file.
ServerPlugin SrvTest::loadPlugin(ServerSet set, bool binaryTestMode) {
    const std::string flags = joinPath(data_, "BRXSoftwareUpdate");
    for (const char* f :
         {".developmentServerFlag", ".stagingServerFlag", ".binaryDownTestModeFlag"})
        ::unlink(joinPath(flags, f).c_str());
    if (set == ServerSet::Development)
        writeFileAtomically(joinPath(flags, ".developmentServerFlag"), {});
    if (set == ServerSet::Staging) writeFileAtomically(joinPath(flags, ".stagingServerFlag"), {});
    if (binaryTestMode) writeFileAtomically(joinPath(flags, ".binaryDownTestModeFlag"), {});
    ServerPlugin plugin = ServerPlugin::load(std::string(BRX_STAGE_DIR) + "/VELASRV.bundle");
    EXPECT_TRUE(plugin.present());
    return plugin;
}

// If encryption fails the result is empty bytes, the same input the invalid-blob test sends.
Bytes SrvTest::blob(const nlohmann::json& params) {
    return velaEncryptDictionary(params).value_or(Bytes{});
}

std::shared_ptr<Recorder> SrvTest::requestInfo(const ServerPlugin& plugin,
                                               const nlohmann::json& p) {
    auto r = std::make_shared<Recorder>();
    plugin.VelaPluginRequestInfo(r, blob(p));
    // Waiting here lets callers call waitForTerminal again straight away. EXPECT is used because a
    // function that returns a value cannot use ASSERT.
    EXPECT_TRUE(r->waitForTerminal());
    return r;
}

std::shared_ptr<Recorder> SrvTest::download(const ServerPlugin& plugin, const nlohmann::json& p) {
    auto r = std::make_shared<Recorder>();
    plugin.VelaPluginDownloadBinary(r, blob(p));
    // Downloads get 120 seconds instead of the default timeout.
    EXPECT_TRUE(r->waitForTerminal(120));
    return r;
}

std::shared_ptr<Recorder> SrvTest::sendLog(const ServerPlugin& plugin, const nlohmann::json& p) {
    auto r = std::make_shared<Recorder>();
    plugin.VelaPluginSendLog(r, blob(p));
    EXPECT_TRUE(r->waitForTerminal());
    return r;
}

// For "BRX-A100" the code is "A100" and Version is
// "A100XXU1AAA1/A100BRX1AAA1/A100XXU1AAA1/A100XXU1AAA1". Without a '-', npos + 1 wraps to 0 and
// the whole model name is used.
nlohmann::json SrvTest::phone(const std::string& locationId, const std::string& model) {
    const std::string code = model.substr(model.find('-') + 1);
    const std::string v =
        code + "XXU1AAA1/" + code + "BRX1AAA1/" + code + "XXU1AAA1/" + code + "XXU1AAA1";
    return {{"LocationId", locationId}, {"ModelName", model}, {"Version", v},
            {"BuyerCode", "BRX"},       {"LocalCode", "BRX"}, {"IMEI", "356789012345678"},
            {"FactoryBinary", false}};
}

// The catalog may be an object holding "packages" or a bare list, and a package without "image"
// counts as a home image. The first match is returned; if none matches, a failure is recorded and
// an empty object is returned.
nlohmann::json SrvTest::package(const std::string& model, bool factory) {
    auto catalog = sim_->catalog();
    if (catalog) {
        const auto& list = catalog->contains("packages") ? (*catalog)["packages"] : *catalog;
        for (const auto& p : list)
            if (p.value("model", "") == model && (p.value("image", "home") == "factory") == factory)
                return p;
    }
    ADD_FAILURE() << "no package for " << model;
    return nlohmann::json::object();
}

// The simulator may answer with a bare array or with an object holding "requests". Paths match
// with or without a leading slash.
std::vector<nlohmann::json> SrvTest::requestsTo(const std::string& path) {
    std::vector<nlohmann::json> out;
    auto all = sim_->requests();
    if (!all) return out;
    const auto& list = all->is_array() ? *all : all->value("requests", nlohmann::json::array());
    for (const auto& r : list) {
        std::string p = r.value("path", "");
        if (p == path || p == "/" + path) out.push_back(r);
    }
    return out;
}

// For example home/Brellix Software Update/.preDown/BRX-A100, or .preDownFactory for factory
// images.
std::string SrvTest::downloadFolder(const std::string& model, bool factory) const {
    return joinPath(joinPath(joinPath(home_, "Brellix Software Update"),
                             factory ? ".preDownFactory" : ".preDown"),
                    model);
}

// The nonce and inform endpoints both get the same reply, with a 16-character NONCE header and the
// Put fields as XML. Both init endpoints send that reply after initDelay seconds, and the download
// routes exist only when a handler is given.
FakeFirmwareServer::FakeFirmwareServer(std::map<std::string, std::string> putFields,
                                       Handler download, double initDelay) {
    std::map<std::string, std::string> put = {
        {"BINARY_NAME", "ok.bin"}, {"BINARY_BYTE_SIZE", "10"}, {"DEVICE_MODEL_TYPE", "FAKE"}};
    for (const auto& [name, value] : putFields) put[name] = value;
    std::string answer =
        "<VELAMsg><VELABody><Results><Status>200</Status>"
        "<LATEST_FW_VERSION><Data>A/B/C/D</Data></LATEST_FW_VERSION>"
        "</Results><Put>";
    for (const auto& [name, text] : put)
        answer += "<" + name + "><Data>" + text + "</Data></" + name + ">";
    answer += "</Put></VELABody></VELAMsg>";
    auto reply = [answer](const httplib::Request&, httplib::Response& res) {
        res.set_header("NONCE", "0123456789ABCDEF");
        res.set_content(answer, "text/xml");
    };
    server_.Post("/ZUV_DownloadGenerateNonce.do", reply);
    server_.Post("/ZUV_DownloadBinaryInform.do", reply);
    for (const char* init : {"/ZUV_DownloadBinaryInitForMass.do", "/ZUV_DownloadBinaryInit.do"})
        server_.Post(init, [reply, initDelay](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::duration<double>(initDelay));
            reply(req, res);
        });
    if (download) {
        server_.Get("/ZUV_DownloadBinaryForMass.do", download);
        server_.Get("/ZUV_DownloadBinary.do", download);
    }
    // Binding to port 0 on loopback picks a free port, which the constructor keeps.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound already, so connections wait in the backlog until it listens.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

// stop makes listen_after_bind return, so the join that follows does not block.
FakeFirmwareServer::~FakeFirmwareServer() {
    server_.stop();
    thread_.join();
}

// Writes data and then sets the length to size. With 4 bytes of data and size 10 the file is 10
// bytes long, the last 6 reading as zeros; a smaller size cuts the data short.
bool writePartialFile(const std::string& path, const std::string& data, std::int64_t size) {
    makeDirectories(parentPath(path));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
              ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

FakeFirmwareServer::Handler wholeFileIgnoringRange(std::string content) {
    // The body sits in a shared pointer, so copies of the handler share one string.
    auto body = std::make_shared<const std::string>(std::move(content));
    return [body](const httplib::Request& req, httplib::Response& res) {
        // The library would answer the range itself; this server does not know ranges. The
        // request object is not const where the library owns it.
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 200;
        res.set_content(*body, "application/octet-stream");
    };
}

std::int64_t fileSize(const std::string& path) {
    struct stat st {};
    // Returns -1 when stat fails, for example when the file is missing.
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string readBytes(const std::string& path, std::int64_t offset, std::size_t count) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    std::string out(count, '\0');
    // pread may return fewer bytes near the end of the file; the result is shrunk to what was
    // read, and a read error gives an empty string.
    ssize_t n = ::pread(fd, out.data(), count, offset);
    ::close(fd);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

}  // namespace brx::srvtest
