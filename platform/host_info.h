#pragma once
// Facts about the machine: its names, local addresses, disk and memory.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace cv {

// The host name without its domain.
std::string DnsHostName();
// The fully qualified name as the resolver knows it; the host name when the
// resolver knows no longer one.
std::string FullyQualifiedDnsName();
// The domain part of the fully qualified name; empty when there is none.
std::string DnsDomainName();

// The machine's IP addresses in the order the interfaces list them, IPv4
// before IPv6, without loopback and IPv6 link-local addresses; "127.0.0.1"
// when there is no other.
std::vector<std::string> LocalAddresses();

// The text form of an address of 4 or 16 bytes used everywhere in the server:
// dotted decimal, or eight groups of lower-case hexadecimal without "::".
std::string FormatIpAddress(std::span<const std::uint8_t> bytes);

// Bytes on the volume of the path that an unprivileged process may use.
// Raises Exception when the path cannot be examined.
std::uint64_t FreeDiskSpace(const std::filesystem::path& path);
std::uint64_t TotalPhysicalMemory();

}  // namespace cv
