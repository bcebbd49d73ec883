#include "platform/archive.h"

#include "platform/file_util.h"

namespace brx {

using nlohmann::json;

Bytes archiveValue(const json& value) {
    return json::to_cbor(value);
}

namespace {

// The reader parses nested arrays and maps by recursion: a damaged file or a hostile blob of a
// few thousand nested containers would overflow the stack. What this system stores nests a few
// levels; anything deeper than this is refused before the reader goes down into it.
constexpr std::size_t kMaxNesting = 128;

// The library's own value builder, with the nesting counted.
class NestingLimitedBuilder {
  public:
    explicit NestingLimitedBuilder(json& root) : builder_(root, false) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return builder_.number_float(value, text);
    }
    bool string(json::string_t& value) { return builder_.string(value); }
    bool binary(json::binary_t& value) { return builder_.binary(value); }
    bool start_object(std::size_t size) {
        return ++depth_ <= kMaxNesting && builder_.start_object(size);
    }
    bool key(json::string_t& value) { return builder_.key(value); }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t size) {
        return ++depth_ <= kMaxNesting && builder_.start_array(size);
    }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return builder_.parse_error(position, token, error);
    }
    bool failed() const { return builder_.is_errored(); }

  private:
    nlohmann::detail::json_sax_dom_parser<json> builder_;
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<json> unarchiveValue(const Bytes& data) {
    if (data.empty()) return std::nullopt;
    // The parser reports most errors by its answer, but a few (such as an array length beyond
    // memory) still arrive as exceptions.
    try {
        json v;
        NestingLimitedBuilder builder(v);
        if (!json::sax_parse(data, &builder, json::input_format_t::cbor, true) || builder.failed())
            return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<json> readArchiveFile(const std::string& path) {
    auto data = readFile(path);
    if (!data) return std::nullopt;
    return unarchiveValue(*data);
}

bool writeArchiveFile(const std::string& path, const json& value) {
    return writeFileAtomically(path, archiveValue(value));
}

std::string jsonString(const json& o, const std::string& key, const std::string& fallback) {
    if (!o.is_object()) return fallback;
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool jsonBool(const json& o, const std::string& key, bool fallback) {
    if (!o.is_object()) return fallback;
    auto it = o.find(key);
    if (it == o.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return fallback;
}

double jsonNumber(const json& o, const std::string& key, double fallback) {
    if (!o.is_object()) return fallback;
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return fallback;
    return it->get<double>();
}

}  // namespace brx
