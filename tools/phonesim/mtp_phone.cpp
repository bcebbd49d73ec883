/*
 * Simulates the phone side of MTP over a framed socket. MtpPhone holds the per-phone state that
 * all its connections share: the object store on disk, profile requests and their timing, and the
 * fault switches set by control commands (hang, read faults, transfer fault, split). MtpConnection
 * decodes frames from one client and assembles containers with its ContainerReader. It runs one
 * transaction at a time: onCommand records the command, data-phase pieces are collected in memory
 * or streamed into a part file, execute dispatches by operation code, and respond queues the
 * response and resets the transaction. Output collects in out_ and flush sends it as the socket
 * accepts it, pumping large object reads piece by piece.
 */
#include "tools/phonesim/mtp_phone.h"

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "common/mtp/mtp_codes.h"
#include "common/mtp/mtp_dataset.h"
#include "common/mtp/mtp_ext_records.h"
#include "common/mtp/profile_cipher.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "tools/phonesim/at_responder.h"
#include "tools/phonesim/phone.h"
#include "tools/phonesim/phone_data.h"

namespace brx::phonesim {

using namespace brx::mtp;
using nlohmann::json;

namespace {

// Data phases the phone keeps in memory (object bytes go to a file instead).
constexpr size_t kMaxDataOut = 16u << 20;
// With split on, BulkIn containers go out in 7-byte frames, so the host must reassemble each
// container from many frames.
constexpr size_t kSplitFrame = 7;
// An object being read goes out in pieces of this size, while less than kOutHighWater is queued.
constexpr size_t kStreamPiece = 256u << 10;
// flush stops pumping an object once this much is unsent, and compacts out_ once the sent prefix
// reaches this size.
constexpr size_t kOutHighWater = 1u << 20;

// A single engine, seeded once, serves every phone; it supplies profile nonces and random padding
// bytes.
std::uint32_t randomWord() {
    static std::random_device device;
    static std::mt19937 engine(device());
    return static_cast<std::uint32_t>(engine());
}

// Each byte is the low 8 bits of a fresh word.
Bytes randomBytes(size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(randomWord());
    return b;
}

// Only these four characters are replaced; every other byte, including non-ASCII, passes through
// unchanged.
std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// At least four upper-case hex digits: 0x1009 gives "0x1009" and 0x12345 gives "0x12345". Twelve
// bytes fit "0x", eight digits and the NUL.
std::string hex4(std::uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

}  // namespace

MtpPhone::MtpPhone(Phone& phone, std::string phoneFolder, After after)
    : phone_(phone),
      folder_(std::move(phoneFolder)),
      after_(std::move(after)),
      store_(joinPath(folder_, "storage"), phone.config().mtp.storages) {
    // The first time a phone starts, it comes with its user data.
    const std::string marker = joinPath(folder_, ".seeded");
    // The marker is written last, so seeding is done once per phone folder, and a start that fails
    // before the marker seeds again on the next run.
    if (!fileExists(marker)) {
        makeStandardFolders(storageFolder(0));
        if (phone.config().mtp.userData) seedPhoneData(storageFolder(0), phone.config().id);
        writeFileAtomically(marker, toBytes("1\n"));
    }
}

bool MtpPhone::locked() const {
    return phone_.state() == PhoneState::Locked;
}

// `index` is not checked and must be below the number of storages. Profiles and user data always
// use storage 0.
std::string MtpPhone::storageFolder(size_t index) const {
    return store_.folderOf(store_.storages()[index]);
}

// The model defaults to "HALVARD-" plus the phone's model. The second extension entry is present
// only while extensionVersion is set, which "mtp <id> extension missing" clears.
MtpDeviceInfo MtpPhone::deviceInfo() const {
    const PhoneConfig& c = phone_.config();
    MtpDeviceInfo info;
    info.vendorExtensionId = c.mtp.vendorExtensionId;
    info.vendorExtensionVersion = c.mtp.vendorExtensionVersion;
    info.vendorExtensionDesc = "mtp.example: 1.0;";
    if (c.mtp.extensionVersion)
        info.vendorExtensionDesc += " halvard.example: " + *c.mtp.extensionVersion + ";";
    info.operations = {kOpGetDeviceInfo,    kOpOpenSession,      kOpCloseSession,
                       kOpGetStorageIds,    kOpGetStorageInfo,   kOpGetNumObjects,
                       kOpGetObjectHandles, kOpGetObjectInfo,    kOpGetObject,
                       kOpDeleteObject,     kOpSendObjectInfo,   kOpSendObject,
                       kOpVendorExtRequest, kOpVendorExtControl, kOpVendorModemAnswer};
    info.events = {kEventObjectAdded, kEventObjectRemoved, kEventStoreAdded, kEventStoreRemoved};
    info.playbackFormats = {kFormatUndefined, kFormatAssociation};
    info.manufacturer = "Brellix";
    info.model = c.mtp.modelName.empty() ? "HALVARD-" + c.model : c.mtp.modelName;
    info.deviceVersion = c.version;
    info.serialNumber = c.serial;
    return info;
}

// Each request gets a fresh nonce, bumps generation_ and drops any profile still waiting for
// listings, so only the latest request can write. Never writes nothing, but the host still gets a
// nonce. A listing count takes precedence over a delay. A delayed write is skipped if another
// request or a wipe has changed generation_ in the meantime.
std::uint32_t MtpPhone::requestProfile(const std::string& folderName) {
    const std::uint32_t nonce = randomWord();
    lastNonce_ = nonce;
    ++profileRequests_;
    const MtpPhoneConfig& c = phone_.config().mtp;
    const unsigned generation = ++generation_;
    pending_.reset();
    if (c.profile == ProfileMode::Never) return nonce;
    if (c.profileAfterListings > 0) {
        pending_ = PendingProfile{folderName, nonce, c.profileAfterListings};
    } else if (c.profileDelayMs > 0) {
        after_(c.profileDelayMs, [this, folderName, nonce, generation] {
            if (generation == generation_) writeProfile(folderName, nonce);
        });
    } else {
        // Written before the host can ask anything else.
        writeProfile(folderName, nonce);
    }
    return nonce;
}

// The line is upper-cased and trailing spaces, CR and LF are removed, so "at+vela?\r" matches. In
// the normal state, AT+VELA? with no fault answers nothing and schedules the switch to download
// mode after answerDelayMs. The switch checks the state again, since it may have changed
// meanwhile. Refuse answers OK without switching, and Error answers ERROR.
std::string MtpPhone::modemLine(const std::string& line) {
    std::string command;
    for (char c : line)
        command.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    while (!command.empty() &&
           (command.back() == ' ' || command.back() == '\r' || command.back() == '\n'))
        command.pop_back();
    const PhoneConfig& c = phone_.config();
    if (command == "AT+VELA?" && phone_.state() == PhoneState::Normal) {
        switch (c.modeChangeFault) {
            case ModeChangeFault::None:
                after_(c.answerDelayMs, [this] {
                    std::string error;
                    if (phone_.state() == PhoneState::Normal) phone_.switchToDownload(error);
                });
                return {};
            case ModeChangeFault::Refuse:
                return "\r\nOK\r\n";
            case ModeChangeFault::Error:
                return "\r\nERROR\r\n";
        }
    }
    // Every other command, and AT+VELA? outside the normal state, goes to the shared AT responder
    // with the lock state.
    return atAnswer(c, locked(), command);
}

// With listingsLeft N, the first N+1 listings return without triggering the write. The write
// happens after the (N+1)th listing has already been answered, so the files exist only from the
// following request on.
void MtpPhone::onListing() {
    if (!pending_) return;
    if (--pending_->listingsLeft >= 0) return;  // this listing still finds nothing
    const PendingProfile p = *pending_;
    pending_.reset();
    writeProfile(p.folder, p.nonce);
}

// An unsafe folder name writes nothing and is not reported. Short writes only 10 random bytes as
// DeviceInfo.exml. Partial leaves out DeviceInfo.exml. Every other mode writes both encrypted
// files and profile.ver. Each encrypted file uses the nonce text and its own 16 random bytes.
void MtpPhone::writeProfile(const std::string& folderName, std::uint32_t nonce) {
    if (!isSafeFileName(folderName)) return;
    const PhoneConfig& c = phone_.config();
    const std::string folder = joinPath(storageFolder(0), folderName);
    makeDirectories(folder);
    const std::string nonceText = profileNonceText(nonce);
    const std::string deviceInfo =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Deviceinfo>\n"
        "  <ModelName>" +
        escapeXml(c.model) +
        "</ModelName>\n"
        "  <BaseModel>" +
        escapeXml(c.mtp.baseModel.empty() ? c.model : c.mtp.baseModel) +
        "</BaseModel>\n"
        "  <Version>" +
        escapeXml(c.version) +
        "</Version>\n"
        "  <HiddenVersion>" +
        escapeXml(c.hidVersion) +
        "</HiddenVersion>\n"
        "  <IMEI>" +
        escapeXml(c.imei) +
        "</IMEI>\n"
        "  <PhoneNumber>" +
        escapeXml(c.phoneNumber) +
        "</PhoneNumber>\n"
        "  <SalesCode>" +
        escapeXml(c.salesCode) +
        "</SalesCode>\n"
        "  <SerialNumber>" +
        escapeXml(c.serial) +
        "</SerialNumber>\n"
        "  <PlatformVersion>" +
        escapeXml(c.mtp.platformVersion) +
        "</PlatformVersion>\n"
        "</Deviceinfo>\n";
    const std::string capability =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Capability>\n  <Backup>1</Backup>\n"
        "  <Restore>1</Restore>\n</Capability>\n";
    std::vector<std::pair<std::string, Bytes>> files;
    if (c.mtp.profile == ProfileMode::Short) {
        files.emplace_back("DeviceInfo.exml", randomBytes(10));
    } else {
        if (c.mtp.profile != ProfileMode::Partial)
            files.emplace_back("DeviceInfo.exml",
                               encryptProfile(toBytes(deviceInfo), nonceText, randomBytes(16)));
        files.emplace_back("Capability.exml",
                           encryptProfile(toBytes(capability), nonceText, randomBytes(16)));
        files.emplace_back("profile.ver", toBytes("1\n"));
    }
    // Each file is written atomically before its ObjectAdded event goes out, so a host reacting to
    // the event finds the complete file. Events carry transaction id 0.
    for (const auto& [name, bytes] : files) {
        writeFileAtomically(joinPath(folder, name), bytes);
        const std::uint32_t handle = store_.handleFor(0, joinPath(folderName, name));
        if (broadcastEvent)
            broadcastEvent(
                encodeParamContainer(ContainerType::Event, kEventObjectAdded, 0, {handle}));
    }
    ++profilesWritten_;
    logf("phonesim: %s wrote its profile into %s (nonce %s)", c.id.c_str(), folderName.c_str(),
         nonceText.c_str());
}

// Only a factory image wipes user data; other flashes leave it as it is.
void MtpPhone::flashCompleted(bool factory) {
    if (!factory) return;
    wipe();
    logf("phonesim: %s factory image: user data wiped", phone_.config().id.c_str());
}

// The unplug runs through after_ with no delay instead of inside the current call; a failure is
// only logged.
void MtpPhone::unplugSoon() {
    after_(0, [this] {
        std::string error;
        if (!phone_.unplug(error))
            logf("phonesim: %s: cannot unplug: %s", phone_.config().id.c_str(), error.c_str());
    });
}

// Dropping pending_ and bumping generation_ cancels any profile still due, so none is written into
// the wiped storage afterwards.
bool MtpPhone::wipe() {
    pending_.reset();
    ++generation_;
    return wipePhoneData(storageFolder(0));
}

bool MtpPhone::seed() {
    return seedPhoneData(storageFolder(0), phone_.config().id);
}

json MtpPhone::state() const {
    const MtpPhoneConfig& c = phone_.config().mtp;
    json storages = json::array();
    for (const auto& s : store_.storages()) storages.push_back(s.description);
    return json{{"enabled", c.enabled},
                {"storages", storages},
                {"extension", c.extensionVersion ? json(*c.extensionVersion) : json(nullptr)},
                {"profile", profileModeName(c.profile)},
                {"profileDelayMs", c.profileDelayMs},
                {"profileAfterListings", c.profileAfterListings},
                {"profileRequests", profileRequests_},
                {"profilesWritten", profilesWritten_},
                {"lastNonce", lastNonce_ ? json(profileNonceText(*lastNonce_)) : json(nullptr)},
                {"hang", hang ? json(hex4(*hang)) : json(nullptr)},
                {"hungTransaction", hungTransaction},
                {"cancels", cancels},
                {"readFaults", json(readFaults)},
                {"readFaultsHit", readFaultsHit},
                {"transferFault",
                 transferFault ? json{{"kind", transferFault->unplug ? "unplug" : "hang"},
                                      {"direction", transferFault->write ? "write" : "read"},
                                      {"atByte", transferFault->atByte},
                                      {"seen", transferFault->seen}}
                               : json(nullptr)},
                {"split", split},
                {"userDataFiles", listPhoneData(storageFolder(0)).size()}};
}

// One JSON object per user-data file, with the CRC as eight lower-case hex digits.
json MtpPhone::dataLines() const {
    json lines = json::array();
    for (const auto& f : listPhoneData(storageFolder(0))) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", f.crc32);
        lines.push_back(
            json{{"category", f.category}, {"path", f.path}, {"size", f.size}, {"crc32", crc}});
    }
    return lines;
}

// --- connection ---

MtpConnection::MtpConnection(int fd, MtpPhone& phone) : fd_(fd), phone_(phone) {}

// An object still being received stays under its final name with the bytes received so far, as an
// interrupted transfer would leave it.
MtpConnection::~MtpConnection() {
    abandonObject();
    if (outgoing_) std::fclose(outgoing_->file);
    ::close(fd_);
}

// Example: path "/s/DCIM/a.jpg" with handle 42 gives "/s/DCIM/.incoming-42".
std::string MtpConnection::partPath(const PendingObject& object) {
    // A short name of its own beside the object: the object's name may already be as long as the
    // storage's file system allows.
    return std::filesystem::path(object.path).parent_path().string() + "/.incoming-" +
           std::to_string(object.handle);
}

// Without an open file it returns early and leaves pendingObject_ in place; sendObjectInfo relies
// on this when its response ends the transaction. Rename errors are ignored.
void MtpConnection::abandonObject() {
    if (!objectFile_) return;
    std::fclose(objectFile_);
    objectFile_ = nullptr;
    if (!pendingObject_) return;
    std::error_code ec;
    std::filesystem::rename(partPath(*pendingObject_), pendingObject_->path, ec);
    logf("phonesim: %s: %s left half-written", phone_.phone().config().id.c_str(),
         pendingObject_->path.c_str());
    pendingObject_.reset();
}

// A transfer fault fires once and is then cleared. An unplug sets gone_, so all further input and
// output is dropped. It also flushes the part file so the bytes received so far reach the disk,
// and asks the phone to unplug. A hang sets hung_, so the transaction never gets its response, and
// records the transaction for the state report.
void MtpConnection::strike(bool unplug) {
    const auto& id = phone_.phone().config().id;
    phone_.transferFault.reset();
    if (unplug) {
        logf("phonesim: %s: unplugged in the middle of a transfer", id.c_str());
        gone_ = true;
        if (objectFile_) std::fflush(objectFile_);
        phone_.unplugSoon();
        return;
    }
    logf("phonesim: %s: stops answering in the middle of a transfer", id.c_str());
    hung_ = true;
    if (command_)
        phone_.hungTransaction = hex4(command_->code) + " #" + std::to_string(command_->transactionId);
}

// EAGAIN and EINTR wait for the next poll, and 0 or another error means the peer has gone. After
// an unplug the bytes are still read so the socket stops reporting readable, but they are
// discarded. Frames decoded before a framing error are still handled, and then the connection
// closes.
void MtpConnection::onReadable() {
    std::uint8_t buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        closed_ = true;
        return;
    }
    if (gone_) return;
    std::vector<Frame> got;
    const std::string error = frames_.feed(buf, static_cast<size_t>(n), got);
    for (const auto& f : got) onFrame(f);
    if (!error.empty()) {
        logf("phonesim: MTP socket of %s: %s", phone_.phone().config().id.c_str(), error.c_str());
        closed_ = true;
    }
}

