/*
 * Fakes a phone's usbfs device file inside a umockdev testbed, answering every ioctl on its node
 * through handle(). URBs for the MTP bulk-out pipe and class control requests are framed and sent
 * over a Unix socket to the simulator's MTP responder. A reader thread sorts the frames coming
 * back into bulk-in, interrupt and answer queues, which it shares with the ioctl side under
 * mutex_. submit() parks in, interrupt and control-in URBs; reap() first runs progress(), which
 * fills parked URBs from the queues and moves them to completed_, then hands back the oldest
 * completed URB. usbDescriptors() builds the binary descriptors and picks the endpoint addresses
 * that MtpPipes records.
 */
#include "testing/umockdev/usbfs_phone.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <libusb.h>

#include "common/mtp/mtp_codes.h"

namespace brx::umock {

namespace {

// Reads the resolved copy of the client's memory as the kernel's URB struct, so status and lengths
// are set through this pointer.
usbdevfs_urb* urbOf(UMockdevIoctlData* data) {
    return reinterpret_cast<usbdevfs_urb*>(data->data);
}

// Appends little-endian, so 0x0409 becomes 09 04.
void put16(Bytes& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// A 7-byte endpoint descriptor: bLength, bDescriptorType, address, attributes, wMaxPacketSize
// (little-endian), bInterval.
void endpoint(Bytes& out, std::uint8_t address, std::uint8_t type, int maxPacket, int interval) {
    out.insert(out.end(), {7, LIBUSB_DT_ENDPOINT, address, type});
    put16(out, maxPacket);
    out.push_back(static_cast<std::uint8_t>(interval));
}

}  // namespace

// Endpoint addresses are handed out across all interfaces in their order, OUT from 0x01 and IN
// from 0x81. For example, interfaces of class 0x02, 0x0a and 0x06 in that order get interrupt
// 0x81, bulk 0x01/0x82, then MTP bulk 0x02/0x83 and interrupt 0x84. Classes not handled below get
// an interface descriptor with no endpoints.
Bytes usbDescriptors(int vendorId, int productId, const std::vector<InterfaceClass>& interfaces,
                     MtpPipes& pipes) {
    Bytes config;
    std::uint8_t nextOut = 1, nextIn = 0x81;
    for (const auto& i : interfaces) {
        Bytes eps;
        int count = 0;
        auto bulkPair = [&](std::uint8_t& out, std::uint8_t& in) {
            out = nextOut++;
            in = nextIn++;
            endpoint(eps, out, LIBUSB_TRANSFER_TYPE_BULK, pipes.maxPacket, 0);
            endpoint(eps, in, LIBUSB_TRANSFER_TYPE_BULK, pipes.maxPacket, 0);
            count += 2;
        };
        std::uint8_t out = 0, in = 0;
        // Count is 1 here because this branch writes only the single interrupt endpoint.
        if (i.cls == 0x02) {  // CDC communication: notifications
            endpoint(eps, nextIn++, LIBUSB_TRANSFER_TYPE_INTERRUPT, 16, 9);
            count = 1;
        } else if (i.cls == 0x0a || i.cls == 0x08) {
            bulkPair(out, in);
        } else if (i.cls == 0x06) {
            // Only the still-image (MTP) interface writes its addresses into `pipes`, which
            // submit() and progress() later match URBs against.
            bulkPair(pipes.bulkOut, pipes.bulkIn);
            pipes.interruptIn = nextIn++;
            endpoint(eps, pipes.interruptIn, LIBUSB_TRANSFER_TYPE_INTERRUPT, 64, 6);
            count = 3;
        }
        // Interface descriptor: bLength 9, type, number, alternate setting 0, endpoint count,
        // class, subclass, protocol, no string.
        config.insert(
            config.end(),
            {9, LIBUSB_DT_INTERFACE, static_cast<std::uint8_t>(i.number), 0,
             static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(i.cls),
             static_cast<std::uint8_t>(i.subclass), static_cast<std::uint8_t>(i.protocol), 0});
        config.insert(config.end(), eps.begin(), eps.end());
    }
    // The device descriptor uses USB 2.00, class 0 so each interface names its own class, and a
    // 64-byte control packet.
    Bytes out = {18, LIBUSB_DT_DEVICE};
    put16(out, 0x0200);
    out.insert(out.end(), {0, 0, 0, 64});
    put16(out, vendorId);
    put16(out, productId);
    // bcdDevice is followed by string indexes 1, 2 and 3, which control() answers from kStrings,
    // and then one configuration.
    put16(out, 0x0100);
    out.insert(out.end(), {1, 2, 3, 1});
    // wTotalLength counts this 9-byte header plus every interface and endpoint descriptor.
    out.insert(out.end(), {9, LIBUSB_DT_CONFIG});
    put16(out, static_cast<int>(9 + config.size()));
    // Interface count, configuration value 1, no string, attributes 0x80, and max power 250 in 2
    // mA units.
    out.insert(out.end(), {static_cast<std::uint8_t>(interfaces.size()), 1, 0, 0x80, 250});
    out.insert(out.end(), config.begin(), config.end());
    return out;
}

UsbfsPhone::UsbfsPhone(Testbed& bed, std::string devnode, std::string mtpSocket, MtpPipes pipes)
    : bed_(bed), devnode_(std::move(devnode)), socketPath_(std::move(mtpSocket)), pipes_(pipes) {}

// Detaching first stops new ioctls from reaching this object. shutdown() makes the reader's
// blocking read return so the join can finish, and the fd is closed only after that. The URB
// references still held in any list are dropped last.
UsbfsPhone::~UsbfsPhone() {
    if (handler_) {
        umockdev_testbed_detach_ioctl(bed_.get(), devnode_.c_str(), nullptr);
        g_object_unref(handler_);
    }
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    for (auto* list : {&pendingIn_, &pendingEvent_, &pendingControl_, &completed_})
        for (auto& u : *list) {
            if (u.buffer) g_object_unref(u.buffer);
            g_object_unref(u.urb);
        }
}

// The socket is connected and the reader started before the handler is attached, so URBs from the
// device file always have somewhere to go.
bool UsbfsPhone::attach(std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path whose length equals its size is
    // refused.
    if (socketPath_.size() >= sizeof addr.sun_path) {
        error = "socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot connect to " + socketPath_ + ": " + std::strerror(errno);
        return false;
    }
    reader_ = std::thread([this] { readerLoop(); });
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsPhone::onIoctl), this);
    GError* err = nullptr;
    if (!umockdev_testbed_attach_ioctl(bed_.get(), devnode_.c_str(), handler_, &err)) {
        error = err ? err->message : "attach refused";
        if (err) g_error_free(err);
        return false;
    }
    return true;
}

