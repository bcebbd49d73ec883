/*
 * Test helpers. EventRecorder collects plugin events and log lines and lets a test wait for the
 * worker's "VelaDevWorker dealloc" line. TempDir gives a scratch folder for each process,
 * makeEncryptedPackage builds a 7za archive and encrypts it with AES-ECB under the firmware key,
 * and FakeUsbTree lays out sysfs and dev folders holding one phone for the port locator. A single
 * log sink installed for the process forwards each line, under a global mutex, to the most
 * recently constructed recorder.
 */
#include "vela/dev/tests/dev_fixture.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "common/crypto/aes.h"
#include "platform/child_process.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/firmware_key.h"

namespace brx::test {

namespace fs = std::filesystem;

namespace {
// One log sink for the process that forwards to the newest recorder. A recorder may die on a
// worker thread after the next one has started, so it only ever unregisters itself.
std::mutex gRecorderMutex;
EventRecorder* gRecorder = nullptr;
}  // namespace

// Runs with the sink's global mutex held, so the lock order is always the global mutex, then this
// recorder's. The dealloc line marks the run as done and wakes every waiter.
void EventRecorder::logged(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    if (line.find("VelaDevWorker dealloc") != std::string::npos) {
        done_ = true;
        cv_.notify_all();
    }
}

EventRecorder::EventRecorder() {
    static std::once_flag once;
    // The sink is installed only once however many recorders are made; later recorders only
    // replace the pointer it reads.
    std::call_once(once, [] {
        setLogSink([](const std::string& line) {
            std::lock_guard lock(gRecorderMutex);
            if (gRecorder) gRecorder->logged(line);
        });
    });
    std::lock_guard lock(gRecorderMutex);
    gRecorder = this;
}

EventRecorder::~EventRecorder() {
    std::lock_guard lock(gRecorderMutex);
    // A recorder that dies after a newer one has registered leaves the newer one in place.
    if (gRecorder == this) gRecorder = nullptr;
}

void EventRecorder::VelaPluginEvent(const void*, std::int32_t tag, const nlohmann::json& value1,
                                    const nlohmann::json& value2) {
    std::lock_guard lock(mutex_);
    // Events may arrive on a worker thread while the test reads them, hence the lock.
    events_.push_back({tag, value1, value2});
}

bool EventRecorder::waitDone(double seconds) {
    std::unique_lock lock(mutex_);
    // The predicate makes this return true at once when the line was already seen, and false only
    // on timeout.
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done_; });
}

std::vector<Event> EventRecorder::events() {
    std::lock_guard lock(mutex_);
    // A copy is returned, so the caller can go through it while events keep arriving.
    return events_;
}

std::vector<std::int32_t> EventRecorder::terminalTags() {
    std::vector<std::int32_t> tags;
    for (const auto& e : events())
        if (e.tag < 0x21 || e.tag > 0x24) tags.push_back(e.tag);
    return tags;
}

std::vector<std::string> EventRecorder::logLines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

TempDir::TempDir(const std::string& tag) {
    // The process id keeps concurrent test processes apart; a second use of the same tag in one
    // process reuses the path, so its old content is cleared first.
    path_ = (fs::temp_directory_path() / ("veladev_" + tag + "_" + std::to_string(::getpid())))
                .string();
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& name) const {
    return joinPath(path_, name);
}

Bytes randomBytes(size_t size, unsigned seed) {
    Bytes data(size);
    // A fixed seed gives the same bytes on every run, so a failing test can be repeated.
    std::mt19937 rng(seed);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    return data;
}

std::string makeEncryptedPackage(const std::string& folder, const std::string& fileName,
                                 const std::map<std::string, Bytes>& files,
                                 const std::string& keyText) {
    const std::string src = joinPath(folder, fileName + ".src");
    fs::create_directories(src);
    std::vector<std::string> argv = {"7za", "a", "-bd", "-y", joinPath(folder, fileName + ".7z")};
    for (const auto& [name, data] : files) {
        writeFileAtomically(joinPath(src, name), data);
        argv.push_back(joinPath(src, name));
    }
    if (ChildProcess::run(argv) != 0) throw std::runtime_error("7za could not pack");
    Bytes archive = readFile(joinPath(folder, fileName + ".7z")).value();
    // ECB works in whole 16-byte blocks, so the archive is padded with zeros: 1000 bytes become
    // (1000 + 15) / 16 * 16 = 1008.
    archive.resize((archive.size() + 15) / 16 * 16, 0);
    auto encrypted = aesEcbEncrypt(firmwareKey(keyText), archive, false);
    const std::string path = joinPath(folder, fileName);
    writeFileAtomically(path, encrypted.value());
    // Only the encrypted package stays; the source folder and the plain archive are removed.
    fs::remove_all(src);
    fs::remove(joinPath(folder, fileName + ".7z"));
    return path;
}

FakeUsbTree::FakeUsbTree(const std::string& root) : root_(root) {
    fs::create_directories(sysfsRoot() + "/bus/usb/devices");
    fs::create_directories(devRoot());
}

std::string FakeUsbTree::sysfsRoot() const {
    return joinPath(root_, "sys");
}
std::string FakeUsbTree::devRoot() const {
    return joinPath(root_, "dev");
}

void FakeUsbTree::setPhone(int productId, const std::string& ttyTarget) {
    // Clearing first lets setPhone be called again to swap the product id or tty target.
    removePhone();
    const fs::path dev = fs::path(sysfsRoot()) / "devices/usb1/1-2";
    fs::create_directories(dev / "1-2:1.0");
    fs::create_directories(dev / "1-2:1.1/tty/ttyACM7");
    auto put = [](const fs::path& file, const std::string& text) {
        writeFileAtomically(file.string(), toBytes(text + "\n"));
    };
    put(dev / "idVendor", "1209");
    put(dev / "idProduct", format("%04x", productId));
    put(dev / "busnum", "1");
    // Interface 1.0 has class 02, which the locator must skip; only 1.1, with class 0a and zero
    // fields, is the data interface, and the leading space in " 0" exercises whitespace in
    // parsing.
    put(dev / "1-2:1.0/bInterfaceClass", "02");
    put(dev / "1-2:1.1/bInterfaceClass", "0a");
    put(dev / "1-2:1.1/bInterfaceSubClass", "00");
    put(dev / "1-2:1.1/bInterfaceProtocol", "00");
    put(dev / "1-2:1.1/bAlternateSetting", " 0");
    // The dev entry is a link to whatever target the test gives.
    fs::create_symlink(ttyTarget, fs::path(devRoot()) / "ttyACM7");
    // The device is reached through bus/usb/devices by a link, the way the tree is laid out under
    // a real sysfs.
    fs::create_directory_symlink(dev, fs::path(sysfsRoot()) / "bus/usb/devices/1-2");
}

void FakeUsbTree::removePhone() {
    // The error_code overloads make removing an absent phone a no-op.
    std::error_code ec;
    fs::remove(fs::path(sysfsRoot()) / "bus/usb/devices/1-2", ec);
    fs::remove(fs::path(devRoot()) / "ttyACM7", ec);
    fs::remove_all(fs::path(sysfsRoot()) / "devices/usb1/1-2", ec);
}

}  // namespace brx::test
