#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mtp/socket_frame.h"
#include "testing/umockdev/testbed.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace brx::umock {

// The endpoints of the phone's MTP interface as its descriptors announce them.
struct MtpPipes {
    std::uint8_t bulkOut = 0, bulkIn = 0, interruptIn = 0;
    std::uint16_t maxPacket = 512;
};

// A phone's usbfs device file (/dev/bus/usb/BBB/DDD) in a testbed: the ioctls a USB library
// makes on it (capabilities, claim, submit, reap, discard) are answered here, and the traffic on
// the MTP interface's pipes goes to and from the phone simulator's MTP socket. URBs complete as
// on a host controller: a bulk-in URB when it is full or the phone's transfer ended (a full
// URB at the end of a transfer is followed by a zero-length one), a discarded URB with -ENOENT.
class UsbfsPhone {
  public:
    UsbfsPhone(Testbed& bed, std::string devnode, std::string mtpSocket, MtpPipes pipes);
    ~UsbfsPhone();
    UsbfsPhone(const UsbfsPhone&) = delete;
    UsbfsPhone& operator=(const UsbfsPhone&) = delete;

    // Connects to the simulator and takes over the device file's ioctls.
    bool attach(std::string& error);

    // What the USB library did, for the tests.
    int urbsSubmitted() const { return submitted_; }
    int urbsDiscarded() const { return discarded_; }
    int classRequests(std::uint8_t request) const;
    std::vector<unsigned long> unknownIoctls() const;
    // What went wrong on this side (client memory that could not be read).
    std::vector<std::string> problems() const;

  private:
    struct Urb {
        UMockdevIoctlData* urb = nullptr;     // the client's struct usbdevfs_urb
        UMockdevIoctlData* buffer = nullptr;  // its buffer (none when empty)
        std::uint32_t filled = 0;
        std::uint8_t awaitsAnswer = 0;  // a class request waiting for the phone's answer
    };
    static int onIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
    bool handle(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client);
    void reap(UMockdevIoctlClient* client);
    void discard(UMockdevIoctlClient* client);
    void control(Urb urb);
    UMockdevIoctlData* resolve(UMockdevIoctlData* data, size_t size, size_t offset = 0);
    bool fail(UMockdevIoctlClient* client, int error);
    void progress();  // completes what the phone's frames allow
    void finish(Urb urb, int status);
    bool send(mtp::FrameChannel channel, std::uint8_t flags, const std::uint8_t* data, size_t size);
    void readerLoop();

    Testbed& bed_;
    std::string devnode_, socketPath_;
    MtpPipes pipes_;
    UMockdevIoctlBase* handler_ = nullptr;
    int fd_ = -1;
    std::thread reader_;

    // Filled by the reader thread, taken by the ioctl thread.
    mutable std::mutex mutex_;
    std::deque<mtp::Frame> bulkIn_, events_, answers_;
    size_t bulkInOffset_ = 0;
    bool gone_ = false;
    std::vector<int> requests_;
    std::vector<unsigned long> unknown_;
    std::vector<std::string> problems_;

    // The ioctl thread's own.
    std::deque<Urb> pendingIn_, pendingEvent_, pendingControl_, completed_;
    bool zeroLengthDue_ = false;
    std::atomic<int> submitted_{0}, discarded_{0};
};

// The descriptors a USB library reads from sysfs ("descriptors"): a device descriptor and one
// configuration holding the interfaces of a simulated phone's device folder, with endpoints by
// interface class; `pipes` gets the MTP interface's endpoints.
struct InterfaceClass {
    int number = 0, cls = 0, subclass = 0, protocol = 0;
};
Bytes usbDescriptors(int vendorId, int productId, const std::vector<InterfaceClass>& interfaces,
                     MtpPipes& pipes);

}  // namespace brx::umock
