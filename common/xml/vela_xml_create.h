#pragma once
#include <netinet/in.h>

#include <string>
#include <vector>

#include "platform/bytes.h"

namespace brx {

// The agent's two request documents to the application server, and the table of local network
// interfaces that it collects when it is created.
class VELAXMLCreate {
  public:
    static constexpr int kMaxAddresses = 32;

    VELAXMLCreate();  // fills the interface table

    // Version query: Put (CmdID 1, ZUV_SW_TYPE, ZUV_SW_VERSION, ACCESS_MODE) and Get (CmdID 2,
    // empty VELA_APP_LATEST_FW_VERSION).
    Bytes ZUV_DownloadApplicationInform(const std::string& swType, const std::string& swVersion,
                                        const std::string& mode) const;
    // Download start: Put (CmdID 1, ZUV_SW_TYPE, ZUV_SW_VERSION, ZUV_SW_PKG_NAME), no Get.
    Bytes ZUV_DownloadApplicationInit(const std::string& swType, const std::string& appVersion,
                                      const std::string& pkgName) const;

    // Up IPv4 interfaces other than loopback, one per interface name (alias suffixes after ':'
    // folded into their interface).
    void getAllIPAddresses();
    // The first interface's address text, or "127.0.0.0" when the table is empty.
    std::string getIPAddress() const;

    const std::vector<std::string>& if_names() const { return if_names_; }
    const std::vector<std::string>& ip_names() const { return ip_names_; }
    const std::vector<in_addr>& ip_addrs() const { return ip_addrs_; }
    const std::vector<std::string>& hw_addrs() const { return hw_addrs_; }
    int nextAddr() const { return static_cast<int>(if_names_.size()); }

  private:
    std::vector<std::string> if_names_;
    std::vector<std::string> ip_names_;
    std::vector<in_addr> ip_addrs_;
    std::vector<std::string> hw_addrs_;  // stays empty
};

}  // namespace brx