void MtpConnection::onWritable() {
    flush();
}

// Sends until the kernel stops accepting. A hard error closes the connection and discards the
// queue. A fully sent queue is cleared. A partly sent one is compacted only when its sent prefix
// reaches kOutHighWater, which bounds memory without moving bytes on every call. While an object
// is being read and less than kOutHighWater is unsent, pump adds a piece and the loop sends again.
// It stops once pump adds nothing, after a strike at zero room or a read error.
void MtpConnection::flush() {
    for (;;) {
        while (outPos_ < out_.size()) {
            const ssize_t n = ::send(fd_, out_.data() + outPos_, out_.size() - outPos_,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                closed_ = true;
                out_.clear();
                outPos_ = 0;
                return;
            }
            outPos_ += static_cast<size_t>(n);
        }
        if (outPos_ == out_.size()) {
            out_.clear();
            outPos_ = 0;
        } else if (outPos_ >= kOutHighWater) {
            out_.erase(out_.begin(), out_.begin() + static_cast<long>(outPos_));
            outPos_ = 0;
        }
        // More of an object being read, while the socket keeps up.
        if (!outgoing_ || hung_ || gone_ || out_.size() - outPos_ >= kOutHighWater) return;
        const size_t before = out_.size();
        pump();
        if (out_.size() == before) return;
    }
}

