/*
 * Tests the request-security helpers: logic-check selection and file-name keys, the four header
 * forms, random strings and MD5, the cipher helpers' output sizes and dictionary round trip, and
 * the auth module. The auth module signs only 16-byte nonces, using a parameter file written fresh
 * for each test.
 */
#include <gtest/gtest.h>

#include "common/crypto/log_encryption.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "vela/common/auth_module.h"
#include "vela/common/request_security.h"
#include "vela/common/vela_cipher.h"

namespace brx {

TEST(LogicCheck, KeyExtensionAndSelection) {
    const std::string nonce = "1Ap0123456789abc";  // low nibbles: 1 1 0 0 1 2 ... 9 1 2 3
    struct Case {
        std::string key, want;
    };
    for (const auto& c : {
             // Indexes 1 1 0 0 1 2 3 4 5 6 7 8 9 1 2 3 pick B B A A B C D E F G H I J B C D.
             Case{"ABCDEFGHIJKLMNOP", "BBAABCDEFGHIJBCD"},
             // 5 characters grow to 20 (5, 10, 20); nibble 10+ reaches the copies.
             Case{"abcde", "bbaabcdeabcdebcd"},
             // Longer keys: only the first 16 characters can be selected.
             Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "BBAABCDEFGHIJBCD"},
         })
        EXPECT_EQ(makeLogicCheckWithKey(c.key, nonce), c.want) << c.key;
    // High nibble ignored, so 'p' (0x70) selects index 0 and 'O' (0x4F) index 15.
    EXPECT_EQ(makeLogicCheckWithKey("0123456789abcdef", "pOOOOOOOOOOOOOOO"), "0fffffffffffffff");
    // An empty key or a nonce under 16 characters gives empty text instead of reading past the
    // end.
    EXPECT_EQ(makeLogicCheckWithKey("", nonce), "");
    EXPECT_EQ(makeLogicCheckWithKey("ABC", "too short"), "");
}

TEST(LogicCheck, FileNameKeys) {
    const std::string nonce = "0123456789ABCDEF";  // selects indexes 0..9, then 1..6
    // Cut at the first '.', so the key is "ABC", not "ABC.zip".
    EXPECT_EQ(makeLogicCheckWithFileName("ABC.zip.enc4", nonce),
              makeLogicCheckWithKey("ABC", nonce));
    // The 20-character name keeps only its last 16 characters.
    EXPECT_EQ(makeLogicCheckWithFileName("ABCDEFGHIJKLMNOPQRST", nonce),
              makeLogicCheckWithKey("EFGHIJKLMNOPQRST", nonce));
    EXPECT_EQ(makeLogicCheckWithFileName("XYZ", nonce), makeLogicCheckWithKey("XYZ", nonce));
}

TEST(RequestSecurity, AuthorizationHeaderForms) {
    EXPECT_EQ(authorizationForNonceRequest(),
              R"(ZUV nonce="",signature="",nc="",type="",auth="",realm="")");
    // "ZUV " is 4 characters, the six empty fields total 47, and the five commas add 5, making 56.
    EXPECT_EQ(authorizationForNonceRequest().size(), 56u);
    EXPECT_EQ(authorizationForInformAndInit("abc"),
              R"(ZUV nonce="",signature="abc",nc="",type="",auth="",realm="")");
    EXPECT_EQ(authorizationForDownload("N0", "S0"),
              R"(ZUV nonce="N0",signature="S0",nc="",type="",auth="",realm="")");
    EXPECT_EQ(authorizationForLog("cn", "dg"),
              R"(ZUV nonce="cn",signature="dg",nc="00000001",type="auth",realm="interface")");
}

