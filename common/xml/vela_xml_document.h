#pragma once
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "platform/bytes.h"

namespace brx::xml {

// Building blocks of the "VELAMsg" request documents that the agent and the server plugin send:
// a declaration (version "1.0", encoding "UTF-8"), the header with ProtoVer/SessionID/MsgID and
// an empty "VELABody" that the caller fills.
pugi::xml_node makeVelaEnvelope(pugi::xml_document& doc);

// <name>text</name> appended to `parent`; returns the new element.
pugi::xml_node appendTextElement(pugi::xml_node parent, const char* name, const std::string& text);
// <name><Data>value</Data></name> appended to `parent` (an empty value gives an empty Data).
pugi::xml_node appendDataField(pugi::xml_node parent, const char* name, const std::string& value);

// The document pretty-printed (four blanks per level) as UTF-8 bytes.
Bytes serializePretty(const pugi::xml_document& doc);

// A parsed document, or no value for bytes that are not well-formed XML.
std::unique_ptr<pugi::xml_document> parseXml(const Bytes& data);
std::unique_ptr<pugi::xml_document> parseXml(const std::string& text);

// The value of the first node that the XPath expression selects (for an element: its whole text
// content, for an attribute: its value); no value when nothing is selected or the expression is
// malformed.
std::optional<std::string> getXmlValue(const pugi::xml_document& doc, const std::string& path);

}  // namespace brx::xml
