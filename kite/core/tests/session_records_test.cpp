/*
 * Tests the records a repair session leaves behind: the encrypted log report, the XML fail log
 * written when that report's upload is refused, the per-model session status files keyed by IMEI,
 * and the update marker. Each test builds a Records fixture whose scratch folder and settable
 * clock feed PhaseTimes, FailLog and a LogReport. The report's sender captures every encrypted
 * report in sent instead of uploading it. Clock advances and sets drive the phase timings and
 * file-name stamps. Child processes check what survives interrupted saves and concurrent writers.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <pugixml.hpp>

#include "common/crypto/log_encryption.h"
#include "kite/core/fail_log.h"
#include "kite/core/log_report.h"
#include "kite/core/phase_times.h"
#include "kite/core/session_status.h"
#include "kite/core/tests/kite_fixture.h"
#include "kite/core/update_marker.h"
#include "platform/archive.h"
#include "platform/tests/write_failure.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {
namespace {

// Returns the file's bytes as text, or "<missing>" when readFile yields nothing, so an absent file
// fails an equality check with a readable value instead of a dereference.
std::string readText(const std::string& path) {
    const auto bytes = readFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

class Records : public ::testing::Test {
  protected:
    // Members are built in declaration order, so s exists before the clock and support folder are
    // taken from it. The report's sender appends each encrypted blob to sent, which lastSent
    // decrypts. The two version strings reappear as WrenVersion and KiteVersion in every report.
    Records()
        : times(s.clock),
          failLog(s.settings->appSupportDir, s.clock),
          report(
              times, failLog, [this](const Bytes& blob) { sent.push_back(blob); }, "2.1.0",
              "3.4.0") {}
    // Precondition: at least one report has been sent, since this reads the last element of sent.
    nlohmann::json lastSent() const { return *velaDecryptDictionary(sent.back()); }

    test::KiteScratch s;
    PhaseTimes times;
    FailLog failLog;
    std::vector<Bytes> sent;
    // Declared after times, failLog and sent, so those are constructed before the report that is
    // given them.
    LogReport report;
};

TEST_F(Records, SuccessReportsThePhasesAndFailuresReportZero) {
    UIDeviceInfo d;
    d.model = "BX-100";
    d.version = "V1";
    d.IMEI = "35678901234567";
    d.latestVersion = "V9";
    // The web phase runs 61.6 s and the upload phase 300.2 s inside the total phase, so the report
    // rounds them to 62, 300 and 362 (61.6 + 300.2 = 361.8).
    times.startTimeintervalForTotalDownload();
    times.startTimeintervalForWebDownload();
    s.clock.advance(61.6);
    times.endTimeintervalForWebDownload();
    times.startTimeintervalForUploadDownload();
    s.clock.advance(300.2);
    times.endTimeintervalForUploadDownload();
    times.endTimeintervalForTotalDownload();

    // The braces hold the device and two flags: with true, false the report gives UpgradeMode 1,
    // and the later false, true call gives 3.
    report.sendLog(LogReport::kSuccess, {&d, true, false});
    const auto ok = lastSent();
    EXPECT_EQ(ok["WebDownloadTime"], "62");
    EXPECT_EQ(ok["UpdateDownloadTime"], "300");
    EXPECT_EQ(ok["TotalDownloadTime"], "362");
    EXPECT_EQ(ok["LocationId"], "1");
    EXPECT_EQ(ok["UpgradeMode"], "1");
    EXPECT_EQ(ok["ModelName"], "BX-100");
    EXPECT_EQ(ok["LatestVersion"], "V9");
    EXPECT_EQ(ok["LocalCode"], "BRX");
    EXPECT_EQ(ok["BuyerCode"], "BX");
    EXPECT_EQ(ok["WrenVersion"], "2.1.0");
    EXPECT_EQ(ok["KiteVersion"], "3.4.0");

    report.sendLog(LogReport::kFlashingFailed, {&d, false, true});
    const auto failed = lastSent();
    EXPECT_EQ(failed["LocationId"], "2");  // the second upload of the run
    EXPECT_EQ(failed["ResultCode"], "7");
    EXPECT_EQ(failed["UpgradeMode"], "3");
    // A failure report carries zero for every phase time, even though the timers still hold this
    // run's measured phases.
    for (const char* key : {"WebDownloadTime", "UpdateDownloadTime", "TotalDownloadTime"})
        EXPECT_EQ(failed[key], "0") << key;
    // Each sendLog counts as one upload, so two sends give 2.
    EXPECT_EQ(report.logUploadCount(), 2);
}

TEST_F(Records, UpgradeModeAndAnEmptyRun) {
    UIDeviceInfo repairDevice;
    repairDevice.isEmDevice = true;
    // A repair device with the second flag set is mode 2; with both flags false no mode applies
    // and the string is empty.
    EXPECT_EQ(LogReport::upgradeMode({&repairDevice, false, true}), "2");
    EXPECT_EQ(LogReport::upgradeMode({&repairDevice, false, false}), "");
    // An empty parameter set, with no device, still produces a report; its device fields come out
    // empty.
    report.sendLog("B", {});
    EXPECT_EQ(lastSent()["ModelName"], "");
    EXPECT_EQ(lastSent()["UpgradeMode"], "");
}

TEST_F(Records, PhaseNeverStartedIsZero) {
    // seconds(start, end) is zero when start is 0 (never started) or when end precedes start;
    // otherwise the difference is rounded, so 100 to 100.5 gives 1.
    EXPECT_EQ(PhaseTimes::seconds(0, 500), 0);
    EXPECT_EQ(PhaseTimes::seconds(100, 50), 0);
    EXPECT_EQ(PhaseTimes::seconds(100, 100.5), 1);  // rounded half away from zero
    // A fresh PhaseTimes with no start call reports zero for the web phase.
    EXPECT_EQ(times.webDownloadSeconds(), 0);
}

TEST_F(Records, RefusedReportBecomesAFailLogThatWrenCanRead) {
    UIDeviceInfo d;
    d.model = "BX-100";
    report.sendLog("4", {&d, true, false});
    // Reporting the last upload as refused turns the pending report into a fail log file.
    EXPECT_EQ(report.uploadAnswered(false), 0);
    const auto files = sortedFolderEntries(failLog.folder());
    ASSERT_EQ(files.size(), 1u);
    // rfind at position 0 tests only for a prefix: the file name must start with Log_.
    EXPECT_EQ(files[0].rfind("Log_", 0), 0u);
    const auto xml = readText(joinPath(failLog.folder(), files[0]));
    // The file must start with the declaration, a CR LF, then the parameters in report order, each
    // element followed by a newline.
    EXPECT_EQ(xml.rfind("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\r\n<Log>"
                        "<ModelName>BX-100</ModelName>\n<LocationId>1</LocationId>\n",
                        0),
              0u);
    EXPECT_NE(xml.find("<ResultCode>4</ResultCode>\n"), std::string::npos);
    // The file ends on the closing tag with no trailing newline: the last six characters are
    // exactly </Log>.
    EXPECT_EQ(xml.substr(xml.size() - 6), "</Log>");

    // An accepted report leaves nothing; a second refusal in the same second keeps both files.
    report.sendLog("1", {&d, true, false});
    // An accepted upload writes no fail log, so the folder still holds one file.
    report.uploadAnswered(true);
    EXPECT_EQ(sortedFolderEntries(failLog.folder()).size(), 1u);
    report.sendLog("6", {&d, true, false});
    report.uploadAnswered(false);
    EXPECT_EQ(sortedFolderEntries(failLog.folder()).size(), 2u);
}

TEST_F(Records, FailLogNameIsTheLocalTimeOnTheTwentyFourHourClock) {
    // With TZ set to UTC and tzset called, local time equals UTC, so the expected names do not
    // depend on the machine's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    s.clock.set(1'765'594'805.0);  // 2025-12-13 03:00:05 UTC
    // The name is Log_, the local date as YYYYMMDD, an underscore and HHMMSS on the 24-hour clock,
    // then .xml.
    auto path = failLog.makeFailLog({{"A", "1"}});
    ASSERT_TRUE(path);
    EXPECT_EQ(lastPathComponent(*path), "Log_20251213_030005.xml");

    // In the afternoon, with two fail logs of that second already there (one of them perhaps
    // Wren's): both stay as they are and the new one takes the next number.
    s.clock.set(1'765'631'109.0);  // 2025-12-13 13:05:09 UTC
    const auto earlier = joinPath(failLog.folder(), "Log_20251213_130509.xml");
    const auto second = joinPath(failLog.folder(), "Log_20251213_130509_2.xml");
    ASSERT_TRUE(writeFileAtomically(earlier, toBytes("earlier")));
    ASSERT_TRUE(writeFileAtomically(second, toBytes("second")));
    path = failLog.makeFailLog({{"A", "2"}});
    ASSERT_TRUE(path);
    // The plain name counts as the first file of its second, so with it and _2 taken the new file
    // becomes _3.
    EXPECT_EQ(lastPathComponent(*path), "Log_20251213_130509_3.xml");
    EXPECT_EQ(readText(earlier), "earlier");
    EXPECT_EQ(readText(second), "second");
    // The sorted listing covers the whole folder, so a leftover from an atomic write would show up
    // as an extra entry.
    EXPECT_EQ(sortedFolderEntries(failLog.folder()),
              (std::vector<std::string>{"Log_20251213_030005.xml", "Log_20251213_130509.xml",
                                        "Log_20251213_130509_2.xml",
                                        "Log_20251213_130509_3.xml"}));  // no temporary files
}

TEST_F(Records, FailLogValuesReadBackExactlyWhateverTheyHold) {
    // The values hold XML markup characters, a fake closing tag, CR LF and a tab, and an empty
    // string; reading them back shows they are escaped rather than written raw.
    const LogParameters parameters = {
        {"ModelName", "BX-100 <EU> & \"Plus\""},
        {"ResultCode", "a'b>c"},
        {"LatestVersion", "</Log><Evil>1</Evil>"},
        {"Lines", "one\r\ntwo\tthree"},
        {"Empty", ""},
    };
    const auto path = failLog.makeFailLog(parameters);
    ASSERT_TRUE(path);
    pugi::xml_document doc;
    // load_file fails on malformed XML, so an unescaped value such as the injected </Log> would
    // fail here or add elements.
    const auto parsed = doc.load_file(path->c_str());
    ASSERT_TRUE(parsed) << parsed.description();
    const auto log = doc.child("Log");
    std::vector<std::pair<std::string, std::string>> read;
    // Children are collected in document order, so the comparison also checks element order and
    // that no extra element appeared.
    for (const auto& element : log.children())
        read.emplace_back(element.name(), element.text().get());
    // pugixml's default parse folds a raw CR LF into LF, so Lines matches only if the writer
    // encodes the carriage return.
    EXPECT_EQ(read, parameters);
}

TEST_F(Records, SessionStatusPerModelAndImei) {
    SessionStatus status(s.settings->appSupportDir);
    // A model and IMEI never written read as 0, nothing pending.
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "111"), 0);
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "111", SessionStatus::kBackupTaken));
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "222", SessionStatus::kRestorePending));
    // kBackupTaken reads back as 1 and kRestorePending as 2; records are kept per IMEI within a
    // model, and another model with the same IMEI has none.
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "111"), 1);
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "222"), 2);
    EXPECT_EQ(status.readSessionInfoForModel("BX-200", "111"), 0);

    // Writing 0 removes the IMEI's entry instead of storing a zero.
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "111", 0));
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "222", 0));
    // The last removal leaves an empty dictionary in the model's file.
    const auto file = joinPath(status.folder(), "BX-100.info");
    // The file holds AES128-encrypted archived JSON; decoding it directly checks the stored form,
    // not only what the read calls report.
    const auto stored = unarchiveValue(*AES128Decrypt(*readFile(file)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, nlohmann::json::object());

    // Unreadable content reads as nothing pending and is replaced on the next write.
    writeFileAtomically(file, Bytes{'x', 'y'});
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "111"), 0);
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "111", 2));
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "111"), 2);

    // A model name that climbs out of the status folder is refused, and no file appears beside the
    // folder.
    EXPECT_FALSE(status.writeSessionInfoForModel("../evil", "111", 1));
    EXPECT_FALSE(fileExists(joinPath(s.base, "Brellix Software Update/evil.info")));
    // removeAll deletes the status folder itself, not just its files.
    EXPECT_TRUE(status.removeAll());
    EXPECT_FALSE(isDirectory(status.folder()));
}

// One phone, one record: the 15-digit IMEI of a connection report and the 14-digit form of a
// returning repair device find the same record, and a write under either replaces it.
TEST_F(Records, SessionStatusFindsThePhoneWithOrWithoutItsCheckDigit) {
    SessionStatus status(s.settings->appSupportDir);
    ASSERT_TRUE(
        status.writeSessionInfoForModel("BX-100", "356789012345678", SessionStatus::kBackupTaken));
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "490154203237518",
                                                SessionStatus::kRestorePending));
    // The 14-digit lookup leaves off the last digit of the stored 15-digit IMEI and finds the
    // record; a different 14th digit finds nothing.
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "35678901234567"), 1);
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "356789012345678"), 1);
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "35678901234568"), 0);
    // A write under the short form updates the long-form record instead of adding a third entry,
    // as the size of 2 shows.
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "35678901234567",
                                                SessionStatus::kRestorePending));
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "356789012345678"), 2);
    const auto file = joinPath(status.folder(), "BX-100.info");
    auto stored = unarchiveValue(*AES128Decrypt(*readFile(file)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2u) << stored->dump();
    // kNothingPending under the short form removes the long-form record.
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "35678901234567",
                                                SessionStatus::kNothingPending));
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "356789012345678"), 0);
    // The other phone keeps its record.
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "490154203237518"), 2);
}

TEST_F(Records, SessionStatusSurvivesAFailedOrInterruptedSave) {
    SessionStatus status(s.settings->appSupportDir);
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "111", SessionStatus::kBackupTaken));
    const auto file = joinPath(status.folder(), "BX-100.info");
    const auto before = readFile(file);
    // The saved file must exceed 8 bytes, so a write capped at 8 bytes cannot complete it.
    ASSERT_TRUE(before && before->size() > 8);
    for (const auto past :
         {brx::test::PastTheLimit::kWriteFails, brx::test::PastTheLimit::kProcessDies}) {
        // The save runs in a child process whose file size is limited to 8 bytes; past selects
        // whether passing the limit makes the write fail or ends the process.
        const int result = brx::test::saveInLimitedChild(8, past, [&] {
            return status.writeSessionInfoForModel("BX-100", "222", SessionStatus::kRestorePending);
        });
        if (past == brx::test::PastTheLimit::kWriteFails)
            EXPECT_TRUE(brx::test::exitedWith(result, 1)) << result;  // reported, not pretended
        else
            EXPECT_TRUE(brx::test::diedOfFileSizeLimit(result)) << result;
        // Either way the file keeps its old bytes and still reads the first IMEI's backup.
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(status.readSessionInfoForModel("BX-100", "111"), SessionStatus::kBackupTaken);
    }
    // A save that succeeds leaves only the status file (the crash's temporary file aside, which
    // has a name of its own that no reader takes for a status file).
    for (const auto& name : sortedFolderEntries(status.folder()))
        if (name != "BX-100.info") removeTree(joinPath(status.folder(), name));
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "222", SessionStatus::kRestorePending));
    // After a full save only the status file remains, with no temporary beside it.
    EXPECT_EQ(sortedFolderEntries(status.folder()), std::vector<std::string>{"BX-100.info"});
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "111"), SessionStatus::kBackupTaken);
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "222"), SessionStatus::kRestorePending);
}

// The record carries the repair's steps: a backup taken (1) waits for nothing until the repair
// begins writing the phone (2, with the time); a restore that did not finish says what is left. A
// record written as a bare number (earlier versions) still reads.
TEST_F(Records, SessionRecordCarriesTheRepairsSteps) {
    SessionStatus status(s.settings->appSupportDir);
    // markErased needs an existing backup record; without one it fails and creates nothing.
    EXPECT_FALSE(status.markErased("BX-100", "111", 1'765'594'805.0)) << "no backup, no record";
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "111"), 0);

    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "111", SessionStatus::kBackupTaken));
    auto record = status.readRecord("BX-100", "111");
    EXPECT_FALSE(record.erased());
    EXPECT_TRUE(record.erasedAt.empty());
    ASSERT_TRUE(status.markErased("BX-100", "111", 1'765'594'805.0));
    // The second markErased still succeeds but keeps the earlier time.
    ASSERT_TRUE(status.markErased("BX-100", "111", 1'765'594'999.0));  // the first time stays
    ASSERT_TRUE(status.markFlashed("BX-100", "111", 1'765'595'000.0));
    record = status.readRecord("BX-100", "111");
    EXPECT_TRUE(record.erased());
    EXPECT_EQ(record.erasedAt, "2025-12-13T03:00:05Z");
    // Stamps are UTC to the second with a Z suffix; the flash time is 195 s after the erase, so
    // its stamp is 3 min 15 s later.
    EXPECT_EQ(record.flashedAt, "2025-12-13T03:03:20Z");
    EXPECT_TRUE(record.restoreTriedAt.empty());
    // The restore is tried 60 s after the flash, and the listed items are kept as what is left.
    ASSERT_TRUE(status.markRestoreUnfinished("BX-100", "111", 1'765'595'060.0, {"photo", "memo"}));
    record = status.readRecord("BX-100", "111");
    EXPECT_EQ(record.restoreTriedAt, "2025-12-13T03:04:20Z");
    EXPECT_EQ(record.restoreLeft, (std::vector<std::string>{"photo", "memo"}));
    // A new backup starts a new record.
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "111", SessionStatus::kBackupTaken));
    record = status.readRecord("BX-100", "111");
    EXPECT_EQ(record.status, SessionStatus::kBackupTaken);
    EXPECT_TRUE(record.erasedAt.empty() && record.restoreTriedAt.empty());

    // An earlier version's bare number.
    const auto file = joinPath(status.folder(), "BX-100.info");
    // An old-format file maps IMEIs to bare numbers: 2 reads as erased, 1 does not, and marking
    // the 1 entry updates it without disturbing the 2 entry.
    writeFileAtomically(file, *AES128Encrypt(archiveValue({{"222", 2}, {"333", 1}})));
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "222"), 2);
    EXPECT_TRUE(status.readRecord("BX-100", "222").erased());
    EXPECT_FALSE(status.readRecord("BX-100", "333").erased());
    ASSERT_TRUE(status.markErased("BX-100", "333", 1'765'594'805.0));
    EXPECT_TRUE(status.readRecord("BX-100", "333").erased());
    EXPECT_EQ(status.readSessionInfoForModel("BX-100", "222"), 2);
}

// Two programs recording phones of one model at the same moment: no record is lost.
TEST_F(Records, SessionRecordsOfTwoProgramsAtOnceAreAllKept) {
    SessionStatus status(s.settings->appSupportDir);
    // The seed record makes the model file exist before the children start, so both write into one
    // existing file.
    ASSERT_TRUE(status.writeSessionInfoForModel("BX-100", "seed", SessionStatus::kBackupTaken));
    constexpr int kEach = 40;
    auto imei = [](int program, int i) {
        char text[16];
        // The number is 3500000000, the program digit and a three-digit index: 14 digits, distinct
        // across both programs, fitting the 16-byte buffer.
        std::snprintf(text, sizeof text, "3500000000%d%03d", program, i);
        return std::string(text);
    };
    std::vector<pid_t> children;
    for (int program = 0; program < 2; ++program) {
        // Each child writes kEach records and leaves with _exit, so the test framework's teardown
        // and exit handlers do not run in the child.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kEach; ++i)
                ok &= status.writeSessionInfoForModel("BX-100", imei(program, i),
                                                      SessionStatus::kBackupTaken);
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int wstatus = 0;
        // A nonzero exit means some write in that child returned false.
        ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    }
    // All 80 records must read back, so a save that overwrites another process's records fails
    // here.
    for (int program = 0; program < 2; ++program)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(status.readSessionInfoForModel("BX-100", imei(program, i)),
                      SessionStatus::kBackupTaken)
                << imei(program, i);
}

TEST_F(Records, MarkerFolderHoldsOnlyTheNewMarker) {
    UpdateMarker marker(s.settings->appSupportDir, s.clock);
    // A stale file is put in the marker folder first, so its removal by the write can be checked.
    makeDirectories(parentPath(marker.path()));
    writeFileAtomically(joinPath(parentPath(marker.path()), "stale"), Bytes{1});
    s.clock.set(1'765'594'805.0);
    ASSERT_TRUE(marker.writeToLogFile(marker.path(), "repair"));
    // No trailing newline, and the timestamp ends in the literal UTC rather than Z.
    EXPECT_EQ(readText(marker.path()), "type : repair\ntimestamp : 2025-12-13T03:00:05UTC");
    EXPECT_EQ(sortedFolderEntries(parentPath(marker.path())),
              std::vector<std::string>{"last_update"});
}

}  // namespace
}  // namespace brx::kite
