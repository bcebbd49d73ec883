/*
 * Pads to 14 characters, so "35-12" becomes "35000000000000", since the dash stops the digits.
 */
#include "common/registry/imei.h"

namespace brx {

std::string imeiNormalized(std::string_view imei) {
    std::string out(kImeiLength, '0');
    for (size_t i = 0; i < imei.size() && i < kImeiLength; ++i) {
        if (imei[i] < '0' || imei[i] > '9') break;
        out[i] = imei[i];
    }
    return out;
}

}  // namespace brx
