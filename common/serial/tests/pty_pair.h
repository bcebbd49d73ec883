#pragma once
#include <string>

#include "platform/bytes.h"

namespace brx::test {

// Opens a pseudo-terminal with its slave side in raw mode; throws when none can be had.
void openRawPty(int& master, int& slave, std::string& slavePath);

// A pseudo-terminal in raw mode: the test plays the phone on the master side, the code under test
// opens the slave path. The test keeps a slave descriptor open so the line settings stay put.
class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }
    void send(const std::string& text) const;
    void send(const Bytes& bytes) const;
    // Everything the code under test wrote, waiting up to `seconds` for at least `atLeast` bytes.
    std::string receive(size_t atLeast, double seconds = 2.0) const;
    // Closes the master: the slave side sees a hang-up, as when the phone is unplugged.
    void hangUp();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace brx::test
