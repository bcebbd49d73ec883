/*
 * Thin helpers over pugixml that build, serialize, parse and query the request documents. Builders
 * append elements under the nodes they are given. getXmlValue compiles an XPath expression, takes
 * the first node it selects and turns it into text, gathering nested text for elements.
 */
#include "common/xml/vela_xml_document.h"

#include <sstream>

namespace brx::xml {

pugi::xml_node makeVelaEnvelope(pugi::xml_document& doc) {
    // Resetting first lets a reused document start empty, so a second envelope is never appended
    // after the first.
    doc.reset();
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto msg = doc.append_child("VELAMsg");
    auto hdr = msg.append_child("VELAHdr");
    appendTextElement(hdr, "ProtoVer", "1.0");
    appendTextElement(hdr, "SessionID", "0");
    appendTextElement(hdr, "MsgID", "1");
    return msg.append_child("VELABody");
}

pugi::xml_node appendTextElement(pugi::xml_node parent, const char* name, const std::string& text) {
    auto element = parent.append_child(name);
    // Empty text adds no child, so an empty value parses back as an element without children,
    // which getXmlValue reads as an empty string.
    if (!text.empty()) element.append_child(pugi::node_pcdata).set_value(text.c_str());
    return element;
}

pugi::xml_node appendDataField(pugi::xml_node parent, const char* name, const std::string& value) {
    auto field = parent.append_child(name);
    appendTextElement(field, "Data", value);
    return field;
}

Bytes serializePretty(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "    ", pugi::format_indent, pugi::encoding_utf8);
    return toBytes(out.str());
}

std::unique_ptr<pugi::xml_document> parseXml(const Bytes& data) {
    auto doc = std::make_unique<pugi::xml_document>();
    auto result =
        doc->load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result || !doc->document_element()) return nullptr;
    return doc;
}

std::unique_ptr<pugi::xml_document> parseXml(const std::string& text) {
    return parseXml(toBytes(text));
}

namespace {
// Concatenates text and CDATA in document order, descending into child elements; "a<b>c</b>d"
// gives "acd".
void appendText(const pugi::xml_node& node, std::string& out) {
    for (auto child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
        else if (child.type() == pugi::node_element)
            appendText(child, out);
    }
}
}  // namespace

std::optional<std::string> getXmlValue(const pugi::xml_document& doc, const std::string& path) {
    pugi::xpath_node found;
    try {
        // Depending on how pugixml was built, a malformed expression either throws or gives a
        // query that tests false; both give no value.
        pugi::xpath_query query(path.c_str());
        if (!query) return std::nullopt;
        found = query.evaluate_node(doc);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (found.attribute()) return std::string(found.attribute().value());
    if (!found.node()) return std::nullopt;
    const auto node = found.node();
    // A selected text node gives its own value; elements and the document root give their gathered
    // text, which for an empty element is empty rather than absent.
    if (node.type() != pugi::node_element && node.type() != pugi::node_document)
        return std::string(node.value());
    std::string text;
    appendText(node, text);
    return text;
}

}  // namespace brx::xml
