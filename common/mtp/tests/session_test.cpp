// The session's phases against a scripted transport: what it writes, what it makes of answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "common/mtp/mtp_session.h"

namespace brx::mtp {
namespace {

// Stands in for the phone: writes are recorded, the test queues transfers with give, and
// readTransfer blocks until a transfer or a cancel of its id arrives, as the socket transport
// does. deviceStatus answers busy on the first call and OK on every later one.
class ScriptedTransport final : public MtpTransport {
  public:
    struct Write {
        Bytes bytes;
        bool end;
    };
    std::string describe() const override { return "scripted"; }
    MtpStatus write(const std::uint8_t* data, size_t size, bool end) override {
        std::lock_guard lock(mutex_);
        writes.push_back({Bytes(data, data + size), end});
        changed_.notify_all();
        return kMtpOk;
    }
    MtpStatus readTransfer(Bytes& into, bool& ended, std::uint32_t id) override {
        std::unique_lock lock(mutex_);
        // readers_ counts blocked reads so waitForReader can tell when the session is waiting.
        ++readers_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !transfers_.empty() || cancelled_ == id; });
        --readers_;
        // An empty queue here means the wake came from a cancel of this id.
        if (transfers_.empty()) return kMtpErrCancelled;
        into = transfers_.front().first;
        ended = transfers_.front().second;
        transfers_.pop_front();
        return kMtpOk;
    }
    bool pollEvent(Bytes&) override { return false; }
    MtpStatus cancelRequest(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        cancelled_ = id;
        cancelRequests.push_back(id);
        changed_.notify_all();
        return kMtpOk;
    }
    MtpStatus deviceStatus(std::uint16_t& code) override {
        std::lock_guard lock(mutex_);
        ++statusAsked;
        code = statusAsked < 2 ? kRespDeviceBusy : kRespOk;
        return kMtpOk;
    }
    void give(Bytes b, bool ended = true) {
        std::lock_guard lock(mutex_);
        transfers_.emplace_back(std::move(b), ended);
        changed_.notify_all();
    }
    // Lets a test cancel only once the session is surely blocked in readTransfer.
    void waitForReader() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return readers_ > 0; });
    }
    std::vector<Write> writes;
    std::vector<std::uint32_t> cancelRequests;
    int statusAsked = 0;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<Bytes, bool>> transfers_;
    std::optional<std::uint32_t> cancelled_;
    int readers_ = 0;
};

Bytes response(std::uint16_t code, std::uint32_t id, std::vector<std::uint32_t> params = {}) {
    return encodeParamContainer(ContainerType::Response, code, id, params);
}

struct SessionTest : ::testing::Test {
    // OpenSession is answered as transaction 0, so the tests' transactions count up from 1.
    SessionTest() {
        auto t = std::make_unique<ScriptedTransport>();
        phone = t.get();
        session = std::make_unique<MtpSession>(std::move(t), clock);
        phone->give(response(kRespOk, 0));
        EXPECT_EQ(session->openSession(), kMtpOk);
    }
    VirtualClock clock;
    ScriptedTransport* phone;
    std::unique_ptr<MtpSession> session;
};

TEST_F(SessionTest, StreamsADataPhaseSpreadOverTransfers) {
    Bytes object(3000);
    for (size_t i = 0; i < object.size(); ++i) object[i] = static_cast<std::uint8_t>(i);
    const Bytes data = encodeData(kOpGetObject, 1, object);
    // 3000 + 12 = 3012 bytes come as 512, 1536 and 964, and only the last transfer ends; the sink
    // must still receive the object whole.
    phone->give(Bytes(data.begin(), data.begin() + 512), false);
    phone->give(Bytes(data.begin() + 512, data.begin() + 2048), false);
    phone->give(Bytes(data.begin() + 2048, data.end()), true);
    phone->give(response(kRespOk, 1));
    BytesSink sink;
    EXPECT_EQ(session->getObject(0x77, sink), kMtpOk);
    EXPECT_EQ(sink.bytes, object);
    // The command: transaction 1 (OpenSession was 0), the handle as its one parameter.
    EXPECT_EQ(phone->writes.back().bytes,
              encodeParamContainer(ContainerType::Command, kOpGetObject, 1, {0x77}));
}

