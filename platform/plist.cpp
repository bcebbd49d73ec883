/*
 * Converts XML property lists to JSON values and back through pugixml. readNode walks the element
 * tree recursively and fails the whole parse on an unknown element, a malformed value or too deep
 * nesting; writeNode appends the matching element for each JSON type. parsePlist reads the first
 * element below the plist root, serializePlist wraps the output in an XML declaration and a plist
 * element, and the file helpers add reading and atomic writing.
 */
#include "platform/plist.h"

#include <pugixml.hpp>

#include <cctype>
#include <cstring>
#include <sstream>

#include "platform/file_util.h"

namespace brx {
namespace {

using nlohmann::json;

std::optional<json> readNode(const pugi::xml_node& node, int depth) {
    // Nesting deeper than 64 levels fails, bounding the recursion depth.
    if (depth > 64) return std::nullopt;
    std::string name = node.name();
    if (name == "dict") {
        json obj = json::object();
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            // Inside a dict every element must be a key followed by one value element; text and
            // comments between them are skipped.
            if (std::strcmp(child.name(), "key") != 0) return std::nullopt;
            std::string key = child.text().as_string();
            pugi::xml_node value = child.next_sibling();
            while (value && value.type() != pugi::node_element) value = value.next_sibling();
            if (!value) return std::nullopt;
            auto v = readNode(value, depth + 1);
            if (!v) return std::nullopt;
            // A repeated key overwrites the earlier value, so the last one wins.
            obj[key] = std::move(*v);
            // The loop resumes after the value, so the value is not read again as a key.
            child = value;
        }
        return obj;
    }
    if (name == "array") {
        json arr = json::array();
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            auto v = readNode(child, depth + 1);
            if (!v) return std::nullopt;
            arr.push_back(std::move(*v));
        }
        return arr;
    }
    if (name == "string" || name == "date") return json(node.text().as_string());
    if (name == "data") {
        std::string s;
        // Base64 text keeps its characters but loses all whitespace, so line-wrapped data becomes
        // one string.
        for (char c : std::string(node.text().as_string()))
            if (!std::isspace(static_cast<unsigned char>(c))) s += c;
        return json(s);
    }
    if (name == "integer") {
        std::string t = node.text().as_string();
        try {
            size_t used = 0;
            long long v = std::stoll(t, &used);
            // stoll must consume the whole text: "12" gives 12, "12x" stops after 2 of 3
            // characters and fails, and an out-of-range number throws and also fails.
            if (used != t.size()) return std::nullopt;
            return json(v);
        } catch (...) {
            return std::nullopt;
        }
    }
    if (name == "real") {
        std::string t = node.text().as_string();
        try {
            size_t used = 0;
            double v = std::stod(t, &used);
            if (used != t.size()) return std::nullopt;
            return json(v);
        } catch (...) {
            return std::nullopt;
        }
    }
    if (name == "true") return json(true);
    if (name == "false") return json(false);
    return std::nullopt;
}

void writeNode(pugi::xml_node parent, const json& v) {
    if (v.is_object()) {
        pugi::xml_node dict = parent.append_child("dict");
        for (auto it = v.begin(); it != v.end(); ++it) {
            dict.append_child("key").text().set(it.key().c_str());
            writeNode(dict, it.value());
        }
    } else if (v.is_array()) {
        pugi::xml_node arr = parent.append_child("array");
        for (const auto& e : v) writeNode(arr, e);
    } else if (v.is_boolean()) {
        parent.append_child(v.get<bool>() ? "true" : "false");
    } else if (v.is_number_integer() || v.is_number_unsigned()) {
        // dump writes the integer in decimal, keeping unsigned values above the signed range
        // exact.
        parent.append_child("integer").text().set(v.dump().c_str());
    } else if (v.is_number_float()) {
        parent.append_child("real").text().set(v.get<double>());
    } else if (v.is_string()) {
        parent.append_child("string").text().set(v.get<std::string>().c_str());
    } else {
        // Null and any other type become an empty string element, so null reads back as an empty
        // string.
        parent.append_child("string");
    }
}

}  // namespace

std::optional<json> parsePlist(const std::string& xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
    pugi::xml_node root = doc.child("plist");
    if (!root) return std::nullopt;
    for (pugi::xml_node child : root.children()) {
        // Only the first element child of plist is read; later siblings are ignored.
        if (child.type() == pugi::node_element) return readNode(child, 0);
    }
    return std::nullopt;
}

std::optional<json> readPlistFile(const std::string& path) {
    auto data = readFile(path);
    if (!data) return std::nullopt;
    return parsePlist(toString(*data));
}

std::string serializePlist(const json& value) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("plist");
    root.append_attribute("version") = "1.0";
    writeNode(root, value);
    std::ostringstream out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

bool writePlistFile(const std::string& path, const json& value) {
    return writeFileAtomically(path, toBytes(serializePlist(value)));
}

std::string plistString(const std::string& path, const std::string& key) {
    auto v = readPlistFile(path);
    // An unreadable file, a non-dict root, or a missing or non-string key each give an empty
    // string.
    if (!v || !v->is_object()) return {};
    auto it = v->find(key);
    if (it == v->end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace brx