// Counts every class request seen on the control pipe with this bRequest, in either direction.
int UsbfsPhone::classRequests(std::uint8_t request) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(requests_.begin(), requests_.end(), request));
}

std::vector<std::string> UsbfsPhone::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

std::vector<unsigned long> UsbfsPhone::unknownIoctls() const {
    std::lock_guard lock(mutex_);
    return unknown_;
}

// FrameReader reassembles frames that span reads. Frames on channels other than the three below
// are dropped. Frames decoded from the last chunk are queued before gone_ is set, so progress()
// can still deliver them.
void UsbfsPhone::readerLoop() {
    mtp::FrameReader frames;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::vector<mtp::Frame> got;
        std::string problem;
        if (n > 0) problem = frames.feed(buf, static_cast<size_t>(n), got);
        std::lock_guard lock(mutex_);
        for (auto& f : got) {
            if (f.channel == mtp::FrameChannel::BulkIn)
                bulkIn_.push_back(std::move(f));
            else if (f.channel == mtp::FrameChannel::Interrupt)
                events_.push_back(std::move(f));
            else if (f.channel == mtp::FrameChannel::RequestAnswer)
                answers_.push_back(std::move(f));
        }
        // End of stream, a read error or a framing problem all end the loop for good.
        if (n <= 0 || !problem.empty()) {
            gone_ = true;
            return;
        }
    }
}

// A stream socket may take only part of the frame, so sending loops. MSG_NOSIGNAL turns a closed
// peer into an error instead of SIGPIPE.
bool UsbfsPhone::send(mtp::FrameChannel channel, std::uint8_t flags, const std::uint8_t* data,
                      size_t size) {
    const Bytes frame = mtp::encodeFrame(channel, flags, data, size);
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// handle() returns true on every path, so this handler claims every ioctl on the node.
int UsbfsPhone::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<UsbfsPhone*>(self)->handle(client) ? TRUE : FALSE;
}

