#pragma once
// Descriptors kept free for saves. A server at its descriptor limit must
// still be able to write its data: a listener takes no connection whose
// descriptor would leave fewer than the reserve below the process's limit,
// and a save that failed for want of descriptors is tried again later
// instead of being taken for a disk that cannot be written.

#include <exception>

namespace cv {

// Enough for a safe write (the file and its folder), the folder scans and
// the files that a save round opens at once, with room to spare; an eighth
// of a lower limit.
inline constexpr unsigned kSaveDescriptorReserve = 32;

// Whether a descriptor just handed to a listener leaves the reserve free.
// Descriptors are handed out lowest first, so every one below it is in use.
bool LeavesDescriptorReserve(int descriptor) noexcept;

// Whether the process may hold at least count descriptors at once.
bool DescriptorLimitAtLeast(unsigned count) noexcept;

// Whether a failure came from the process or the system running out of
// descriptors: its text says so, or not one more can be opened now.
bool IsDescriptorShortage(const std::exception& failure) noexcept;

}  // namespace cv
