/*
 * Parses the bytes, then looks up the key; bytes that fail to parse give no value.
 */
#include "common/xml/vela_xml_parser.h"

#include "common/xml/vela_xml_document.h"

namespace brx {

std::optional<std::string> VELAXMLParser::queryXML(const Bytes& xml, const std::string& key) {
    auto doc = xml::parseXml(xml);
    if (!doc) return std::nullopt;
    return xml::getXmlValue(*doc, key);
}

}  // namespace brx