// Each piece is at most 256 KiB. With a read fault, room is the number of bytes left before
// atByte; a piece that would reach it is cut short and the fault strikes after that piece is
// queued. Example: atByte 300000 on a 1 MiB object sends 262144 bytes, then 37856, then strikes.
// When the cut piece ends the object anyway, the transfer completes and the fault stays armed.
void MtpConnection::pump() {
    Outgoing& o = *outgoing_;
    size_t n = static_cast<size_t>(std::min<std::uint64_t>(o.left, kStreamPiece));
    auto& fault = phone_.transferFault;
    bool strikeNow = false;
    if (fault && !fault->write) {
        const std::uint64_t room = fault->atByte > fault->seen ? fault->atByte - fault->seen : 0;
        if (room <= n) {
            n = static_cast<size_t>(room);
            strikeNow = true;
        }
    }
    Bytes piece(n);
    if (n && std::fread(piece.data(), 1, n, o.file) != n) {
        // The phone's own storage failed: the data phase can't be finished.
        logf("phonesim: %s: read error in the middle of an object",
             phone_.phone().config().id.c_str());
        closed_ = true;
        return;
    }
    o.left -= n;
    if (fault && !fault->write) fault->seen += n;
    // The piece that empties the object carries the end-of-transfer flag. The file is closed and
    // OK is answered only once every byte has gone.
    if (n) queueFrame(FrameChannel::BulkIn, o.left == 0 ? kFrameEndOfTransfer : 0, piece.data(), n);
    if (strikeNow && o.left > 0) {
        strike(fault->unplug);
        return;
    }
    if (o.left == 0) {
        std::fclose(o.file);
        outgoing_.reset();
        respond(kRespOk);
    }
}

