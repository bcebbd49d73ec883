/*
 * Writes debug log lines whose text is encrypted and hex-encoded, tagged with the name of the
 * binary that made the call.
 */
#include "vela/common/vela_log.h"

#include <dlfcn.h>

#include <cstdarg>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/run_log.h"
#include "vela/common/vela_cipher.h"

namespace brx::vela {
namespace {

// dladdr maps the address to the file holding it, and the name is cut at its first dot, so
// "libvela.so.1" gives "libvela". A name that starts with a dot is kept whole, and a failed lookup
// gives "unknown".
std::string imageNameOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return "unknown";
    std::string name = lastPathComponent(info.dli_fname);
    auto dot = name.find('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// Encrypted lines are blobs to the reader of the log: written only with debug logging on.
void HVDLOG(const char* format, ...) {
    if (!debugLogging()) return;
    // This reads the return address of HVDLOG itself. It is taken before anything else, and the
    // noinline in the header keeps it pointing into the caller's binary.
    const void* caller = __builtin_return_address(0);
    va_list args;
    va_start(args, format);
    std::string text = formatv(format, args);
    va_end(args);
    auto enc = velaEncrypt(toBytes(text));
    auto hex = enc ? velaHexEncode(*enc) : std::nullopt;
    // When encryption or hex encoding fails, the line is dropped without any notice.
    if (!hex) return;
    logf("[%s] %s", imageNameOf(caller).c_str(), hex->c_str());
}

}  // namespace brx::vela