bool UsbfsPhone::handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (request) {
        // The capability mask goes into the client's 32-bit word.
        case USBDEVFS_GET_CAPABILITIES: {
            const std::uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                       USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            UMockdevIoctlData* out = resolve(arg, sizeof caps);
            if (!out) return fail(client, EFAULT);
            std::memcpy(out->data, &caps, sizeof caps);
            g_object_unref(out);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        // These are accepted and do nothing, since this fake has no interface state.
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        // ENODATA tells the caller that no kernel driver is bound.
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:  // "disconnect the kernel driver": there is none
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return true;
        case USBDEVFS_SUBMITURB:
            submit(client);
            return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            reap(client);
            return true;
        case USBDEVFS_DISCARDURB:
            discard(client);
            return true;
        // Recorded for unknownIoctls() and refused with ENOTTY.
        default: {
            std::lock_guard lock(mutex_);
            unknown_.push_back(request);
        }
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

// The memory a pointer at `offset` of `data` points to, copied from the client.
UMockdevIoctlData* UsbfsPhone::resolve(UMockdevIoctlData* data, size_t size, size_t offset) {
    GError* err = nullptr;
    UMockdevIoctlData* out = umockdev_ioctl_data_resolve(data, offset, size, &err);
    if (err) {
        std::lock_guard lock(mutex_);
        problems_.push_back(std::string("cannot read the client's memory: ") + err->message);
        g_error_free(err);
    }
    return out;
}

// Always returns true so callers in handle() can return its result.
bool UsbfsPhone::fail(UMockdevIoctlClient* client, int error) {
    umockdev_ioctl_client_complete(client, -1, error);
    return true;
}

// The ioctl completes at once and the transfer's outcome comes later through reap(). Control URBs
// go to control(); MTP bulk-out is sent and finished immediately; MTP bulk-in and interrupt URBs
// are parked; anything else stalls.
void UsbfsPhone::submit(UMockdevIoctlClient* client) {
    // The argument is the URB's address; the URB holds its buffer's.
    Urb urb;
    urb.urb = resolve(umockdev_ioctl_client_get_arg(client), sizeof(usbdevfs_urb));
    if (!urb.urb) {
        fail(client, EFAULT);
        return;
    }
    usbdevfs_urb* u = urbOf(urb.urb);
    if (u->buffer_length > 0) {
        urb.buffer =
            resolve(urb.urb, static_cast<size_t>(u->buffer_length), offsetof(usbdevfs_urb, buffer));
        if (!urb.buffer) {
            g_object_unref(urb.urb);
            fail(client, EFAULT);
            return;
        }
    }
    ++submitted_;
    u->status = -EINPROGRESS;
    u->actual_length = 0;
    umockdev_ioctl_client_complete(client, 0, 0);
    const bool in = (u->endpoint & 0x80) != 0;
    if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
        control(urb);
    } else if (u->type == USBDEVFS_URB_TYPE_BULK && !in && u->endpoint == pipes_.bulkOut) {
        // A transfer ends with a short packet (or a zero-length one).
        const int len = u->buffer_length;
        // With maxPacket 512, a 1024-byte URB carries no end flag, while 1000 bytes or 0 bytes
        // does.
        const bool ends = len == 0 || len % pipes_.maxPacket != 0;
        const bool sent = send(mtp::FrameChannel::BulkOut, ends ? mtp::kFrameEndOfTransfer : 0,
                               urb.buffer ? urb.buffer->data : nullptr, static_cast<size_t>(len));
        // If sending failed, the URB reports no bytes and -ENODEV.
        u->actual_length = sent ? len : 0;
        finish(urb, sent ? 0 : -ENODEV);
    } else if (u->type == USBDEVFS_URB_TYPE_BULK && in && u->endpoint == pipes_.bulkIn) {
        pendingIn_.push_back(urb);
    } else if (u->type == USBDEVFS_URB_TYPE_INTERRUPT && u->endpoint == pipes_.interruptIn) {
        pendingEvent_.push_back(urb);
    } else {
        finish(urb, -EPIPE);  // a pipe of another interface: stalled
    }
}

// The setup packet holds bmRequestType, bRequest, wValue (setup[2] is its low byte), wIndex and
// wLength at bytes 6 and 7, and the data stage follows it. `room` is wLength capped by the buffer
// space after those 8 bytes.
void UsbfsPhone::control(Urb urb) {
    usbdevfs_urb* u = urbOf(urb.urb);
    if (!urb.buffer || u->buffer_length < 8) return finish(urb, -EINVAL);
    std::uint8_t* setup = urb.buffer->data;
    const std::uint8_t type = setup[0], request = setup[1];
    const int index = setup[2], length = setup[6] | (setup[7] << 8);
    std::uint8_t* data = setup + 8;
    const int room = std::min(length, u->buffer_length - 8);
    // String index 0 returns the language list. Indexes 1 to 4 are ASCII widened to UTF-16LE; for
    // example "MTP" gives 2 + 6 = 8 bytes, with s[0] = 8. Higher indexes stall.
    if (type == 0x80 && request == LIBUSB_REQUEST_GET_DESCRIPTOR && setup[3] == LIBUSB_DT_STRING) {
        // Language list, then the strings the descriptors name.
        static const char* const kStrings[] = {"", "Brellix", "Simulated phone", "0", "MTP"};
        Bytes s = {0, LIBUSB_DT_STRING};
        if (index == 0) {
            put16(s, 0x0409);
        } else if (index < 5) {
            for (const char* c = kStrings[index]; *c; ++c) put16(s, *c);
        } else {
            return finish(urb, -EPIPE);
        }
        s[0] = static_cast<std::uint8_t>(s.size());
        const int n = std::min<int>(room, static_cast<int>(s.size()));
        std::memcpy(data, s.data(), static_cast<size_t>(n));
        u->actual_length = n;
        return finish(urb, 0);
    }
    // Class requests to an interface. Host-to-device (0x21) requests are forwarded with their data
    // stage and finish at once. Device-to-host (0xA1) requests are forwarded as just the request
    // code and parked until an answer frame arrives.
    if ((type == 0x21 || type == 0xA1) && index == 0 /* wValue low */) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        Bytes payload = {request};
        if (type == 0x21) payload.insert(payload.end(), data, data + room);
        if (!send(mtp::FrameChannel::Request, 0, payload.data(), payload.size()))
            return finish(urb, -ENODEV);
        if (type == 0x21) {
            u->actual_length = room;
            return finish(urb, 0);
        }
        urb.awaitsAnswer = request;
        pendingControl_.push_back(urb);
        return;
    }
    finish(urb, -EPIPE);  // a request this phone doesn't know: stall
}

