// The binary download: ranged GETs streamed from the package file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/file_util.h"
#include "tools/velasim/src/authorization.h"
#include "tools/velasim/src/byte_range.h"
#include "tools/velasim/src/simulator.h"

namespace brx::velasim {

namespace {

constexpr size_t kChunk = 256 * 1024;

// The open package file and the pacing state of one answer.
struct Transfer {
    int fd = -1;
    std::int64_t fileOffset = 0;      // where the answer's first byte is in the file
    std::int64_t dropAfter = -1;      // close the connection after this many bytes
    std::int64_t bytesPerSecond = 0;  // 0: as fast as possible
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::vector<char> buffer = std::vector<char>(kChunk);
    ~Transfer() {
        if (fd >= 0) close(fd);
    }

    bool send(size_t offset, size_t length, httplib::DataSink& sink) {
        auto sent = static_cast<std::int64_t>(offset);
        if (dropAfter >= 0 && sent >= dropAfter) return false;  // closes the connection
        size_t n = std::min(length, buffer.size());
        if (dropAfter >= 0) n = std::min<size_t>(n, static_cast<size_t>(dropAfter - sent));
        if (bytesPerSecond > 0) {
            n = std::min<size_t>(
                n, static_cast<size_t>(std::max<std::int64_t>(1, bytesPerSecond / 20)));
            auto due = started + std::chrono::microseconds(sent * 1000000 / bytesPerSecond);
            std::this_thread::sleep_until(due);
        }
        ssize_t got = pread(fd, buffer.data(), n, fileOffset + sent);
        if (got <= 0) return false;
        return sink.write(buffer.data(), static_cast<size_t>(got));
    }
};

}  // namespace

void Simulator::handleDownload(const httplib::Request& req, httplib::Response& res) {
    // The library would cut the answer to the request's range by itself; this server answers
    // ranges itself (and must be able to ignore them), so the parsed ranges are dropped. The
    // request object is not const where the library owns it.
    const_cast<httplib::Request&>(req).ranges.clear();
    Exchange ex = begin(req);
    const bool production = req.path == "/ZUV_DownloadBinaryForMass.do";
    const std::string file = req.get_param_value("file");
    // Production asks for "<model path><binary name>", development and staging for the name.
    const CatalogPackage* package = nullptr;
    for (const auto& p : catalog_.packages) {
        const CatalogModel* model = catalog_.findModel(p.model);
        if ((production ? model->modelPath + p.binaryName : p.binaryName) == file) package = &p;
    }
    if (package) takeFaults(ex, package->binaryName);
    if (answerInjectedStatus(ex, res)) return;

    if (production) {
        auto auth = parseZuvAuthorization(req.get_header_value("Authorization"));
        if (!auth || auth->names() != signedFieldNames())
            return refuse(ex, res, 401, "production downloads need the ZUV Authorization");
        if (!auth->get("nc").empty() || !auth->get("type").empty() || !auth->get("auth").empty() ||
            !auth->get("realm").empty())
            return refuse(ex, res, 401, "only the nonce and signature fields may have a value");
        auto issued = nonces_.find(auth->get("nonce"));
        if (!issued || issued->kind != NonceKind::Init)
            return refuse(ex, res, 401, "the nonce field is not a nonce of an init answer");
        if (nonces_.sign(issued->nonce) != auth->get("signature"))
            return refuse(ex, res, 401, "the signature does not match the init nonce");
        if (!package) return refuse(ex, res, 404, "no package at " + file);
        if (issued->binaryName != package->binaryName)
            return refuse(ex, res, 403, "the init of this nonce was for another package");
    } else {
        // Ranged requests carry the fixed key; the whole-file request of a new file up to
        // 2 GiB is sent without any header, so only a wrong key or a range without it fails.
        const bool hasKey = req.has_header("X-SInitial-key");
        if (hasKey && req.get_header_value("X-SInitial-key") != "tamber")
            return refuse(ex, res, 403, "X-SInitial-key must be \"tamber\"");
        if (!hasKey && req.has_header("Range"))
            return refuse(ex, res, 403,
                          "ranged development and staging downloads need "
                          "X-SInitial-key");
        if (!package) return refuse(ex, res, 404, "no package named " + file);
    }
    ex.entry["binary"] = package->binaryName;

    if (!downloadRedirect_.empty()) {
        // The bytes come from the static server; the Range goes there with the redirect.
        const std::string location = downloadRedirect_ + "/" +
                                     lastPathComponent(parentPath(package->filePath)) + "/" +
                                     httplib::detail::encode_query_param(package->binaryName);
        res.set_redirect(location, 302);
        ex.entry["redirect"] = location;
        return finish(ex, res);
    }

    streamFile(ex, res, req.get_header_value("Range"), package->filePath, package->fileSize);
}

void Simulator::streamFile(Exchange& ex, httplib::Response& res, const std::string& rangeHeader,
                           const std::string& path, std::int64_t size) {
    ByteRange range = parseByteRange(rangeHeader, size);
    if (findFault(ex.faults, "ignore_range")) range = parseByteRange("", size);
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return refuse(ex, res, 416, "the range starts past the end of the file");
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (transfer->fd < 0) return refuse(ex, res, 500, "cannot open " + path);
    transfer->fileOffset = range.first;
    if (const Fault* f = findFault(ex.faults, "drop_after")) transfer->dropAfter = f->bytes;
    if (const Fault* f = findFault(ex.faults, "throttle"))
        transfer->bytesPerSecond = f->bytesPerSecond;

    if (range.kind == ByteRange::Kind::Partial) {
        res.status = 206;
        res.set_header("Content-Range", range.contentRange(size));
        ex.entry["content_range"] = range.contentRange(size);
    } else {
        res.status = 200;
    }
    res.set_header("Accept-Ranges", "bytes");
    res.set_content_provider(static_cast<size_t>(range.length()), "application/octet-stream",
                             [transfer](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return transfer->send(offset, length, sink);
                             });
    ex.entry["length"] = range.length();
    finish(ex, res);
}

}  // namespace brx::velasim
