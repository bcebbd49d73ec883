#pragma once
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx {

// Reads single values out of the application server's answers and other XML files by path.
class VELAXMLParser {
  public:
    // The text of the first node that `key` (an XPath expression, for example
    // "VELAMsg/VELABody/Results/Status") selects; no value when the bytes are not XML or nothing
    // matches. Element names are case-sensitive.
    static std::optional<std::string> queryXML(const Bytes& xml, const std::string& key);
};

}  // namespace brx
