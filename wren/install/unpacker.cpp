/*
 * Unpacks a zip in the following order: it checks the archive's listing, unzips into a hidden
 * staging folder inside the destination, and then renames each top-level entry into place. If a
 * rename fails, the entries already moved are removed and the old ones are moved back. A cancel is
 * only a flag, which the polling loop in unpackInto reads to end the child process.
 */
#include "wren/install/unpacker.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

#include "platform/archive_listing.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::wren {

// A listing that 7za cannot produce (nonzero exit) refuses the zip outright; otherwise the
// decision is left to refusalOfListing.
std::optional<std::string> Unpacker::refusal(const std::string& zip) const {
    std::string listing;
    if (ChildProcess::run({tools_.sevenZip, "l", "-slt", zip}, &listing) != 0)
        return "7za cannot list " + zip;
    return refusalOfListing(listing);
}

// The unpacking thread itself ends the child when it sees the flag (at its next tick), so the
// child is never signalled from another thread while it is being reaped.
void Unpacker::cancel() {
    cancelled_ = true;
}

// Every failure returns early with `why` set. Only Refused, ToolFailed, Cancelled and SwapFailed
// set `kind`, so the other early failures keep the default ToolFailed.
UnpackOutcome Unpacker::unpackInto(const std::string& zip, const std::string& destination,
                                   const std::function<void(double)>& tick) {
    UnpackOutcome outcome;
    if (auto why = refusal(zip)) {
        outcome.kind = UnpackOutcome::Kind::Refused;
        outcome.why = *why;
        logf("unzip refused (%s): %s", zip.c_str(), why->c_str());
        return outcome;
    }
    if (!makeDirectories(destination)) {
        outcome.why = "cannot create " + destination;
        return outcome;
    }
    // The staging folder is created inside the destination, so the later renames stay on one
    // filesystem, where rename can move entries.
    std::string pattern = joinPath(destination, ".unpack-XXXXXX");
    if (!::mkdtemp(pattern.data())) {
        outcome.why = "cannot create a staging folder in " + destination;
        return outcome;
    }
    const std::string staging = pattern;

    ChildProcess unzip;
    if (!unzip.start({tools_.unzip, "-o", zip, "-d", staging})) {
        removeTree(staging);
        outcome.why = "cannot start " + tools_.unzip;
        return outcome;
    }
    double counter = 0;
    bool killed = false;
    std::optional<int> status;
    // The unzip child is polled, not blocked on, so the same thread can see a cancel and report
    // ticks while it waits.
    while (!(status = unzip.tryWait())) {
        // SIGTERM is sent only once; the loop then keeps waiting until the child is reaped.
        if (cancelled_ && !killed) {
            unzip.kill(SIGTERM);
            killed = true;
        }
        clock_.sleepFor(0.01);
        // Ticks stop as soon as a cancel is seen, even though the loop keeps waiting for the
        // child.
        if (tick && !cancelled_) tick(++counter);
        // The child is a real process: its end is looked for in real time as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    outcome.status = *status;
    // A cancel wins over the exit status, so an unzip that still ended with 0 after a cancel is
    // reported as Cancelled and its files are discarded.
    if (cancelled_ || *status != 0) {
        removeTree(staging);
        outcome.kind =
            cancelled_ ? UnpackOutcome::Kind::Cancelled : UnpackOutcome::Kind::ToolFailed;
        outcome.why =
            cancelled_ ? "cancelled" : "unzip ended with status " + std::to_string(*status);
        if (!cancelled_) logf("unzip %s failed: %s", zip.c_str(), unzip.output().c_str());
        return outcome;
    }

    // Swap in each unpacked entry; the old ones are kept aside until all are in place.
    std::vector<std::pair<std::string, std::string>> replaced;  // installed path, aside path
    std::vector<std::string> added;
    const std::string aside = staging + "-old";
    // If the aside folder cannot be made, the loop stops before its first rename and the result is
    // SwapFailed with nothing changed.
    bool swapped = makeDirectory(aside);
    for (const auto& name : sortedFolderEntries(staging)) {
        if (!swapped) break;
        const std::string target = joinPath(destination, name);
        // An existing entry is moved aside before the new one takes its name, so the rename into
        // place never meets an occupied path.
        if (fileExists(target) || isDirectory(target)) {
            const std::string old = joinPath(aside, name);
            if (::rename(target.c_str(), old.c_str()) != 0) {
                swapped = false;
                break;
            }
            replaced.emplace_back(target, old);
        }
        if (::rename(joinPath(staging, name).c_str(), target.c_str()) != 0) {
            swapped = false;
            break;
        }
        added.push_back(target);
    }
    // The added entries are removed first, which frees their paths so the old entries can be
    // renamed back.
    if (!swapped) {
        for (const auto& path : added) removeTree(path);
        for (const auto& [target, old] : replaced) ::rename(old.c_str(), target.c_str());
        outcome.kind = UnpackOutcome::Kind::SwapFailed;
        outcome.why = "cannot move the unpacked files into " + destination;
    } else {
        outcome.kind = UnpackOutcome::Kind::Ok;
    }
    // On success this deletes the replaced entries. On failure it deletes whatever is still aside,
    // and removing staging deletes any unpacked entries that were never moved.
    removeTree(aside);
    removeTree(staging);
    return outcome;
}

}  // namespace brx::wren