void MtpConnection::queueFrame(FrameChannel channel, std::uint8_t flags, const std::uint8_t* data,
                               size_t size) {
    if (gone_) return;
    const Bytes frame = encodeFrame(channel, flags, data, size);
    out_.insert(out_.end(), frame.begin(), frame.end());
}

// Splits bytes into frames of kMaxFramePayload bytes, or kSplitFrame bytes on BulkIn while split
// is on. The last frame carries end-of-transfer. The do-while makes an empty payload still yield
// one empty, final frame. Example: 20 bytes with split give frames of 7, 7 and 6.
void MtpConnection::queue(FrameChannel channel, const Bytes& bytes) {
    if (gone_) return;
    const size_t piece =
        phone_.split && channel == FrameChannel::BulkIn ? kSplitFrame : kMaxFramePayload;
    size_t done = 0;
    do {
        const size_t n = std::min(piece, bytes.size() - done);
        const bool last = done + n == bytes.size();
        const Bytes frame =
            encodeFrame(channel, last ? kFrameEndOfTransfer : 0, bytes.data() + done, n);
        out_.insert(out_.end(), frame.begin(), frame.end());
        done += n;
    } while (done < bytes.size());
    flush();
}

void MtpConnection::queueEvent(const Bytes& container) {
    queue(FrameChannel::Interrupt, container);
}

