/*
 * Talks HTTP through libcurl for the installers. postXml and httpGet build a handle with newHandle
 * and run it through perform, which collects the body, frees the handle and headers, and returns
 * an HttpAnswer. downloadFile streams into "<final>.tmp". In it, onHeader records each answer's
 * status and Content-Range start, onFirstBody opens the part file once the status is known, onBody
 * appends and reports progress, and onProgress aborts on cancel. Every handle from newHandle
 * shares one process-wide cookie store, created on first use.
 */
#include "wren/install/install_http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/settings/endpoints.h"
#include "common/xml/vela_xml_parser.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::wren {

namespace {

// One cookie store for every request of the process, as the installers share it.
CURLSH* sharedCookies() {
    // There is one mutex per curl lock kind, so cookie data can be locked from several threads at
    // once.
    static std::mutex locks[CURL_LOCK_DATA_LAST];
    // The static initialiser runs once and calls curl_global_init before the first handle is made.
    static CURLSH* share = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        CURLSH* s = curl_share_init();
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(
            s, CURLSHOPT_LOCKFUNC,
            +[](CURL*, curl_lock_data data, curl_lock_access, void*) { locks[data].lock(); });
        curl_share_setopt(
            s, CURLSHOPT_UNLOCKFUNC,
            +[](CURL*, curl_lock_data data, void*) { locks[data].unlock(); });
        return s;
    }();
    return share;
}

// Returning the full byte count tells curl every byte was taken; any other value makes curl abort
// the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

CURL* newHandle(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // No signals are used, so time-outs do not rely on alarms; this matters when several threads
    // run transfers.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_SHARE, sharedCookies());
    // An empty cookie file name turns on the cookie engine without reading any file.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    const std::string ca = extraCertificateAuthorityFile();
    // With an empty path, curl keeps its default certificate authorities.
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    return curl;
}

curl_slist* noCacheHeaders(curl_slist* list) {
    list = curl_slist_append(list, "Cache-Control: no-cache");
    return curl_slist_append(list, "Pragma: no-cache");
}

HttpAnswer perform(CURL* curl, curl_slist* headers) {
    HttpAnswer answer;
    if (!curl) {
        answer.error = "no HTTP handle";
        return answer;
    }
    // This limit covers the whole request, body included, while CURLOPT_CONNECTTIMEOUT bounds only
    // the connect.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    const CURLcode code = curl_easy_perform(curl);
    // The status is read even after a transport failure, when no answer may have arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.transportOk = code == CURLE_OK;
    answer.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    if (!answer.transportOk) answer.error = curl_easy_strerror(code);
    // perform frees both the list and the handle, so callers must not use either afterwards.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

// The state of one download answer.
struct Transfer {
    std::string partPath;
    // This is also the offset sent in the Range header.
    std::int64_t partSize = 0;  // before this answer
    const std::function<void(double)>* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    long status = 0;
    // Stays -1 when the answer has no Content-Range.
    std::int64_t rangeStart = -1;  // of the answer's Content-Range
    // Stays -1 when curl does not know the body length.
    std::int64_t expected = -1;
    std::int64_t soFar = 0;
    // Stays -1 until openPart opens the part file for this answer.
    int fd = -1;
    bool writeFailed = false;
    std::string refusal;  // why the body was not taken
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // Following redirects brings more than one status line. Each new one forgets the earlier
        // Content-Range, so only the final answer's range counts.
        t->rangeStart = -1;  // a new answer (after a redirect)
        // %*s skips the protocol version, so "HTTP/1.1 206 Partial Content" gives 206.
        std::sscanf(line.c_str(), "HTTP/%*s %ld", &t->status);
    } else {
        std::int64_t first = 0;
        // The scansets accept either case for the leading letters, so "content-range: bytes
        // 1000-1999/5000" gives 1000.
        if (std::sscanf(line.c_str(), "%*[Cc]ontent-%*[Rr]ange: bytes %" SCNd64 "-", &first) == 1)
            t->rangeStart = first;
    }
    return size * count;
}

bool openPart(Transfer* t, CURL* curl) {
    curl_off_t length = -1;
    // For a 206 this is the length of the remaining range, so progress for a resumed download
    // counts from zero.
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->expected = length;
    logf("url connection response status code = %ld", t->status);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    // A 206 is appended only when it resumes exactly where the part file ends. With 1000 bytes
    // held, "bytes 1000-" appends; "bytes 0-" is refused.
    if (t->status == 206) {
        if (t->rangeStart != t->partSize) {
            t->refusal = "the answer's range starts at " + std::to_string(t->rangeStart) +
                         ", the part file holds " + std::to_string(t->partSize) + " bytes";
            return false;
        }
        flags |= O_APPEND;
    } else if (t->status == 200) {
        flags |= O_TRUNC;  // the whole file: whatever the part file held is replaced
    } else {
        t->refusal = "status " + std::to_string(t->status);
        return false;
    }
    // The 0644 mode applies only when the file is created.
    t->fd = ::open(t->partPath.c_str(), flags, 0644);
    if (t->fd < 0) {
        t->writeFailed = true;
        return false;
    }
    return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Returning 0 makes curl abort the transfer with a write error.
    if (t->fd < 0 || t->cancel->load()) return 0;  // a cancel stops at once: nothing more is kept
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(t->fd, data + done, n - done);
        // A write interrupted by a signal is retried instead of being treated as a failure.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            logf("Web download file appending fail : %s", strerror(errno));
            t->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    t->soFar += static_cast<std::int64_t>(n);
    // Progress is reported only when the length is known and a callback is set.
    if (t->expected > 0 && *t->progress)
        (*t->progress)(static_cast<double>(t->soFar) * 100.0 / static_cast<double>(t->expected));
    return n;
}

