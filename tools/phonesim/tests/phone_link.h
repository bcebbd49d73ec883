#pragma once
#include <string>

#include "platform/bytes.h"

namespace brx::phonesim::test {

// The host's end of a simulated phone's port, opened on its path in raw mode.
class PhoneLink {
  public:
    explicit PhoneLink(const std::string& path);
    ~PhoneLink();
    PhoneLink(const PhoneLink&) = delete;
    PhoneLink& operator=(const PhoneLink&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool write(const std::string& text);
    // What arrives within `ms`, returning early once `enough` bytes are in (0: wait the whole
    // time) or the port goes away (then `hungUp()` is true).
    Bytes read(int ms, size_t enough = 0);
    std::string readText(int ms, size_t enough = 0) { return toString(read(ms, enough)); }
    // What arrives until `needle` is in it, for at most `ms`.
    std::string readUntil(int ms, const std::string& needle);
    bool hungUp() const { return hungUp_; }

  private:
    int fd_ = -1;
    bool hungUp_ = false;
};

}  // namespace brx::phonesim::test
