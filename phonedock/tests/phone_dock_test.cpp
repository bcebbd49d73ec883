// PhoneDock against phonesim: connection reports, what it reads from phones, the mode change, the
// marker after a flash, and backup and restore around a repair flash.
#include <random>

#include "phonedock/tests/dock_fixture.h"
#include "platform/notification_center.h"
#include "vela/engine/q9_engine.h"

namespace brx::dock::test {
namespace {

const std::string kNewVersion = "A100XXU2BQC1/A100OXM2BQC1/A100XXU2BQC1";

// Every phone kind gives its connect state and what can be read from it; the reports come from
// the service's own thread; an unlocked phone is reported again, an unplugged one as gone.
TEST_F(DockTest, EachKindOfPhoneGivesItsStateAndDeviceInfo) {
    start(json::array({
        {{"id", "normal"},
         {"model", "BRX-A100"},
         {"imei", "356789012345671"},
         {"phoneNumber", "01012345678"},
         {"productCode", "BRX-A100ZKABRX"},
         {"platformVersion", "9"}},
        {{"id", "locked"}, {"locked", true}},
        {{"id", "repair"}, {"mode", "download"}},
        {{"id", "mtponly"},
         {"hasTty", false},
         {"model", "BRX-B200"},
         {"imei", "356789012345674"},
         {"productCode", "BRX-B200ZKABRX"},
         {"platformVersion", "10"}},
        {{"id", "mtplocked"}, {"hasTty", false}, {"locked", true}},
    }));
    struct Case {
        const char* id;
        int state;
        bool info;
        bool mtpSerial;
    };
    const Case cases[] = {{"normal", kStateConnected, true, false},
                          {"locked", kStateLocked, false, false},
                          {"repair", kStateRepair, false, false},
                          {"mtponly", kStateConnected, true, true},
                          {"mtplocked", kStateLocked, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string loc = location(c.id);
        ASSERT_FALSE(loc.empty());
        ASSERT_TRUE(recorder_.waitForState(loc, c.state));
        EXPECT_EQ(recorder_.states(loc), std::vector<int>{c.state});  // reported once
        EXPECT_EQ(dock_->isMTPSerialMode(loc), c.mtpSerial);
        json info = dock_->getDeviceInfo(loc);
        if (!c.info) {
            EXPECT_TRUE(info.is_null()) << info.dump();
            continue;
        }
        auto state = sim().phoneState(c.id);
        ASSERT_TRUE(info.is_object());
        EXPECT_EQ(info["MN"], (*state)["model"]);
        EXPECT_EQ(info["VER"], (*state)["version"]);
        EXPECT_EQ(info["HIDVER"], (*state)["hidVersion"]);
        EXPECT_EQ(info["LocationId"], loc);
        EXPECT_TRUE(info.contains("PN") && info.contains("IMEI") && info.contains("PRD"));
    }
    const std::string normal = location("normal");
    json info = dock_->getDeviceInfo(normal);
    EXPECT_EQ(info["IMEI"], "356789012345671");
    EXPECT_EQ(info["PN"], "01012345678");
    EXPECT_EQ(info["PRD"], "BRX-A100ZKABRX");
    EXPECT_EQ(info["PLATFORMVERSION"], "9");
    EXPECT_EQ(dock_->readPlatformVersion(location("mtponly")), "10");
    EXPECT_EQ(dock_->getDeviceInfo(location("mtponly"))["IMEI"], "356789012345674");
    for (const auto& s : recorder_.seen()) EXPECT_NE(s.thread, std::this_thread::get_id());

    const std::string locked = location("locked");
    ASSERT_TRUE(sim().control("unlock locked"));
    EXPECT_TRUE(recorder_.waitForState(locked, kStateConnected));
    EXPECT_TRUE(dock_->getDeviceInfo(locked).is_object());

    ASSERT_TRUE(sim().control("unplug normal"));
    ASSERT_TRUE(sim().control("unplug repair"));
    EXPECT_TRUE(recorder_.waitForState(normal, kStateDisconnected));
    EXPECT_TRUE(recorder_.waitForState(location("repair"), kStateDisconnected));
    EXPECT_TRUE(dock_->getDeviceInfo(normal).is_null());

    // Stopped, the service reports nothing more.
    dock_->exitPhoneDock();
    const size_t before = recorder_.size();
    ASSERT_TRUE(sim().control("unplug mtponly"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder_.size(), before);
}

// Battery and free space are the phone's own values, over the modem port and over MTP alone.
TEST_F(DockTest, BatteryAndFreeSpaceComeFromThePhone) {
    const json storage = json::array(
        {{{"description", "Phone"}, {"capacity", 64000000000ull}, {"free", 12345678901ull}}});
    start(json::array({
        {{"id", "p1"},
         {"batteryLevel", 57},
         {"batteryVoltage", 3812},
         {"userData", false},
         {"storages", storage}},
        {{"id", "p2"},
         {"hasTty", false},
         {"batteryLevel", 12},
         {"batteryVoltage", 3650},
         {"userData", false},
         {"storages", storage}},
    }));
    struct Case {
        const char* id;
        std::int64_t level, voltage;
    };
    for (const Case& c : {Case{"p1", 57, 3812}, Case{"p2", 12, 3650}}) {
        SCOPED_TRACE(c.id);
        const std::string loc = location(c.id);
        ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
        std::int64_t level = -1, voltage = -1;
        ASSERT_TRUE(dock_->batteryGetLevel(loc, level, voltage));
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(voltage, c.voltage);
        EXPECT_EQ(dock_->freeSpace(loc, 0), 12345678901ull);
        EXPECT_EQ(dock_->freeSpace(loc, 1), 0u);  // no second storage
    }
    std::int64_t level = 0, voltage = 0;
    EXPECT_FALSE(dock_->batteryGetLevel("FFFFFFF", level, voltage));
}

// The backups of the phone at a location are found by the IMEI the phone told the watch when it
// arrived, without asking it again (the main thread asks for the list and must not wait for the
// phone); once the phone has left, that identity is forgotten.
TEST_F(DockTest, BackupsAreFoundByTheIdentityThePhoneToldOnArrival) {
    start(json::array({{{"id", "p1"}, {"userData", false}}}));
    const std::string loc = location("p1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    const std::string imei = dock_->getDeviceInfo(loc).value("IMEI", "");
    ASSERT_FALSE(imei.empty());
    // Backups made while the phone sat on another port: only the IMEI ties them to it.
    const std::string mine = (dir_ / "backups" / "mine").string();
    const std::string other = (dir_ / "backups" / "other").string();
    ASSERT_TRUE(dock_->saveBackupList(json::array(
        {{{"BackupPath", mine}, {"LocationId", "9990000"}, {"IMEI", imei}},
         {{"BackupPath", other}, {"LocationId", "9990000"}, {"IMEI", "350000000000009"}}})));
    // The phone no longer tells who it is (asked, it would not answer within the time-out and
    // the list would fall back to the location).
    ASSERT_TRUE(sim().control("at p1 rule AT+DEVCONINFO silent"));
    const json backups = dock_->backupFileList(loc);
    ASSERT_EQ(backups.size(), 1u) << backups.dump();
    EXPECT_EQ(backups[0]["BackupPath"], mine);

    const size_t mark = recorder_.size();
    ASSERT_TRUE(sim().control("unplug p1"));
    ASSERT_TRUE(recorder_.waitForState(loc, kStateDisconnected, 10, mark));
    EXPECT_TRUE(dock_->backupFileList(loc).empty());
    EXPECT_EQ(dock_->backupFileList(nullptr).size(), 2u);
}

// The marker waits for the phone to come back: nothing is copied while it stays connected; once it
// went away and is back in normal mode (the service still running), the file is there.
TEST_F(DockTest, MarkerArrivesOnlyAfterThePhoneCameBack) {
    start(json::array({{{"id", "p1"}, {"hasTty", false}}}));
    const std::string loc = location("p1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    const std::string marker = (dir_ / "last_update").string();
    writeFileAtomically(marker, toBytes("update\n"));
    EXPECT_FALSE(dock_->logFileTransferToDeviceAfterSuccess(loc, (dir_ / "missing").string()));
    ASSERT_TRUE(dock_->logFileTransferToDeviceAfterSuccess(loc, marker));
    const std::string onPhone = storageFolder("p1") + "/" + config_.markerFolder + "/last_update";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // three re-probe rounds
    EXPECT_FALSE(fileExists(onPhone));
    const size_t mark = recorder_.size();
    ASSERT_TRUE(sim().control("unplug p1"));
    ASSERT_TRUE(recorder_.waitForState(loc, kStateDisconnected, 10, mark));
    ASSERT_TRUE(sim().control("plug p1"));
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected, 10, mark));
    EXPECT_EQ(readFile(onPhone), readFile(marker));
}

// The switch to download mode over the modem port and over MTP; a phone that refuses stays.
TEST_F(DockTest, ChangeToVelaModeOverThePortAndOverMtp) {
    start(json::array({{{"id", "tty"}},
                       {{"id", "mtp"}, {"hasTty", false}},
                       {{"id", "refuses"}, {"modeChangeFault", "refuse"}}}));
    for (const char* id : {"tty", "mtp", "refuses"}) {
        SCOPED_TRACE(id);
        const std::string loc = location(id);
        ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
        const bool refuses = std::string(id) == "refuses";
        EXPECT_EQ(dock_->changeToVelaMode(loc), !refuses);
        if (refuses) {
            EXPECT_EQ(sim().phoneState(id)->value("state", ""), "normal");
            continue;
        }
        EXPECT_TRUE(sim().waitForState(id, "download", 5));
        // Gone, then back as a repair device at the same location.
        EXPECT_TRUE(recorder_.waitForState(loc, kStateRepair));
        EXPECT_EQ(recorder_.states(loc),
                  (std::vector<int>{kStateConnected, kStateDisconnected, kStateRepair}));
    }
}

class RepairTest : public DockTest {
  protected:
    std::string image(const std::string& name, size_t size, unsigned seed) {
        Bytes data(size);
        std::mt19937 rng(seed);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const std::string path = (dir_ / "images" / name).string();
        makeDirectories(parentPath(path));
        writeFileAtomically(path, data);
        return path;
    }
    // A factory flash (with a partition table) through the flashing engine: the repair that wipes.
    std::string factoryFlash(const std::string& port) {
        const std::string pda = image("PDA.tar.md5", 8192, 1);
        image("phone.pit", 1024, 3);  // beside the images, named by the flash
        std::mutex m;
        std::condition_variable cv;
        std::string end;
        std::vector<NotificationCenter::ObserverId> ids;
        for (const char* name :
             {LUMO_NOTI_UPDATE_COMPLETED, LUMO_NOTI_UPDATE_CANCELED, LUMO_NOTI_MESSAGE_ERROR})
            ids.push_back(
                NotificationCenter::defaultCenter().addObserver(name, [&](const Notification& n) {
                    std::lock_guard lock(m);
                    if (end.empty()) end = n.name;
                    cv.notify_all();
                }));
        Q9Engine engine;
        FlashTimeouts timeouts;
        timeouts.handshake = 0.5;
        timeouts.handshakeTries = 2;
        timeouts.answer = 0.5;
        engine.setTimeouts(timeouts);
        std::string result = "not started";
        if (engine.initializePlugin()) {
            engine.setupDevice(port);
            engine.setFirmwareVersion(kNewVersion);
            engine.setPitPath("phone.pit");
            engine.setOption(true, false, false, false);
            if (engine.updateFirmware({pda})) {
                std::unique_lock lock(m);
                cv.wait_for(lock, std::chrono::seconds(20), [&] { return !end.empty(); });
                result = end;
            }
            engine.finalizePlugin();
        }
        for (auto id : ids) NotificationCenter::defaultCenter().removeObserver(id);
        return result;
    }
    // The files of a backup item folder compared with the phone's data lines of a category.
    static std::map<std::string, json> byPath(const std::vector<json>& lines) {
        std::map<std::string, json> out;
        for (const auto& l : lines) out[l["path"].get<std::string>()] = l;
        return out;
    }
};

// A backup of chosen categories, a repair flash that wipes the phone, the marker file that arrives
// once the phone is back, and a restore that gives back the same bytes.
TEST_F(RepairTest, BackupRepairFlashAndRestoreGiveBackTheSameData) {
    start(json::array({{{"id", "phone1"}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    const auto before = phoneData("phone1");
    ASSERT_FALSE(before.empty());

    // The offers: every seeded category, the memo among them.
    json offers = dock_->availableBackupTypeList(loc);
    ASSERT_EQ(offers.size(), backupCategories().size());
    EXPECT_FALSE(dock_->isZeroDevice(loc));
    EXPECT_TRUE(dock_->checkSupportJotter3(loc));

    const json chosen = json::array({"phonebook", "memo", "photo", "calendar"});
    const std::vector<std::string> categories = {"contacts", "memo", "photos", "calendar"};
    const std::string folder = (dir_ / "backups" / "20261213T041000").string();
    ASSERT_TRUE(dock_->backupStart(loc, chosen, folder, false));
    EXPECT_EQ(recorder_.results(), (std::vector<int>{5, 5, 5, 5}));
    // Byte for byte: the backup's files are the phone's files of those categories.
    auto manifest = readManifest(folder);
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->items.size(), 4u);
    size_t files = 0;
    for (const auto& l : before) {
        const std::string category = l["category"];
        if (std::find(categories.begin(), categories.end(), category) == categories.end()) continue;
        ++files;
        const std::string phonePath = storageFolder("phone1") + "/" + l["path"].get<std::string>();
        bool found = false;
        for (const auto& item : manifest->items)
            for (const auto& f : item.files) {
                const std::string local = folder + "/" + item.name + "/" + f.path;
                if (readFile(local) == readFile(phonePath)) found = true;
            }
        EXPECT_TRUE(found) << phonePath;
    }
    EXPECT_GT(files, 4u);
    ASSERT_TRUE(dock_->saveBackupFileList(loc, 3, folder));

    // An earlier backup is never overwritten.
    EXPECT_FALSE(dock_->backupStart(loc, chosen, folder, false));
    EXPECT_TRUE(readManifest(folder));

    // The repair: the marker is asked for, the service stops for the flash, the phone is wiped.
    const std::string marker = (dir_ / "appdata" / "temp" / "last_update").string();
    makeDirectories(parentPath(marker));
    writeFileAtomically(marker, toBytes("repair\n2026-12-13 04:10:00\n"));
    ASSERT_TRUE(dock_->logFileTransferToDeviceAfterSuccess(loc, marker));
    ASSERT_TRUE(dock_->changeToVelaMode(loc));
    ASSERT_TRUE(recorder_.waitForState(loc, kStateRepair));
    dock_->exitPhoneDock();
    auto download = sim().waitForState("phone1", "download");
    ASSERT_TRUE(download);
    // Still in download mode: the marker has not gone anywhere.
    const std::string markerOnPhone =
        storageFolder("phone1") + "/" + config_.markerFolder + "/last_update";
    EXPECT_FALSE(fileExists(markerOnPhone));
    ASSERT_EQ(factoryFlash((*download)["callout"]), LUMO_NOTI_UPDATE_COMPLETED);
    ASSERT_TRUE(sim().waitForState("phone1", "normal"));
    EXPECT_TRUE(phoneData("phone1").empty());  // wiped

    const size_t mark = recorder_.size();
    ASSERT_TRUE(dock_->runPhoneDock());
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected, 10, mark));
    EXPECT_EQ(readFile(markerOnPhone), readFile(marker));

    // The backup is found for the phone, and restored.
    json backups = dock_->backupFileList(loc);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0]["BackupPath"], folder);
    json types = dock_->availableRestoreTypeList(loc, folder);
    ASSERT_EQ(types.size(), 4u);
    json nums = json::array();
    for (const auto& t : types) nums.push_back(t["num"]);
    ASSERT_TRUE(dock_->restoreStart(loc, folder, {{"InternalItemsInfo", nums}}));
    auto after = byPath(phoneData("phone1"));
    size_t restored = 0;
    for (const auto& l : before) {
        const std::string category = l["category"];
        if (std::find(categories.begin(), categories.end(), category) == categories.end()) continue;
        ++restored;
        ASSERT_TRUE(after.count(l["path"])) << l.dump();
        EXPECT_EQ(after[l["path"]], l);  // size and CRC-32 alike
    }
    EXPECT_EQ(after.size(), restored);  // nothing else came back
}

// A backup cancelled part-way keeps what it copied, recorded in its manifest, and a restore
// takes just that.
TEST_F(RepairTest, CancelledBackupKeepsWhatWasCopied) {
    start(json::array({{{"id", "phone1"}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    // Cancelled on the first finished item, as the user would from the screen.
    recorder_.setOnNotice([&](const Notification& n) {
        if (n.name == kNotiResult && n.userInfo["ProcessState"] == kItemCompleted)
            dock_->cancelBackupRestore(loc);
    });
    const std::string folder = (dir_ / "backups" / "cancelled").string();
    EXPECT_FALSE(dock_->backupStart(loc, json::array({"memo", "photo", "music"}), folder, false));
    recorder_.setOnNotice(nullptr);
    // Every item has its result: the one stopped and the one never started are cancelled.
    EXPECT_EQ(recorder_.results(),
              (std::vector<int>{kItemCompleted, kItemCancelled, kItemCancelled}));
    auto manifest = readManifest(folder);
    ASSERT_TRUE(manifest);
    ASSERT_GE(manifest->items.size(), 1u);
    EXPECT_EQ(manifest->items[0].name, "memo");
    EXPECT_TRUE(manifest->items[0].complete);
    ASSERT_EQ(manifest->items[0].files.size(), 2u);
    for (const auto& f : manifest->items[0].files)
        EXPECT_EQ(readFile(folder + "/memo/" + f.path),
                  readFile(storageFolder("phone1") + "/PhoneData/Memo/" + f.path));
    EXPECT_FALSE(fs::exists(folder + "/photo"));
    json types = dock_->availableRestoreTypeList(loc, folder);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0]["name"], "memo");

    // A restore cancelled before its first item writes nothing.
    ASSERT_TRUE(sim().control("mtp phone1 wipe"));
    recorder_.setOnNotice([&](const Notification& n) {
        if (n.name == kNotiProgress) dock_->cancelBackupRestore(loc);
    });
    EXPECT_FALSE(dock_->restoreStart(loc, folder, {{"InternalItemsInfo", {4}}}));
    recorder_.setOnNotice(nullptr);
    EXPECT_TRUE(phoneData("phone1").empty());
    // Not cancelled, it writes the memo back.
    EXPECT_TRUE(dock_->restoreStart(loc, folder, {{"InternalItemsInfo", {4}}}));
    EXPECT_EQ(phoneData("phone1").size(), 2u);
}

// A phone pulled out during a backup ends it as a failure; the manifest lists exactly the files
// that arrived whole, and nothing half-written stays behind.
TEST_F(RepairTest, PhoneUnpluggedDuringBackupKeepsTheWholeFiles) {
    start(json::array({{{"id", "phone1"}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    recorder_.setOnNotice([&](const Notification& n) {
        if (n.name == kNotiResult && n.userInfo["ProcessState"] == kItemCompleted)
            sim().control("unplug phone1");
    });
    const std::string folder = (dir_ / "backups" / "unplugged").string();
    EXPECT_FALSE(dock_->backupStart(loc, json::array({"memo", "photo"}), folder, false));
    recorder_.setOnNotice(nullptr);
    EXPECT_EQ(recorder_.results(), (std::vector<int>{kItemCompleted, kItemFailed}));
    auto manifest = readManifest(folder);
    ASSERT_TRUE(manifest);
    size_t listed = 0;
    for (const auto& item : manifest->items)
        for (const auto& f : item.files) {
            ++listed;
            EXPECT_EQ(fs::file_size(folder + "/" + item.name + "/" + f.path), f.size);
        }
    size_t onDisk = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file() || e.path().filename() == kManifestName) continue;
        ++onDisk;
        EXPECT_NE(e.path().extension(), ".part") << e.path();
    }
    EXPECT_EQ(onDisk, listed);
    EXPECT_TRUE(recorder_.waitForState(loc, kStateDisconnected));
}

// Names the phone reports are checked before they become local paths: a name this computer
// should not hold (a control character) is kept under a safe local name, the phone's name in the
// manifest, and comes back under the phone's name.
TEST_F(RepairTest, UnsafeNamesFromThePhoneGetSafeLocalNames) {
    start(json::array({{{"id", "phone1"}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    const std::string bad = storageFolder("phone1") + "/DCIM/Camera/bad\x01name.jpg";
    writeFileAtomically(bad, toBytes("x"));
    const std::string folder = (dir_ / "backups" / "names").string();
    ASSERT_TRUE(dock_->backupStart(loc, json::array({"photo"}), folder, false));
    auto manifest = readManifest(folder);
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->items.size(), 1u);
    std::vector<std::string> names;
    std::string local;
    for (const auto& f : manifest->items[0].files) {
        names.push_back(f.path);
        EXPECT_TRUE(isSafeFileName(f.local)) << f.local;
        if (f.path != f.local) local = f.local;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001.jpg", "IMG_0002.jpg", "bad\x01name.jpg"}));
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(readFile(folder + "/photo/" + local), toBytes("x"));
    ASSERT_TRUE(sim().control("mtp phone1 wipe"));
    ASSERT_TRUE(dock_->restoreStart(loc, folder, {{"InternalItemsInfo", {7}}}));
    EXPECT_EQ(readFile(bad), toBytes("x"));
}

// A restore reads only from the folder it was given: a manifest naming paths outside it, or a link
// inside it that points elsewhere, brings nothing from outside onto the phone.
TEST_F(RepairTest, RestoreReadsOnlyFromItsFolder) {
    start(json::array({{{"id", "phone1"}, {"userData", false}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    EXPECT_TRUE(dock_->isZeroDevice(loc));         // a phone without data
    EXPECT_FALSE(dock_->isZeroDevice("FFFFFFF"));  // no phone: nothing known
    const std::string folder = (dir_ / "backups" / "crafted").string();
    const std::string outside = (dir_ / "secret.txt").string();
    writeFileAtomically(outside, toBytes("secret"));
    makeDirectories(folder + "/memo");
    writeFileAtomically(folder + "/memo/ok.txt", toBytes("fine"));
    fs::create_symlink(outside, folder + "/memo/link.txt");
    json manifest = {{"format", 1},
                     {"items",
                      {{{"num", 4},
                        {"name", "memo"},
                        {"complete", true},
                        {"files",
                         {{{"path", "ok.txt"}, {"size", 4}},
                          {{"path", "link.txt"}, {"size", 6}},
                          {{"path", "../../secret.txt"}, {"size", 6}},
                          {{"path", "/etc/hostname"}, {"size", 6}}}}}}}};
    std::ofstream(folder + "/" + kManifestName) << manifest.dump();
    json types = dock_->availableRestoreTypeList(loc, folder);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0]["count"], 1);
    // The link is not given back, so the restore is not complete; the plain file is.
    EXPECT_FALSE(dock_->restoreStart(loc, folder, {{"InternalItemsInfo", {4}}}));
    EXPECT_EQ(recorder_.results(), std::vector<int>{kItemFailed});
    auto data = phoneData("phone1");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]["path"], "PhoneData/Memo/ok.txt");
}

}  // namespace
}  // namespace brx::dock::test
