// The agent's two plain-HTTP services on the same server: the device list ("/device/list", the
// text the agent stores as "ModelName.xml") and the model information ("/device/data?name=").
#include <pugixml.hpp>

#include <set>
#include <sstream>

#include "tools/velasim/src/messages.h"
#include "tools/velasim/src/simulator.h"

namespace brx::velasim {

namespace {

// A request that carries anything beyond what the service takes is refused, as the real
// service refuses it: the device list takes no query at all, the model information exactly one
// "name" (and nothing else).
std::string unexpectedQuery(const httplib::Request& req, const std::set<std::string>& allowed) {
    // Any key outside `allowed` is reported first, then any allowed key given more than once; an
    // empty result means the query passes, and with an empty set every parameter is unexpected.
    for (const auto& [key, value] : req.params)
        if (!allowed.count(key)) return "unexpected query parameter \"" + key + "\"";
    for (const auto& key : allowed)
        if (req.get_param_value_count(key) > 1) return "\"" + key + "\" given more than once";
    return {};
}

}  // namespace

// Models appear in catalog order, and those without `listed` are left out; each entry carries only
// DeviceName and DisplayName.
std::string deviceListDocument(const Catalog& catalog) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto list = doc.append_child("DeviceList");
    for (const auto& m : catalog.models) {
        if (!m.listed) continue;
        auto info = list.append_child("DeviceInfo");
        appendText(info, "DeviceName", m.name);
        appendText(info, "DisplayName", m.displayName);
    }
    return serialise(doc);
}

// A null model gets the same header and a Results Status of 404 with no Put part; a known model
// gets 200 and its feature values.
std::string modelInfoDocument(const CatalogModel* model) {
    pugi::xml_document doc;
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
    appendText(results, "Status", model ? "200" : "404");
    if (!model) return serialise(doc);
    auto put = body.append_child("Put");
    appendText(put, "CmdID", "1");
    appendText(put, "DEVICE_MODEL_NAME", model->name);
    // Returns the feature node so that FEATURE_KSK can take its KSK_URL next to SUPPORT.
    auto feature = [&](const char* name, const std::string& support) {
        auto node = put.append_child(name);
        node.append_child("SUPPORT").append_child("Data").text().set(support.c_str());
        return node;
    };
    feature("FEATURE_KITE", model->featureKite);
    feature("FEATURE_WREN", model->featureWren);
    feature("FEATURE_DRIVER", model->featureDriver);
    auto ksk = feature("FEATURE_KSK", model->featureKsk);
    ksk.append_child("KSK_URL").append_child("Data").text().set(model->kskUrl.c_str());
    return serialise(doc);
}

void Simulator::handleDeviceList(const httplib::Request& req, httplib::Response& res) {
    Exchange ex = begin(req);
    // An injected status is answered before the query is checked.
    if (answerInjectedStatus(ex, res)) return;
    const std::string error = unexpectedQuery(req, {});
    if (!error.empty()) return refuse(ex, res, 400, error);
    answerXml(ex, res, 200, deviceListDocument(catalog_));
    finish(ex, res);
}

void Simulator::handleModelInfo(const httplib::Request& req, httplib::Response& res) {
    Exchange ex = begin(req);
    if (answerInjectedStatus(ex, res)) return;
    std::string error = unexpectedQuery(req, {"name"});
    // A "name" that is present but empty is refused the same as a missing one.
    if (error.empty() && req.get_param_value("name").empty()) error = "no model \"name\"";
    if (!error.empty()) return refuse(ex, res, 400, error);
    const std::string name = req.get_param_value("name");
    ex.entry["model"] = name;
    std::string body = modelInfoDocument(catalog_.findModel(name));
    // An xml_status fault swaps in answerDocument's body, while the HTTP status stays 200.
    if (const Fault* f = findFault(ex.faults, "xml_status"))
        body = answerDocument(f->xmlStatus, {}, {});
    answerXml(ex, res, 200, body);
    // An unknown model still gets HTTP 200 with an XML status of 404; only the text handed to
    // finish names it.
    finish(ex, res, catalog_.findModel(name) ? "" : "unknown model " + name);
}

}  // namespace brx::velasim
