#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/usb/change_source.h"
#include "common/usb/usb_scanner.h"
#include "platform/clock.h"

namespace brx {

// Receives the phones the USB watch finds, on the main thread.
class UsbDetectorDelegate {
  public:
    virtual ~UsbDetectorDelegate() = default;
    // The callout paths and location ids of the phones that arrived, in the same order.
    virtual void deviceDetected(const std::vector<std::string>& paths,
                                const std::vector<std::uint32_t>& locationIds) = 0;
    // The phones that went away since the last report.
    virtual void deviceRemoved(const std::vector<std::string>& paths,
                               const std::vector<std::uint32_t>& locationIds) {}
};

// Wren's USB watch and the list of phones connected now.
class UsbDetector {
  public:
    using ChangeSourceFactory = std::function<std::unique_ptr<ChangeSource>()>;

    // Without a factory, the simulator's folder is watched when the scanner reads one, else udev.
    UsbDetector(UsbScanner scanner, UsbMatch match, MainThread& main,
                ChangeSourceFactory factory = {});
    ~UsbDetector();

    void setDelegate(UsbDetectorDelegate* delegate) { delegate_ = delegate; }
    // Starts the watch and at once reports the phones already present; true when armed.
    bool addUSBNotifier();
    void removeUSBNotifier();
    bool isUSBNotiferAdded() const { return thread_.joinable(); }

    // The phones connected now: "PATH" and "LOCATIONID" ("%lX").
    std::vector<std::pair<std::string, std::string>> checkConnDevice() const;
    std::vector<UsbPhone> connectedPhones() const { return scanner_.matchingPhones(match_); }
    const UsbScanner& scanner() const { return scanner_; }
    const UsbMatch& match() const { return match_; }

  private:
    void watchLoop(std::unique_ptr<ChangeSource> source);
    void rescan();

    UsbScanner scanner_;
    UsbMatch match_;
    MainThread& main_;
    ChangeSourceFactory factory_;
    UsbDetectorDelegate* delegate_ = nullptr;
    std::vector<UsbPhone> known_;
    std::thread thread_;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    // Reports posted to the main thread check this, so none arrives after the watch stopped.
    std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace brx
