#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/mtp/mtp_codes.h"
#include "platform/bytes.h"

namespace brx::mtp {

struct ContainerHeader {
    std::uint32_t length = 0;  // the whole container, header included; 0xFFFFFFFF: until the end
    ContainerType type = ContainerType::Undefined;
    std::uint16_t code = 0;
    std::uint32_t transactionId = 0;
};

// A whole container: parameters for commands, responses and events, bytes for data.
struct Container {
    ContainerHeader header;
    std::vector<std::uint32_t> params;
    Bytes payload;
};

// Length value of a data container whose size does not fit the 32-bit field.
inline constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;

Bytes encodeHeader(const ContainerHeader& header);
// A command, response or event container with up to five parameters (extra ones are dropped).
Bytes encodeParamContainer(ContainerType type, std::uint16_t code, std::uint32_t transactionId,
                           const std::vector<std::uint32_t>& params);
// The header of a data container for `payloadSize` bytes (kUnknownLength when it can't be said).
Bytes encodeDataHeader(std::uint16_t code, std::uint32_t transactionId, std::uint64_t payloadSize);
// A whole data container.
Bytes encodeData(std::uint16_t code, std::uint32_t transactionId, const Bytes& payload);

// Reads the 12-byte header at `data`; no value with `error` set when it can't start a container.
std::optional<ContainerHeader> parseHeader(const std::uint8_t* data, size_t size,
                                           std::string& error);
// One whole container from exactly `size` bytes.
std::optional<Container> parseContainer(const std::uint8_t* data, size_t size, std::string& error);

const char* containerTypeName(ContainerType type);

// Turns what arrives on bulk-in, transfer by transfer, into containers. A transfer "ends" when it
// finished with a short or zero-length packet (USB) or carried the end flag (socket): a container
// can't continue past it. Data payloads are handed on piece by piece as they arrive.
class ContainerReader {
  public:
    struct Piece {
        enum class Kind { Begin, Payload, End };
        Kind kind = Kind::Begin;
        ContainerHeader header;
        const std::uint8_t* data = nullptr;  // Payload: the bytes of this piece
        size_t size = 0;
        std::vector<std::uint32_t> params;  // End of a command, response or event
    };
    using Handler = std::function<void(const Piece&)>;

    // Feeds one transfer. Data containers give Begin, Payload..., End; the others one End with
    // their parameters. Returns an empty text, or the reason the bytes can't be containers (the
    // reader is then reset).
    std::string feed(const std::uint8_t* data, size_t size, bool ended, const Handler& handler);
    // Between containers (nothing half-read).
    bool idle() const { return !inContainer_ && head_.empty(); }
    void reset();

  private:
    std::string finish(const Handler& handler);

    Bytes head_;
    Bytes small_;
    bool inContainer_ = false;
    bool untilEnd_ = false;
    ContainerHeader current_;
    std::uint64_t remaining_ = 0;
    std::uint64_t received_ = 0;
};

// Feeds the transfers one after another and collects the whole containers (tests, tools).
struct ReadResult {
    std::vector<Container> containers;
    std::string error;
};
ReadResult readContainers(const std::vector<std::pair<Bytes, bool>>& transfers);

}  // namespace brx::mtp
