/*
 * Runs a Q9Engine against a TargetHarness phone over a pseudo-terminal and checks both sides of
 * each flash: the engine's notifications and the phone's report and stored files. NoteRecorder
 * subscribes to the engine's notifications for one port, sums progress and counts end
 * notifications under a mutex, and wakes waitEnd on the first end. EngineTest gives each test a
 * fresh temp folder of seeded random images plus the phone's store folder, and engineFor builds an
 * initialised engine with short handshake timeouts. Each test creates the harness, then the
 * recorder, then the engine; calls updateFirmware; waits for the end; calls finalizePlugin; and
 * only then reads the phone's report.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "platform/file_util.h"
#include "platform/notification_center.h"
#include "vela/engine/protocol/download_packets.h"
#include "vela/engine/q9_engine.h"
#include "vela/engine/tests/target_harness.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

// Records the engine's notifications for one port.
class NoteRecorder {
  public:
    // One observer is added per listed name and each captures this, so the destructor must remove
    // them all before the recorder goes away; record drops notifications whose object is another
    // port.
    explicit NoteRecorder(std::string port, std::function<void(const Notification&)> hook = {})
        : port_(std::move(port)), hook_(std::move(hook)) {
        for (const char* name :
             {LUMO_NOTI_UPDATE_START, LUMO_NOTI_PROGRESS, LUMO_NOTI_UPDATE_COMPLETED,
              LUMO_NOTI_UPDATE_CANCELED, LUMO_NOTI_MESSAGE_ERROR, LUMO_NOTI_MESSAGE})
            ids_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, [this](const Notification& n) { record(n); }));
    }
    ~NoteRecorder() {
        for (auto id : ids_) NotificationCenter::defaultCenter().removeObserver(id);
    }
    // Waits for the first end notification and returns its name.
    std::string waitEnd(double seconds = 20) {
        std::unique_lock lock(mutex_);
        // The predicate makes this return on the first end notification or at the deadline; on
        // timeout lastEnd_ is still empty, so a comparison with an expected name fails instead of
        // hanging, and with 0 seconds it just reads the current state.
        cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ends_ > 0; });
        return lastEnd_;
    }
    int ends() {
        std::lock_guard lock(mutex_);
        return ends_;
    }
    double maxValue() {
        std::lock_guard lock(mutex_);
        return max_;
    }
    double progressSum() {
        std::lock_guard lock(mutex_);
        return sum_;
    }
    int progressCount() {
        std::lock_guard lock(mutex_);
        return progressCount_;
    }

  private:
    void record(const Notification& n) {
        if (n.object != port_) return;
        // The hook runs before mutex_ is taken, so it may call into the engine (as the cancel test
        // does) or into this recorder's getters without deadlocking.
        if (hook_) hook_(n);
        std::lock_guard lock(mutex_);
        // A start without LUMO_KEY_MAXVALUE records -1, and a later start overwrites the earlier
        // value.
        if (n.name == LUMO_NOTI_UPDATE_START) max_ = n.userInfo.value(LUMO_KEY_MAXVALUE, -1.0);
        if (n.name == LUMO_NOTI_PROGRESS) {
            sum_ += n.userInfo.value(LUMO_KEY_PROGRESS, 0.0);
            ++progressCount_;
        }
        // Only these three names count as ends; every one is counted, so tests can assert that
        // exactly one arrived, while plain LUMO_NOTI_MESSAGE is ignored.
        if (n.name == LUMO_NOTI_UPDATE_COMPLETED || n.name == LUMO_NOTI_UPDATE_CANCELED ||
            n.name == LUMO_NOTI_MESSAGE_ERROR) {
            ++ends_;
            lastEnd_ = n.name;
            cv_.notify_all();
        }
    }
    std::string port_;
    std::function<void(const Notification&)> hook_;
    std::vector<NotificationCenter::ObserverId> ids_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int ends_ = 0;
    int progressCount_ = 0;
    std::string lastEnd_;
    double max_ = -1, sum_ = 0;
};

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid and test name keep concurrent runs and separate tests out of each other's
        // folders; remove_all clears anything left by an earlier crash.
        root_ = fs::temp_directory_path() /
                ("engine_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "images");
        // The phone's store folder lives under root_ but is not created here, so TearDown removes
        // it together with the images.
        store_ = (root_ / "phone").string();
    }
    void TearDown() override { fs::remove_all(root_); }

    // The same seed always gives the same bytes, because each mt19937 output is cut to its low
    // byte; the file is written under root_/images and its full path is returned.
    std::string image(const std::string& name, size_t size, unsigned seed) {
        Bytes data(size);
        std::mt19937 rng(seed);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        std::string path = (root_ / "images" / name).string();
        writeFileAtomically(path, data);
        return path;
    }
    DownloadTarget::Options targetOptions() {
        DownloadTarget::Options o;
        o.storeFolder = store_;
        return o;
    }
    // The handshake gets 0.5 s and two tries, so a silent phone fails quickly; a failed
    // initializePlugin is only recorded, and the engine is still returned.
    static std::unique_ptr<Q9Engine> engineFor(const std::string& port, double answerTimeout = 10) {
        auto engine = std::make_unique<Q9Engine>();
        FlashTimeouts t;
        t.answer = answerTimeout;
        t.handshake = 0.5;
        t.handshakeTries = 2;
        engine->setTimeouts(t);
        EXPECT_TRUE(engine->initializePlugin());
        engine->setupDevice(port);
        return engine;
    }
    bool sameFile(const std::string& a, const std::string& b) { return readFile(a) == readFile(b); }

    fs::path root_;
    std::string store_;
};

TEST_F(EngineTest, GoodFlashStoresEveryImageIdenticallyAndReportsOnce) {
    test::TargetHarness phone(targetOptions());
    NoteRecorder notes(phone.slavePath());
    const std::string pda = image("PDA.tar.md5", 700 * 1024 + 123, 1);
    const std::string csc = image("CSC.tar.md5", 65536, 2);
    const std::string boot = image("BOOT.tar", 1, 3);
    const std::string pit = image("phone.pit", 4096, 4);
    auto engine = engineFor(phone.slavePath());
    engine->setFirmwareVersion("V1.2.3/V1.2.3/V1.2.3/V1.2.3");
    engine->setPitPath("phone.pit");
    // The first flag is the one the phone reports back as dl::OPT_REPARTITION.
    engine->setOption(true, false, false, false);
    // The nullopt slot is skipped: the phone receives three images, in slot order.
    ASSERT_TRUE(engine->updateFirmware({pda, std::nullopt, csc, boot}));

    EXPECT_EQ(notes.waitEnd(), LUMO_NOTI_UPDATE_COMPLETED);
    engine->finalizePlugin();
    TargetReport report = phone.report();
    EXPECT_EQ(report.outcome, TargetReport::Outcome::Completed) << report.error;
    EXPECT_TRUE(report.rebooted);
    EXPECT_EQ(report.firmwareVersion, "V1.2.3/V1.2.3/V1.2.3/V1.2.3");
    EXPECT_EQ(report.pitName, "phone.pit");
    EXPECT_EQ(report.options, dl::OPT_REPARTITION);
    EXPECT_EQ(report.images, (std::vector<std::string>{"PDA.tar.md5", "CSC.tar.md5", "BOOT.tar"}));
    for (const auto& path : {pda, csc, boot, pit})
        EXPECT_TRUE(sameFile(path, joinPath(store_, lastPathComponent(path)))) << path;
    // 716923 + 65536 + 1 + 4096 = 786556 bytes, so the maximum and the progress sum include the
    // partition table's 4096 bytes as well as the three images.
    const double total = 700 * 1024 + 123 + 65536 + 1 + 4096;
    EXPECT_EQ(notes.maxValue(), total);
    EXPECT_EQ(notes.progressSum(), total);
    EXPECT_GT(notes.progressCount(), 3);
    EXPECT_EQ(notes.ends(), 1);
}

struct FaultCase {
    const char* name;
    TargetFault fault;
    const char* end;
    TargetReport::Outcome phoneOutcome;
};

TEST_F(EngineTest, EveryPhoneFaultEndsTheFlashWithExactlyOneEndNotification) {
    // 300 KiB is inside the 1 MiB image, so these faults fire partway through the transfer.
    const std::uint64_t mid = 300 * 1024;
    const FaultCase cases[] = {
        {"vanish",
         {TargetFault::Kind::Vanish, mid},
         LUMO_NOTI_MESSAGE_ERROR,
         TargetReport::Outcome::Vanished},
        {"stop answering",
         {TargetFault::Kind::StopAnswering, mid},
         LUMO_NOTI_MESSAGE_ERROR,
         TargetReport::Outcome::Silent},
        {"corrupt ack",
         {TargetFault::Kind::CorruptAck, mid},
         LUMO_NOTI_MESSAGE_ERROR,
         TargetReport::Outcome::HostError},
        {"bad checksum",
         {TargetFault::Kind::BadChecksum, 0},
         LUMO_NOTI_MESSAGE_ERROR,
         TargetReport::Outcome::Failed},
        {"cancel on the phone",
         {TargetFault::Kind::UserCancel, mid},
         LUMO_NOTI_UPDATE_CANCELED,
         TargetReport::Outcome::Failed},
    };
    const std::string pda = image("PDA.tar", 1024 * 1024, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty store, so the checks at the end of the loop only see
        // files from this case.
        fs::remove_all(store_);
        test::TargetHarness phone(targetOptions(), c.fault);
        NoteRecorder notes(phone.slavePath());
        // The short answer timeout makes the engine give up on a phone that has gone quiet within
        // about half a second.
        auto engine = engineFor(phone.slavePath(), 0.5);
        ASSERT_TRUE(engine->updateFirmware({pda}));
        EXPECT_EQ(notes.waitEnd(), c.end);
        engine->finalizePlugin();
        // A phone told to stop answering keeps serving, so it is stopped here and report() does
        // not have to wait out its 20-second limit.
        if (c.fault.kind == TargetFault::Kind::StopAnswering) phone.stop();
        TargetReport report = phone.report();
        EXPECT_EQ(report.outcome, c.phoneOutcome) << targetOutcomeName(report.outcome);
        EXPECT_EQ(notes.ends(), 1);
        EXPECT_FALSE(fs::exists(joinPath(store_, "PDA.tar")));
        EXPECT_FALSE(fs::exists(joinPath(store_, "PDA.tar.part")));
    }
}

TEST_F(EngineTest, CancelDuringTheFlashReportsCancellationOnceAndAbortsThePhone) {
    test::TargetHarness phone(targetOptions());
    Q9Engine* enginePtr = nullptr;
    // The hook cancels on every progress notification; enginePtr is set before updateFirmware, so
    // it is never null once progress starts, and repeated cancels must still produce only one end.
    NoteRecorder notes(phone.slavePath(), [&](const Notification& n) {
        if (n.name == LUMO_NOTI_PROGRESS) enginePtr->cancelUpdate();
    });
    auto engine = engineFor(phone.slavePath());
    enginePtr = engine.get();
    ASSERT_TRUE(engine->updateFirmware({image("PDA.tar", 4 * 1024 * 1024, 5)}));
    EXPECT_EQ(notes.waitEnd(), LUMO_NOTI_UPDATE_CANCELED);
    engine->finalizePlugin();
    EXPECT_EQ(phone.report().outcome, TargetReport::Outcome::HostAborted);
    EXPECT_EQ(notes.ends(), 1);
    // A progress sum below the 4 MiB image shows that the transfer stopped before it finished.
    EXPECT_LT(notes.progressSum(), 4.0 * 1024 * 1024);
}

TEST_F(EngineTest, FinalizeWhileFlashingCancelsAndWaits) {
    test::TargetHarness phone(targetOptions());
    NoteRecorder notes(phone.slavePath());
    auto engine = engineFor(phone.slavePath());
    ASSERT_TRUE(engine->updateFirmware({image("PDA.tar", 8 * 1024 * 1024, 6)}));
    engine->finalizePlugin();
    // The end came before finalizePlugin returned: cancelled, or completed when it was quicker.
    EXPECT_EQ(notes.ends(), 1);
    // With 0 seconds this does not wait; it only rules out an error as the single end.
    EXPECT_NE(notes.waitEnd(0), LUMO_NOTI_MESSAGE_ERROR);
}

TEST_F(EngineTest, SilentPhoneFailsTheHandshake) {
    test::TargetHarness phone(targetOptions(), {TargetFault::Kind::StopAnswering, 0});
    NoteRecorder notes(phone.slavePath());
    // A phone that answers nothing at all: the harness target is silenced before the handshake
    // by stopping it.
    phone.stop();
    // Collects serve()'s result now, so the phone has finished before the engine starts; the call
    // returns the cached report after that.
    phone.report();
    auto engine = engineFor(phone.slavePath());
    // updateFirmware accepts the job; the failed handshake is reported later, only as a
    // notification.
    ASSERT_TRUE(engine->updateFirmware({image("BOOT.tar", 10, 7)}));
    EXPECT_EQ(notes.waitEnd(), LUMO_NOTI_MESSAGE_ERROR);
    engine->finalizePlugin();
    EXPECT_EQ(notes.ends(), 1);
}

TEST_F(EngineTest, RefusesToStartWithoutPortImagesOrPartitionTable) {
    test::TargetHarness phone(targetOptions());
    const std::string boot = image("BOOT.tar", 10, 8);
    {
        Q9Engine engine;
        // An engine that was never initialised refuses the job before it looks at the images.
        EXPECT_FALSE(engine.updateFirmware({boot}));  // not initialised
    }
    {
        auto engine = engineFor(phone.slavePath());
        // Each of these is refused up front, so no end notification is expected: no image at all,
        // a missing file, a partition table path that climbs out with "..", and one that does not
        // exist.
        EXPECT_FALSE(engine->updateFirmware({std::nullopt, std::nullopt}));
        EXPECT_FALSE(engine->updateFirmware({(root_ / "images/missing.tar").string()}));
        engine->setPitPath("../phone.pit");
        EXPECT_FALSE(engine->updateFirmware({boot}));
        engine->setPitPath("absent.pit");
        EXPECT_FALSE(engine->updateFirmware({boot}));
    }
    {
        auto engine = engineFor((root_ / "no-such-port").string());
        EXPECT_FALSE(engine->updateFirmware({boot}));
    }
}

}  // namespace
}  // namespace brx
