/*
 * Runs MTP transactions over a transport. sendCommand numbers the transaction and writes the
 * command container, sendData streams a data container in pieces of at most 64 KiB, and
 * readResponse feeds incoming transfers through the container reader until the response of the
 * current transaction arrives. transact chains the three phases, and the get, delete and send
 * methods wrap it, decoding what a BytesSink collected into datasets. The transaction id is atomic
 * because cancel may read it from another thread while readResponse blocks. BytesSink and FileSink
 * receive data-in phases, and BytesSource feeds an in-memory buffer out.
 */
#include "common/mtp/mtp_session.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/log.h"

namespace brx::mtp {

namespace {

// Data-out pieces: a multiple of every USB packet size, so only the last piece is short.
constexpr size_t kWriteChunk = 64 * 1024;
// After a cancel: how often and how long to ask the phone whether it is ready again.
constexpr int kStatusPolls = 20;
// Twenty polls 0.05 s apart give the phone about one second to report that it is ready.
constexpr double kStatusPollInterval = 0.05;

// Reads sequentially from a borrowed buffer, which must outlive it; once every byte has been
// handed out, read returns 0.
class BytesSource final : public DataSource {
  public:
    explicit BytesSource(const Bytes& b) : bytes_(b) {}
    long read(std::uint8_t* out, size_t size) override {
        const size_t n = std::min(size, bytes_.size() - pos_);
        std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }

