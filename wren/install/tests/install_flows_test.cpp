/*
 * Drives PluginInstallFlow and KiteInstallFlow against the fixture's server on a manually pumped
 * main thread, recording what they show on the installation windows. runPlugins starts a flow and
 * runs posted work until its completion callback fires or 60 virtual seconds pass. The tests
 * compare the installed versions with the staged ones and check the sequence of window states and
 * the one shared progress bar.
 */
#include <gtest/gtest.h>

#include "wren/install/install_flows.h"
#include "wren/install/tests/install_fixture.h"

namespace brx::wren::test {
namespace {

// States are recorded with consecutive repeats collapsed, so a state set many times in a row
// appears once; every progress value is kept.
class RecordingInstallScreens final : public PluginInstallScreens, public KiteInstallScreens {
  public:
    std::vector<int> states;
    std::vector<double> progress;
    bool hidden = false;
    void setPluginState(int s) override { push(s); }
    void setPluginProgress(double p) override { progress.push_back(p); }
    void hidePluginWindow() override { hidden = true; }
    void setKiteState(int s) override { push(s); }
    void setKiteProgress(double p) override { progress.push_back(p); }

  private:
    void push(int s) {
        if (states.empty() || states.back() != s) states.push_back(s);
    }
};

class InstallFlowTest : public InstallFixture {
  protected:
    void SetUp() override {
        InstallFixture::SetUp();
        main_ = std::make_unique<ManualMainThread>(clock_);
    }
    // Returns whether the completion callback ran within the limit; the flow exists only for this
    // call.
    bool runPlugins(bool newStyle) {
        bool finished = false;
        PluginInstallFlow flow(env_, *main_, screens_, newStyle, [&] { finished = true; });
        flow.start();
        main_->runUntil([&] { return finished; }, 60.0);
        return finished;
    }
    std::unique_ptr<ManualMainThread> main_;
    RecordingInstallScreens screens_;
};

TEST_F(InstallFlowTest, PluginRunInstallsBothThenFindsThemCurrent) {
    ASSERT_TRUE(runPlugins(true));
    EXPECT_EQ(bundleShortVersion(appSupport("VELADEV.bundle")), stagedVersion("VELADEV.bundle"));
    EXPECT_EQ(bundleShortVersion(appSupport("VELASRV.bundle")), stagedVersion("VELASRV.bundle"));
    // Downloading then installing, once for each plugin.
    EXPECT_EQ(screens_.states, (std::vector<int>{2, 3, 2, 3}));
    EXPECT_TRUE(screens_.hidden);
    // One bar for both: VELADEV 50-65, VELASRV 65-80, never going back.
    ASSERT_FALSE(screens_.progress.empty());
    // The last value is the top of VELASRV's range: barValue(65, 80, 100) gives 65 + 15 * 100 /
    // 100 = 80.
    EXPECT_GE(screens_.progress.front(), 50.0);
    EXPECT_DOUBLE_EQ(screens_.progress.back(), 80.0);
    for (size_t i = 1; i < screens_.progress.size(); ++i)
        EXPECT_GE(screens_.progress[i], screens_.progress[i - 1]) << i;

    // A fresh recorder, so the second run's states are seen alone, while the installed bundles
    // stay in place.
    screens_ = RecordingInstallScreens();
    ASSERT_TRUE(runPlugins(false));
    EXPECT_EQ(screens_.states, std::vector<int>{2});  // nothing newer: nothing downloaded
    EXPECT_TRUE(screens_.progress.empty());
}

// An HTTP 500 from the version query stops the run at the first plugin, yet the flow still hides
// its window and calls its completion.
TEST_F(InstallFlowTest, AFailedVersionQueryEndsThePluginRun) {
    ASSERT_TRUE(sim_->setFault(
        {{"path", "ZUV_DownloadApplicationInform.do"}, {"fault", "status"}, {"status", 500}}));
    ASSERT_TRUE(runPlugins(true));
    EXPECT_FALSE(fileExists(appSupport("VELADEV.bundle")));
    EXPECT_FALSE(fileExists(appSupport("VELASRV.bundle")));  // index 1 never ran
    EXPECT_TRUE(screens_.hidden);
}

TEST_F(InstallFlowTest, KiteOfferInstallAndFinish) {
    bool finished = false, opened = false, terminated = false;
    KiteInstallFlow::Callbacks callbacks{[&] { finished = true; }, [&] { opened = true; },
                                         [&] { terminated = true; }};
    {
        KiteInstallFlow flow(env_, *main_, screens_, false, false, false, callbacks);
        flow.start();
        EXPECT_EQ(flow.state(), KiteInstallFlow::kInstallOffer);
        flow.installPressed();
        // installPressed starts the work; posted tasks carry the flow through states 1 and 2 until
        // kComplete.
        main_->runUntil([&] { return flow.state() == KiteInstallFlow::kComplete; }, 60.0);
        ASSERT_EQ(flow.state(), KiteInstallFlow::kComplete);
        // Runs the tasks still posted once kComplete is reached, before the action button is
        // pressed.
        main_->runPending();
        flow.actionPressed(true);  // old style: no Kite start
    }
    EXPECT_TRUE(finished);
    EXPECT_FALSE(opened);
    EXPECT_EQ(screens_.states, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_DOUBLE_EQ(screens_.progress.back(), 100.0);
    EXPECT_EQ(KiteVersion(*settings_), stagedVersion("Kite.app"));

    // Refusing the offer quits Wren; a current Kite ends the new-style window at once.
    KiteInstallFlow refused(env_, *main_, screens_, false, false, false, callbacks);
    refused.start();
    refused.actionPressed();
    EXPECT_TRUE(terminated);

    finished = false;
    // Kite was installed by the first block, so this flow finds it current and completes without
    // an offer.
    KiteInstallFlow current(env_, *main_, screens_, true, true, false, callbacks);
    current.start();
    main_->runUntil([&] { return finished; }, 60.0);
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace brx::wren::test
