#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/mtp/mtp_container.h"
#include "common/mtp/socket_frame.h"
#include "tools/phonesim/mtp_store.h"

namespace brx::phonesim {

class Phone;

// A phone's MTP side that outlives its connections: the storages, the profile it writes, the
// faults waiting for the next transaction, and what the host has done (for "mtp <id> state").
class MtpPhone {
  public:
    using After = std::function<void(int delayMs, std::function<void()>)>;
    MtpPhone(Phone& phone, std::string phoneFolder, After after);

    Phone& phone() { return phone_; }
    MtpStore& store() { return store_; }
    // True while the phone is locked: it shows no storage.
    bool locked() const;
    mtp::MtpDeviceInfo deviceInfo() const;
    std::string storageFolder(size_t index) const;

    // The profile request: a fresh nonce; the files follow as the profile mode and delays say.
    std::uint32_t requestProfile(const std::string& folderName);
    // One AT command line over the MTP serial path: the modem's answer (without the echo).
    // "AT+VELA?" on a phone in normal mode gets no answer: the phone switches to download mode.
    std::string modemLine(const std::string& line);
    // The host listed objects (counted for profileAfterListings).
    void onListing();
    // A completed flash; a factory image wipes the user data.
    void flashCompleted(bool factory);
    bool wipe();
    bool seed();
    nlohmann::json state() const;
    nlohmann::json dataLines() const;

    // Takes the phone off the bus on the simulator's next turn (not inside a connection's call).
    void unplugSoon();

    // Faults and bookkeeping, used by the connections.
    std::optional<std::uint16_t> hang;  // the next transaction of this operation (0: any) hangs
    // Objects whose reads fail (file name or path below the storage), until cleared.
    std::set<std::string> readFaults;
    // Once `atByte` object bytes have gone in that direction since it was set, the phone leaves
    // the bus (unplug) or stops answering in the middle of the transfer (hang). Once.
    struct TransferFault {
        bool unplug = true;
        bool write = false;  // host to phone (SendObject); else phone to host (GetObject)
        std::uint64_t atByte = 0;
        std::uint64_t seen = 0;  // object bytes of that direction since it was set
    };
    std::optional<TransferFault> transferFault;
    int readFaultsHit = 0;
    bool split = false;                 // containers go out in 7-byte frames
    int cancels = 0;
    std::string hungTransaction;  // "0x9503 #2" while one hangs
    std::function<void(const Bytes& event)> broadcastEvent;

  private:
    void writeProfile(const std::string& folderName, std::uint32_t nonce);

    Phone& phone_;
    std::string folder_;
    After after_;
    MtpStore store_;
    std::optional<std::uint32_t> lastNonce_;
    int profileRequests_ = 0;
    int profilesWritten_ = 0;
    struct PendingProfile {
        std::string folder;
        std::uint32_t nonce;
        int listingsLeft;
    };
    std::optional<PendingProfile> pending_;
    unsigned generation_ = 0;
};

// One host connection on a phone's MTP socket: frames in, containers in, transactions answered.
class MtpConnection {
  public:
    MtpConnection(int fd, MtpPhone& phone);
    ~MtpConnection();
    MtpConnection(const MtpConnection&) = delete;
    MtpConnection& operator=(const MtpConnection&) = delete;

    int fd() const { return fd_; }
    bool closed() const { return closed_; }
    bool wantsWrite() const { return outPos_ < out_.size() || (outgoing_ && !hung_ && !gone_); }
    void onReadable();
    void onWritable();
    void queueEvent(const Bytes& container);

  private:
    void onFrame(const mtp::Frame& frame);
    void onRequest(const Bytes& payload);
    void onPiece(const mtp::ContainerReader::Piece& piece);
    void onCommand(const mtp::ContainerHeader& header, const std::vector<std::uint32_t>& params);
    void execute();
    void respond(std::uint16_t code, const std::vector<std::uint32_t>& params = {});
    void sendDataIn(const Bytes& payload);
    void queue(mtp::FrameChannel channel, const Bytes& bytes);
    void queueFrame(mtp::FrameChannel channel, std::uint8_t flags, const std::uint8_t* data,
                    size_t size);
    void flush();
    void endTransaction();
    // Sends more of the object being read while the socket takes it.
    void pump();
    // A transfer fault strikes: the phone leaves the bus or stops answering.
    void strike(bool unplug);
    // A SendObject that ended before its last byte: what arrived stays on the phone, as a real
    // phone keeps a half-written file.
    void abandonObject();

    // Operations.
    void storageOperation();
    void objectOperation();
    void sendObjectInfo();
    void sendObject();
    void vendorOperation();

    int fd_;
    MtpPhone& phone_;
    mtp::FrameReader frames_;
    mtp::ContainerReader reader_;
    Bytes out_;
    size_t outPos_ = 0;  // bytes of out_ already sent
    bool closed_ = false;
    bool gone_ = false;  // the phone left the bus: nothing more is read or sent
    bool sessionOpen_ = false;

    // The transaction in progress.
    std::optional<mtp::ContainerHeader> command_;
    std::vector<std::uint32_t> params_;
    bool awaitingData_ = false;
    Bytes dataOut_;
    bool dataOverflow_ = false;
    std::FILE* objectFile_ = nullptr;
    bool hung_ = false;
    // The object being read, streamed as the socket takes it.
    struct Outgoing {
        std::FILE* file = nullptr;
        std::uint64_t left = 0;
    };
    std::optional<Outgoing> outgoing_;
    // The object announced by SendObjectInfo, waiting for its bytes.
    struct PendingObject {
        std::string path;
        std::uint32_t handle;
    };
    std::optional<PendingObject> pendingObject_;
    static std::string partPath(const PendingObject& object);
    // The modem's answer to the last command line, until the host reads it.
    std::optional<std::string> modemAnswer_;
};

}  // namespace brx::phonesim
