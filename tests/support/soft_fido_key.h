#pragma once
// Security keys for tests: a P-256 OpenSSL key that makes packed self
// attestations and assertions for whatever the libfido2 handles ask, and a
// driver that lists such keys as attached devices with the properties a
// test gives them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/identity/fido2_device.h"

namespace cv::test {

class SoftFidoKey {
  public:
    SoftFidoKey();
    ~SoftFidoKey();
    SoftFidoKey(const SoftFidoKey&) = delete;
    SoftFidoKey& operator=(const SoftFidoKey&) = delete;

    std::string CredIdText() const;
    // Flags 0x01 user present, 0x04 user verified, 0x40 attested credential.
    std::vector<std::uint8_t> AuthData(std::string_view rpId, std::uint8_t flags, bool attested);
    std::vector<std::uint8_t> Sign(const std::vector<std::uint8_t>& message) const;
    std::uint32_t counter = 0;

  private:
    std::vector<std::uint8_t> CoseKey() const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One attached key as the driver lists it.
struct SoftDevice {
    std::string path;
    std::string product;
    bool isFido2 = true;
    bool isWinHello = false;
    bool supportsPin = true;
    bool hasPin = false;
};

// Every listed device answers with the same software key. The PINs passed
// to the key operations are recorded ("<none>" for none).
class SoftFidoDriver final : public FidoDriver {
  public:
    std::vector<SoftDevice> devices;
    SoftFidoKey key;
    std::vector<std::string> pins;
    std::uint8_t flags = 0x05;
    // A libfido2 result the key operations return instead of answering.
    int failWith = FIDO_OK;

    std::vector<FidoDevInfo> Manifest(std::size_t capacity) override;
    int Open(fido_dev_t* device, const std::string& path) override;
    void Close(fido_dev_t*) noexcept override {}
    FidoDevProperties ReadProperties(fido_dev_t* device) override;
    Fido2Info ReadInfo(fido_dev_t*) override { return {}; }
    bool HasPin(fido_dev_t* device) override;
    int SetPin(fido_dev_t*, const char*, const char*) override { return FIDO_OK; }
    int Reset(fido_dev_t*) override { return FIDO_OK; }
    int MakeCredential(fido_dev_t* device, fido_cred_t* cred, const char* pin) override;
    int GetAssertion(fido_dev_t* device, fido_assert_t* assertion, const char* pin) override;

  private:
    const SoftDevice& DeviceOf(fido_dev_t* device) const;
    // Which listed device each open handle stands for.
    std::vector<std::pair<fido_dev_t*, std::size_t>> open_;
};

}  // namespace cv::test
