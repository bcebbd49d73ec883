/*
 * Sends HTTP requests through libcurl on the calling thread, either collecting the whole answer
 * (httpSend) or handing it piece by piece to a delegate (httpStream). Both create an Easy handle,
 * run configure on it, attach their own header and body callbacks and call curl_easy_perform.
 * Every handle joins one process-wide share handle, so cookies, DNS results and TLS sessions carry
 * across requests and threads. Each handle also holds a certificate bundle that is built once per
 * extra file. HeaderCollector keeps only the last response's headers, because libcurl reports
 * interim and redirect responses too.
 */
#include "vela/srv/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "common/settings/endpoints.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::srv {
namespace {

// The lambda takes unsigned char so that tolower stays defined for bytes above 127.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// System certificate authorities plus the extra one named by BRX_CA_FILE, as one PEM blob. It is
// built once per extra file (the variable may name another file later, as in tests).
std::shared_ptr<const std::string> trustedAuthorities() {
    // These statics are shared by all threads. The mutex guards cachedFor and cached; the
    // environment setting is read before the lock is taken.
    static std::mutex mutex;
    static std::string cachedFor;
    static std::shared_ptr<const std::string> cached;
    const std::string extra = extraCertificateAuthorityFile();
    std::lock_guard lock(mutex);
    // Handles that still hold an older blob keep it alive through their own shared_ptr. Replacing
    // `cached` for a new extra file therefore never frees data that a running transfer points to.
    if (cached && cachedFor == extra) return cached;
    std::string all;
    // The first system bundle that can be read is used. If neither exists and no extra file is
    // set, the result is empty, and configure then sets no CA blob at all.
    for (const char* path :
         {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
        if (auto data = readFile(path)) {
            all = toString(*data);
            break;
        }
    }
    if (!extra.empty()) {
        if (auto data = readFile(extra)) {
            // The added newline keeps the appended file's first line from running onto the
            // bundle's last line.
            if (!all.empty() && all.back() != '\n') all += '\n';
            all += toString(*data);
        } else {
            logf("cannot read the certificate authority file %s", extra.c_str());
        }
    }
    cachedFor = extra;
    cached = std::make_shared<const std::string>(std::move(all));
    return cached;
}

// One share handle for the whole process: cookies, name lookups and TLS sessions.
class Share {
  public:
    // The function-local static is built once, thread-safely, on first use, and that first use
    // also runs curl_global_init.
    static CURLSH* handle() {
        static Share share;
        return share.handle_;
    }

  private:
    Share() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        handle_ = curl_share_init();
        // Sharing across threads requires lock callbacks. The USERDATA pointer lets the static
        // callbacks reach this instance's mutexes.
        curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        // data % kLocks picks one mutex per kind of shared data. Kinds that map to the same slot
        // share it, and shared and exclusive access both take the same plain mutex.
        static_cast<Share*>(self)->mutexes_[data % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Share*>(self)->mutexes_[data % kLocks].unlock();
    }
    static constexpr int kLocks = 8;
    std::mutex mutexes_[kLocks];
    CURLSH* handle_ = nullptr;
};

// The headers of the final response: each status line starts a new set.
struct HeaderCollector {
    long status = 0;
    HttpHeaders headers;
    bool complete = false;  // the blank line after a final (non-1xx) response was seen

    // libcurl passes each header line with its CRLF. A status line clears everything collected so
    // far. For example, "HTTP/1.1 301 Moved" sets status 301, and the blank line after it sets
    // complete, because 301 >= 200. A later "HTTP/1.1 200 OK" then starts a fresh set.
    void line(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.rfind("HTTP/", 0) == 0) {
            headers.clear();
            complete = false;
            auto blank = text.find(' ');
            // atol stops at the first non-digit, so "HTTP/2 200" and "HTTP/1.1 404 Not Found" both
            // yield their code. A line without a blank yields 0.
            status = blank == std::string::npos ? 0 : std::atol(text.c_str() + blank + 1);
            return;
        }
        if (text.empty()) {
            complete = status >= 200;
            return;
        }
        auto colon = text.find(':');
        // Lines without a colon are skipped.
        if (colon == std::string::npos) return;
        std::string value = text.substr(colon + 1);
        // Only leading blanks are trimmed; trailing blanks stay in the value.
        value.erase(0, value.find_first_not_of(" \t"));
        headers.emplace_back(text.substr(0, colon), value);
    }
};

struct Easy {
    // This member may be null, and both senders check it before configure. The error buffer and
    // header list must live until curl_easy_perform returns, because libcurl keeps only pointers
    // to them.
    CURL* curl = curl_easy_init();
    std::shared_ptr<const std::string> authorities;  // kept while the handle uses it
    curl_slist* list = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    ~Easy() {
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);
    }
};

void configure(Easy& easy, const HttpRequest& request) {
    CURL* c = easy.curl;
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_SHARE, Share::handle());
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, easy.error);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    easy.authorities = trustedAuthorities();
    const std::string& pem = *easy.authorities;
    if (!pem.empty()) {
        // CURL_BLOB_NOCOPY makes libcurl point at the string instead of copying it, which is why
        // easy.authorities holds the shared_ptr for as long as the handle lives.
        curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    // Fractions are truncated and anything under one second becomes 1, so 0.5 gives 1 and 15.9
    // gives 15. The same value limits connecting and ends a transfer that moves under one byte per
    // second for that long.
    const long idle = std::max(1L, static_cast<long>(request.idleTimeoutSeconds));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, idle);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idle);
    for (const auto& [name, value] : request.headers)
        easy.list = curl_slist_append(easy.list, (name + ": " + value).c_str());
    // An empty "Expect:" stops libcurl from sending "Expect: 100-continue" with a POST body and
    // waiting for the interim answer.
    easy.list = curl_slist_append(easy.list, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.list);
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        // POSTFIELDS does not copy the body, so request.body must stay unchanged until perform
        // returns. Both callers perform before they return.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
}

