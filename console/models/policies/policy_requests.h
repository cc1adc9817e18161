#pragma once
// What the server and client policy actions carry: the default policy as a
// request document, and the client policy container as its stored bytes,
// read from the server before each edit and sent back after it.

#include <cstdint>
#include <span>
#include <string>

#include "platform/secure.h"

namespace cv {

class TCRVPolicyObject;
class TPolicyContainer;

// The element "ROZazavaInfo" carrying the policy's attributes.
std::string ServerPolicyRequestXml(const TCRVPolicyObject& policy);

// The container as the server's reply holds it; empty bytes (nothing
// stored yet) leave the container as it is. Raises on bytes that are not a
// container.
void LoadLocalPolicy(TPolicyContainer& container, std::span<const std::uint8_t> bytes);

// The container's stored bytes, as the set request carries them.
SecureBytes LocalPolicyBytes(TPolicyContainer& container);

}  // namespace cv
