#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "wren/install/install_plugin.h"

namespace brx::wren {

// Installs and downloads the application packages ("kite", "wren") and the USB driver ("driver")
// from the package service, and answers the model and package queries. Operations run on a
// thread of their own and report through the event sink, on that thread.
class InstallPackage {
  public:
    enum Tag : int {
        kModelInfo = 0,    // value 2: {"feature_driver_support", ...}
        kModelFailed = 1,  // -1 .. -4
        kPackageInfo =
            2,  // {"packageType","localVersion","serverVersion","packageName","packageUrl"}
        kPackageFailed = 3,  // -1 .. -3
        kInstalled = 4,
        kDownloaded = 5,
        kDownloadProgress = 6,
        kUnzipProgress = 7,
        kDriverProgress = 8,
        kFailed = 9,
    };
    enum ModelFailure : int {
        kModelTransport = -1,
        kModelStatus = -2,
        kModelNotXml = -3,
        kModelNoData = -4
    };
    enum PackageFailure : int { kPackageNoInfo = -1, kPackageNotXml = -2, kPackageNoAnswer = -3 };
    enum Failure : int {
        kUnzipOnlyFailed = -1,
        kCancelledDownloading = -2,
        kCancelledUnzipping = -3,
        kCancelledDriver = -4,
        kUnzipFailed = -5,  // also: unknown package type
        kDownloadIncomplete = -7,
        kWriteFailed = -8,
        // -9 .. -12: the driver install (driver::DriverFailure)
    };
    // (tag, value 1 = model name or package type, value 2)
    using InstallPackageEvent =
        std::function<void(int tag, const std::string& value1, const nlohmann::json& value2)>;

    explicit InstallPackage(InstallEnvironment env);
    ~InstallPackage();
    InstallPackage(const InstallPackage&) = delete;
    InstallPackage& operator=(const InstallPackage&) = delete;

    std::string modelInfoUrl() const { return modelInfo_url_; }
    // The package query's address for the type (os, type, sort and mode in that order).
    std::string packageQueryUrl(const std::string& packageType) const;

    void checkModelInfo(InstallPackageEvent callback, const nlohmann::json& param);  // {"model"}
    void checkPackageInfo(InstallPackageEvent callback,
                          const nlohmann::json& param);  // {"packageType","localVersion"}
    // {"packageType","localVersion","serverVersion","packageName","packageUrl"}
    void installPackage(InstallPackageEvent callback, const nlohmann::json& param);
    void downloadPackage(InstallPackageEvent callback, const nlohmann::json& param);
    void unzipPackage(InstallPackageEvent callback, const nlohmann::json& param);
    void installKext(InstallPackageEvent callback,
                     const nlohmann::json& param);  // {"packageType","packageName"}
    void installPackageCancel();

    // The same work on the caller's thread.
    void checkModelInfoProc(const InstallPackageEvent& callback, const nlohmann::json& param);
    void checkPackageInfoProc(const InstallPackageEvent& callback, const nlohmann::json& param);
    void downloadAndInstallPackage(const InstallPackageEvent& callback, const nlohmann::json& param,
                                   bool install);
    void unzipPackageProc(const InstallPackageEvent& callback, const nlohmann::json& param);
    void installKextProc(const InstallPackageEvent& callback, const nlohmann::json& param);

    int installStep() const { return installStep_; }

  private:
    void run(std::function<void()> work);
    void begin(const InstallPackageEvent& callback, const nlohmann::json& param);
    void send(int tag, const nlohmann::json& value);
    bool downloadPackage();
    int unzipInto(const std::string& destination);
    void installKextProcLocked();
    void deleteZip();

    InstallEnvironment env_;
    std::string modelInfo_url_, packageInfo_url_;
    Unpacker unpacker_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;

    std::mutex fieldsMutex_;  // held by the running operation
    std::mutex eventMutex_;   // delegate, type and driver installer, which a cancel reads
    InstallPackageEvent delegate_;
    std::string packageType_, packageName_, localVersion_, serverVersion_, packageUrl_;
    std::shared_ptr<driver::DriverInstaller> driver_;
    std::atomic<int> installStep_{0};
    std::atomic<bool> cancelDownload_{false};
};

}  // namespace brx::wren
