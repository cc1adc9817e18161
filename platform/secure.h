#pragma once
// Memory that held secrets is wiped before it goes back to the allocator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cv {

// Overwrites memory so that the compiler cannot drop the store.
void SecureZero(void* data, std::size_t size) noexcept;

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        SecureZero(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// Byte buffer that wipes itself (also when it grows and moves).
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
// Text that wipes itself; for passwords and other plaintext secrets.
using SecureString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A fixed-size key that wipes itself on destruction.
template <std::size_t N>
class SecretKey {
  public:
    SecretKey() noexcept { bytes_.fill(0); }
    explicit SecretKey(std::span<const std::uint8_t, N> bytes) noexcept {
        std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    }
    SecretKey(const SecretKey&) noexcept = default;
    SecretKey& operator=(const SecretKey&) noexcept = default;
    ~SecretKey() { SecureZero(bytes_.data(), N); }

    static constexpr std::size_t size() noexcept { return N; }
    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
    std::span<std::uint8_t, N> span() noexcept { return bytes_; }
    std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }
    void Clear() noexcept { SecureZero(bytes_.data(), N); }

  private:
    std::array<std::uint8_t, N> bytes_;
};

using TKey256 = SecretKey<32>;
using TKey128 = SecretKey<16>;

}  // namespace cv
