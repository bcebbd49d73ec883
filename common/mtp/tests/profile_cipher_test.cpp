// The profile key and the ".exml" format, checked against openssl's own answers.
#include <gtest/gtest.h>

#include "common/crypto/aes.h"
#include "common/crypto/log_encryption.h"
#include "common/mtp/mtp_ext_records.h"
#include "common/mtp/profile_cipher.h"

namespace brx::mtp {
namespace {

TEST(MtpProfileCipher, KeyAndFileMatchOpenssl) {
    EXPECT_EQ(profileNonceText(0xa1b2c3d4), "a1b2c3d4");
    EXPECT_EQ(profileNonceText(0x2a), "0000002a");
    // printf '5c7a20f1e38b94d6a1b2c3d4' | openssl dgst -sha256, first 16 bytes.
    EXPECT_EQ(lowerHex(profileKey("a1b2c3d4")), "aff202ec5c18b8c323a107ebefb6d566");
    // openssl enc -aes-128-cbc -K <key> -iv 000102...0f of "hello profile".
    Bytes iv;
    for (int i = 0; i < 16; ++i) iv.push_back(static_cast<std::uint8_t>(i));
    const Bytes file = encryptProfile(toBytes("hello profile"), "a1b2c3d4", iv);
    EXPECT_EQ(lowerHex(file), lowerHex(iv) + "81bbfa313b18181c4062b64c58c119fc");
    EXPECT_EQ(decryptProfile(file, "a1b2c3d4"), toBytes("hello profile"));
    EXPECT_NE(decryptProfile(file, "a1b2c3d5"), toBytes("hello profile"));
    EXPECT_FALSE(decryptProfile(Bytes(15, 1), "a1b2c3d4"));
}

TEST(MtpProfileCipher, ControlInfoBytes) {
    MTPExtControlInfo info{0, 1, 0, "AB"};
    EXPECT_EQ(info.data(), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 'A', 0, 'B', 0, 0, 0}));
    auto back = MTPExtControlInfo::fromData(MTPExtControlInfo{7, 1, 9, kProfileFolderName}.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->controlType, 7u);
    EXPECT_EQ(back->messageValue, 9u);
    EXPECT_EQ(back->messageString, kProfileFolderName);
    EXPECT_FALSE(MTPExtControlInfo::fromData(Bytes(11, 0)));
}

}  // namespace
}  // namespace brx::mtp
