#pragma once
#include <functional>
#include <string>
#include <vector>

namespace brx::phonesim {

// The control socket: a Unix stream socket taking one command per line. Each command gets its
// reply lines, then "OK" or "ERR <reason>".
class ControlServer {
  public:
    // Handles one command; fills the reply lines; returns an error text (empty on success).
    using Handler = std::function<std::string(const std::string&, std::vector<std::string>&)>;

    explicit ControlServer(Handler handler) : handler_(std::move(handler)) {}
    ~ControlServer();
    bool listen(const std::string& path);
    const std::string& path() const { return path_; }

    // Descriptors to poll for reading.
    std::vector<int> fds() const;
    // Serves whatever is ready on `fd`.
    void onReadable(int fd);

  private:
    struct Client {
        int fd;
        std::string buffer;
    };
    void serve(Client& client);

    Handler handler_;
    std::string path_;
    int listener_ = -1;
    std::vector<Client> clients_;
};

}  // namespace brx::phonesim
