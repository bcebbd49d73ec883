/*
 * Returns the per-model folder under the app support directory, inside ".preDownFactory" or
 * ".preDown" depending on factoryBinary, and logs the base and result paths without creating any
 * folder.
 */
#include "vela/srv/download_folder.h"

#include "common/settings/configuration.h"
#include "common/settings/folders.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/srv/srv_settings.h"

namespace brx {

std::string downloadDirectoryByModelName(const std::string& modelName, bool factoryBinary) {
    Folders folders = Folders::current(velaSrvConfiguration().kiteBundleIdentifier);
    logf("[homePath:%s]", folders.baseFolder.c_str());
    std::string path = joinPath(
        joinPath(folders.appSupportDir, factoryBinary ? ".preDownFactory" : ".preDown"), modelName);
    logf("[downloadPath:%s]", path.c_str());
    return path;
}

}  // namespace brx
