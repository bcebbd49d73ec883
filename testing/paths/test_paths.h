// Build-tree paths for tests and test fixtures, read at run time from the build folder's
// "brx-paths.txt" (found above the running program). No absolute path is compiled into a test,
// so the compiler cache serves every clone of the tree alike.
#pragma once

namespace brx::testpaths {

// The value of `key` in the build folder's path file; the process ends with a message when the
// file or the key is missing (a test cannot run without its build tree).
const char* path(const char* key);

}  // namespace brx::testpaths

#define BRX_BUILD_DIR ::brx::testpaths::path("BRX_BUILD_DIR")
#define BRX_SOURCE_DIR ::brx::testpaths::path("BRX_SOURCE_DIR")
#define BRX_STAGE_DIR ::brx::testpaths::path("BRX_STAGE_DIR")
#define BRX_TEST_STAGE ::brx::testpaths::path("BRX_TEST_STAGE")
#define BRX_DRIVER_PACKAGE ::brx::testpaths::path("BRX_DRIVER_PACKAGE")
#define BRX_DRIVER_RULES ::brx::testpaths::path("BRX_DRIVER_RULES")
#define BRX_DRIVER_HELPER ::brx::testpaths::path("BRX_DRIVER_HELPER")
#define BRX_VELASIM_BINARY ::brx::testpaths::path("BRX_VELASIM_BINARY")
#define WREN_SOURCE_DIR ::brx::testpaths::path("WREN_SOURCE_DIR")
