// Build tool: writes the authentication module's parameter file for a key given in hex.
#include <cstdio>

#include "common/crypto/log_encryption.h"
#include "vela/common/auth_module.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkauthparam <output file> <32 hex digits>\n");
        return 2;
    }
    auto key = brx::hexDecode(argv[2]);
    if (!key || key->size() != 16) {
        std::fprintf(stderr, "mkauthparam: the key must be 32 hex digits\n");
        return 2;
    }
    return brx::writeAuthParamFile(argv[1], *key) ? 0 : 1;
}