// The caller sets actual_length; the URB then waits in completed_ for reap().
void UsbfsPhone::finish(Urb urb, int status) {
    urbOf(urb.urb)->status = status;
    completed_.push_back(urb);
}

// Bulk-in URBs are filled in submission order, and bulkInOffset_ lets one frame span several URBs.
// A URB completes when its transfer ends, when it is full, or once the socket is gone. For
// example, with a 16384-byte URB and a transfer of exactly 16384 bytes, the URB completes full and
// sets zeroLengthDue_, so the next URB completes with 0 bytes.
void UsbfsPhone::progress() {
    std::lock_guard lock(mutex_);
    while (!pendingIn_.empty()) {
        Urb& urb = pendingIn_.front();
        usbdevfs_urb* u = urbOf(urb.urb);
        const auto room = static_cast<std::uint32_t>(u->buffer_length);
        bool done = false;
        if (zeroLengthDue_) {
            zeroLengthDue_ = false;
            done = true;
        }
        while (!done && !bulkIn_.empty() && urb.filled < room) {
            mtp::Frame& f = bulkIn_.front();
            const size_t n = std::min<size_t>(room - urb.filled, f.payload.size() - bulkInOffset_);
            std::memcpy(urb.buffer->data + urb.filled, f.payload.data() + bulkInOffset_, n);
            urb.filled += static_cast<std::uint32_t>(n);
            bulkInOffset_ += n;
            // The rest of this frame stays queued for the next URB.
            if (bulkInOffset_ < f.payload.size()) break;  // the URB is full
            const bool ends = f.endOfTransfer();
            bulkIn_.pop_front();
            bulkInOffset_ = 0;
            if (ends) {
                done = true;
                // A transfer that fills its last packet is ended by a zero-length packet, which
                // this URB can't hold when it is full.
                zeroLengthDue_ = urb.filled == room;
            }
        }
        // A partly filled URB waits for more frames unless the phone is gone.
        if (!done && urb.filled < room && !gone_) break;
        u->actual_length = static_cast<int>(urb.filled);
        Urb ready = urb;
        pendingIn_.pop_front();
        const bool shortUrb = ready.filled < room;
        int status = 0;
        // A short URB after the socket closed, with no transfer end, gets -ENODEV. A short URB
        // that forbids short reads gets -EREMOTEIO; otherwise a short read succeeds.
        if (gone_ && !done && shortUrb)
            status = -ENODEV;
        else if (shortUrb && (urbOf(ready.urb)->flags & USBDEVFS_URB_SHORT_NOT_OK))
            status = -EREMOTEIO;
        urbOf(ready.urb)->status = status;
        completed_.push_back(ready);
        // As the kernel does: a transfer that ended early takes the rest of its URBs (those
        // that continue it) back unfilled.
        while (status != 0 && !pendingIn_.empty() &&
               (urbOf(pendingIn_.front().urb)->flags & USBDEVFS_URB_BULK_CONTINUATION)) {
            Urb rest = pendingIn_.front();
            pendingIn_.pop_front();
            urbOf(rest.urb)->actual_length = 0;
            urbOf(rest.urb)->status = -ECONNRESET;
            completed_.push_back(rest);
        }
    }
    // One event frame fills one interrupt URB; bytes beyond the buffer are dropped.
    while (!pendingEvent_.empty() && !events_.empty()) {
        Urb urb = pendingEvent_.front();
        pendingEvent_.pop_front();
        const Bytes& e = events_.front().payload;
        const int n = std::min<int>(urbOf(urb.urb)->buffer_length, static_cast<int>(e.size()));
        if (n > 0) std::memcpy(urb.buffer->data, e.data(), static_cast<size_t>(n));
        urbOf(urb.urb)->actual_length = n;
        events_.pop_front();
        urbOf(urb.urb)->status = 0;
        completed_.push_back(urb);
    }
    // Answers pair with parked control-in URBs in FIFO order. The first byte must echo the request
    // code, or the URB fails with -EPROTO. The rest is copied after the setup packet; for example,
    // answer {request, a, b} yields 2 bytes.
    while (!pendingControl_.empty() && !answers_.empty()) {
        Urb urb = pendingControl_.front();
        pendingControl_.pop_front();
        const Bytes answer = std::move(answers_.front().payload);
        answers_.pop_front();
        usbdevfs_urb* u = urbOf(urb.urb);
        if (answer.empty() || answer[0] != urb.awaitsAnswer) {
            u->status = -EPROTO;
        } else {
            const int n = std::min<int>(u->buffer_length - 8, static_cast<int>(answer.size() - 1));
            std::memcpy(urb.buffer->data + 8, answer.data() + 1, static_cast<size_t>(n));
            u->actual_length = n;
            u->status = 0;
        }
        completed_.push_back(urb);
    }
}

