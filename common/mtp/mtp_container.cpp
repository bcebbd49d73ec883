/*
 * Builds and reads MTP containers: a 12-byte little-endian header (length, type, code, transaction
 * id), then either up to five 32-bit parameters or, for data containers, a payload. The encoders
 * produce whole containers or only a data header. parseHeader checks one header, and
 * parseContainer checks one container held whole in a single buffer. ContainerReader keeps state
 * across transfers: it gathers header bytes and parameters in its buffers and passes data payloads
 * to the caller's handler as they arrive. readContainers drives it to collect whole containers.
 */
#include "common/mtp/mtp_container.h"

#include <algorithm>
#include <cstdio>

#include "platform/log.h"

namespace brx::mtp {

namespace {

// Fields go on the wire least significant byte first, and get16 and get32 read them back the same
// way.
void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

const char* containerTypeName(ContainerType type) {
    switch (type) {
        case ContainerType::Command:
            return "command";
        case ContainerType::Data:
            return "data";
        case ContainerType::Response:
            return "response";
        case ContainerType::Event:
            return "event";
        case ContainerType::Undefined:
            break;
    }
    return "undefined";
}

Bytes encodeHeader(const ContainerHeader& h) {
    Bytes out;
    out.reserve(kContainerHeaderSize);
    put32(out, h.length);
    put16(out, static_cast<std::uint16_t>(h.type));
    put16(out, h.code);
    put32(out, h.transactionId);
    return out;
}

Bytes encodeParamContainer(ContainerType type, std::uint16_t code, std::uint32_t transactionId,
                           const std::vector<std::uint32_t>& params) {
    // Parameters past the fifth are dropped, and the length counts only those written, so two
    // parameters give 12 + 8 = 20.
    const size_t count = std::min<size_t>(params.size(), kMaxParams);
    Bytes out = encodeHeader(
        {static_cast<std::uint32_t>(kContainerHeaderSize + 4 * count), type, code, transactionId});
    for (size_t i = 0; i < count; ++i) put32(out, params[i]);
    return out;
}

Bytes encodeDataHeader(std::uint16_t code, std::uint32_t transactionId, std::uint64_t payloadSize) {
    // The sum is taken in 64 bits so a payload near 4 GiB can't wrap. Any total of 0xFFFFFFFF or
    // more is sent as kUnknownLength; a payload of 0xFFFFFFF3 bytes gives exactly that value.
    const std::uint64_t total = payloadSize + kContainerHeaderSize;
    const std::uint32_t length =
        total >= kUnknownLength ? kUnknownLength : static_cast<std::uint32_t>(total);
    return encodeHeader({length, ContainerType::Data, code, transactionId});
}

Bytes encodeData(std::uint16_t code, std::uint32_t transactionId, const Bytes& payload) {
    Bytes out = encodeDataHeader(code, transactionId, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<ContainerHeader> parseHeader(const std::uint8_t* data, size_t size,
                                           std::string& error) {
    if (size < kContainerHeaderSize) {
        error = format("short container: %zu header bytes", size);
        return std::nullopt;
    }
    ContainerHeader h;
    h.length = get32(data);
    const std::uint16_t type = get16(data + 4);
    h.code = get16(data + 6);
    h.transactionId = get32(data + 8);
    // Only types 1 to 4 are accepted, so Undefined (0) is refused here as well.
    if (type < 1 || type > 4) {
        error = format("unknown container type %u", static_cast<unsigned>(type));
        return std::nullopt;
    }
    h.type = static_cast<ContainerType>(type);
    // A data container only has to cover its header, so kUnknownLength passes. The other kinds
    // must hold 0 to 5 whole parameters, which means a length of 12, 16, ... 32, and that also
    // refuses kUnknownLength.
    if (h.type == ContainerType::Data) {
        if (h.length < kContainerHeaderSize) {
            error = format("bad length %u for a data container", h.length);
            return std::nullopt;
        }
    } else if (h.length < kContainerHeaderSize ||
               h.length > kContainerHeaderSize + 4 * kMaxParams ||
               (h.length - kContainerHeaderSize) % 4 != 0) {
        error = format("bad length %u for a %s container", h.length, containerTypeName(h.type));
        return std::nullopt;
    }
    return h;
}

std::optional<Container> parseContainer(const std::uint8_t* data, size_t size, std::string& error) {
    auto h = parseHeader(data, size, error);
    if (!h) return std::nullopt;
    // The buffer must be exactly one container unless its length is unknown. Together with the
    // checks in parseHeader, a non-data container therefore has no stray bytes after its last
    // parameter.
    if (h->length != kUnknownLength && h->length != size) {
        error = format("container of %u bytes in %zu bytes", h->length, size);
        return std::nullopt;
    }
    Container c;
    c.header = *h;
    if (h->type == ContainerType::Data) {
        // Everything past the header is payload, so an unknown-length container takes the rest of
        // the buffer.
        c.payload.assign(data + kContainerHeaderSize, data + size);
    } else {
        for (size_t at = kContainerHeaderSize; at + 4 <= size; at += 4)
            c.params.push_back(get32(data + at));
    }
    return c;
}

void ContainerReader::reset() {
    head_.clear();
    small_.clear();
    inContainer_ = untilEnd_ = false;
    remaining_ = received_ = 0;
}

// Parameters are copied out of small_ before reset clears it. The reader is reset before the
// handler runs, so it is already idle during the End callback.
std::string ContainerReader::finish(const Handler& handler) {
    Piece end;
    end.kind = Piece::Kind::End;
    end.header = current_;
    if (current_.type != ContainerType::Data) {
        for (size_t at = 0; at + 4 <= small_.size(); at += 4)
            end.params.push_back(get32(&small_[at]));
    }
    reset();
    handler(end);
    return {};
}

std::string ContainerReader::feed(const std::uint8_t* data, size_t size, bool ended,
                                  const Handler& handler) {
    size_t pos = 0;
    for (;;) {
        if (!inContainer_) {
            // Header bytes may arrive split over several transfers; head_ keeps them until all 12
            // are in.
            const size_t take = std::min(kContainerHeaderSize - head_.size(), size - pos);
            head_.insert(head_.end(), data + pos, data + pos + take);
            pos += take;
            if (head_.size() < kContainerHeaderSize) {
                // An ended transfer with no header bytes at all is accepted, such as a zero-length
                // transfer between containers. With 1 to 11 header bytes it is an error.
                if (ended && !head_.empty()) {
                    std::string error = format(
                        "short container: the transfer ended after %zu "
                        "header bytes",
                        head_.size());
                    reset();
                    return error;
                }
                return {};
            }
            std::string error;
            auto header = parseHeader(head_.data(), head_.size(), error);
            if (!header) {
                reset();
                return error;
            }
            current_ = *header;
            inContainer_ = true;
            untilEnd_ = header->length == kUnknownLength;
            // For an unknown length, remaining_ stays 0 and untilEnd_ records that the end of the
            // transfer, not a byte count, closes the container.
            remaining_ = untilEnd_ ? 0 : header->length - kContainerHeaderSize;
            received_ = 0;
            if (current_.type == ContainerType::Data) {
                Piece begin;
                begin.kind = Piece::Kind::Begin;
                begin.header = current_;
                handler(begin);
            }
        }
        const size_t avail = size - pos;
        // With a known length, no more is taken than the container still needs, so bytes after it
        // stay for the next container in the same transfer.
        const size_t take =
            untilEnd_ ? avail : static_cast<size_t>(std::min<std::uint64_t>(avail, remaining_));
        if (take > 0) {
            if (current_.type == ContainerType::Data) {
                Piece piece;
                piece.kind = Piece::Kind::Payload;
                piece.header = current_;
                // The piece points into the caller's buffer, so it is only valid during the
                // handler call.
                piece.data = data + pos;
                piece.size = take;
                handler(piece);
            } else {
                // Parameters take at most 20 bytes and may be split across transfers, so they are
                // buffered until the End piece.
                small_.insert(small_.end(), data + pos, data + pos + take);
            }
            pos += take;
            received_ += take;
            if (!untilEnd_) remaining_ -= take;
        }
        // A 12-byte container, such as a response with no parameters, ends here right after its
        // header. A data container of length 32 fed as transfers of 20 and 12 bytes gives Begin
        // and 8 payload bytes, then 12 more and End.
        if (!untilEnd_ && remaining_ == 0) {
            finish(handler);
            if (pos == size) return {};
            continue;
        }
        // The transfer is used up in the middle of a container.
        if (ended) {
            // An unknown-length data container ends with its transfer; a known-length one still
            // missing bytes was cut short.
            if (untilEnd_) return finish(handler);
            std::string error = format(
                "container cut short: %llu of %u bytes",
                static_cast<unsigned long long>(received_ + kContainerHeaderSize), current_.length);
            reset();
            return error;
        }
        // The transfer did not end, so the container goes on in the next transfer.
        return {};
    }
}

ReadResult readContainers(const std::vector<std::pair<Bytes, bool>>& transfers) {
    ReadResult result;
    ContainerReader reader;
    Container current;
    auto handler = [&](const ContainerReader::Piece& piece) {
        switch (piece.kind) {
            case ContainerReader::Piece::Kind::Begin:
                // Begin and Payload come only for data containers; End builds the other kinds from
                // their parameters.
                current = Container{piece.header, {}, {}};
                break;
            case ContainerReader::Piece::Kind::Payload:
                current.payload.insert(current.payload.end(), piece.data, piece.data + piece.size);
                break;
            case ContainerReader::Piece::Kind::End:
                if (piece.header.type != ContainerType::Data)
                    current = Container{piece.header, piece.params, {}};
                result.containers.push_back(std::move(current));
                current = {};
                break;
        }
    };
    for (const auto& [bytes, ended] : transfers) {
        result.error = reader.feed(bytes.data(), bytes.size(), ended, handler);
        // Stops at the first failing transfer, and containers completed before it stay in the
        // result.
        if (!result.error.empty()) return result;
    }
    return result;
}

}  // namespace brx::mtp
