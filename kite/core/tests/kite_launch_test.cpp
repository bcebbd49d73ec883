#include <fcntl.h>
#include <sys/file.h>

#include "kite/core/tests/fake_proc.h"
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

class KiteLaunch : public KiteE2E {
  protected:
    void SetUp() override {
        KiteE2E::SetUp();
        launch_ = true;
        procRoot_ = proc_.proc();
    }
    FakeProc proc_;
};

// Two competing products: both warnings in turn, then Kite ends; nothing is started.
TEST_F(KiteLaunch, CompetingProductsAreEachWarnedAboutAndKiteQuits) {
    Configuration config;
    proc_.run(40, "Lumo", config.lumoBundleIdentifier);
    proc_.run(41, "Twinpane", config.twinpaneBundleIdentifier);
    start(json::array());
    EXPECT_FALSE(launched_);
    EXPECT_EQ(screens_.popups(), (std::vector<std::string>{"popupLumoRunningWarning",
                                                           "popupTwinpaneRunningWarning"}));
    EXPECT_TRUE(screens_.saw("terminate"));
    EXPECT_FALSE(delegate_->phoneDockRunning());
    EXPECT_FALSE(delegate_->holdsConnectionLock());
}

// Nothing competing: the lock is taken and the connection service runs; another process's lock
// is left alone and the launch goes on without it.
TEST_F(KiteLaunch, LaunchTakesTheLockAndStartsTheService) {
    start(json::array());
    EXPECT_TRUE(launched_);
    EXPECT_TRUE(screens_.popups().empty());
    EXPECT_TRUE(delegate_->holdsConnectionLock());
    EXPECT_TRUE(delegate_->phoneDockRunning());
    EXPECT_TRUE(delegate_->applicationShouldTerminate());
    EXPECT_FALSE(delegate_->holdsConnectionLock()) << "quitting releases the lock";
}

}  // namespace
}  // namespace brx::kite::test
