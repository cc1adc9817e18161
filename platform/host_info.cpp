/*
 * Asks the system for the machine's names, addresses, free disk space and memory, anew on each
 * call, with nothing cached. The names build on each other: the host name is given to the
 * resolver, and the domain is cut from the resolver's answer. Most failures lead to a fallback
 * value, but a path that cannot be examined or an address of the wrong length raises Exception.
 */
#include "platform/host_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/exceptions.h"

namespace cv {

namespace {

std::string GetHostName() {
    // Zero-filled and offered one byte short, so the name is terminated even if the system cuts it
    // off.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "localhost";
    }
    return name;
}

}  // namespace

std::string DnsHostName() {
    const std::string name = GetHostName();
    // Without a dot, find gives npos and substr returns the whole name; "srv.example.org" gives
    // "srv".
    return name.substr(0, name.find('.'));
}

std::string FullyQualifiedDnsName() {
    const std::string name = GetHostName();
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return name;
    }
    // Frees the resolver's list on each return below; the returned string is built from
    // ai_canonname before that happens.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(result, ::freeaddrinfo);
    if (result->ai_canonname == nullptr || result->ai_canonname[0] == '\0') {
        return name;
    }
    return result->ai_canonname;
}

std::string DnsDomainName() {
    const std::string name = FullyQualifiedDnsName();
    const auto dot = name.find('.');
    // Splits at the first dot: "srv.example.org" gives "example.org".
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string FormatIpAddress(std::span<const std::uint8_t> bytes) {
    char text[48];
    if (bytes.size() == 4) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        return text;
    }
    if (bytes.size() == 16) {
        std::string result;
        // Two bytes make one group, high byte first, without leading zeros: 0x20 0x01 gives
        // "2001", and 0x00 0x01 gives "1".
        for (std::size_t i = 0; i < 16; i += 2) {
            std::snprintf(text, sizeof text, "%s%x", i == 0 ? "" : ":",
                          static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]));
            result += text;
        }
        return result;
    }
    throw Exception("An IP address has 4 or 16 bytes.");
}

std::vector<std::string> LocalAddresses() {
    std::vector<std::string> v4;
    std::vector<std::string> v6;
    ifaddrs* list = nullptr;
    // A failed query is not reported; both lists stay empty and the loopback fallback below
    // applies.
    if (::getifaddrs(&list) == 0) {
        const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, ::freeifaddrs);
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            // An interface may be listed without an address.
            if (entry->ifa_addr == nullptr) {
                continue;
            }
            if (entry->ifa_addr->sa_family == AF_INET) {
                sockaddr_in address;
                // Copied into a variable of the right type instead of reading the generic address
                // through a cast pointer.
                std::memcpy(&address, entry->ifa_addr, sizeof address);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.sin_addr);
                // The whole 127.x.x.x block is loopback, not just 127.0.0.1.
                if (bytes[0] != 127) {
                    v4.push_back(FormatIpAddress(std::span(bytes, 4)));
                }
            } else if (entry->ifa_addr->sa_family == AF_INET6) {
                sockaddr_in6 address;
                std::memcpy(&address, entry->ifa_addr, sizeof address);
                if (!IN6_IS_ADDR_LOOPBACK(&address.sin6_addr) &&
                    !IN6_IS_ADDR_LINKLOCAL(&address.sin6_addr)) {
                    v6.push_back(FormatIpAddress(address.sin6_addr.s6_addr));
                }
            }
        }
    }
    v4.insert(v4.end(), v6.begin(), v6.end());
    if (v4.empty()) {
        v4.emplace_back("127.0.0.1");
    }
    return v4;
}

std::uint64_t FreeDiskSpace(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        throw Exception("Cannot examine " + path.string() + ": " + std::strerror(errno));
    }
    // f_bavail counts blocks of f_frsize bytes; widening it first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::uint64_t TotalPhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell, so 0 here means unknown.
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace cv
