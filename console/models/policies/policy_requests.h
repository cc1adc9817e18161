#pragma once
// What the client policy actions carry: the client policy container as its
// stored bytes, read from the server before each edit and sent back after it.

#include <cstdint>
#include <span>
#include <string>

#include "platform/secure.h"

namespace cv {

class TPolicyContainer;

// The container as the server's reply holds it; empty bytes (nothing
// stored yet) leave the container as it is. Raises on bytes that are not a
// container.
void LoadLocalPolicy(TPolicyContainer& container, std::span<const std::uint8_t> bytes);

// The container's stored bytes, as the set request carries them.
SecureBytes LocalPolicyBytes(TPolicyContainer& container);

}  // namespace cv
