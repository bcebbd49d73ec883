/*
 * Checks the crypto helpers against the openssl command-line tool, run as a child process on
 * temporary files: the fixed-key cipher, MD5 and SHA-256, and AES-CBC for each key size. The other
 * tests cover input that does not decrypt, both hex decoders, HVDLOG output, the encrypted
 * dictionary file and the two logEncryption flavours, catching log lines through a replaced sink.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/crypto/aes.h"
#include "common/crypto/log_encryption.h"
#include "platform/archive.h"
#include "platform/child_process.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {
namespace {

// Runs the openssl command-line tool on `input` and returns its standard output.
Bytes openssl(const std::vector<std::string>& args, const Bytes& input) {
    // Tests run in parallel processes: each gets its own files.
    std::string dir = ::testing::TempDir();
    // The process id keeps the file names apart between test processes running in parallel.
    std::string stem = joinPath(dir, "openssl_" + std::to_string(::getpid()));
    std::string in = stem + "_in.bin", out = stem + "_out.bin";
    EXPECT_TRUE(writeFileAtomically(in, input));
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (args[0] == "dgst")  // digests take the input file as the last argument
        argv.insert(argv.end(), {"-out", out, in});
    else
        argv.insert(argv.end(), {"-in", in, "-out", out});
    std::string log;
    // openssl's output is captured so that it is shown when the run fails; a missing output file
    // gives empty bytes.
    EXPECT_EQ(ChildProcess::run(argv, &log), 0) << log;
    Bytes result = readFile(out).value_or(Bytes{});
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    return result;
}

std::string hex(const Bytes& b) {
    return LogEncryption::hexEncode(b);
}
// openssl's -K takes the key as hex, and keyFromText uses the 16 characters as the key bytes
// unchanged.
const std::string kFixedKeyHex = hex(toBytes(kFixedLogKey));

}  // namespace

TEST(Crypto, FixedKeyCipherAgreesWithOpenssl) {
    for (std::string text :
         {"", "abc", "exactly 16 bytes", "a longer line of log text, 40+ bytes"}) {
        auto ours = AES128Encrypt(toBytes(text));
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, openssl({"enc", "-aes-128-ecb", "-K", kFixedKeyHex}, toBytes(text)))
            << text;
        // PKCS#7 always pads: an empty text gives 16 bytes, 16 bytes give 32, and the 36-byte line
        // gives 48.
        EXPECT_EQ(ours->size(), (text.size() / 16 + 1) * 16);
        EXPECT_EQ(toString(*AES128Decrypt(*ours)), text);
    }
}

TEST(Crypto, DigestsAgreeWithOpenssl) {
    Bytes data = toBytes("BX-100/EUR digest input");
    EXPECT_EQ(md5(data), openssl({"dgst", "-md5", "-binary"}, data));
    EXPECT_EQ(SHA256("BX-100/EUR digest input"), openssl({"dgst", "-sha256", "-binary"}, data));
    EXPECT_EQ(SHA256("").size(), 32u);
    EXPECT_EQ(md5Hex("abc").size(), 32u);
}

TEST(Crypto, RijndaelCbcAgreesWithOpensslForEveryKeySize) {
    // The extra bytes show that only the first 16 bytes of the vector count, which is why openssl
    // is given iv16.
    Bytes iv = toBytes("0123456789abcdefEXTRA");  // only the first 16 bytes count
    Bytes data = toBytes("profile file contents that span blocks");
    for (auto [bits, key] : {std::pair{128, toBytes("k123456789012345")},
                             std::pair{192, toBytes("k12345678901234567890123")},
                             std::pair{256, toBytes("k1234567890123456789012345678901")}}) {
        auto ours = ZDRijndael::encrypt(data, key, iv);
        ASSERT_TRUE(ours);
        Bytes iv16(iv.begin(), iv.begin() + 16);
        EXPECT_EQ(*ours, openssl({"enc", "-aes-" + std::to_string(bits) + "-cbc", "-K", hex(key),
                                  "-iv", hex(iv16)},
                                 data));
        EXPECT_EQ(ZDRijndael::decrypt(*ours, key, iv), data);
    }
    // Empty data, a 5-byte key and an 8-byte vector each give no value.
    EXPECT_FALSE(ZDRijndael::decrypt({}, toBytes("k123456789012345"), iv));
    EXPECT_FALSE(ZDRijndael::encrypt(data, toBytes("short"), iv));
    EXPECT_FALSE(ZDRijndael::encrypt(data, toBytes("k123456789012345"), toBytes("short iv")));
}

TEST(Crypto, UndecryptableInputGivesNoValue) {
    EXPECT_FALSE(AES128Decrypt(toBytes("not a multiple of 16")));
    EXPECT_FALSE(AES128Decrypt({}));
    // Sixteen spaces encrypted without padding decrypt to a last byte of 0x20, which is not valid
    // PKCS#7 padding, so padded decryption fails.
    Bytes wrongPadding = *aesEcbEncrypt(keyFromText(kFixedLogKey), Bytes(16, 0x20), false);
    EXPECT_FALSE(AES128Decrypt(wrongPadding));
    // "00112233" decodes to 4 bytes, not a whole block, so the result is empty.
    EXPECT_EQ(LogEncryption::aesDecryptString("00112233"), "");
}

TEST(Crypto, HexEncodingAndBothDecoders) {
    EXPECT_EQ(hexEncode(toBytes("abc")), "616263");
    EXPECT_FALSE(hexEncode({}));
    EXPECT_EQ(hexDecode("616263"), toBytes("abc"));
    EXPECT_EQ(hexDecode("6A6b"), (Bytes{0x6a, 0x6b}));
    EXPECT_FALSE(hexDecode("61626"));  // odd length
    EXPECT_FALSE(hexDecode("zz"));
    // The lenient decoder drops an odd last digit, whatever it is.
    for (std::string text : {"616263", "6162634", "616263F"})
        EXPECT_EQ(LogEncryption::decodeHexString(text), toBytes("abc")) << text;
    EXPECT_EQ(LogEncryption::decodeHexString("FFfe"), (Bytes{0xff, 0xfe}));
}

TEST(Crypto, HvdlogWritesOnlyCipherText) {
    std::vector<std::string> lines;
    auto old = setLogSink([&](const std::string& l) { lines.push_back(l); });
    // The log line must hold only ciphertext, and decrypting it gives back the formatted text.
    HVDLOG("IMEI %s on %d", "35123456789012", 7);
    setLogSink(old);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("35123456789012"), std::string::npos);
    EXPECT_EQ(LogEncryption::aesDecryptString(lines[0]), "IMEI 35123456789012 on 7");
}

TEST(Crypto, EncryptedDictionaryFileRoundTrips) {
    std::string path = joinPath(::testing::TempDir(), "session.info");
    // The empty value checks that an empty string survives the round trip.
    TextDictionary dic = {{"modelName", "BX-100"}, {"version", "A/B/C/D"}, {"empty", ""}};
    ASSERT_TRUE(LogEncryption::dicConvertAndWriteToFile(dic, path));
    auto stored = readArchiveFile(path);
    ASSERT_TRUE(stored);
    const auto& inner = (*stored)[kEncryptedDictionaryArchiveKey];
    EXPECT_EQ(inner.size(), 3u);
    EXPECT_FALSE(inner.contains("modelName"));  // keys are stored encrypted
    EXPECT_EQ(LogEncryption::readFromFileAndConvertData(path), dic);

    // A value that does not decrypt comes back empty; an unreadable file gives nothing.
    writeArchiveFile(path, {{kEncryptedDictionaryArchiveKey,
                             {{*hexEncode(*AES128Encrypt(toBytes("k"))), "beef"}}}});
    EXPECT_EQ(LogEncryption::readFromFileAndConvertData(path), (TextDictionary{{"k", ""}}));
    // A file that is not an archive, and an archive without the expected key, both give no value.
    writeFileAtomically(path, toBytes("garbage"));
    EXPECT_FALSE(LogEncryption::readFromFileAndConvertData(path));
    writeArchiveFile(path, {{"other key", nlohmann::json::object()}});
    EXPECT_FALSE(LogEncryption::readFromFileAndConvertData(path));
}

TEST(Crypto, LogEncryptionFlavours) {
    std::vector<std::string> lines;
    auto old = setLogSink([&](const std::string& l) { lines.push_back(l); });
    // The default Wren flavour logs nothing.
    LogEncryption::logEncryption("quiet");
    EXPECT_TRUE(lines.empty());
    LogEncryption::logEncryption("loud", LogEncryption::Flavor::WrenUpdater);
    EXPECT_EQ(LogEncryption::logEncryptionDic({{"a", "1"}, {"b", "2"}}), 2);
    setLogSink(old);
    // Expected lines: the bootstrap line, "keyCount : 2" and one textDic line per entry.
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(lines[0].rfind("BRX_KITE_BOOTSTRAP = ", 0), 0u);
    // 21 characters skip the "BRX_KITE_BOOTSTRAP = " prefix, and 10 skip "textDic : " below.
    EXPECT_EQ(LogEncryption::aesDecryptString(lines[0].substr(21)), "loud");
    EXPECT_EQ(lines[1], "keyCount : 2");
    EXPECT_EQ(LogEncryption::aesDecryptString(lines[2].substr(10)), "a = 1");
}

}  // namespace brx
