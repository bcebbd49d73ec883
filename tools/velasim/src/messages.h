#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace brx::velasim {

// An answer document as text (two-space indentation, UTF-8).
std::string serialise(const pugi::xml_document& doc);
// Appends <name>text</name> to the parent.
void appendText(pugi::xml_node parent, const char* name, const std::string& text);

// A request document: "VELAMsg" with "VELAHdr" (ProtoVer 1.0, SessionID 0, MsgID 1) and
// "VELABody" holding "Put" (CmdID 1, then one element per field with a "Data" child) and, for
// the inform request, "Get" (CmdID 2).
struct RequestDocument {
    std::vector<std::pair<std::string, std::string>> put;  // field name and "Data" text, in order
    nlohmann::json appVersion = nlohmann::json::array();   // LOG_APP_VERSION: [[name, ver], ...]
    bool hasGet = false;
    std::string getCmdId;
    std::vector<std::string> getFields;

    std::string value(const std::string& name) const;  // empty when absent
    std::vector<std::string> fieldNames() const;
    nlohmann::json fieldsJson() const;
};

// No value, with `error` set, when the body is not XML or not such a document.
std::optional<RequestDocument> parseRequestDocument(const std::string& body, std::string* error);

// One field of an answer: "<NAME><Data>value</Data></NAME>", or "<NAME>value</NAME>" when
// `plain` (the answer's SHARING_BINARY, USER_DATA_BINARY, DEVICE_CSC_HOME_FILE and
// DEVICE_USER_DATA_FILE are read as the element's whole text).
struct AnswerField {
    std::string name;
    std::string value;
    bool plain = false;
};

// An answer document: "VELAMsg/VELAHdr", then "VELABody/Results" (MsgID, CmdID, Status and the
// result fields) and, when `put` is not empty, "VELABody/Put" (CmdID then the fields).
std::string answerDocument(const std::string& status, const std::vector<AnswerField>& results,
                           const std::vector<AnswerField>& put);

}  // namespace brx::velasim