// REAPURB and REAPURBNDELAY both return at once, with EAGAIN when nothing has completed. The
// caller's pointer receives the URB's client address, and the references taken at submit are
// released.
void UsbfsPhone::reap(UMockdevIoctlClient* client) {
    progress();
    if (completed_.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    // The argument is the address of the caller's URB pointer, which gets the reaped URB.
    UMockdevIoctlData* slot = resolve(umockdev_ioctl_client_get_arg(client), sizeof(void*));
    if (!slot) {
        fail(client, EFAULT);
        return;
    }
    Urb urb = completed_.front();
    completed_.pop_front();
    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
    if (urb.buffer) g_object_unref(urb.buffer);
    g_object_unref(urb.urb);
}

void UsbfsPhone::discard(UMockdevIoctlClient* client) {
    // The argument is the URB's address in the client.
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    // Copies no more bytes than the argument holds.
    std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, arg->data_len));
    // Only parked URBs are searched. One that already completed gets EINVAL, and a discarded URB
    // is reaped later with -ENOENT and the bytes it had received.
    for (auto* list : {&pendingIn_, &pendingEvent_, &pendingControl_}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (it->urb->client_addr != address) continue;
            Urb urb = *it;
            list->erase(it);
            ++discarded_;
            urbOf(urb.urb)->actual_length = static_cast<int>(urb.filled);
            finish(urb, -ENOENT);
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace brx::umock
