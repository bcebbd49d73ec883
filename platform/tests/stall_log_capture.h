// The log's lines while it lives, and the stall lengths among them (the stall watch's tests).
#pragma once
#include <regex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace brx::test {

class StallLogCapture {
  public:
    StallLogCapture() {
        old_ = setLogSink([this](const std::string& line) { lines_.push_back(line); });
    }
    ~StallLogCapture() { setLogSink(old_); }
    // The lengths of the "event loop stalled <ms> ms" lines, in order.
    std::vector<int> stalls() const {
        std::vector<int> out;
        static const std::regex stalled(R"(event loop stalled (\d+) ms$)");
        std::smatch m;
        for (const auto& line : lines_)
            if (std::regex_search(line, m, stalled)) out.push_back(std::stoi(m[1]));
        return out;
    }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    LogSink old_;
    std::vector<std::string> lines_;
};

}  // namespace brx::test
