#pragma once
// Connections counted by peer address and in all, against limits that keep
// one address, or a crowd of them, from taking every place: a connection
// past either limit is refused as it is accepted, before a TLS handshake
// costs anything. Each run of refusals (an episode) is reported once. Not
// synchronised: the listener's lock guards it.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace cv {

class ConnectionQuota {
  public:
    // 0: no limit.
    ConnectionQuota(unsigned perAddress, unsigned total) noexcept
        : perAddress_(perAddress), total_(total) {}

    enum class Refusal { None, Address, Total };
    struct Admission {
        Refusal refusal = Refusal::None;
        // The first refusal of its episode, the one to report.
        bool firstOfEpisode = false;
    };
    // What Enter would refuse for the address now; nothing changes.
    Refusal WouldRefuse(const std::string& address) const noexcept;
    // Counts one more connection from the address, or refuses it (and
    // counts nothing).
    Admission Enter(const std::string& address);
    // One counted connection from the address no longer counts; the refusal
    // episodes it was part of end.
    void Leave(const std::string& address) noexcept;
    void Clear() noexcept;

    std::size_t Count() const noexcept { return count_; }
    unsigned CountOf(const std::string& address) const noexcept;
    unsigned PerAddressLimit() const noexcept { return perAddress_; }
    unsigned TotalLimit() const noexcept { return total_; }

  private:
    const unsigned perAddress_;
    const unsigned total_;
    std::unordered_map<std::string, unsigned> byAddress_;
    std::size_t count_ = 0;
    std::unordered_set<std::string> refusedAddresses_;
    bool refusingTotal_ = false;
};

}  // namespace cv