// Request frames carry class requests (cancel, device status) outside any transaction. BulkOut
// frames feed the container reader, and other channels are ignored.
void MtpConnection::onFrame(const Frame& frame) {
    if (gone_) return;  // off the bus: the rest of what was in flight never arrived
    if (frame.channel == FrameChannel::Request) {
        onRequest(frame.payload);
        return;
    }
    if (frame.channel != FrameChannel::BulkOut) return;
    const std::string error =
        reader_.feed(frame.payload.data(), frame.payload.size(), frame.endOfTransfer(),
                     [this](const ContainerReader::Piece& p) { onPiece(p); });
    if (!error.empty()) {
        logf("phonesim: MTP from the host: %s", error.c_str());
        // A malformed container ends the open transaction with GeneralError; without an open
        // transaction it is only logged.
        if (command_) respond(kRespGeneralError);
    }
}

// A cancel holds the transaction id little-endian in bytes 3 to 6. Only a cancel for the open
// transaction acts, and no response follows it. The status answer reports Busy while a transaction
// hangs and OK otherwise, with the code little-endian in its last two bytes.
void MtpConnection::onRequest(const Bytes& payload) {
    if (payload.empty()) return;
    if (payload[0] == kRequestCancel && payload.size() >= 7) {
        const std::uint32_t id = static_cast<std::uint32_t>(payload[3]) | (payload[4] << 8) |
                                 (payload[5] << 16) |
                                 (static_cast<std::uint32_t>(payload[6]) << 24);
        if (command_ && command_->transactionId == id) {
            // A cancelled transaction ends without a response.
            ++phone_.cancels;
            logf("phonesim: %s: transaction %u (0x%04X) cancelled by the host",
                 phone_.phone().config().id.c_str(), id, command_->code);
            endTransaction();
        }
        return;
    }
    if (payload[0] == kRequestGetDeviceStatus) {
        const std::uint16_t code = command_ && hung_ ? kRespDeviceBusy : kRespOk;
        queue(FrameChannel::RequestAnswer,
              Bytes{kRequestGetDeviceStatus, 4, 0, static_cast<std::uint8_t>(code),
                    static_cast<std::uint8_t>(code >> 8)});
    }
}

