/*
 * Re-sends failed download logs one file at a time. sendSendingFailLogStart queues the matching
 * folder entries. sendSendingFailLog takes the next readable file, turns its XML into an encrypted
 * parameter set and hands it to the server plugin. ResultRelay brings the plugin's answer to the
 * main thread, where onResult deletes or keeps the file and then moves to the next one. pending_
 * holds the files still waiting and current_ the file whose upload is out; together they stop a
 * second round from starting.
 */
#include "wren/core/fail_log_resend.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>

#include "common/xml/vela_xml_parser.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/event_tags.h"
#include "vela/common/vela_cipher.h"

namespace brx::wren {

namespace {

// Each key is looked up as "Log/<key>" and becomes a key of the parameter object; a missing value
// becomes empty text.
constexpr const char* kKeys[] = {"LocationId",         "ModelName",        "Version",
                                 "BuyerCode",          "LocalCode",        "IMEI",
                                 "UpgradeMode",        "WrenVersion",      "KiteVersion",
                                 "ResultCode",         "LatestVersion",    "WebDownloadTime",
                                 "UpdateDownloadTime", "TotalDownloadTime"};

// The plugin's callback: brings each result to the main thread, to a resend that may be gone.
class ResultRelay final : public VelaPluginCallback {
  public:
    ResultRelay(std::weak_ptr<FailLogResend> owner, MainThread& main)
        : owner_(std::move(owner)), main_(main) {}
    // Runs on whatever thread the plugin calls from, and any other tag is ignored without logging.
    // The owner is held weakly and locked only on the main thread, so a result that arrives after
    // the resend is destroyed is dropped.
    void VelaPluginEvent(const void* sender, std::int32_t tag, const nlohmann::json& value1,
                         const nlohmann::json& value2) override {
        if (tag != VELASERVER_SENDLOG_SUCCESS && tag != VELASERVER_SENDLOG_FAIL) return;
        logVelaEvent(sender, tag, value1, value2);
        main_.post([owner = owner_, tag] {
            if (auto resend = owner.lock()) resend->onResult(tag);
        });
    }

  private:
    std::weak_ptr<FailLogResend> owner_;
    MainThread& main_;
};

}  // namespace

std::shared_ptr<FailLogResend> FailLogResend::create(std::string folder, ServerPlugin server,
                                                     MainThread& main) {
    std::shared_ptr<FailLogResend> resend(
        new FailLogResend(std::move(folder), std::move(server)));
    resend->callback_ = std::make_shared<ResultRelay>(resend, main);
    return resend;
}

std::optional<nlohmann::json> FailLogResend::failLogParameters(const std::string& xml) {
    const Bytes bytes(xml.begin(), xml.end());
    pugi::xml_document doc;
    // The document is parsed here only to reject bytes that are not XML; the values themselves
    // come from queryXML on the raw bytes.
    if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
    nlohmann::json values = nlohmann::json::object();
    for (const char* key : kKeys)
        values[key] = VELAXMLParser::queryXML(bytes, std::string("Log/") + key).value_or("");
    return values;
}

void FailLogResend::sendSendingFailLogStart() {
    logf("%s", "sendSendingFailLogStart(+)");
    // A file on its way counts as well: listing the folder again now would send it twice.
    if (isSending()) {
        logf("%s", "sendSendingFailLogStart already work");
        return;
    }
    if (!server_.present()) {
        logf("%s", "sendSendingFailLogStart: no server plugin");
        return;
    }
    for (const auto& name : sortedFolderEntries(folder_)) {
        // This is a substring match, so a name containing "Log_" anywhere qualifies. A path
        // already in the queue is not added a second time.
        if (name.find("Log_") == std::string::npos) continue;
        const std::string path = joinPath(folder_, name);
        if (std::find(pending_.begin(), pending_.end(), path) == pending_.end())
            pending_.push_back(path);
    }
    sendSendingFailLog();
    logf("%s", "sendSendingFailLogStart(-)");
}

void FailLogResend::sendSendingFailLog() {
    logf("%s", "sendSendingFailLog(+)");
    // Loops only past unreadable files. It stops after handing one file to the plugin, or when the
    // queue is empty; in that case current_ stays cleared and roundFinished_ fires.
    for (;;) {
        current_.clear();
        if (pending_.empty()) {
            logf("%s", "sendSendingFailLog Send all sending fail log");
            if (roundFinished_) roundFinished_();
            break;
        }
        current_ = pending_.front();
        pending_.pop_front();
        const auto data = readFile(current_);
        const auto values =
            data ? failLogParameters(std::string(data->begin(), data->end())) : std::nullopt;
        const auto param = values ? velaEncryptDictionary(*values) : std::nullopt;
        // param is empty when the file does not read, is not XML, or does not encrypt.
        if (!param) {
            // Unreadable: it can never be sent; drop it and go on with the next.
            logf("unreadable fail log %s deleted", current_.c_str());
            if (std::remove(current_.c_str()) != 0) logf("cannot delete %s", current_.c_str());
            if (fileResult_) fileResult_(current_, "dropped");
            continue;
        }
        // Nothing further happens until onResult is called; callback_ is the relay set up in
        // create.
        server_.VelaPluginSendLog(callback_, *param);
        break;
    }
    logf("%s", "sendSendingFailLog(-)");
}

void FailLogResend::deleteSendingFailLog() {
    logf("%s", "deleteSendingFailLog(+)");
    if (!current_.empty() && std::remove(current_.c_str()) != 0)
        logf("cannot delete %s", current_.c_str());
    if (fileResult_) fileResult_(current_, "sent");
    sendSendingFailLog();
    logf("%s", "deleteSendingFailLog(-)");
}

void FailLogResend::onResult(std::int32_t tag) {
    if (current_.empty()) return;  // no upload of ours is on its way
    // Any tag other than success counts as a refusal; the relay lets through only the success and
    // fail tags.
    if (tag == VELASERVER_SENDLOG_SUCCESS)
        deleteSendingFailLog();
    else {
        if (fileResult_) fileResult_(current_, "kept");
        sendSendingFailLog();  // the file stays for the next round
    }
}

}  // namespace brx::wren
