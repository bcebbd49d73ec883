/*
 * Maps event tags to their enumerator names and back by scanning one table, and sorts tags into
 * terminal and progress ones. velaEventIsTerminal relies on velaEventTagName, so a tag counts as
 * terminal only when the table lists it. A tag added to the enum but not to the table gets no
 * name, cannot be looked up by name, and is never terminal.
 */
#include "vela/common/event_tags.h"

#include <array>
#include <utility>

namespace brx {
namespace {
// The # operator turns the enumerator into its own spelling, so the logged name always matches the
// enum value it is paired with.
#define TAG(name)                          \
    std::pair<std::int32_t, const char*> { \
        name, #name                        \
    }
// The element type is deduced from the pairs. The order of entries does not matter because both
// lookups scan the whole table.
constexpr std::array kTags = {
    TAG(VELADEVICE_CHECK_SUCCESS),    TAG(VELADEVICE_CHECK_FAIL),
    TAG(VELADEVICE_UPLOAD_SUCCESS),   TAG(VELADEVICE_UPLOAD_DEC_FAIL),
    TAG(VELADEVICE_UPLOAD_ZIP_FAIL),  TAG(VELADEVICE_UPLOAD_MODE_FAIL),
    TAG(VELADEVICE_UPLOAD_INIT_FAIL), TAG(VELADEVICE_UPLOAD_SEND_FAIL),
    TAG(VELADEVICE_UPLOAD_DEC_PRGS),  TAG(VELADEVICE_UPLOAD_ZIP_PRGS),
    TAG(VELADEVICE_UPLOAD_SEND_PRGS), TAG(VELADEVICE_UPLOAD_MODE_PRGS),
    TAG(VELASERVER_INFO_SUCCESS),     TAG(VELASERVER_INFO_FAIL),
    TAG(VELASERVER_DOWNLOAD_SUCCESS), TAG(VELASERVER_DOWNLOAD_FAIL),
    TAG(VELASERVER_DOWNLOAD_PRGS),    TAG(VELASERVER_SENDLOG_SUCCESS),
    TAG(VELASERVER_SENDLOG_FAIL),
};
#undef TAG
}  // namespace

std::optional<std::string> velaEventTagName(std::int32_t tag) {
    for (const auto& [t, name] : kTags)
        if (t == tag) return std::string(name);
    return std::nullopt;
}

std::optional<std::int32_t> velaEventTagFromName(const std::string& name) {
    for (const auto& [t, n] : kTags)
        if (name == n) return t;
    return std::nullopt;
}

bool velaEventIsTerminal(std::int32_t tag) {
    switch (tag) {
        case VELADEVICE_UPLOAD_DEC_PRGS:
        case VELADEVICE_UPLOAD_ZIP_PRGS:
        case VELADEVICE_UPLOAD_SEND_PRGS:
        case VELADEVICE_UPLOAD_MODE_PRGS:
        case VELASERVER_DOWNLOAD_PRGS:
        case VELADEVICE_UPLOAD_DEC_FAIL:  // followed by VELADEVICE_UPLOAD_MODE_FAIL
        case VELADEVICE_UPLOAD_ZIP_FAIL:  // likewise
            return false;
        default:
            // All other listed tags are terminal: the successes and the remaining failures. An
            // unlisted value such as 0x30 gives false.
            return velaEventTagName(tag).has_value();
    }
}

}  // namespace brx
