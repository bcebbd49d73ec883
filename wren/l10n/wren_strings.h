#pragma once
#include <string>

#include "platform/qt/string_table.h"
#include "wren/core/wren_screens.h"

namespace brx::wren {

// Wren's localised strings: "wren_<language>.qm" in Wren.app's Contents/Resources.
class WrenStrings : public StringTable {
  public:
    WrenStrings() : StringTable("wren") {}
    using StringTable::format;
    // A flow's text: the key's text with its "%@" places filled.
    std::string format(const WrenText& t) const { return StringTable::format(t.key, t.arguments); }
};

}  // namespace brx::wren