  private:
    const Bytes& bytes_;
    size_t pos_ = 0;
};

}  // namespace

// Rejects an announced payload over the limit before any byte arrives and reserves the announced
// size; with no size it only clears the buffer.
bool BytesSink::begin(std::optional<std::uint64_t> size) {
    bytes.clear();
    if (size && *size > limit_) return false;
    if (size) bytes.reserve(static_cast<size_t>(*size));
    return true;
}

// Refuses any piece that would push the total past the limit, so a payload of unannounced size is
// still bounded.
bool BytesSink::write(const std::uint8_t* data, size_t size) {
    if (bytes.size() + size > limit_) return false;
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

// A failed fopen leaves file_ null, which makes isOpen false and every write fail.
FileSink::FileSink(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}

FileSink::~FileSink() {
    close();
}

bool FileSink::write(const std::uint8_t* data, size_t size) {
    if (!file_ || !ok_) return false;
    // Once a write falls short, ok_ stays false and later writes are refused, so close still
    // reports the failure.
    ok_ = std::fwrite(data, 1, size, file_) == size;
    return ok_;
}

bool FileSink::close() {
    if (!file_) return false;
    // An earlier write failure is kept even when fclose succeeds. Clearing file_ makes the
    // destructor's second call return false without closing twice.
    ok_ = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
    return ok_;
}

MtpSession::MtpSession(std::unique_ptr<MtpTransport> transport, Clock& clock)
    : transport_(std::move(transport)), clock_(clock) {}

MtpSession::~MtpSession() {
    // Tell the phone the session ends, without waiting for its answer: a phone that stopped
    // answering must not hold up the release of its session.
    if (open_) sendCommand(kOpCloseSession, {});
}

MtpStatus MtpSession::sendCommand(std::uint16_t operation,
                                  const std::vector<std::uint32_t>& params) {
    // OpenSession is transaction 0; the session's transactions count from 1.
    const std::uint32_t id = operation == kOpOpenSession ? 0 : ++nextTransaction_;
    // Stored before the command goes out, so a cancel from another thread already names this
    // transaction.
    transactionId_.store(id);
    operation_ = operation;
    const Bytes command = encodeParamContainer(ContainerType::Command, operation, id, params);
    return transport_->write(command.data(), command.size(), true);
}

// Sends the header and payload in pieces of at most kWriteChunk bytes, with the header at the
// start of the first piece. Example: with a 12-byte header and size 100000, the first piece
// carries 65524 payload bytes (65536 in all) and the second the remaining 34476 with
// endOfTransfer. The loop runs at least once, so a header with no payload is still written.
MtpStatus MtpSession::writeContainer(const Bytes& header, DataSource* source, std::uint64_t size) {
    Bytes chunk = header;
    std::uint64_t left = size;
    bool first = true;
    while (first || left > 0) {
        const size_t room = kWriteChunk - (first ? header.size() : 0);
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(room, left));
        const size_t at = chunk.size();
        chunk.resize(at + want);
        size_t got = 0;
        // A source may return fewer bytes than asked, so this keeps reading until the piece is
        // full.
        while (got < want) {
            const long n = source->read(chunk.data() + at + got, want - got);
            if (n <= 0) {
                logf("MTP data source ended after %llu of %llu bytes",
                     static_cast<unsigned long long>(size - left + got),
                     static_cast<unsigned long long>(size));
                // The phone expects the announced length: end the container so the transaction
                // can fail cleanly rather than hang.
                transport_->write(chunk.data(), at + got, true);
                return kMtpErrLocalFile;
            }
            got += static_cast<size_t>(n);
        }
        left -= want;
        // Only the piece that completes the announced size ends the transfer.
        if (MtpStatus s = transport_->write(chunk.data(), chunk.size(), left == 0); s != kMtpOk)
            return s;
        chunk.clear();
        first = false;
    }
    return kMtpOk;
}

MtpStatus MtpSession::sendData(DataSource& source, std::uint64_t size) {
    // Takes the operation and id of the command just sent, so sendCommand must come first.
    return writeContainer(encodeDataHeader(operation_, transactionId_.load(), size), &source, size);
}

MtpStatus MtpSession::sendData(const Bytes& data) {
    BytesSource source(data);
    return sendData(source, data.size());
}

// The handler sorts pieces by transaction. Data or responses of another transaction are logged and
// skipped. A data container for a different operation, or a command from the phone, is a protocol
// error. The first response of this transaction ends the loop.
MtpStatus MtpSession::readResponse(MtpResponse& response, DataSink* dataIn) {
    const std::uint32_t id = transactionId_.load();
    bool done = false;
    bool stale = false;
    bool sinkFailed = false;
    std::string protocolError;
    auto handler = [&](const ContainerReader::Piece& piece) {
        const bool ours = piece.header.transactionId == id;
        switch (piece.kind) {
            case ContainerReader::Piece::Kind::Begin:
                stale = !ours;
                if (stale) {
                    logf("MTP: skipping data of transaction %u", piece.header.transactionId);
                } else if (piece.header.code != operation_) {
                    protocolError = format("data for operation 0x%04X in a 0x%04X transaction",
                                           piece.header.code, operation_);
                } else if (dataIn) {
                    // The container length includes the header, so subtracting it gives the
                    // payload size; kUnknownLength leaves the size open.
                    std::optional<std::uint64_t> size;
                    if (piece.header.length != kUnknownLength)
                        size = piece.header.length - kContainerHeaderSize;
                    sinkFailed = !dataIn->begin(size);
                }
                break;
            case ContainerReader::Piece::Kind::Payload:
                // Payload is dropped once the sink has refused, but reading goes on so the
                // response still arrives.
                if (!stale && dataIn && !sinkFailed && protocolError.empty())
                    sinkFailed = !dataIn->write(piece.data, piece.size);
                break;
            case ContainerReader::Piece::Kind::End:
                if (piece.header.type == ContainerType::Response) {
                    if (!ours) {
                        logf("MTP: skipping the response of transaction %u",
                             piece.header.transactionId);
                    } else if (!done) {
                        response.code = piece.header.code;
                        response.transactionId = piece.header.transactionId;
                        response.params = piece.params;
                        done = true;
                    }
                } else if (piece.header.type == ContainerType::Command) {
                    protocolError = "a command container from the phone";
                }
                break;
        }
    };
    Bytes transfer;
    while (!done) {
        bool ended = false;
        if (MtpStatus s = transport_->readTransfer(transfer, ended, id); s != kMtpOk) return s;
        const std::string error = reader_.feed(transfer.data(), transfer.size(), ended, handler);
        // Parse errors and handler errors are treated alike, and the reader is reset so the next
        // transaction starts on a clean stream.
        if (!error.empty()) protocolError = error;
        if (!protocolError.empty()) {
            logf("MTP %s: %s", transport_->describe().c_str(), protocolError.c_str());
            reader_.reset();
            return kMtpErrProtocol;
        }
    }
    // A sink failure is reported only after the response has been read, which leaves the stream at
    // a transaction boundary.
    if (sinkFailed) return kMtpErrLocalFile;
    return kMtpOk;
}

MtpStatus MtpSession::cancel() {
    const MtpStatus status = transport_->cancelRequest(transactionId_.load());
    // When the class request itself fails, no polling happens and its status is returned.
    if (status != kMtpOk) return status;
    for (int i = 0; i < kStatusPolls; ++i) {
        std::uint16_t code = 0;
        // Stops at the first ready answer or at a failed status request; after twenty polls it
        // gives up silently and still returns the cancel's status.
        if (transport_->deviceStatus(code) != kMtpOk || code == kRespOk) break;
        clock_.sleepFor(kStatusPollInterval);
    }
    return status;
}

MtpStatus MtpSession::transact(std::uint16_t operation, const std::vector<std::uint32_t>& params,
                               const Bytes* dataOut, DataSink* dataIn, MtpResponse* response) {
    MtpResponse local;
    MtpResponse& r = response ? *response : local;
    if (MtpStatus s = sendCommand(operation, params); s != kMtpOk) return s;
    if (dataOut) {
        if (MtpStatus s = sendData(*dataOut); s != kMtpOk) return s;
    }
    if (MtpStatus s = readResponse(r, dataIn); s != kMtpOk) return s;
    // A non-OK response code becomes the status itself, since phone codes and local codes share
    // MtpStatus.
    return r.code == kRespOk ? kMtpOk : r.code;
}

MtpStatus MtpSession::openSession(std::uint32_t sessionId) {
    // Resetting the counter makes the first transaction after OpenSession number 1.
    nextTransaction_ = 0;
    MtpStatus s = transact(kOpOpenSession, {sessionId}, nullptr, nullptr);
    if (s == kRespSessionAlreadyOpen) s = kMtpOk;  // a session left open by an earlier host
    open_ = s == kMtpOk;
    return s;
}

MtpStatus MtpSession::closeSession() {
    if (!open_) return kMtpErrNotOpen;
    // open_ is cleared before sending, so the destructor won't send a second CloseSession even
    // when this one fails.
    open_ = false;
    return transact(kOpCloseSession, {}, nullptr, nullptr);
}

MtpStatus MtpSession::getDeviceInfo(MtpDeviceInfo& info) {
    BytesSink sink;
    if (MtpStatus s = transact(kOpGetDeviceInfo, {}, nullptr, &sink); s != kMtpOk) return s;
    auto decoded = decodeDeviceInfo(sink.bytes);
    if (!decoded) return kMtpErrProtocol;
    info = *decoded;
    return kMtpOk;
}

MtpStatus MtpSession::getStorageIds(std::vector<std::uint32_t>& ids) {
    BytesSink sink;
    if (MtpStatus s = transact(kOpGetStorageIds, {}, nullptr, &sink); s != kMtpOk) return s;
    auto decoded = decodeU32Array(sink.bytes);
    if (!decoded) return kMtpErrProtocol;
    ids = *decoded;
    return kMtpOk;
}

MtpStatus MtpSession::getStorageInfo(std::uint32_t storageId, MtpStorageInfo& info) {
    BytesSink sink;
    if (MtpStatus s = transact(kOpGetStorageInfo, {storageId}, nullptr, &sink); s != kMtpOk)
        return s;
    auto decoded = decodeStorageInfo(sink.bytes);
    if (!decoded) return kMtpErrProtocol;
    info = *decoded;
    return kMtpOk;
}

MtpStatus MtpSession::getObjectHandles(std::uint32_t storageId, std::uint32_t parent,
                                       std::vector<std::uint32_t>& handles) {
    BytesSink sink;
    if (MtpStatus s = transact(kOpGetObjectHandles, {storageId, 0, parent}, nullptr, &sink);
        s != kMtpOk)
        return s;
    auto decoded = decodeU32Array(sink.bytes);
    if (!decoded) return kMtpErrProtocol;
    handles = *decoded;
    return kMtpOk;
}

MtpStatus MtpSession::getObjectInfo(std::uint32_t handle, MtpObjectInfo& info) {
    BytesSink sink;
    if (MtpStatus s = transact(kOpGetObjectInfo, {handle}, nullptr, &sink); s != kMtpOk) return s;
    auto decoded = decodeObjectInfo(sink.bytes);
    if (!decoded) return kMtpErrProtocol;
    info = *decoded;
    return kMtpOk;
}

MtpStatus MtpSession::getObject(std::uint32_t handle, DataSink& sink) {
    return transact(kOpGetObject, {handle}, nullptr, &sink);
}

MtpStatus MtpSession::getObjectToFile(std::uint32_t handle, const std::string& path) {
    FileSink sink(path);
    if (!sink.isOpen()) return kMtpErrLocalFile;
    MtpStatus s = getObject(handle, sink);
    // A close failure turns a successful transfer into a local file error, and on any failure the
    // partial file is removed.
    if (!sink.close() && s == kMtpOk) s = kMtpErrLocalFile;
    if (s != kMtpOk) ::unlink(path.c_str());
    return s;
}

MtpStatus MtpSession::deleteObject(std::uint32_t handle) {
    return transact(kOpDeleteObject, {handle, 0}, nullptr, nullptr);
}

MtpStatus MtpSession::sendObject(std::uint32_t storageId, std::uint32_t parent, MtpObjectInfo info,
                                 DataSource& source, std::uint64_t size, std::uint32_t& handle) {
    info.storageId = storageId;
    info.parent = parent;
    // Sizes of 4 GiB or more are reported as 0xFFFFFFFF, the largest value the 32-bit field holds.
    info.compressedSize = size >= 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<std::uint32_t>(size);
    const Bytes dataset = encodeObjectInfo(info);
    MtpResponse r;
    if (MtpStatus s = transact(kOpSendObjectInfo, {storageId, parent}, &dataset, nullptr, &r);
        s != kMtpOk)
        return s;
    // The new handle comes from the third response parameter, so fewer than three parameters is a
    // protocol error.
    if (r.params.size() < 3) return kMtpErrProtocol;
    handle = r.params[2];
    if (info.isFolder()) return kMtpOk;  // a folder has no bytes to send
    // SendObject runs as its own transaction with the next id, and its data phase carries the
    // bytes.
    if (MtpStatus s = sendCommand(kOpSendObject, {}); s != kMtpOk) return s;
    if (MtpStatus s = sendData(source, size); s != kMtpOk) return s;
    if (MtpStatus s = readResponse(r); s != kMtpOk) return s;
    return r.code == kRespOk ? kMtpOk : r.code;
}

MtpStatus MtpSession::sendObject(std::uint32_t storageId, std::uint32_t parent, MtpObjectInfo info,
                                 const Bytes& data, std::uint32_t& handle) {
    BytesSource source(data);
    return sendObject(storageId, parent, std::move(info), source, data.size(), handle);
}

}  // namespace brx::mtp