// Resets every per-transaction field. An object being received is abandoned, keeping its partial
// bytes, and an object being read is closed.
void MtpConnection::endTransaction() {
    command_.reset();
    params_.clear();
    awaitingData_ = false;
    dataOut_.clear();
    dataOverflow_ = false;
    hung_ = false;
    phone_.hungTransaction.clear();
    abandonObject();
    if (outgoing_) {
        std::fclose(outgoing_->file);
        outgoing_.reset();
    }
}

// A command container acts only once complete. Data is taken only for the open transaction while
// it waits for its data phase. SendObject with a pending object streams into the part file;
// everything else goes to memory, up to kMaxDataOut. A part file that cannot be opened or written,
// or memory overflowing, sets dataOverflow_, and execute then answers IncompleteTransfer.
void MtpConnection::onPiece(const ContainerReader::Piece& piece) {
    using Kind = ContainerReader::Piece::Kind;
    if (piece.header.type == ContainerType::Command) {
        if (piece.kind == Kind::End) onCommand(piece.header, piece.params);
        return;
    }
    if (piece.header.type != ContainerType::Data || !command_ || !awaitingData_ ||
        piece.header.transactionId != command_->transactionId)
        return;  // data nobody asked for
    const bool toFile = command_->code == kOpSendObject && pendingObject_;
    switch (piece.kind) {
        case Kind::Begin:
            if (toFile) {
                objectFile_ = std::fopen((partPath(*pendingObject_)).c_str(), "wb");
                if (!objectFile_) dataOverflow_ = true;
            }
            break;
        case Kind::Payload:
            if (toFile) {
                if (hung_) break;  // a phone that stopped answering takes nothing more
                size_t n = piece.size;
                auto& fault = phone_.transferFault;
                bool strikeNow = false;
                // Unlike a read fault, this one strikes only when room is strictly smaller than
                // the piece. Example: atByte 100 with 64-byte pieces writes 64 bytes, then 36,
                // then strikes.
                if (fault && fault->write) {
                    const std::uint64_t room =
                        fault->atByte > fault->seen ? fault->atByte - fault->seen : 0;
                    if (room < n) {
                        n = static_cast<size_t>(room);
                        strikeNow = true;
                    }
                    fault->seen += n;
                }
                if (objectFile_ && std::fwrite(piece.data, 1, n, objectFile_) != n)
                    dataOverflow_ = true;
                if (strikeNow) strike(fault->unplug);
            } else if (dataOut_.size() + piece.size > kMaxDataOut) {
                dataOverflow_ = true;
            } else {
                dataOut_.insert(dataOut_.end(), piece.data, piece.data + piece.size);
            }
            break;
        case Kind::End:
            awaitingData_ = false;
            // A hung transaction never executes, so the host waits for a response that does not
            // come.
            if (!hung_) execute();
            break;
    }
}

// Only the four operations with a host-to-phone data phase wait for data; the rest execute at
// once. A hang set to 0 matches any operation. It fires once and is cleared, even when it catches
// a transaction that waits for data.
void MtpConnection::onCommand(const ContainerHeader& header,
                              const std::vector<std::uint32_t>& params) {
    if (command_) {
        // A host that starts anew without cancelling: the old transaction is dropped.
        endTransaction();
    }
    command_ = header;
    params_ = params;
    const std::uint16_t op = header.code;
    awaitingData_ = op == kOpSendObjectInfo || op == kOpSendObject || op == kOpVendorExtRequest ||
                    op == kOpVendorExtControl;
    if (phone_.hang && (*phone_.hang == 0 || *phone_.hang == op)) {
        phone_.hang.reset();
        hung_ = true;
        phone_.hungTransaction = hex4(op) + " #" + std::to_string(header.transactionId);
        logf("phonesim: %s: transaction %u (0x%04X) will never be answered",
             phone_.phone().config().id.c_str(), header.transactionId, op);
        return;
    }
    if (!awaitingData_) execute();
}

// The transaction id is read before endTransaction clears command_; with no command open it is 0.
void MtpConnection::respond(std::uint16_t code, const std::vector<std::uint32_t>& params) {
    const std::uint32_t id = command_ ? command_->transactionId : 0;
    endTransaction();
    queue(FrameChannel::BulkIn, encodeParamContainer(ContainerType::Response, code, id, params));
}

// command_ must be set.
void MtpConnection::sendDataIn(const Bytes& payload) {
    queue(FrameChannel::BulkIn, encodeData(command_->code, command_->transactionId, payload));
}

