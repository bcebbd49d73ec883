// Containers on the wire: what we send, and how transfers from the phone become containers.
#include <gtest/gtest.h>

#include "common/mtp/mtp_container.h"

namespace brx::mtp {
namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes slice(const Bytes& b, size_t from, size_t to) {
    // The iterator offsets are signed, hence the casts from size_t.
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

Bytes pattern(size_t n) {
    Bytes b(n);
    // Because 7 is odd, any 256 consecutive bytes are all different, so a piece delivered in the
    // wrong place or twice fails the comparison.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

TEST(MtpContainer, EncodesHeaderFieldsLittleEndian) {
    // The header is u32 length, u16 type, u16 code and u32 transaction, then one u32 per
    // parameter, all little-endian: 12 + 4 = 16 bytes here, and 12 + 2 = 14 for the data container
    // below.
    EXPECT_EQ(encodeParamContainer(ContainerType::Command, 0x1008, 0x01020304, {0xAABBCCDD}),
              (Bytes{16, 0, 0, 0, 1, 0, 0x08, 0x10, 4, 3, 2, 1, 0xDD, 0xCC, 0xBB, 0xAA}));
    EXPECT_EQ(encodeData(0x9503, 7, Bytes{9, 8}),
              (Bytes{14, 0, 0, 0, 2, 0, 0x03, 0x95, 7, 0, 0, 0, 9, 8}));
    // No room for a length over 4 GiB: the field says "until the transfer ends".
    EXPECT_EQ(slice(encodeDataHeader(0x1009, 1, 0x100000000ull), 0, 4),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // Six parameters are given, but 32 = 12 + 5 × 4, so the sixth is not encoded.
    EXPECT_EQ(encodeParamContainer(ContainerType::Response, 0x2001, 1, {1, 2, 3, 4, 5, 6}).size(),
              32u);  // at most five parameters
}

struct Expected {
    ContainerType type;
    std::uint16_t code;
    std::uint32_t transaction;
    std::vector<std::uint32_t> params;
    Bytes payload;
};

struct ReadCase {
    const char* name;
    // Each pair is one transfer's bytes and whether that transfer ended there.
    std::vector<std::pair<Bytes, bool>> transfers;
    std::vector<Expected> containers;
    // Cases with an error check only that the reason contains this text, and not the containers.
    const char* error;  // a part of the reason, or "" when the bytes are good
};

TEST(MtpContainer, ReaderTurnsTransfersIntoContainers) {
    const Bytes ok = encodeParamContainer(ContainerType::Response, 0x2001, 5, {});
    const Bytes okParams = encodeParamContainer(ContainerType::Response, 0x2001, 5, {0x11, 0x22});
    const Bytes big = pattern(1500);
    // 1500 + 12 = 1512, which the case below splits into packets of 512, 512 and 488.
    const Bytes bigData = encodeData(0x1009, 5, big);         // 1512 bytes
    // 500 + 12 fills one 512-byte packet exactly, so only a following zero-length transfer can
    // mark its end.
    const Bytes exact = encodeData(0x1009, 5, pattern(500));  // exactly 512 bytes
    Bytes unknown = encodeData(0x1009, 5, pattern(40));
    // A length field of all ones means the size is unknown; the 52 bytes arrive as 30 and then 22.
    unknown[0] = unknown[1] = unknown[2] = unknown[3] = 0xFF;
    Bytes oddResponse = okParams;
    // 13 is the 12-byte header plus one byte, which is not a whole 4-byte parameter.
    oddResponse[0] = 13;
    Bytes badType = ok;
    // Byte 4 is the low byte of the container type.
    badType[4] = 7;

    const std::vector<ReadCase> cases = {
        {"response without data",
         {{okParams, true}},
         {{ContainerType::Response, 0x2001, 5, {0x11, 0x22}, {}}},
         ""},
        {"data then response in their own transfers",
         {{encodeData(0x1001, 5, Bytes{1, 2, 3}), true}, {ok, true}},
         {{ContainerType::Data, 0x1001, 5, {}, {1, 2, 3}},
          {ContainerType::Response, 0x2001, 5, {}, {}}},
         ""},
        {"header split over transfers",
         {{slice(okParams, 0, 5), false},
          {slice(okParams, 5, 13), false},
          {slice(okParams, 13, 20), true}},
         {{ContainerType::Response, 0x2001, 5, {0x11, 0x22}, {}}},
         ""},
        {"data phase larger than one packet",
         {{slice(bigData, 0, 512), false},
          {slice(bigData, 512, 1024), false},
          {slice(bigData, 1024, 1512), true},
          {ok, true}},
         {{ContainerType::Data, 0x1009, 5, {}, big}, {ContainerType::Response, 0x2001, 5, {}, {}}},
         ""},
        {"a whole number of packets, then the zero-length packet",
         {{exact, false}, {{}, true}, {ok, true}},
         {{ContainerType::Data, 0x1009, 5, {}, pattern(500)},
          {ContainerType::Response, 0x2001, 5, {}, {}}},
         ""},
        {"empty data container",
         {{concat({encodeData(0x1007, 5, {}), ok}), true}},
         {{ContainerType::Data, 0x1007, 5, {}, {}}, {ContainerType::Response, 0x2001, 5, {}, {}}},
         ""},
        {"two containers in one transfer",
         {{concat({okParams, ok}), true}},
         {{ContainerType::Response, 0x2001, 5, {0x11, 0x22}, {}},
          {ContainerType::Response, 0x2001, 5, {}, {}}},
         ""},
        {"length unknown: data runs to the end of the transfer",
         {{slice(unknown, 0, 30), false}, {slice(unknown, 30, 52), true}, {ok, true}},
         {{ContainerType::Data, 0x1009, 5, {}, pattern(40)},
          {ContainerType::Response, 0x2001, 5, {}, {}}},
         ""},
        {"short packet inside the header", {{slice(okParams, 0, 8), true}}, {}, "short container"},
        {"data cut short by a short packet",
         {{slice(bigData, 0, 512), false}, {slice(bigData, 512, 700), true}},
         {},
         "cut short: 700 of 1512"},
        {"response with a length that is no whole parameter",
         {{oddResponse, true}},
         {},
         "bad length 13"},
        {"unknown container type", {{badType, true}}, {}, "unknown container type 7"},
    };
    // Slices of the 20-byte okParams at 5 and 13 split the header itself, and an ended transfer of
    // 8 bytes stops before the 12-byte header is complete.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = readContainers(c.transfers);
        if (*c.error) {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
            continue;
        }
        EXPECT_EQ(r.error, "");
        ASSERT_EQ(r.containers.size(), c.containers.size());
        for (size_t i = 0; i < c.containers.size(); ++i) {
            EXPECT_EQ(r.containers[i].header.type, c.containers[i].type);
            EXPECT_EQ(r.containers[i].header.code, c.containers[i].code);
            EXPECT_EQ(r.containers[i].header.transactionId, c.containers[i].transaction);
            EXPECT_EQ(r.containers[i].params, c.containers[i].params);
            EXPECT_EQ(r.containers[i].payload, c.containers[i].payload);
        }
    }
}

TEST(MtpContainer, ReaderStartsCleanAfterAnError) {
    ContainerReader reader;
    const Bytes ok = encodeParamContainer(ContainerType::Response, 0x2001, 9, {});
    int ends = 0;
    auto count = [&](const ContainerReader::Piece& p) {
        if (p.kind == ContainerReader::Piece::Kind::End) ++ends;
    };
    // Six bytes of a 12-byte header in an ended transfer is an error; the reader must then be
    // idle, so a whole container fed next parses cleanly and yields exactly one End piece.
    EXPECT_FALSE(reader.feed(ok.data(), 6, true, count).empty());
    EXPECT_TRUE(reader.idle());
    EXPECT_EQ(reader.feed(ok.data(), ok.size(), true, count), "");
    EXPECT_EQ(ends, 1);
}

TEST(MtpContainer, ParsesOneWholeContainer) {
    std::string error;
    const Bytes resp = encodeParamContainer(ContainerType::Response, 0x2019, 3, {42});
    auto c = parseContainer(resp.data(), resp.size(), error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->header.code, 0x2019);
    EXPECT_EQ(c->params, std::vector<std::uint32_t>{42});
    // With one byte removed, the header's length of 16 no longer fits, and the error names both
    // sizes.
    EXPECT_FALSE(parseContainer(resp.data(), resp.size() - 1, error));
    EXPECT_NE(error.find("16 bytes in 15"), std::string::npos) << error;
}

}  // namespace
}  // namespace brx::mtp
