// Re-sending the download logs that Kite kept, through the real server plugin to velasim.
#include "wren/core/fail_log_resend.h"
#include "kite/core/fail_log.h"
#include "wren/core/tests/wren_fixture.h"

namespace brx::wren::test {
namespace {

class Resend : public WrenE2E {
  protected:
    // A fail log as Kite writes it.
    std::string writeFailLog(const std::string& imei) {
        kite::LogParameters p = {
            {"LocationId", "1210000"},    {"ModelName", "BRX-A100"},   {"Version", kA100Old},
            {"BuyerCode", "BX"},          {"LocalCode", "BRX"},        {"IMEI", imei},
            {"UpgradeMode", "0"},         {"WrenVersion", "1.0.0"},    {"KiteVersion", "1.0.0"},
            {"ResultCode", "0"},          {"LatestVersion", kA100New}, {"WebDownloadTime", "12"},
            {"UpdateDownloadTime", "34"}, {"TotalDownloadTime", "46"}};
        kite::FailLog log(settings_->appSupportDir, clock_);
        clock_.advance(1);  // one file per second of the name
        return log.makeFailLog(p).value_or("");
    }
    std::string folder() const { return joinPath(settings_->appSupportDir, "SendingFailLog"); }
    // The IMEIs of the logs velasim accepted, in order.
    std::vector<std::string> acceptedImeis() {
        std::vector<std::string> imeis;
        if (auto logs = sim_->logs())
            for (const auto& l : *logs) imeis.push_back(l["fields"].value("LOG_IMEI_NUMBER", ""));
        return imeis;
    }
    bool round(FailLogResend& resend) {
        roundDone_ = false;
        resend.sendSendingFailLogStart();
        return main_.runUntil([this] { return roundDone_; }, 30);
    }
    bool roundDone_ = false;
};

TEST_F(Resend, EachLogOnceAtATimeAndKeptUntilTheServerTakesIt) {
    const std::string first = writeFailLog("356789012345671");
    const std::string second = writeFailLog("356789012345672");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::string broken = joinPath(folder(), "Log_broken.xml");
    ASSERT_TRUE(writeFileAtomically(broken, Bytes{'<', 'L', 'o'}));
    const std::string other = joinPath(folder(), "notes.txt");
    ASSERT_TRUE(writeFileAtomically(other, Bytes{'x'}));
    // The first upload is refused.
    ASSERT_TRUE(
        sim_->setFault({{"path", "ZUV_DownloadLog.do"}, {"fault", "status"}, {"status", 500}}));

    auto resend = FailLogResend::create(folder(), server_, main_);
    resend->setRoundFinished([this] { roundDone_ = true; });
    resend->sendSendingFailLogStart();
    EXPECT_TRUE(resend->isSending());
    // A second start while the round runs only notes it: no file goes twice.
    ASSERT_TRUE(round(*resend));
    EXPECT_EQ(acceptedImeis(), std::vector<std::string>{"356789012345672"});
    EXPECT_TRUE(fileExists(first));  // refused: kept for the next round
    EXPECT_FALSE(fileExists(second));
    EXPECT_FALSE(fileExists(broken));  // unreadable: dropped
    EXPECT_TRUE(fileExists(other));    // not a fail log

    ASSERT_TRUE(round(*resend));
    EXPECT_EQ(acceptedImeis(), (std::vector<std::string>{"356789012345672", "356789012345671"}));
    EXPECT_FALSE(fileExists(first));
    // The values arrive as Kite wrote them.
    auto logs = sim_->logs();
    ASSERT_TRUE(logs);
    const json& fields = (*logs)[1]["fields"];
    EXPECT_EQ(fields.value("LOG_DEVICE_MODEL_NAME", ""), "BRX-A100");
    EXPECT_EQ(fields.value("LOG_LATEST_VERSION", ""), kA100New);
    EXPECT_EQ(fields.value("LOG_CURRENT_VERSION", ""), kA100Old);
    EXPECT_EQ(fields.value("LOG_TOTAL_DOWNLOAD_TIME", ""), "46");
    EXPECT_FALSE(resend->isSending());
}

TEST(FailLogParameters, ReadsTheFourteenValues) {
    const auto values = FailLogResend::failLogParameters(kite::FailLog::failLogXmlFromDictionary(
        {{"ModelName", "A&B <1>"}, {"IMEI", "35"}, {"Unknown", "x"}}));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), 14u);
    EXPECT_EQ((*values)["ModelName"], "A&B <1>");
    EXPECT_EQ((*values)["IMEI"], "35");
    EXPECT_EQ((*values)["ResultCode"], "");  // missing values are empty
    EXPECT_FALSE(values->contains("Unknown"));
    EXPECT_FALSE(FailLogResend::failLogParameters("<Log><IMEI>1</Log>"));
}

}  // namespace
}  // namespace brx::wren::test