TEST(RequestSecurity, RandomStringsAndDigest) {
    std::string r = getRandomString(16);
    EXPECT_EQ(r.size(), 16u);
    EXPECT_EQ(r.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos);
    std::string a = makeAlphaNumber16();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // The well-known MD5 test vector for "abc".
    EXPECT_EQ(getMD5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(RequestSecurity, VelaCipherHelpers) {
    // The output grows to the next multiple of 16 and always gains at least one byte: 16 bytes
    // become 32, and 0 bytes become 16.
    EXPECT_EQ(velaEncrypt(Bytes(16, 1))->size(), 32u);
    EXPECT_EQ(velaEncrypt({})->size(), 16u);
    // Empty input gives no value at all, not an empty string.
    EXPECT_FALSE(velaHexEncode({}));
    EXPECT_EQ(velaHexEncode({0xAB, 0x01}), "ab01");
    nlohmann::json d = {{"LocationId", "1A200000"},
                        {"FactoryBinary", true},
                        {"DelayTime", 0.05},
                        {"BinaryInfo", {{"binary_name", "x.enc4"}}}};
    // The round trip keeps strings, booleans, doubles and nested dictionaries equal.
    EXPECT_EQ(velaDecryptDictionary(*velaEncryptDictionary(d)), d);
    EXPECT_FALSE(velaEncryptDictionary(nlohmann::json::array()));
    EXPECT_FALSE(velaDecryptDictionary({}));
    // Rejected in turn: 16 bytes that velaEncrypt did not produce, a valid cipher text wrapping
    // non-archive bytes, and an archive holding an array instead of a dictionary.
    EXPECT_FALSE(velaDecryptDictionary(toBytes("0123456789abcdef")));
    EXPECT_FALSE(velaDecryptDictionary(*velaEncrypt(toBytes("not cbor"))));
    EXPECT_FALSE(velaDecryptDictionary(*velaEncrypt(archiveValue(nlohmann::json::array({1})))));
}

class AuthModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own directory, named after it, so tests never share a parameter file.
        dir = joinPath(::testing::TempDir(),
                       std::string("authmodule_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        makeDirectories(dir);
        path = joinPath(dir, "authparam.cli");
        key = *hexDecode(BRX_AUTH_KEY_HEX);
        // An ASSERT in SetUp stops the test when the parameter file cannot be written.
        ASSERT_TRUE(writeAuthParamFile(path, key));
    }
    void TearDown() override { removeTree(dir); }
    std::string dir, path;
    Bytes key;
};

TEST_F(AuthModuleTest, SignsSixteenByteNoncesOnly) {
    auto sig = generateServerAuthenticationValue("ABCDEF0123456789", path);
    ASSERT_TRUE(sig);
    // The signature is 16 bytes of transform output, giving 32 hex digits.
    EXPECT_EQ(sig->size(), 32u);
    EXPECT_EQ(*sig, *velaHexEncode(*authTransform(key, toBytes("ABCDEF0123456789"))));
    // Rejected: 15 and 17 characters, empty, and 15 bytes that contain a two-byte UTF-8 character.
    for (std::string bad : {"ABCDEF012345678", "ABCDEF01234567890", "", "ABCDEF0123456\xc3\xa9"})
        EXPECT_FALSE(generateServerAuthenticationValue(bad, path)) << bad;
}

TEST_F(AuthModuleTest, ResultCodes) {
    std::uint8_t in[16] = {}, out[16];
    // 0 on success. A null input or an empty path gives -1, while a missing or truncated file
    // gives its own named code.
    EXPECT_EQ(AuthModule_AuthenticateDataWithParamFile(path, in, out), 0);
    EXPECT_EQ(AuthModule_AuthenticateDataWithParamFile(path, nullptr, out), -1);
    EXPECT_EQ(AuthModule_AuthenticateDataWithParamFile("", in, out), -1);
    EXPECT_EQ(AuthModule_AuthenticateDataWithParamFile(joinPath(dir, "missing"), in, out),
              CAuthModule::kParamFileUnreadable);
    // A file that exists but is too short is malformed rather than unreadable, and signing with it
    // then fails too.
    writeFileAtomically(path, toBytes("BRXAUTH1 but far too short"));
    EXPECT_EQ(AuthModule_AuthenticateDataWithParamFile(path, in, out),
              CAuthModule::kParamFileMalformed);
    EXPECT_FALSE(generateServerAuthenticationValue("ABCDEF0123456789", path));

    // A default-constructed module reports that it was not created, returns -4 from
    // AuthenticateData, and can still be destroyed.
    CAuthModule m;
    EXPECT_FALSE(m.FlagCreated());
    EXPECT_EQ(m.AuthenticateData(in, out), -4);
    m.Destroy();
}

TEST(AuthModule, OutsideABundleThereIsNoParameterFile) {
    std::uint8_t in[16] = {}, out[16];
    // The test binary is not inside a bundle, so no parameter file is found, and the result is -1.
    EXPECT_EQ(AuthModule_AuthenticateData(in, out), -1);
}

}  // namespace brx