// Overflow is checked first, because a data phase that did not fit must not be acted on.
// GetDeviceInfo and OpenSession work without a session; everything else needs one, and each
// connection has its own session.
void MtpConnection::execute() {
    const std::uint16_t op = command_->code;
    if (dataOverflow_) {
        respond(kRespIncompleteTransfer);
        return;
    }
    if (op == kOpGetDeviceInfo) {
        sendDataIn(encodeDeviceInfo(phone_.deviceInfo()));
        respond(kRespOk);
        return;
    }
    if (op == kOpOpenSession) {
        if (sessionOpen_) {
            respond(kRespSessionAlreadyOpen);
        } else {
            sessionOpen_ = true;
            respond(kRespOk);
        }
        return;
    }
    if (!sessionOpen_) {
        respond(kRespSessionNotOpen);
        return;
    }
    switch (op) {
        case kOpCloseSession:
            sessionOpen_ = false;
            respond(kRespOk);
            return;
        case kOpGetStorageIds:
        case kOpGetStorageInfo:
        case kOpGetNumObjects:
        case kOpGetObjectHandles:
            storageOperation();
            return;
        case kOpGetObjectInfo:
        case kOpGetObject:
        case kOpDeleteObject:
            objectOperation();
            return;
        case kOpSendObjectInfo:
            sendObjectInfo();
            return;
        case kOpSendObject:
            sendObject();
            return;
        case kOpVendorExtRequest:
        case kOpVendorExtControl:
        case kOpVendorModemAnswer:
            vendorOperation();
            return;
        default:
            respond(kRespOperationNotSupported);
    }
}

// A locked phone lists no storages and refuses every storage id. The parent handle is the third
// parameter; the second is not passed on. onListing runs only after GetObjectHandles, and only
// after its response has been queued, so a profile it triggers cannot appear in that listing.
void MtpConnection::storageOperation() {
    const std::uint16_t op = command_->code;
    auto param = [this](size_t i) { return i < params_.size() ? params_[i] : 0u; };
    if (op == kOpGetStorageIds) {
        // A locked phone keeps its storages to itself.
        sendDataIn(encodeU32Array(phone_.locked() ? std::vector<std::uint32_t>{}
                                                  : phone_.store().storageIds()));
        respond(kRespOk);
        return;
    }
    if (phone_.locked()) {
        respond(kRespInvalidStorageId);
        return;
    }
    if (op == kOpGetStorageInfo) {
        auto info = phone_.store().storageInfo(param(0));
        if (!info) {
            respond(kRespInvalidStorageId);
            return;
        }
        sendDataIn(encodeStorageInfo(*info));
        respond(kRespOk);
        return;
    }
    std::uint16_t code = kRespOk;
    auto handles = phone_.store().children(param(0), param(2), code);
    if (!handles) {
        respond(code);
        return;
    }
    if (op == kOpGetNumObjects) {
        respond(kRespOk, {static_cast<std::uint32_t>(handles->size())});
        return;
    }
    sendDataIn(encodeU32Array(*handles));
    respond(kRespOk);
    phone_.onListing();
}

// A locked phone shows no objects. Read faults match either the bare file name or the path
// relative to storage 0. In split mode the whole file is read into memory and sent in small
// frames. Otherwise the data header announces the size and pump streams the body.
void MtpConnection::objectOperation() {
    const std::uint16_t op = command_->code;
    const std::uint32_t handle = params_.empty() ? 0 : params_[0];
    auto info = phone_.locked() ? std::nullopt : phone_.store().objectInfo(handle);
    if (!info) {
        respond(kRespInvalidObjectHandle);
        return;
    }
    if (op == kOpGetObjectInfo) {
        sendDataIn(encodeObjectInfo(*info));
        respond(kRespOk);
        return;
    }
    if (op == kOpDeleteObject) {
        respond(phone_.store().remove(handle) ? kRespOk : kRespGeneralError);
        if (phone_.broadcastEvent)
            phone_.broadcastEvent(
                encodeParamContainer(ContainerType::Event, kEventObjectRemoved, 0, {handle}));
        return;
    }
    auto path = phone_.store().localPath(handle);
    if (!path || info->isFolder()) {
        respond(kRespInvalidObjectHandle);
        return;
    }
    const std::string storageRoot = phone_.storageFolder(0);
    const std::string relative = path->rfind(storageRoot + "/", 0) == 0
                                     ? path->substr(storageRoot.size() + 1)
                                     : info->filename;
    if (phone_.readFaults.count(info->filename) || phone_.readFaults.count(relative)) {
        ++phone_.readFaultsHit;
        logf("phonesim: %s: the read of %s fails", phone_.phone().config().id.c_str(),
             relative.c_str());
        respond(kRespGeneralError);
        return;
    }
    if (phone_.split) {
        auto bytes = readFile(*path);
        if (!bytes) {
            respond(kRespGeneralError);
            return;
        }
        sendDataIn(*bytes);
        respond(kRespOk);
        return;
    }
    std::FILE* file = std::fopen(path->c_str(), "rb");
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    if (!file || ec) {
        if (file) std::fclose(file);
        respond(kRespGeneralError);
        return;
    }
    // The data container's header, then the bytes as the socket takes them.
    const Bytes header = encodeDataHeader(command_->code, command_->transactionId, size);
    queueFrame(FrameChannel::BulkIn, size == 0 ? kFrameEndOfTransfer : 0, header.data(),
               header.size());
    // An empty file needs no pump: its header frame already carries end-of-transfer.
    if (size == 0) {
        std::fclose(file);
        respond(kRespOk);
        return;
    }
    outgoing_ = Outgoing{file, size};
    flush();
}