std::string errorText(const Easy& easy, CURLcode code) {
    // The error buffer holds libcurl's detailed message when it wrote one; otherwise the generic
    // text for the code is used.
    return easy.error[0] ? std::string(easy.error) : std::string(curl_easy_strerror(code));
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    static_cast<HeaderCollector*>(user)->line(std::string(data, size * count));
    // Returning the full size tells libcurl that all bytes were taken; any other value aborts the
    // transfer.
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The three stream callbacks share this through their user pointer. `responded` makes the delegate
// see the response only once, and `stopped` records that the delegate, not the network, ended the
// transfer.
struct StreamState {
    HttpStreamDelegate* delegate;
    HeaderCollector headers;
    bool responded = false;
    bool stopped = false;
};

bool deliverResponse(StreamState& s) {
    // didReceiveResponse is called at most once; later calls return true without asking again.
    if (s.responded) return true;
    s.responded = true;
    if (!s.delegate->didReceiveResponse(s.headers.status, s.headers.headers)) s.stopped = true;
    return !s.stopped;
}

size_t onStreamHeader(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<StreamState*>(user);
    s.headers.line(std::string(data, size * count));
    // A redirect is followed; its headers are not the answer.
    bool redirect = s.headers.status >= 300 && s.headers.status < 400 &&
                    findHeader(s.headers.headers, "Location").has_value();
    // A return of 0 makes libcurl abort the transfer. httpStream then reports StoppedByDelegate,
    // because deliverResponse set s.stopped.
    if (s.headers.complete && !redirect && !deliverResponse(s)) return 0;
    return size * count;
}

size_t onStreamBody(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<StreamState*>(user);
    // This delivers the response first in case the header callback has not yet done so.
    if (!deliverResponse(s)) return 0;
    if (!s.delegate->didReceiveData(data, size * count)) {
        s.stopped = true;
        return 0;
    }
    return size * count;
}

// libcurl calls this regularly, also while no data flows, so shouldCancel is polled during stalls.
// A non-zero return aborts the transfer.
int onStreamProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& s = *static_cast<StreamState*>(user);
    if (s.delegate->shouldCancel()) {
        s.stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::optional<std::string> findHeader(const HttpHeaders& headers, const std::string& name) {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) found = value;
    return found;
}

std::string describeHeaders(const HttpHeaders& headers) {
    std::string text;
    for (const auto& [key, value] : headers) text += key + ": " + value + "\n";
    return text;
}

HttpResponse httpSend(const HttpRequest& request) {
    HttpResponse response;
    Easy easy;
    if (!easy.curl) {
        response.error = "no HTTP handle";
        return response;
    }
    configure(easy, request);
    HeaderCollector headers;
    curl_easy_setopt(easy.curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy.curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(easy.curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy.curl, CURLOPT_WRITEDATA, &response.body);
    CURLcode code = curl_easy_perform(easy.curl);
    if (code != CURLE_OK) {
        response.error = errorText(easy, code);
        return response;
    }
    curl_easy_getinfo(easy.curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.headers = std::move(headers.headers);
    return response;
}

StreamOutcome httpStream(const HttpRequest& request, HttpStreamDelegate& delegate) {
    StreamOutcome outcome;
    Easy easy;
    if (!easy.curl) {
        outcome.error = "no HTTP handle";
        return outcome;
    }
    configure(easy, request);
    StreamState state{&delegate, {}, false, false};
    curl_easy_setopt(easy.curl, CURLOPT_HEADERFUNCTION, &onStreamHeader);
    curl_easy_setopt(easy.curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy.curl, CURLOPT_WRITEFUNCTION, &onStreamBody);
    curl_easy_setopt(easy.curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy.curl, CURLOPT_XFERINFOFUNCTION, &onStreamProgress);
    curl_easy_setopt(easy.curl, CURLOPT_XFERINFODATA, &state);
    // Progress callbacks run only with NOPROGRESS off; without this line shouldCancel would never
    // be asked.
    curl_easy_setopt(easy.curl, CURLOPT_NOPROGRESS, 0L);
    // This asks libcurl for body pieces of up to 512 KiB, which means fewer didReceiveData calls.
    curl_easy_setopt(easy.curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    CURLcode code = curl_easy_perform(easy.curl);
    // The status comes from the collected headers, so it is set even when the transfer later
    // failed or was stopped.
    outcome.status = state.headers.status;
    if (code == CURLE_OK) {
        // An answer without a body still has its response delivered.
        if (!deliverResponse(state)) {
            outcome.end = StreamEnd::StoppedByDelegate;
            return outcome;
        }
        outcome.end = StreamEnd::Finished;
        return outcome;
    }
    // A delegate refusal also makes perform fail, so `stopped` tells that case apart from a
    // network error. The error text is kept in both cases.
    outcome.end = state.stopped ? StreamEnd::StoppedByDelegate : StreamEnd::Failed;
    outcome.error = errorText(easy, code);
    return outcome;
}

std::string percentEscapeUrl(const std::string& url) {
    // Unreserved and reserved URL characters pass unchanged, so a formed URL keeps its structure.
    // Every other byte, '%' included, becomes %XX: "a b%" becomes "a%20b%25", and each byte of a
    // multi-byte character is escaped separately.
    static const std::string keep =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        if (keep.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one, both in upper-case hex.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace brx::srv
