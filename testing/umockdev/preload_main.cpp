// The test program puts the umockdev preload in place itself: it runs itself again with
// libumockdev-preload ahead of every other library, as umockdev-wrapper would, so that ctest and
// test discovery need no wrapper. Builds with a sanitizer keep running without the preload (the
// sanitizer's runtime must come first), and the tests that need it skip with the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/umockdev/testbed.h"

int main(int argc, char** argv) {
    const bool again = std::getenv("BRX_UMOCKDEV_REEXEC") != nullptr;
    if (!again && !brx::umock::builtWithSanitizer() && !brx::umock::preloadLoaded()) {
        std::string preload = brx::umock::kPreloadLibrary;
        if (const char* old = std::getenv("LD_PRELOAD"); old && *old)
            preload += std::string(":") + old;
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        ::setenv("BRX_UMOCKDEV_REEXEC", "1", 1);
        ::execv("/proc/self/exe", argv);
        // Without exec the tests run unmocked and skip.
    }
    // Child programs (the phone simulator) run against the real system.
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("BRX_UMOCKDEV_REEXEC");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