// The parameters are storage and parent; the parent defaults to kRootParent. A folder is complete
// at once and is announced now. A file only gets a handle and waits for SendObject. pendingObject_
// is set before the response, and survives it because no part file is open yet.
void MtpConnection::sendObjectInfo() {
    auto info = decodeObjectInfo(dataOut_);
    if (!info || phone_.locked()) {
        respond(phone_.locked() ? kRespInvalidStorageId : kRespInvalidParameter);
        return;
    }
    const std::uint32_t storage = params_.empty() ? 0 : params_[0];
    const std::uint32_t parent = params_.size() > 1 ? params_[1] : kRootParent;
    std::string path;
    std::uint16_t code = kRespOk;
    auto handle = phone_.store().create(storage, parent, *info, path, code);
    if (!handle) {
        respond(code);
        return;
    }
    pendingObject_.reset();
    if (!info->isFolder()) pendingObject_ = PendingObject{path, *handle};
    respond(kRespOk, {storage, parent, *handle});
    if (info->isFolder() && phone_.broadcastEvent)
        phone_.broadcastEvent(
            encodeParamContainer(ContainerType::Event, kEventObjectAdded, 0, {*handle}));
}

// Each SendObjectInfo allows one SendObject. objectFile_ is closed and cleared before responding,
// so endTransaction does not rename the part file onto the object's name a second time. A close or
// rename failure removes the part file and answers StoreFull.
void MtpConnection::sendObject() {
    if (!pendingObject_) {
        respond(0x2015);  // no valid object info
        return;
    }
    const PendingObject object = *pendingObject_;
    pendingObject_.reset();
    const bool written = objectFile_ && std::fclose(objectFile_) == 0;
    objectFile_ = nullptr;
    std::error_code ec;
    if (written) std::filesystem::rename(partPath(object), object.path, ec);
    if (!written || ec) {
        std::filesystem::remove(partPath(object), ec);
        respond(kRespStoreFull);
        return;
    }
    respond(kRespOk);
    if (phone_.broadcastEvent)
        phone_.broadcastEvent(
            encodeParamContainer(ContainerType::Event, kEventObjectAdded, 0, {object.handle}));
}

// ExtRequest answers with the size and zlib CRC-32 of the data it received, so the host can check
// the transfer. ModemAnswer hands out the answer stored by the last modem line, once. ExtControl
// with first parameter 2 carries either a modem line or a profile request, whose folder name must
// be a safe file name. The response to a profile request carries the nonce.
void MtpConnection::vendorOperation() {
    if (command_->code == kOpVendorExtRequest) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, dataOut_.data(), static_cast<uInt>(dataOut_.size())));
        respond(kRespOk, {static_cast<std::uint32_t>(dataOut_.size()), crc});
        return;
    }
    if (command_->code == kOpVendorModemAnswer) {
        if (!modemAnswer_) {
            respond(kRespGeneralError);
            return;
        }
        sendDataIn(toBytes(*modemAnswer_));
        modemAnswer_.reset();
        respond(kRespOk);
        return;
    }
    auto info = MTPExtControlInfo::fromData(dataOut_);
    if (info && info->messageID == kMsgModemLine && !params_.empty() && params_[0] == 2) {
        modemAnswer_ = phone_.modemLine(info->messageString);
        respond(kRespOk);
        return;
    }
    if (!info || info->messageID != kMsgProfile || params_.empty() || params_[0] != 2) {
        respond(kRespParameterNotSupported);
        return;
    }
    if (!isSafeFileName(info->messageString)) {
        respond(kRespInvalidParameter);
        return;
    }
    respond(kRespOk, {phone_.requestProfile(info->messageString)});
}

}  // namespace brx::phonesim
