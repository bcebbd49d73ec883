#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/child_process.h"
#include "platform/clock.h"

namespace brx::wren {

struct UnpackOutcome {
    enum class Kind { Ok, Refused, ToolFailed, Cancelled, SwapFailed };
    Kind kind = Kind::ToolFailed;
    int status = -1;  // unzip's exit status (0 when Ok)
    std::string why;
    bool ok() const { return kind == Kind::Ok; }
};

// Unpacks zips for the installers. Before anything is written the "7za l -slt" listing is
// checked: absolute paths, ".." and links refuse the whole archive. The archive is then unpacked
// by "unzip -o" into a staging folder beside the destination's entries, and only after a complete
// unpack is each top-level entry swapped in (the old one moved aside and removed afterwards), so
// a failed or cancelled unpack leaves the installed bundles as they were.
class Unpacker {
  public:
    struct Tools {
        std::string unzip = "unzip";
        std::string sevenZip = "7za";
    };
    Unpacker(Clock& clock, Tools tools) : clock_(clock), tools_(std::move(tools)) {}

    // `tick` gets 1, 2, 3 ... once per 0.01 s of the clock while unzip runs.
    UnpackOutcome unpackInto(const std::string& zip, const std::string& destination,
                             const std::function<void(double)>& tick);
    // None when every member of the zip is safe to unpack, else the reason.
    std::optional<std::string> refusal(const std::string& zip) const;
    // From any thread: ends a running unzip (or the next one, until arm()); the unpack reports
    // Cancelled.
    void cancel();
    // Clears an earlier cancel; called before the step that a cancel aims at begins.
    void arm() { cancelled_ = false; }

  private:
    Clock& clock_;
    Tools tools_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace brx::wren
