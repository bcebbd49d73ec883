/*
 * Derives a firmware package's AES key. The key text is either "IJM:model:version" or, when a
 * logic value is given, the logic check of the version. The key is the MD5 digest of that text.
 */
#include "vela/common/firmware_key.h"

#include "common/crypto/aes.h"
#include "vela/common/request_security.h"

namespace brx {

std::string firmwareKeyText(const std::string& modelName, const std::string& version,
                            const std::string& logicValue) {
    if (logicValue.empty()) return "IJM:" + modelName + ":" + version;
    return makeLogicCheckWithKey(version, logicValue);
}

Bytes firmwareKey(const std::string& keyText) {
    return md5(toBytes(keyText));
}

}  // namespace brx