TEST_F(SessionTest, SkipsWhatAnEarlierTransactionLeftBehind) {
    // This transact is transaction 1, so the data and response of transaction 0 are skipped as
    // leftovers. The next transfer is 8 bytes (a count and one id), shorter than any container
    // header, which yields kMtpErrProtocol.
    phone->give(encodeData(kOpGetObject, 0, Bytes{1, 2, 3}));
    phone->give(response(kRespTransactionCancelled, 0));
    phone->give(encodeU32Array({0x10001}));  // not a container of ours: see below
    EXPECT_EQ(session->transact(kOpGetStorageIds, {}, nullptr, nullptr), kMtpErrProtocol);

    // getStorageIds is transaction 2; the response for 0 is skipped again before its own data and
    // response.
    phone->give(response(kRespOk, 0));  // stale
    phone->give(encodeData(kOpGetStorageIds, 2, encodeU32Array({0x10001, 0x20001})));
    phone->give(response(kRespOk, 2));
    std::vector<std::uint32_t> ids;
    EXPECT_EQ(session->getStorageIds(ids), kMtpOk);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x10001, 0x20001}));
}

TEST_F(SessionTest, ReportsThePhonesRefusalAndForeignData) {
    phone->give(response(kRespInvalidObjectHandle, 1));
    // The phone's own response code is returned unchanged for a refusal.
    EXPECT_EQ(session->deleteObject(5), kRespInvalidObjectHandle);
    // Transaction 2 gets data carrying another operation's code, which must be rejected rather
    // than written to the sink.
    phone->give(encodeData(kOpGetObjectInfo, 2, Bytes{1}));  // data of another operation
    phone->give(response(kRespOk, 2));
    BytesSink sink;
    EXPECT_EQ(session->getObject(5, sink), kMtpErrProtocol);
}

TEST_F(SessionTest, SendsLargeDataAsOneContainerInPieces) {
    Bytes object(200 * 1024 + 5, 0x5A);
    // SendObjectInfo is transaction 1; its response parameters give storage, parent and the new
    // handle 0x99.
    phone->give(response(kRespOk, 1, {0x10001, 0xFFFFFFFF, 0x99}));
    phone->give(response(kRespOk, 2));
    std::uint32_t handle = 0;
    MtpObjectInfo info;
    info.filename = "clip01.mp4";
    ASSERT_EQ(session->sendObject(0x10001, kRootParent, info, object, handle), kMtpOk);
    EXPECT_EQ(handle, 0x99u);
    // Writes after the SendObject command: the data container, only its last piece ends it.
    size_t at = 0;
    // Finds the last SendObject command (transaction 2); everything written after it is the data
    // container.
    for (size_t i = 0; i < phone->writes.size(); ++i) {
        if (phone->writes[i].bytes ==
            encodeParamContainer(ContainerType::Command, kOpSendObject, 2, {}))
            at = i + 1;
    }
    ASSERT_GT(at, 0u);
    Bytes all;
    for (size_t i = at; i < phone->writes.size(); ++i) {
        // The container may go in several writes, but only the final one may end the transfer.
        EXPECT_EQ(phone->writes[i].end, i + 1 == phone->writes.size());
        all.insert(all.end(), phone->writes[i].bytes.begin(), phone->writes[i].bytes.end());
    }
    std::string error;
    auto c = parseContainer(all.data(), all.size(), error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->header.transactionId, 2u);
    EXPECT_EQ(c->header.code, kOpSendObject);
    EXPECT_EQ(c->payload, object);
    // The object info announced the size.
    auto sentInfo = decodeObjectInfo(
        Bytes(phone->writes[at - 2].bytes.begin() + 12, phone->writes[at - 2].bytes.end()));
    ASSERT_TRUE(sentInfo);
    EXPECT_EQ(sentInfo->compressedSize, object.size());
    EXPECT_EQ(sentInfo->filename, "clip01.mp4");
}

TEST_F(SessionTest, CancelFromAnotherThreadEndsTheBlockedRead) {
    // This is transaction 1, with its data phase already sent, so the response read below blocks.
    ASSERT_EQ(session->sendCommand(kOpVendorExtControl, {2}), kMtpOk);
    ASSERT_EQ(session->sendData(Bytes(12, 0)), kMtpOk);
    auto pending = std::async(std::launch::async, [&] {
        MtpResponse r;
        return session->readResponse(r);
    });
    // Cancelling before the read blocks would test nothing, so the test waits for it.
    phone->waitForReader();
    const double before = clock.now();
    EXPECT_EQ(session->cancel(), kMtpOk);
    EXPECT_EQ(pending.get(), kMtpErrCancelled);
    // Exactly one cancel request goes out, for transaction 1.
    EXPECT_EQ(phone->cancelRequests, std::vector<std::uint32_t>{1});
    EXPECT_EQ(phone->statusAsked, 2);  // busy once, then ready
    // Polling busy and then ready costs 0.05 s on the virtual clock and no real time.
    EXPECT_NEAR(clock.now() - before, 0.05, 1e-6);

    // The session goes on with the next transaction.
    phone->give(response(kRespOk, 2));
    // The transaction after the cancel is number 2 and goes through normally.
    EXPECT_EQ(session->transact(kOpGetNumObjects, {}, nullptr, nullptr), kMtpOk);
}

}  // namespace
}  // namespace brx::mtp
