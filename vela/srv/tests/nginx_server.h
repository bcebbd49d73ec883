#pragma once
#include <sys/types.h>

#include <string>

namespace brx::srvtest {

// nginx, as a plain static file server for a test: it serves the files below `root` on
// 127.0.0.1 at a free port, as the current user, with its configuration, logs and temporary
// folders in `workDir`, and is stopped by the destructor.
class NginxServer {
  public:
    NginxServer(const std::string& root, const std::string& workDir);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // True once it accepts connections; otherwise error() says why.
    bool ok() const { return pid_ > 0 && error_.empty(); }
    const std::string& error() const { return error_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The requests it answered so far, one line each ("GET /path HTTP/1.1" status bytes).
    std::string accessLog() const;

    // $NGINX_BINARY, else nginx on the PATH, else /usr/sbin/nginx.
    static std::string binaryPath();

  private:
    bool start(int port, bool* portTaken);
    void stop();

    std::string root_, workDir_, binary_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace brx::srvtest