struct BodyContext {
    Transfer* transfer;
    CURL* curl;
};

size_t onFirstBody(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<BodyContext*>(user);
    // The file is opened on the first body chunk, when the final status and range are already
    // known.
    if (c->transfer->fd < 0 && !openPart(c->transfer, c->curl)) return 0;
    return onBody(data, size, count, c->transfer);
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return aborts the transfer, so a cancel is seen even while no body bytes arrive.
    return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

}  // namespace

std::string escapeQueryValue(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    // A null result means the escape failed, and it gives an empty string.
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

std::optional<std::string> answerValue(const std::string& body, const char* path) {
    return VELAXMLParser::queryXML(Bytes(body.begin(), body.end()), path);
}

HttpAnswer postXml(const std::string& url, const std::string& body) {
    CURL* curl = newHandle(url);
    if (curl) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // COPYPOSTFIELDS makes curl copy the body, so the string need not outlive this call.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    // A null handle still reaches perform, which reports it as an error in the answer.
    return perform(curl, noCacheHeaders(curl_slist_append(nullptr, "Content-Type: text/xml")));
}

HttpAnswer httpGet(const std::string& url) {
    return perform(newHandle(url), noCacheHeaders(nullptr));
}

DownloadOutcome downloadFile(const std::string& url, const std::string& finalPath,
                             const std::function<void(double)>& progress,
                             const std::atomic<bool>& cancel) {
    DownloadOutcome outcome;
    Transfer t;
    t.partPath = finalPath + ".tmp";
    t.progress = &progress;
    t.cancel = &cancel;
    // A directory that cannot be created reports WriteFailed before any request is made.
    if (!makeDirectories(parentPath(finalPath))) {
        outcome.kind = DownloadOutcome::Kind::WriteFailed;
        outcome.why = "cannot create " + parentPath(finalPath);
        return outcome;
    }
    struct stat st {};
    // The size of an existing part file decides whether a Range header is sent; without a part
    // file it stays 0.
    if (::stat(t.partPath.c_str(), &st) == 0) t.partSize = static_cast<std::int64_t>(st.st_size);

    CURL* curl = newHandle(url);
    if (!curl) {
        logf("download urlconnection init error");
        outcome.why = "no HTTP handle";
        return outcome;
    }
    curl_slist* headers = noCacheHeaders(nullptr);
    if (t.partSize > 0) {
        const std::string range = "Range: bytes=" + std::to_string(t.partSize) + "-";
        headers = curl_slist_append(headers, range.c_str());
    }
    BodyContext context{&t, curl};
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onFirstBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // A stalled answer ends after 60 s without a byte, as the request time-out does.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    const CURLcode code = curl_easy_perform(curl);
    // A successful transfer with no body never reached onFirstBody. For 200 or 206 the part file
    // is opened here, so an empty download still completes. Other statuses become a refusal unless
    // one was already recorded.
    if (t.fd < 0 && code == CURLE_OK) {
        if (t.status == 200 || t.status == 206)
            openPart(&t, curl);  // an empty body
        else if (t.refusal.empty())
            t.refusal = "status " + std::to_string(t.status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    outcome.status = t.status;
    bool closed = true;
    // A failed close is reported like a failed write.
    if (t.fd >= 0) closed = ::close(t.fd) == 0;

    // Cancel is checked first, so a cancelled transfer reports Cancelled even when writing failed
    // as well. The part file is kept for a later resume.
    if (cancel.load()) {
        outcome.kind = DownloadOutcome::Kind::Cancelled;
        outcome.why = "cancelled";
        return outcome;
    }
    if (t.writeFailed || !closed) {
        outcome.kind = DownloadOutcome::Kind::WriteFailed;
        outcome.why = "writing " + t.partPath + " failed";
        return outcome;
    }
    // Refusals and transport errors give Kind::Failed and leave the part file for the next
    // attempt.
    if (code != CURLE_OK || !t.refusal.empty()) {
        outcome.why = !t.refusal.empty() ? t.refusal : curl_easy_strerror(code);
        logf("url connection error : %s", outcome.why.c_str());
        return outcome;
    }
    ::unlink(finalPath.c_str());
    if (::rename(t.partPath.c_str(), finalPath.c_str()) != 0) {
        ::unlink(t.partPath.c_str());
        logf("connectionDidFinishLoading, move item error (%s)", strerror(errno));
        outcome.why = "cannot move the part file";
        return outcome;
    }
    logf("connectionDidFinishLoading, move item (%s -> %s)", t.partPath.c_str(), finalPath.c_str());
    outcome.kind = DownloadOutcome::Kind::Success;
    return outcome;
}

}  // namespace brx::wren
