// The application server: the version query, the download session and the zip downloads of the
// plugins, Kite, Wren and the driver, and the package list of the package service ("app/list2").
#include <pugixml.hpp>

#include <set>
#include <sstream>

#include "tools/velasim/src/app_catalog.h"
#include "tools/velasim/src/messages.h"
#include "tools/velasim/src/simulator.h"

namespace brx::velasim {

namespace {

// Dot-separated numbers compared number by number (a missing number counts as 0).
int compareVersions(const std::string& a, const std::string& b) {
    // Compared part by part as numbers: "1.10" against "1.9" gives 1 because 10 > 9, and "1.2"
    // against "1.2.0" gives 0.
    std::istringstream x(a), y(b);
    for (;;) {
        std::string p, q;
        // Both parts are read every round (a missing one counts as 0).
        const bool gotP = static_cast<bool>(std::getline(x, p, '.'));
        const bool gotQ = static_cast<bool>(std::getline(y, q, '.'));
        // Returns 0 only when both texts have run out, so a longer text is still compared against
        // zeros.
        if (!gotP && !gotQ) return 0;
        const unsigned long long u = p.empty() ? 0 : std::stoull(p);
        const unsigned long long v = q.empty() ? 0 : std::stoull(q);
        if (u != v) return u < v ? -1 : 1;
    }
}

// The values of an application request, or the reason it is malformed.
struct AppRequest {
    // `mode` is filled only for a version query and `packageName` only for a download session
    // request.
    std::string type, version, mode, packageName;
};

// A missing element reads as an empty string, so the checks below also catch absent elements.
std::string text(const pugi::xml_node& node) {
    return node.text().as_string();
}

// `inform` selects the version query's rules when true and the download session's rules when
// false.
std::optional<AppRequest> parseAppRequest(const std::string& body, bool inform,
                                          std::string* error) {
    pugi::xml_document doc;
    if (!doc.load_string(body.c_str())) {
        *error = "the body is not XML";
        return std::nullopt;
    }
    const auto msg = doc.child("VELAMsg");
    const auto hdr = msg.child("VELAHdr");
    // Without a VELAMsg root every child reads empty, so such a body already fails at this header
    // check.
    if (text(hdr.child("ProtoVer")) != "1.0" || text(hdr.child("SessionID")) != "0" ||
        text(hdr.child("MsgID")) != "1") {
        *error = "VELAHdr must hold ProtoVer 1.0, SessionID 0 and MsgID 1";
        return std::nullopt;
    }
    const auto body_ = msg.child("VELABody");
    const auto put = body_.child("Put");
    if (text(put.child("CmdID")) != "1") {
        *error = "VELABody/Put/CmdID must be 1";
        return std::nullopt;
    }
    AppRequest r;
    r.type = text(put.child("ZUV_SW_TYPE").child("Data"));
    r.version = text(put.child("ZUV_SW_VERSION").child("Data"));
    if (r.type.empty() || !isPlainVersion(r.version)) {
        *error = "ZUV_SW_TYPE and a ZUV_SW_VERSION of dot-separated numbers are required";
        return std::nullopt;
    }
    if (!AppCatalog::isKnownType(r.type)) {
        *error = "unknown software type \"" + r.type + "\"";
        return std::nullopt;
    }
    // A version query must carry ACCESS_MODE and a Get part with CmdID 2; the test for
    // VELA_APP_LATEST_FW_VERSION only checks that the element exists.
    if (inform) {
        r.mode = text(put.child("ACCESS_MODE").child("Data"));
        if (r.mode != "1" && r.mode != "2") {
            *error = "ACCESS_MODE must be 1 (test) or 2";
            return std::nullopt;
        }
        const auto get = body_.child("Get");
        if (text(get.child("CmdID")) != "2" || !get.child("VELA_APP_LATEST_FW_VERSION")) {
            *error = "the Get part must ask for VELA_APP_LATEST_FW_VERSION with CmdID 2";
            return std::nullopt;
        }
    } else {
        // A download session request must name the package instead and must not carry any Get
        // part.
        r.packageName = text(put.child("ZUV_SW_PKG_NAME").child("Data"));
        if (r.packageName.empty()) {
            *error = "ZUV_SW_PKG_NAME is required";
            return std::nullopt;
        }
        if (body_.child("Get")) {
            *error = "a download session request has no Get part";
            return std::nullopt;
        }
    }
    return r;
}

// Returns VELABody, so callers can add their own parts after Results.
pugi::xml_node appAnswer(pugi::xml_document& doc, const std::string& status) {
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto msg = doc.append_child("VELAMsg");
    auto hdr = msg.append_child("VELAHdr");
    appendText(hdr, "ProtoVer", "1.0");
    appendText(hdr, "SessionID", "0");
    appendText(hdr, "MsgID", "1");
    auto body = msg.append_child("VELABody");
    auto results = body.append_child("Results");
    appendText(results, "MsgID", "1");
    appendText(results, "CmdID", "1");
    appendText(results, "Status", status);
    return body;
}

// Built from the scheme and the Host header, so the URLs handed out point back at whichever host
// the client used.
std::string baseUrl(const httplib::Request& req) {
    return std::string(req.ssl ? "https://" : "http://") + req.get_header_value("Host");
}

}  // namespace

void Simulator::handleAppInform(const httplib::Request& req, httplib::Response& res) {
    Exchange ex = begin(req);
    if (answerInjectedStatus(ex, res)) return;
    std::string error;
    auto r = parseAppRequest(req.body, true, &error);
    if (!r) return refuse(ex, res, 400, error);
    ex.entry["sw_type"] = r->type;
    ex.entry["sw_version"] = r->version;
    ex.entry["access_mode"] = r->mode;
    // With no catalog, or a type that is not staged or cannot be built, the answer is an XML
    // status of 404; find also builds the zip, so zipName is known.
    auto app = apps_ ? apps_->find(r->type, &error) : std::nullopt;
    pugi::xml_document doc;
    if (!app) {
        appAnswer(doc, "404");
    } else if (compareVersions(app->version, r->version) > 0) {
        auto body = appAnswer(doc, "200");
        body.child("Results")
            .append_child("ZUV_APP_LATEST_VERSION")
            .append_child("Data")
            .text()
            .set(app->version.c_str());
        appendText(body.append_child("PUT"), "ZUV_APP_PKG_NAME", app->zipName);
    } else {
        auto body = appAnswer(doc, "400");
        body.child("Results")
            .append_child("ZUV_APP_LATEST_VERSION")
            .append_child("Data")
            .text()
            .set(app->version.c_str());
    }
    std::string answer = serialise(doc);
    // The fault replaces the whole answer with a bare Results that carries the fault's status.
    if (const Fault* f = findFault(ex.faults, "xml_status")) {
        pugi::xml_document other;
        appAnswer(other, f->xmlStatus);
        answer = serialise(other);
    }
    answerXml(ex, res, 200, answer);
    // When find failed while building, its message is added to the text handed to finish.
    finish(ex, res, app ? "" : r->type + " is not served" + (error.empty() ? "" : ": " + error));
}

void Simulator::handleAppInit(const httplib::Request& req, httplib::Response& res) {
    Exchange ex = begin(req);
    if (answerInjectedStatus(ex, res)) return;
    std::string error;
    auto r = parseAppRequest(req.body, false, &error);
    if (!r) return refuse(ex, res, 400, error);
    ex.entry["sw_type"] = r->type;
    ex.entry["package"] = r->packageName;
    auto app = apps_ ? apps_->find(r->type, &error) : std::nullopt;
    if (!app) return refuse(ex, res, 404, r->type + " is not served");
    // A session opens only for exactly the served version and zip name; asking for an older
    // package is refused with 404.
    if (app->version != r->version || app->zipName != r->packageName)
        return refuse(ex, res, 404,
                      "the served " + r->type + " is " + app->zipName + " (" + app->version + ")");
    {
        std::lock_guard lock(sessionsMutex_);
        // The session is kept by zip name, not per client, and handleAppDownload checks it for
        // plugin zips.
        openSessions_.insert(app->zipName);
    }
    pugi::xml_document doc;
    appAnswer(doc, "200");
    std::string answer = serialise(doc);
    if (const Fault* f = findFault(ex.faults, "xml_status")) {
        pugi::xml_document other;
        appAnswer(other, f->xmlStatus);
        answer = serialise(other);
    }
    answerXml(ex, res, 200, answer);
    finish(ex, res);
}

void Simulator::handleAppDownload(const httplib::Request& req, httplib::Response& res) {
    // The Range header itself is kept and passed to streamFile below.
    const_cast<httplib::Request&>(req).ranges.clear();  // ranges are answered by streamFile
    Exchange ex = begin(req);
    const std::string file = req.get_param_value("file");
    // The file parameter is read before an injected status is answered, and checked only after it.
    if (answerInjectedStatus(ex, res)) return;
    // Refused unless the query has exactly one parameter, a non-empty "file".
    if (req.params.size() != 1 || file.empty())
        return refuse(ex, res, 400, "exactly one \"file\" parameter is required");
    std::string error;
    auto app = apps_ ? apps_->findByZipName(file, &error) : std::nullopt;
    if (!app) return refuse(ex, res, 404, "no application package named " + file + " " + error);
    // Only plugin zips need an opened session; Kite, Wren and driver zips can be downloaded
    // directly.
    if (app->plugin()) {
        std::lock_guard lock(sessionsMutex_);
        if (!openSessions_.count(file))
            return refuse(ex, res, 403, "no download session was opened for " + file);
    }
    ex.entry["binary"] = file;
    // The path and size come from the catalog's build, so the stream serves the zip that was built
    // for the current version.
    streamFile(ex, res, req.get_header_value("Range"), app->zipPath, app->zipSize);
}

void Simulator::handleAppList(const httplib::Request& req, httplib::Response& res) {
    Exchange ex = begin(req);
    if (answerInjectedStatus(ex, res)) return;
    // Each of the four keys must appear exactly once, and no other key may appear.
    static const std::set<std::string> allowed = {"os", "type", "sort", "mode"};
    std::string error;
    // When several keys are unexpected, the last one is reported; the loop below checks counts
    // only while no error has been found.
    for (const auto& [key, value] : req.params)
        if (!allowed.count(key)) error = "unexpected query parameter \"" + key + "\"";
    for (const auto& key : allowed)
        if (error.empty() && req.get_param_value_count(key) != 1)
            error = "\"" + key + "\" must be given once";
    const std::string type = req.get_param_value("type");
    if (error.empty() && req.get_param_value("os") != "mac") error = "os must be \"mac\"";
    if (error.empty() && req.get_param_value("sort") != "last") error = "sort must be \"last\"";
    if (error.empty() && req.get_param_value("mode") != "test" &&
        req.get_param_value("mode") != "avail")
        error = "mode must be \"test\" or \"avail\"";
    // The plugin types are not offered by this service, only kite, wren and driver.
    if (error.empty() && type != "kite" && type != "wren" && type != "driver")
        error = "type must be kite, wren or driver";
    if (!error.empty()) return refuse(ex, res, 400, error);
    ex.entry["sw_type"] = type;
    auto app = apps_ ? apps_->find(type, &error) : std::nullopt;
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto list = doc.append_child("AppListResponse").append_child("AppList");
    // A type that is not served still gets HTTP 200, with an empty AppList.
    if (app) {
        auto info = list.append_child("AppInfo");
        appendText(info, "Name", app->zipName);
        appendText(info, "Version", app->version);
        // The URL leads to the download handler with the zip name query-encoded as its single
        // "file" parameter.
        appendText(info, "URL",
                   baseUrl(req) + "/ZUV_DownloadApplication.do?file=" +
                       httplib::detail::encode_query_param(app->zipName));
    }
    answerXml(ex, res, 200, serialise(doc));
    finish(ex, res, app ? "" : type + " is not served");
}

}  // namespace brx::velasim
