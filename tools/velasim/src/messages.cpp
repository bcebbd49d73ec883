/*
 * Parses and builds the protocol's XML messages with pugixml. parseRequestDocument checks the
 * request shape strictly, element by element. It flattens the Put fields into ordered name/text
 * pairs, plus the LOG_APP_VERSION list and the optional Get names, and RequestDocument's accessors
 * read that result. answerDocument builds the reply tree from a status and field lists and
 * serialises it the same way serialise does.
 */
#include "tools/velasim/src/messages.h"

#include <pugixml.hpp>

#include <sstream>

namespace brx::velasim {

namespace {

// Looks only at the first child of that name and demands its exact text; on a miss it sets an
// error such as VELAHdr/ProtoVer must be "1.0".
bool childText(const pugi::xml_node& parent, const char* name, const char* want,
               std::string* error) {
    pugi::xml_node n = parent.child(name);
    if (!n || std::string(n.child_value()) != want) {
        *error = std::string(parent.name()) + "/" + name + " must be \"" + want + "\"";
        return false;
    }
    return true;
}

// Keeps element children only, so whitespace text and comments between tags never count toward the
// shape checks.
std::vector<pugi::xml_node> elements(const pugi::xml_node& parent) {
    std::vector<pugi::xml_node> out;
    for (auto c : parent.children())
        if (c.type() == pugi::node_element) out.push_back(c);
    return out;
}

}  // namespace

std::string serialise(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

void appendText(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).text().set(text.c_str());
}

// The first field of that name wins; an absent field and an empty Data give the same result.
std::string RequestDocument::value(const std::string& name) const {
    for (const auto& f : put)
        if (f.first == name) return f.second;
    return {};
}

std::vector<std::string> RequestDocument::fieldNames() const {
    std::vector<std::string> out;
    for (const auto& f : put) out.push_back(f.first);
    return out;
}

nlohmann::json RequestDocument::fieldsJson() const {
    nlohmann::json out = nlohmann::json::object();
    // A repeated name keeps its last value here, unlike in value().
    for (const auto& f : put) out[f.first] = f.second;
    // LOG_APP_VERSION sits in put with empty text; when versions were parsed, this line replaces
    // it with their list.
    if (!appVersion.empty()) out["LOG_APP_VERSION"] = appVersion;
    return out;
}

std::optional<RequestDocument> parseRequestDocument(const std::string& body, std::string* error) {
    pugi::xml_document doc;
    auto parsed = doc.load_buffer(body.data(), body.size());
    if (!parsed) {
        *error = std::string("the body is not XML: ") + parsed.description();
        return std::nullopt;
    }
    pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "VELAMsg") {
        *error = "the root element must be VELAMsg";
        return std::nullopt;
    }
    auto top = elements(root);
    if (top.size() != 2 || std::string(top[0].name()) != "VELAHdr" ||
        std::string(top[1].name()) != "VELABody") {
        *error = "VELAMsg must hold VELAHdr and VELABody, in this order";
        return std::nullopt;
    }
    pugi::xml_node hdr = top[0];
    if (!childText(hdr, "ProtoVer", "1.0", error) || !childText(hdr, "SessionID", "0", error) ||
        !childText(hdr, "MsgID", "1", error))
        return std::nullopt;
    auto body_ = elements(top[1]);
    // Put must come first; Get, when present, is checked after the fields.
    if (body_.empty() || std::string(body_[0].name()) != "Put") {
        *error = "VELABody must begin with Put";
        return std::nullopt;
    }
    RequestDocument out;
    auto fields = elements(body_[0]);
    if (fields.empty() || std::string(fields[0].name()) != "CmdID" ||
        std::string(fields[0].child_value()) != "1") {
        *error = "Put must begin with CmdID 1";
        return std::nullopt;
    }
    for (size_t i = 1; i < fields.size(); ++i) {
        pugi::xml_node f = fields[i];
        auto data = elements(f);
        if (data.size() != 1 || std::string(data[0].name()) != "Data") {
            *error = std::string("field ") + f.name() + " must hold exactly one Data element";
            return std::nullopt;
        }
        if (std::string(f.name()) == "LOG_APP_VERSION") {
            // Each child element of Data becomes a [name, text] pair: <Data><A>1.2</A></Data>
            // gives [["A", "1.2"]].
            for (auto part : elements(data[0]))
                out.appVersion.push_back({part.name(), part.child_value()});
            out.put.emplace_back(f.name(), "");
            continue;
        }
        // Every other field must hold plain text; a Data with nested elements is refused.
        if (!elements(data[0]).empty()) {
            *error = std::string("field ") + f.name() + " must hold text";
            return std::nullopt;
        }
        out.put.emplace_back(f.name(), data[0].child_value());
    }
    if (body_.size() > 1) {
        pugi::xml_node get = body_[1];
        if (std::string(get.name()) != "Get" || body_.size() > 2) {
            *error = "VELABody may only hold Put and Get";
            return std::nullopt;
        }
        out.hasGet = true;
        auto g = elements(get);
        for (size_t i = 0; i < g.size(); ++i) {
            // Only a CmdID in first place is taken as the command id, and its value is not
            // checked; every other element, even a later CmdID, is recorded as a requested field
            // name.
            if (i == 0 && std::string(g[i].name()) == "CmdID")
                out.getCmdId = g[i].child_value();
            else
                out.getFields.push_back(g[i].name());
        }
    }
    return out;
}

std::string answerDocument(const std::string& status, const std::vector<AnswerField>& results,
                           const std::vector<AnswerField>& put) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto root = doc.append_child("VELAMsg");
    auto hdr = root.append_child("VELAHdr");
    hdr.append_child("ProtoVer").text() = "1.0";
    hdr.append_child("SessionID").text() = "0";
    hdr.append_child("MsgID").text() = "1";
    auto body = root.append_child("VELABody");
    auto add = [](pugi::xml_node parent, const AnswerField& f) {
        auto e = parent.append_child(f.name.c_str());
        // A plain field carries its value as the element's own text; any other field wraps the
        // value in a Data child.
        if (f.plain)
            e.text() = f.value.c_str();
        else
            e.append_child("Data").text() = f.value.c_str();
    };
    auto res = body.append_child("Results");
    res.append_child("MsgID").text() = "1";
    res.append_child("CmdID").text() = "1";
    res.append_child("Status").text() = status.c_str();
    for (const auto& f : results) add(res, f);
    // Results is always written; Put is written only when there are fields for it.
    if (!put.empty()) {
        auto p = body.append_child("Put");
        p.append_child("CmdID").text() = "1";
        for (const auto& f : put) add(p, f);
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace brx::velasim
