/*
 * Serves the firmware server endpoints through httplib, routing each path to a member handler and
 * recording every request in the journal. A handler starts with begin, which records the request's
 * fields and takes the faults queued for its path. It then answers through helpers such as
 * answerXml, refuse or addNonce, and ends with finish. finish applies a drop_after cut to
 * in-memory bodies, attaches any error text and adds the entry to the journal. Nonces handed out
 * in answers are found again by signedNonce when a later request carries their signature. Faults
 * come from the catalog at construction and later from the shared fault table.
 */
#include "tools/velasim/src/simulator.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/log.h"
#include "tools/velasim/src/authorization.h"
#include "tools/velasim/src/messages.h"

namespace brx::velasim {

Simulator::Simulator(Catalog catalog, Bytes authKey, std::string cdnUrl)
    : catalog_(std::move(catalog)), nonces_(std::move(authKey)), cdnUrl_(std::move(cdnUrl)) {
    std::string error;
    // A fault text that parseFault rejects is left out of the table, and the error text is not
    // used afterwards.
    for (const auto& f : catalog_.faults)
        if (auto fault = parseFault(f, &error)) faults_.add(*fault);
    for (const auto& p : catalog_.packages)
        for (const auto& f : p.faults)
            if (auto fault = parseFault(f, &error)) {
                // A package's own faults are tied to its binary name before they are added, so
                // takeFaults with that name can select them.
                fault->binary = p.binaryName;
                faults_.add(*fault);
            }
}

void Simulator::install(httplib::Server& server) {
    using namespace std::placeholders;
    // Wraps a member handler in the callable httplib expects, capturing this, so the Simulator
    // must outlive the server it is installed on.
    auto bind = [this](void (Simulator::*h)(const httplib::Request&, httplib::Response&)) {
        return [this, h](const httplib::Request& req, httplib::Response& res) {
            (this->*h)(req, res);
        };
    };
    // A request without Content-Length or Transfer-Encoding has no body (as `curl -X POST`
    // sends it); the library would wait for the connection to close instead. The request
    // object is not const where the library owns it.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        if (req.method == "POST" && !req.has_header("Content-Length") &&
            !req.has_header("Transfer-Encoding"))
            const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
        // Unhandled lets normal routing go on after the header fix.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The patterns are regular expressions, so the dots are escaped. The initial and mass init
    // paths share one handler, as do the two download paths.
    server.Post(R"(/ZUV_DownloadGenerateNonce\.do)", bind(&Simulator::handleNonce));
    server.Post(R"(/ZUV_DownloadBinaryInform\.do)", bind(&Simulator::handleInform));
    server.Post(R"(/ZUV_DownloadBinaryInit\.do)", bind(&Simulator::handleInit));
    server.Post(R"(/ZUV_DownloadBinaryInitForMass\.do)", bind(&Simulator::handleInit));
    server.Get(R"(/ZUV_DownloadBinary\.do)", bind(&Simulator::handleDownload));
    server.Get(R"(/ZUV_DownloadBinaryForMass\.do)", bind(&Simulator::handleDownload));
    server.Post(R"(/ZUV_DownloadLog\.do)", bind(&Simulator::handleLog));
    server.Get(R"(/device/list)", bind(&Simulator::handleDeviceList));
    server.Get(R"(/device/data)", bind(&Simulator::handleModelInfo));
    server.Post(R"(/ZUV_DownloadApplicationInform\.do)", bind(&Simulator::handleAppInform));
    server.Post(R"(/ZUV_DownloadApplicationInit\.do)", bind(&Simulator::handleAppInit));
    server.Get(R"(/ZUV_DownloadApplication\.do)", bind(&Simulator::handleAppDownload));
    server.Get(R"(/app/list2)", bind(&Simulator::handleAppList));
    installControl(server);
}

Simulator::Exchange Simulator::begin(const httplib::Request& req) {
    Exchange ex;
    // Only the "file" query parameter is logged. A missing header is logged as an empty string.
    ex.entry = {{"method", req.method},
                {"path", req.path},
                {"query", req.params.count("file") ? "file=" + req.get_param_value("file") : ""},
                {"range", req.get_header_value("Range")},
                {"authorization", req.get_header_value("Authorization")},
                {"x_sinitial_key", req.get_header_value("X-SInitial-key")},
                {"faults", nlohmann::json::array()}};
    // Faults are taken here with an empty binary name; a handler that later learns the package can
    // call takeFaults again with its name.
    takeFaults(ex, "");
    return ex;
}

