#pragma once
#include <string>

namespace brx {

// <home path>/Brellix Software Update/(.preDownFactory|.preDown)/<model name>, where the home
// path is Kite's "preferenceKiteHomePath" preference or the user's home folder.
std::string downloadDirectoryByModelName(const std::string& modelName, bool factoryBinary);

}  // namespace brx
