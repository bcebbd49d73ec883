#pragma once
#include <string>

#include "platform/bytes.h"

namespace brx {

// The key text of a firmware package: "IJM:<model>:<version>" without a logic value, else the
// logic check of the version with the logic value as nonce.
std::string firmwareKeyText(const std::string& modelName, const std::string& version,
                            const std::string& logicValue);
// The AES-128 key: the MD5 digest of the key text.
Bytes firmwareKey(const std::string& keyText);

}  // namespace brx