void Simulator::takeFaults(Exchange& ex, const std::string& binaryName) {
    std::int64_t delayMs = 0;
    // Each taken fault's kind is logged, and delays add up: two delay faults of 100 ms make the
    // request wait 200 ms.
    for (auto& f : faults_.take(ex.entry["path"].get<std::string>(), binaryName)) {
        if (f.kind == "delay") delayMs += f.delayMs;
        ex.entry["faults"].push_back(f.kind);
        ex.faults.push_back(std::move(f));
    }
    // A slow server: the request waits on its own connection's thread, the others go on.
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

void Simulator::finish(Exchange& ex, httplib::Response& res, const std::string& error) {
    ex.entry["status"] = res.status;
    // Answers with a body in memory are cut here; downloads stream and cut their own.
    const Fault* drop = findFault(ex.faults, "drop_after");
    // Bodies held in memory are cut here; downloads already use a content provider and are left
    // alone.
    if (drop && !res.content_provider_ && !res.body.empty()) {
        // The body moves into a shared string so that the provider lambda keeps it alive after
        // this function returns.
        auto body = std::make_shared<std::string>(std::move(res.body));
        // keep never exceeds the body size, so drop_after 10 on a 4-byte body sends all 4 bytes.
        // The declared length stays the full size, so a client sees a short read.
        const auto keep = static_cast<size_t>(
            std::min<std::int64_t>(drop->bytes, static_cast<std::int64_t>(body->size())));
        const std::string type = res.get_header_value("Content-Type");
        // The old Content-Type is erased and passed again to set_content_provider, with text/plain
        // when none was set.
        res.headers.erase("Content-Type");
        res.body.clear();
        res.set_content_provider(body->size(), type.empty() ? "text/plain" : type.c_str(),
                                 [body, keep](size_t offset, size_t, httplib::DataSink& sink) {
                                     // With keep 10, the first call at offset 0 writes 10 bytes
                                     // and the next call at offset 10 returns false.
                                     if (offset >= keep) return false;  // closes the connection
                                     return sink.write(body->data() + offset, keep - offset);
                                 });
    }
    if (!error.empty()) {
        ex.entry["error"] = error;
        // The error goes both into the journal entry and into a response header, so tests can read
        // it from either.
        res.set_header("X-Velasim-Error", error);
    }
    logf("velasim: %s %s %s -> %d%s%s", ex.entry["method"].get<std::string>().c_str(),
         ex.entry["path"].get<std::string>().c_str(), ex.entry["range"].get<std::string>().c_str(),
         res.status, error.empty() ? "" : ": ", error.c_str());
    // The entry is journaled only after the status and error have been added to it.
    journal_.addRequest(ex.entry);
}

// A status fault replaces the whole answer and finishes the exchange; true tells the caller to
// return at once.
bool Simulator::answerInjectedStatus(Exchange& ex, httplib::Response& res) {
    const Fault* f = findFault(ex.faults, "status");
    if (!f) return false;
    res.status = f->status;
    res.set_content("velasim: injected status " + std::to_string(f->status) + "\n", "text/plain");
    finish(ex, res);
    return true;
}

void Simulator::answerXml(Exchange& ex, httplib::Response& res, int httpStatus,
                          const std::string& body) {
    res.status = httpStatus;
    // not_xml keeps the HTTP status but sends a body that does not parse as XML, so a reader finds
    // no Status in it.
    if (findFault(ex.faults, "not_xml"))
        res.set_content("velasim: this body is <not XML", "text/xml");
    else
        res.set_content(body, "text/xml; charset=UTF-8");
}

void Simulator::refuse(Exchange& ex, httplib::Response& res, int httpStatus,
                       const std::string& error) {
    res.status = httpStatus;
    // The refusal body is built from the status code alone and does not check for not_xml; finish
    // records the error text.
    res.set_content(answerDocument(std::to_string(httpStatus), {}, {}), "text/xml; charset=UTF-8");
    finish(ex, res, error);
}

void Simulator::addNonce(Exchange& ex, httplib::Response& res, NonceKind kind,
                         const std::string& binaryName) {
    // no_nonce leaves the NONCE header out entirely.
    if (findFault(ex.faults, "no_nonce")) return;
    std::string nonce;
    // With bad_nonce_length, a nonce of the fault's length comes from unregistered instead of
    // issue.
    if (const Fault* f = findFault(ex.faults, "bad_nonce_length"))
        nonce = nonces_.unregistered(static_cast<size_t>(f->length));
    else
        nonce = nonces_.issue(kind, binaryName);
    res.set_header("NONCE", nonce);
    // The nonce sent is also logged with the request.
    ex.entry["nonce"] = nonce;
}

std::optional<IssuedNonce> Simulator::signedNonce(const httplib::Request& req, NonceKind kind,
                                                  std::string* error) {
    auto auth = parseZuvAuthorization(req.get_header_value("Authorization"));
    if (!auth) {
        *error = "no Authorization of the scheme ZUV";
        return std::nullopt;
    }
    // The set of field names must equal signedFieldNames(); a missing or extra field is refused.
    if (auth->names() != signedFieldNames()) {
        *error = "Authorization fields must be nonce, signature, nc, type, auth, realm";
        return std::nullopt;
    }
    // Every field except signature must be present and empty.
    if (!auth->get("nonce").empty() || !auth->get("nc").empty() || !auth->get("type").empty() ||
        !auth->get("auth").empty() || !auth->get("realm").empty()) {
        *error = "only the signature field may have a value";
        return std::nullopt;
    }
    // The issued nonce is found by its signature, and only among nonces of the requested kind.
    auto issued = nonces_.findBySignature(auth->get("signature"), kind);
    if (!issued) {
        *error = kind == NonceKind::Generated
                     ? "the signature is not that of a nonce from ZUV_DownloadGenerateNonce.do"
                     : "the signature is not that of a nonce from an inform answer";
        return std::nullopt;
    }
    // Only generated nonces are marked used here, so a second inform signed with the same nonce is
    // refused.
    if (kind == NonceKind::Generated && !nonces_.use(issued->nonce)) {
        *error = "the nonce was already used by an inform request";
        return std::nullopt;
    }
    return issued;
}

}  // namespace brx::velasim
