/*
 * Watches arriving phones and, when this user may not open a phone's port, offers once per run to
 * install the access rules. The installer runs on a worker thread, and its result is posted back
 * to the main thread for the result window. The alive_ flag, shared with that posted task, stops a
 * result that arrives after the offer is destroyed from touching it. The destructor joins the
 * worker. installDriverPackageFromServer queries the "driver" package, then downloads and installs
 * it, folding the package events into one result code.
 */
#include "wren/install/phone_access_offer.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "driver/driver_installer.h"
#include "platform/log.h"
#include "wren/install/install_package.h"

namespace brx::wren {

namespace {
// Any failure other than a permission refusal counts as openable, a missing path among them, so
// only EACCES or EPERM leads to the offer.
bool systemLetsUserOpen(const std::string& path) {
    if (::access(path.c_str(), R_OK | W_OK) == 0) return true;
    return errno != EACCES && errno != EPERM;
}
}  // namespace

PhoneAccessOffer::PhoneAccessOffer(PhoneAccessEnvironment env)
    : env_(std::move(env)), alive_(std::make_shared<std::atomic<bool>>(true)) {
    // An empty mayOpen is replaced by the access(2) check, so phonesArrived can call it without
    // testing it.
    if (!env_.mayOpen) env_.mayOpen = systemLetsUserOpen;
}

PhoneAccessOffer::~PhoneAccessOffer() {
    alive_->store(false);
    // A privileged install under way is finished rather than cut off.
    if (worker_.joinable()) worker_.join();
}

void PhoneAccessOffer::phonesArrived(const std::vector<std::string>& paths) {
    // When several ports are refused, the last one is kept; it serves only the log line.
    std::string refused;
    for (const auto& path : paths)
        if (!path.empty() && !env_.mayOpen(path)) refused = path;
    if (refused.empty()) return;
    logf("phone port %s cannot be opened by this user (no access rules)", refused.c_str());
    // Asked once per run: a "Later" is not asked again at every plug-in.
    if (offered_ || installing_ || !env_.screens) return;
    // The flag is set before any window, so a package-managed notice, a Later or a missing
    // installer each use up the single offer.
    offered_ = true;
    if (env_.packageManaged) {
        env_.screens->showPhoneAccessResult("WREN_PhoneAccessPackage", {});
        return;
    }
    if (!env_.screens->askInstallPhoneAccess()) {
        logf("phone access rules: later");
        return;
    }
    if (!env_.installRules) {
        env_.screens->showPhoneAccessResult("WREN_PhoneAccessFailed", {"0"});
        return;
    }
    installing_ = true;
    logf("phone access rules: installing");
    // Assigning to a joinable std::thread terminates the program, so the finished worker of an
    // earlier offer is joined first.
    if (worker_.joinable()) worker_.join();  // an earlier run, ended
    worker_ = std::thread([install = env_.installRules, main = env_.main, alive = alive_, this] {
        const int code = install();
        // The alive flag is captured by value, so the posted task can check it after this object
        // is gone; installed() then clears installing_ and shows the outcome.
        main->post([alive, this, code] {
            if (alive->load()) installed(code);
        });
    });
}

void PhoneAccessOffer::installed(int code) {
    installing_ = false;
    logf("phone access rules: %s (%d)", code == 0 ? "installed" : "not installed", code);
    if (code == 0)
        env_.screens->showPhoneAccessResult("WREN_PhoneAccessInstalled", {});
    else if (code == driver::kDriverAuthCancelled)
        env_.screens->showPhoneAccessResult("WREN_PhoneAccessCancelled", {});
    else
        env_.screens->showPhoneAccessResult("WREN_PhoneAccessFailed", {std::to_string(code)});
}

int installDriverPackageFromServer(const InstallEnvironment& env) {
    InstallPackage package(env);
    nlohmann::json info;
    // The query callback keeps the package description, or an integer failure code when one is
    // reported.
    int failure = 0;
    package.checkPackageInfoProc(
        [&](int tag, const std::string&, const nlohmann::json& value) {
            if (tag == InstallPackage::kPackageInfo) info = value;
            if (tag == InstallPackage::kPackageFailed && value.is_number_integer())
                failure = value.get<int>();
        },
        {{"packageType", "driver"}, {"localVersion", "0.0.0"}});
    // With no description and no code, kPackageNoAnswer is returned.
    if (!info.is_object()) return failure ? failure : InstallPackage::kPackageNoAnswer;
    // This stays kDownloadIncomplete unless an installed or failed event arrives.
    int result = InstallPackage::kDownloadIncomplete;
    package.downloadAndInstallPackage(
        [&](int tag, const std::string&, const nlohmann::json& value) {
            if (tag == InstallPackage::kInstalled) result = 0;
            if (tag == InstallPackage::kFailed && value.is_number_integer())
                result = value.get<int>();
        },
        info, true);
    return result;
}

}  // namespace brx::wren
