#pragma once
#include <string>

#include "platform/clock.h"

namespace brx::kite {

// "temp/last_update" in the support folder: the small text file that marks a phone after a
// successful installation ("update" or "repair"), copied to the phone by the connection service.
class UpdateMarker {
  public:
    UpdateMarker(std::string appSupportDir, Clock& clock)
        : appSupportDir_(std::move(appSupportDir)), clock_(clock) {}
    std::string path() const;
    // Replaces the folder with one holding only the new file. False when it was not written.
    bool writeToLogFile(const std::string& filePath, const std::string& type);
    // "type : <type>\ntimestamp : <yyyy-MM-dd'T'HH:mm:ss'UTC'>".
    std::string text(const std::string& type) const;

  private:
    std::string appSupportDir_;
    Clock& clock_;
};

}  // namespace brx::kite
