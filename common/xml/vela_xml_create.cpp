/*
 * Builds the two application request documents from the shared envelope helpers. On construction
 * it also collects a table of up, non-loopback IPv4 interfaces, asking the kernel for its
 * interface list over a short-lived datagram socket. Both documents begin with the same Put; the
 * version query adds an access mode and a Get for the latest version. Names, address texts and raw
 * addresses are kept in parallel, one entry per index.
 */
#include "common/xml/vela_xml_create.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/xml/vela_xml_document.h"

namespace brx {

namespace {

// Both application documents start alike: a Put (command 1) naming the software and its version.
pugi::xml_node appendApplicationPut(pugi::xml_node body, const std::string& swType,
                                    const std::string& version) {
    auto put = body.append_child("Put");
    xml::appendTextElement(put, "CmdID", "1");
    xml::appendDataField(put, "ZUV_SW_TYPE", swType);
    xml::appendDataField(put, "ZUV_SW_VERSION", version);
    return put;
}

}  // namespace

VELAXMLCreate::VELAXMLCreate() {
    getAllIPAddresses();
}

Bytes VELAXMLCreate::ZUV_DownloadApplicationInform(const std::string& swType,
                                                   const std::string& swVersion,
                                                   const std::string& mode) const {
    pugi::xml_document doc;
    auto body = xml::makeVelaEnvelope(doc);
    auto put = appendApplicationPut(body, swType, swVersion);
    xml::appendDataField(put, "ACCESS_MODE", mode);
    auto get = body.append_child("Get");
    xml::appendTextElement(get, "CmdID", "2");
    // Appended with no child, so it serializes as an empty element.
    get.append_child("VELA_APP_LATEST_FW_VERSION");
    return xml::serializePretty(doc);
}

Bytes VELAXMLCreate::ZUV_DownloadApplicationInit(const std::string& swType,
                                                 const std::string& appVersion,
                                                 const std::string& pkgName) const {
    pugi::xml_document doc;
    auto body = xml::makeVelaEnvelope(doc);
    auto put = appendApplicationPut(body, swType, appVersion);
    xml::appendDataField(put, "ZUV_SW_PKG_NAME", pkgName);
    return xml::serializePretty(doc);
}

void VELAXMLCreate::getAllIPAddresses() {
    if_names_.clear();
    ip_names_.clear();
    ip_addrs_.clear();
    int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        std::fprintf(stderr, "socket failed\n");
        return;
    }
    char buffer[4000];
    ifconf conf{};
    // SIOCGIFCONF writes at most the buffer's size and sets ifc_len to the bytes it used;
    // interfaces that don't fit are not listed.
    conf.ifc_len = sizeof(buffer);
    conf.ifc_buf = buffer;
    if (::ioctl(sock, SIOCGIFCONF, &conf) < 0) {
        std::fprintf(stderr, "ioctl error\n");
        ::close(sock);
        return;
    }
    std::string previous;
    // Linux lays the entries out as whole ifreq records.
    for (int offset = 0;
         offset + static_cast<int>(sizeof(ifreq)) <= conf.ifc_len && nextAddr() < kMaxAddresses;
         offset += sizeof(ifreq)) {
        ifreq entry;
        // Copied out rather than cast, since the buffer gives no alignment for ifreq; the loop
        // stops at the end of the returned bytes or once kMaxAddresses entries are kept.
        std::memcpy(&entry, buffer + offset, sizeof(entry));
        if (entry.ifr_addr.sa_family != AF_INET) continue;
        std::string name(entry.ifr_name, strnlen(entry.ifr_name, IFNAMSIZ));
        // An entry is skipped when its folded name equals the one just before it, for example eth0
        // followed by eth0:1.
        if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
        if (name == previous) continue;
        previous = name;
        ifreq flags{};
        // The flags are asked for under the entry's full name, alias suffix included.
        std::memcpy(flags.ifr_name, entry.ifr_name, IFNAMSIZ);
        if (::ioctl(sock, SIOCGIFFLAGS, &flags) < 0) continue;
        if (!(flags.ifr_flags & IFF_UP) || (flags.ifr_flags & IFF_LOOPBACK)) continue;
        sockaddr_in address;
        std::memcpy(&address, &entry.ifr_addr, sizeof(address));
        // INET_ADDRSTRLEN fits the longest dotted quad and its terminator.
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
        if_names_.push_back(name);
        ip_names_.push_back(text);
        ip_addrs_.push_back(address.sin_addr);
    }
    ::close(sock);
}

std::string VELAXMLCreate::getIPAddress() const {
    // The fallback is given when the socket or the ioctl failed, or when no interface qualified.
    return ip_names_.empty() ? "127.0.0.0" : ip_names_.front();
}

}  // namespace brx
