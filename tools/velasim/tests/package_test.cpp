// Generated packages: decrypt with the derived key, unpack with the real 7za, and find the
// members where the classification of the device plugin looks for them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/crypto/aes.h"
#include "platform/child_process.h"
#include "platform/file_util.h"
#include "tools/velasim/src/catalog.h"
#include "tools/velasim/src/package_builder.h"
#include "vela/common/firmware_key.h"
#include "vela/common/request_security.h"

namespace brx::velasim {
namespace {

namespace fs = std::filesystem;

// Creates a unique directory under the system temp directory and removes its whole tree on
// destruction, so files go away even when an assertion returns early.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velasim-pkg-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { removeTree(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Lists only the direct entries of dir, without recursing, and sorts them so results do not depend
// on directory order.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Decrypts the whole package (small in tests) and unpacks it with 7za; the 7za exit status.
int decryptAndUnpack(const CatalogPackage& p, const std::string& keyText, const std::string& dir,
                     std::string* output) {
    // Returns -1 when reading or decrypting fails, kept apart from 7za's own exit statuses so
    // tests can tell the two failures apart.
    auto data = readFile(p.filePath);
    if (!data) return -1;
    auto plain = aesEcbDecrypt(firmwareKey(keyText), *data, false);
    if (!plain) return -1;
    std::string archive = joinPath(dir, "package.7z");
    writeFileAtomically(archive, *plain);
    // The output argument captures 7za's messages, which the tests print on failure and search for
    // warnings.
    return ChildProcess::run({"7za", "x", archive, "-o" + joinPath(dir, "out"), "-y"}, output);
}

// Returns the first package matching the model and flag, and throws when there is none, so a test
// stops instead of checking some other package.
const CatalogPackage& builtIn(const Catalog& c, const std::string& model, bool factory) {
    for (const auto& p : c.packages)
        if (p.model == model && p.factory == factory) return p;
    throw std::runtime_error("no such package in the built-in catalog");
}

TEST(Package, RoundTripOfEveryBuiltInArchive) {
    TempDir state;
    Catalog catalog = builtInCatalog();
    PackageBuilder builder(state.path());
    struct Case {
        std::string model;
        bool factory;
        std::vector<std::string> roles;  // the members the classification reads
        bool logicKey;
    };
    // "roles" lists the members checked for each package. "logicKey" says whether the key text is
    // expected to come from makeLogicCheckWithKey rather than the "IJM:" form.
    const std::vector<Case> cases = {
        {"BRX-A100", false, {"home"}, false},
        {"BRX-A100", true, {"pda", "font", "csc", "boot", "pit"}, true},
        {"BRX-B200", false, {"pda", "font", "csc_home", "boot"}, true},
        {"BRX-B200", true, {"pda", "font", "csc", "user_data", "boot", "pit"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model + (c.factory ? " factory" : " home"));
        CatalogPackage p = builtIn(catalog, c.model, c.factory);
        std::string error;
        ASSERT_TRUE(builder.prepare(p, &error)) << error;
        // The size must be a multiple of 16, the AES block size, since ECB encrypts whole blocks.
        EXPECT_EQ(p.fileSize % 16, 0);
        EXPECT_GT(p.fileSize, 0);

        // The key text as the device plugin derives it from the inform answer.
        const std::string value = p.logicOption == "1" ? p.logicValue : "";
        // When logicOption is "1" and a value is set, the key text is made by
        // makeLogicCheckWithKey; otherwise it is "IJM:" + model + ":" + version.
        const std::string keyText = value.empty() ? "IJM:" + p.model + ":" + p.version
                                                  : makeLogicCheckWithKey(p.version, value);
        // Checks that the key form chosen above is the one the case expects.
        EXPECT_EQ(keyText.rfind("IJM:", 0) != 0, c.logicKey);

        TempDir work;
        std::string output;
        ASSERT_EQ(decryptAndUnpack(p, keyText, work.path(), &output), 0) << output;
        // The archive ends on the block boundary: no trailing zeros for 7za to warn about.
        EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;

        auto names = listing(joinPath(work.path(), "out"));
        for (const auto& role : c.roles) {
            // memberName gives an empty string for a role the package lacks, as the "csc" check in
            // the next test shows.
            std::string name = p.memberName(role);
            ASSERT_FALSE(name.empty()) << role;
            EXPECT_TRUE(std::count(names.begin(), names.end(), name)) << name;
        }
        // A home image that is not shared: the first "tar"/"md5" file of the listing is the
        // whole image, so there must be exactly one.
        auto images = std::count_if(names.begin(), names.end(), [](const std::string& n) {
            // Takes the text after the last dot, so "x.tar.md5" counts as "md5" and "BRX-A100.pit"
            // is not counted.
            auto ext = n.substr(n.rfind('.') + 1);
            return ext == "md5" || ext == "tar";
        });
        // Otherwise there is one image per role, except for the factory "pit" member: the BRX-A100
        // factory case has 5 roles and so 4 images.
        if (!c.factory && !p.sharing)
            EXPECT_EQ(images, 1);
        else
            EXPECT_EQ(images, static_cast<long>(c.roles.size()) - (c.factory ? 1 : 0));

        // The other key does not open it.
        const std::string otherKey = value.empty()
                                         ? makeLogicCheckWithKey(p.version, "0123456789abcdef")
                                         : "IJM:" + p.model + ":" + p.version;
        TempDir wrong;
        EXPECT_NE(decryptAndUnpack(p, otherKey, wrong.path(), &output), 0);
    }
}

TEST(Package, MemberNamesFollowTheClassification) {
    Catalog catalog = builtInCatalog();
    const auto& factory = builtIn(catalog, "BRX-A100", true);
    // Member names join the model, a part name and a version. The "font" role uses the PHONE part,
    // and the pit member has no version.
    EXPECT_EQ(factory.memberName("pda"), "BRX-A100_PDA_A100XXU2BBB2.tar.md5");
    EXPECT_EQ(factory.memberName("csc"), "BRX-A100_CSC_A100BRX2BBB2.tar.md5");
    EXPECT_EQ(factory.memberName("boot"), "BRX-A100_BOOT_A100XXU2BBB2.tar.md5");
    EXPECT_EQ(factory.memberName("font"), "BRX-A100_PHONE_A100XXU2BBB2.tar.md5");
    EXPECT_EQ(factory.memberName("pit"), "BRX-A100.pit");
    EXPECT_EQ(factory.binaryName, "BRX-A100_FACTORY_A100XXU2BBB2.7z.enc4");
    const auto& sharedHome = builtIn(catalog, "BRX-B200", false);
    EXPECT_EQ(sharedHome.memberName("csc_home"), "BRX-B200_HOME_CSC_B200BRX3CCC3.tar.md5");
    EXPECT_EQ(sharedHome.memberName("csc"), "");
    EXPECT_EQ(builtIn(catalog, "BRX-B200", true).memberName("user_data"),
              "BRX-B200_USERDATA_B200XXU3CCC3.tar.md5");
}

TEST(Package, ImagesAreTarArchivesWithTheirDigestLine) {
    TempDir state, work;
    Catalog catalog = builtInCatalog();
    CatalogPackage p = builtIn(catalog, "BRX-A100", false);
    std::string error, output;
    ASSERT_TRUE(PackageBuilder(state.path()).prepare(p, &error)) << error;
    ASSERT_EQ(decryptAndUnpack(p, p.keyText(), work.path(), &output), 0) << output;
    auto image = readFile(joinPath(joinPath(work.path(), "out"), p.memberName("home")));
    ASSERT_TRUE(image);
    std::string text = toString(*image);
    const std::string tarName = "BRX-A100_HOME_A100XXU2BBB2.tar";
    // The image ends with a digest line: 32 hex digits, two spaces, the tar name and a newline.
    // For this 30-character name that is 32 + 2 + 30 + 1 = 65 bytes.
    const size_t lineStart = text.size() - (32 + 2 + tarName.size() + 1);
    std::string tarPart = text.substr(0, lineStart);
    EXPECT_EQ(tarPart.size() % 512, 0u);
    EXPECT_EQ(text.substr(lineStart), md5Hex(tarPart) + "  " + tarName + "\n");
    // 512 + 65536 + 1024 = 67072 bytes, a multiple of 512 as checked above.
    EXPECT_EQ(tarPart.size(), 512u + 65536u + 1024u);  // header, data, two end blocks
    // The tar name field starts at offset 0, and the "ustar" magic starts at offset 257.
    EXPECT_EQ(tarPart.substr(0, 8), std::string("home.img"));
    EXPECT_EQ(tarPart.substr(257, 5), "ustar");
}

TEST(Package, CachedByParametersAndDeterministic) {
    TempDir a, b;
    Catalog catalog = builtInCatalog();
    CatalogPackage p = builtIn(catalog, "BRX-A100", true);
    std::string error;
    ASSERT_TRUE(PackageBuilder(a.path()).prepare(p, &error)) << error;
    // Both stat buffers are zero-initialised, so a failed stat leaves both inode fields at zero.
    struct stat first {
    }, again{};
    stat(p.filePath.c_str(), &first);
    CatalogPackage q = builtIn(catalog, "BRX-A100", true);
    ASSERT_TRUE(PackageBuilder(a.path()).prepare(q, &error)) << error;
    stat(q.filePath.c_str(), &again);
    // The same parameters give the same path, because the cache key decides the file name under
    // the state directory.
    EXPECT_EQ(p.filePath, q.filePath);
    EXPECT_EQ(first.st_ino, again.st_ino);  // reused, not rebuilt
    EXPECT_EQ(p.crc32, q.crc32);

    // The seed and the logic value both change the cache key, so changing either makes a new file.
    CatalogPackage other = builtIn(catalog, "BRX-A100", true);
    other.seed = 999;
    EXPECT_NE(packageCacheKey(other), packageCacheKey(p));
    other.seed = p.seed;
    other.logicValue = "aaaaaaaaaaaaaaaa";
    EXPECT_NE(packageCacheKey(other), packageCacheKey(p));
}

TEST(Package, SparsePackagesTakeNoDiskSpace) {
    TempDir state;
    Catalog catalog = builtInCatalog();
    CatalogPackage p;
    // Keeps the last sparse package of the built-in catalog.
    for (const auto& c : catalog.packages)
        if (c.sparse) p = c;
    ASSERT_TRUE(p.sparse);
    std::string error;
    ASSERT_TRUE(PackageBuilder(state.path()).prepare(p, &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(p.filePath.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5368709120LL);
    // st_blocks counts 512-byte units, so fewer than 2048 blocks (under 1 MiB) are allocated
    // despite the full apparent size.
    EXPECT_LT(st.st_blocks * 512LL, 1 << 20);
    EXPECT_EQ(p.fileSize, 5368709120LL);
}

TEST(Package, CrcOfZerosWithoutReadingThem) {
    // Sizes of one byte, one AES block, a non-multiple of 16 and one past 65536. Each is checked
    // against zlib's crc32 over that many actual zero bytes.
    for (std::int64_t size : {1LL, 16LL, 1000LL, 65537LL}) {
        std::vector<unsigned char> zeros(static_cast<size_t>(size), 0);
        uLong want = crc32(crc32(0L, Z_NULL, 0), zeros.data(), static_cast<uInt>(size));
        EXPECT_EQ(zeroCrc32(size), static_cast<std::uint32_t>(want)) << size;
    }
    // An empty input gives 0, the CRC of nothing.
    EXPECT_EQ(zeroCrc32(0), 0u);
}

TEST(Package, EncryptionPadsTheLastBlockWithZeros) {
    TempDir dir;
    std::string in = joinPath(dir.path(), "in"), out = joinPath(dir.path(), "out");
    // 17 bytes fill one block and one byte of a second, so the cipher is 32 bytes and the last 15
    // plaintext bytes are zeros.
    Bytes data = toBytes("seventeen bytes!!");
    ASSERT_TRUE(writeFileAtomically(in, data));
    Bytes key = firmwareKey("IJM:M:V");
    std::string error;
    ASSERT_TRUE(encryptFileEcb(in, out, key, &error)) << error;
    auto cipher = readFile(out);
    ASSERT_TRUE(cipher);
    ASSERT_EQ(cipher->size(), 32u);
    auto plain = aesEcbDecrypt(key, *cipher, false);
    ASSERT_TRUE(plain);
    Bytes want = data;
    want.resize(32, 0);
    EXPECT_EQ(*plain, want);
}

// A package with a corrupt inner archive is the same size and decrypts under the same key as
// the intact one; only the unpacking refuses it, and leaves nothing behind.
TEST(Package, CorruptArchiveDecryptsButDoesNotUnpack) {
    TempDir state;
    Catalog catalog = builtInCatalog();
    CatalogPackage intact = builtIn(catalog, "BRX-A100", false);
    CatalogPackage corrupt = intact;
    corrupt.corruptArchive = true;
    // corruptArchive is part of the cache key, so the intact and corrupt files can coexist in one
    // state directory.
    EXPECT_NE(packageCacheKey(corrupt), packageCacheKey(intact));
    std::string error;
    PackageBuilder builder(state.path());
    ASSERT_TRUE(builder.prepare(intact, &error)) << error;
    ASSERT_TRUE(builder.prepare(corrupt, &error)) << error;
    EXPECT_EQ(corrupt.fileSize, intact.fileSize);
    // Same size but a different CRC, so only the content differs.
    EXPECT_NE(corrupt.crc32, intact.crc32);

    TempDir work;
    std::string output;
    const int status = decryptAndUnpack(corrupt, corrupt.keyText(), work.path(), &output);
    EXPECT_NE(status, 0) << output;
    // -1 would mean decryption failed; any other non-zero status means 7za refused the archive.
    EXPECT_NE(status, -1) << "the package did not decrypt";
    // Passes when "out" was never made or is empty.
    EXPECT_FALSE(fs::exists(joinPath(work.path(), "out")) &&
                 !fs::is_empty(joinPath(work.path(), "out")));
    // The decrypted archive still carries the 7-Zip signature: only its header checksum is off.
    auto data = readFile(corrupt.filePath);
    ASSERT_TRUE(data);
    auto plain = aesEcbDecrypt(firmwareKey(corrupt.keyText()), *data, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(toString(Bytes(plain->begin(), plain->begin() + 6)), "7z\xBC\xAF\x27\x1C");
}

}  // namespace
}  // namespace brx::velasim
