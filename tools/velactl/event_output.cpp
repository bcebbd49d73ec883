/*
 * Turns plugin events into terminal output. EventPrinter is the callback handed to a plugin: it
 * handles each event under its mutex and either redraws a progress bar on standard error or prints
 * an eventLine on standard output. It also keeps the first event whose tag is terminal, which
 * wakes a thread blocked in waitForTerminal.
 */
#include "tools/velactl/event_output.h"

#include <cmath>
#include <cstdio>

#include "platform/log.h"
#include "vela/common/event_tags.h"

namespace brx::velactl {

std::string eventLine(std::int32_t tag, const nlohmann::json& value1,
                      const nlohmann::json& value2) {
    // ordered_json keeps the keys in insertion order, so each line reads tag, name, value1,
    // value2. The name is null for a tag velaEventTagName does not know, and the replace handler
    // swaps invalid UTF-8 instead of throwing.
    nlohmann::ordered_json line;
    line["tag"] = tag;
    auto name = velaEventTagName(tag);
    line["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
    line["value1"] = value1;
    line["value2"] = value2;
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string progressBar(double fraction, int width) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Example: fraction 0.4567 with width 40 gives floor(18.27) = 18 '#' cells, 22 spaces and "
    // 45.7%"; the clamp keeps filled within 0..width.
    int filled = static_cast<int>(std::floor(fraction * width));
    std::string bar = "[";
    bar.append(filled, '#');
    bar.append(width - filled, ' ');
    bar += "] " + format("%5.1f%%", fraction * 100.0);
    return bar;
}

std::optional<double> progressFraction(std::int32_t tag, const nlohmann::json& value1,
                                       const nlohmann::json& value2) {
    switch (tag) {
        case VELASERVER_DOWNLOAD_PRGS:
            // The download tag carries the fraction itself in value2; the upload tags carry done
            // and total, and a total of zero or less gives no fraction.
            if (value2.is_number()) return value2.get<double>();
            return std::nullopt;
        case VELADEVICE_UPLOAD_DEC_PRGS:
        case VELADEVICE_UPLOAD_ZIP_PRGS:
        case VELADEVICE_UPLOAD_SEND_PRGS:
        case VELADEVICE_UPLOAD_MODE_PRGS:
            if (value1.is_number() && value2.is_number() && value2.get<double>() > 0)
                return value1.get<double>() / value2.get<double>();
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

EventPrinter::EventPrinter(bool progressBar, std::set<std::int32_t> terminalTags)
    : progressBar_(progressBar), terminalTags_(std::move(terminalTags)) {}

void EventPrinter::VelaPluginEvent(const void*, std::int32_t tag, const nlohmann::json& value1,
                                   const nlohmann::json& value2) {
    std::lock_guard lock(mutex_);
    auto fraction = progressFraction(tag, value1, value2);
    if (progressBar_ && fraction) {
        // Redraws happen only when the tenths of a percent change, so the bar is redrawn at most
        // about a thousand times however many events arrive.
        int permille = static_cast<int>(*fraction * 1000);
        if (permille != lastPermille_) {
            lastPermille_ = permille;
            auto name = velaEventTagName(tag).value_or("progress");
            std::fprintf(stderr, "\r%s %s", progressBar(*fraction, 40).c_str(),
                         name == "VELASERVER_DOWNLOAD_PRGS" ? "downloading" : name.c_str());
            std::fflush(stderr);
            barShown_ = true;
        }
    } else {
        // A plain line after a drawn bar first ends the bar's line; resetting lastPermille_ makes
        // the next progress event redraw even at an unchanged value.
        if (barShown_) {
            std::fputc('\n', stderr);
            barShown_ = false;
            lastPermille_ = -1;
        }
        std::printf("%s\n", eventLine(tag, value1, value2).c_str());
        std::fflush(stdout);
    }
    // Only the first terminal event is kept; later ones are still printed but never replace it.
    if (terminalTags_.count(tag) && !terminal_) {
        terminal_ = RecordedEvent{tag, value1, value2};
        done_.notify_all();
    }
}

RecordedEvent EventPrinter::waitForTerminal() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return terminal_.has_value(); });
    return *terminal_;
}

bool EventPrinter::finished() const {
    std::lock_guard lock(mutex_);
    return terminal_.has_value();
}

}  // namespace brx::velactl
