#pragma once
// Security keys through libfido2: finding the attached keys, opening them,
// reading their properties and authenticator information, and the key's own
// operations (PIN, reset, touch, large blobs). The calls that touch a key go
// through FidoDriver, so that tests can stand in for the hardware.
//
// Keys are /dev/hidraw* devices; a user needs the udev rules that grant
// access to them. With no key attached the list is empty and nothing waits.

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity/cbor.h"
#include "common/identity/fido2_base.h"

namespace cv {

inline constexpr std::size_t kFidoDevListCapacity = 64;

// One entry of the list of attached keys.
struct FidoDevInfo {
    std::string path;
    std::string manufacturer;
    std::string product;
    std::int16_t vendorId = 0;
    std::int16_t productId = 0;
};

// What an open key reports about itself; the retry counts are -1 when their call fails.
struct FidoDevProperties {
    std::uint8_t protocol = 0;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t build = 0;
    std::uint8_t flags = 0;
    bool hasUv = false;
    int retryCnt = 0;
    int uvRetryCnt = 0;
    bool isFido2 = false;
    bool isWinHello = false;
    bool supportsPin = false;
    bool supportsCredProt = false;
    bool supportsCredMan = false;
    bool supportsUv = false;
    bool supportsPermissions = false;
};

class TFido2CBOROption {
  public:
    TFido2CBOROption(std::string name, bool value) : name_(std::move(name)), value_(value) {}
    const std::string& name() const noexcept { return name_; }
    bool Value() const noexcept { return value_; }

  private:
    std::string name_;
    bool value_;
};

// The authenticator information (CTAP2 getInfo) of a key.
struct Fido2Info {
    std::vector<std::string> versions;
    std::vector<std::string> extensions;
    std::vector<std::string> transports;
    std::vector<std::string> certNames;
    std::vector<std::uint8_t> uuid;
    std::vector<std::int32_t> cose;
    std::vector<TFido2CBOROption> options;
    std::vector<std::uint8_t> pinProtocols;
    std::uint64_t maxMsgSize = 0;
    std::uint64_t maxLargeBlob = 0;
    std::uint64_t maxCredCntLst = 0;
    std::uint64_t maxCredIdLen = 0;
    std::uint64_t maxBlobLen = 0;
    std::uint64_t fwVersion = 0;
    std::uint64_t maxRpidMinPinLen = 0;
    std::uint64_t minPinLen = 0;
    std::uint64_t uvAttempts = 0;
    std::uint64_t uvModality = 0;
    std::int64_t rkRemaining = 0;
    bool newPinRequired = false;
};

class TFido2CBOR {
  public:
    explicit TFido2CBOR(Fido2Info info);
    // Reads the information of an open key through libfido2.
    static Fido2Info ReadInfo(fido_dev_t* device);

    const std::vector<std::string>& Versions() const noexcept { return info_.versions; }
    const std::vector<std::string>& Extensions() const noexcept { return info_.extensions; }
    const std::vector<std::string>& Transports() const noexcept { return info_.transports; }
    std::span<const std::uint8_t> UUID() const noexcept { return info_.uuid; }
    // The AAGUID as GUID text; empty unless it has 16 bytes.
    const std::string& Guid() const noexcept { return guid_; }
    std::span<const std::uint8_t> PinProtocols() const noexcept { return info_.pinProtocols; }
    std::uint64_t MaxMsgSize() const noexcept { return info_.maxMsgSize; }
    std::uint64_t MaxLargeBlob() const noexcept { return info_.maxLargeBlob; }
    std::uint64_t MaxCredCntList() const noexcept { return info_.maxCredCntLst; }
    std::uint64_t MaxCredIDLen() const noexcept { return info_.maxCredIdLen; }
    std::uint64_t MaxBlobLen() const noexcept { return info_.maxBlobLen; }
    std::uint64_t FWVersion() const noexcept { return info_.fwVersion; }
    std::uint64_t MinPinLen() const noexcept { return info_.minPinLen; }
    std::int64_t RKRemaining() const noexcept { return info_.rkRemaining; }
    bool NewPinRequired() const noexcept { return info_.newPinRequired; }
    std::size_t OptionsCnt() const noexcept { return info_.options.size(); }
    const TFido2CBOROption& Options(std::size_t index) const;
    std::size_t CertNameLen() const noexcept { return info_.certNames.size(); }
    // The index-th certification name; empty outside the list.
    std::string CertName(std::size_t index) const;
    std::size_t CoseAlgorithmCnt() const noexcept { return info_.cose.size(); }
    std::int32_t CoseAlgorithms(std::size_t index) const;

  private:
    Fido2Info info_;
    std::string guid_;
};

// The calls made on a key. SystemFidoDriver() is libfido2; tests give their own.
class FidoDriver {
  public:
    virtual ~FidoDriver() = default;
    // Up to capacity attached keys.
    virtual std::vector<FidoDevInfo> Manifest(std::size_t capacity) = 0;
    // A libfido2 result.
    virtual int Open(fido_dev_t* device, const std::string& path) = 0;
    virtual void Close(fido_dev_t* device) noexcept = 0;
    virtual FidoDevProperties ReadProperties(fido_dev_t* device) = 0;
    virtual Fido2Info ReadInfo(fido_dev_t* device) = 0;
    virtual bool HasPin(fido_dev_t* device) = 0;
    // oldPin nullptr sets the first PIN.
    virtual int SetPin(fido_dev_t* device, const char* newPin, const char* oldPin) = 0;
    virtual int Reset(fido_dev_t* device) = 0;
    // The key makes a credential or an assertion for the parameters set on
    // the handle and fills in its answer; a libfido2 result. pin nullptr:
    // none. Unless a driver has keys that can, FIDO_ERR_UNSUPPORTED_OPTION.
    virtual int MakeCredential(fido_dev_t* device, fido_cred_t* cred, const char* pin);
    virtual int GetAssertion(fido_dev_t* device, fido_assert_t* assertion, const char* pin);
};

FidoDriver& SystemFidoDriver();

enum class TFido2DevFlag { dfWink, dfCBOR, dfMSg };
using TFidoDevFlags = std::set<TFido2DevFlag>;
// Bit 0x01 wink, bit 0x04 CBOR, bit 0x08 clear: messages.
TFidoDevFlags FidoDevFlagsFrom(std::uint8_t flags);

class TFidoDevice {
  public:
    // Every attached key that opens and reads; a key that fails is left out.
    static std::vector<std::unique_ptr<TFidoDevice>> DevList(
        FidoDriver& driver = SystemFidoDriver());
    // Opens the key and reads its properties.
    static std::unique_ptr<TFidoDevice> CreateFromDevInfo(const FidoDevInfo& devInfo,
                                                          FidoDriver& driver = SystemFidoDriver());
    // Opens the key; its properties are not read.
    static std::unique_ptr<TFidoDevice> CreateFromPath(std::string usbPath,
                                                       FidoDriver& driver = SystemFidoDriver());
    ~TFidoDevice();
    TFidoDevice(const TFidoDevice&) = delete;
    TFidoDevice& operator=(const TFidoDevice&) = delete;

    // The open handle; nullptr when closed.
    fido_dev_t* DevHdl() const noexcept { return dev_.get(); }
    const std::string& USBPath() const noexcept { return usbPath_; }
    const std::string& ManufactStr() const noexcept { return manufactStr_; }
    const std::string& ProductInfo() const noexcept { return productInfo_; }
    std::int16_t Vendor() const noexcept { return vendor_; }
    std::int16_t Product() const noexcept { return product_; }
    std::uint8_t Protocol() const noexcept { return properties_.protocol; }
    std::string Firmware() const;
    bool HasUserVerification() const noexcept { return properties_.hasUv; }
    int RetryCnt() const noexcept { return properties_.retryCnt; }
    bool SupportPin() const noexcept { return properties_.supportsPin; }
    bool SupportCredProtection() const noexcept { return properties_.supportsCredProt; }
    bool SupportPermissions() const noexcept { return properties_.supportsPermissions; }
    TFidoDevFlags Flags() const { return FidoDevFlagsFrom(properties_.flags); }
    bool IsFido2() const noexcept { return properties_.isFido2; }
    // nullptr unless the key is FIDO2.
    const TFido2CBOR* cbor() const noexcept { return cbor_.get(); }
    int UserVerificationRetryCount() const noexcept { return properties_.uvRetryCnt; }
    bool SupportUserVerification() const noexcept { return properties_.supportsUv; }
    bool SupportCredManager() const noexcept { return properties_.supportsCredMan; }
    bool HasBlobSupport() const noexcept { return hasBlobSupport_; }
    bool IsWinHello() const noexcept { return properties_.isWinHello; }

    bool HasPin();
    // The key's part of the passkey ceremonies, through the driver: a
    // libfido2 result. An empty PIN sends none.
    int MakeCredential(fido_cred_t* cred, std::string_view pin);
    int GetAssertion(fido_assert_t* assertion, std::string_view pin);
    // New PIN of 4 to 255 UTF-8 bytes; an empty old PIN sets the first one.
    // False with errStr on failure; the copies of the PINs are wiped.
    bool SetPin(std::string_view oldPin, std::string_view newPin, std::string& errStr);
    void SetTimeout(int timeOutMs);
    // Resets the key and closes it.
    void Reset();
    void BeginTouch();
    void Cancel();
    int GetTouchStatus(int blockMs);
    void ForceFido2();
    void ForceU2F();
    void SetLargeBlob(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                      std::string_view pin);
    void SetLargeBlobArr(const TCborItem* cborData, std::string_view pin);
    void SetLargeBlobArr(std::span<const std::uint8_t> data, std::string_view pin);
    std::vector<std::uint8_t> GetLargeBlobKey(std::span<const std::uint8_t> key);
    std::vector<std::uint8_t> LargeBlobRaw();
    // The large-blob array decoded; nullptr when there are no bytes.
    TCborItemPtr LargeBlobArr();

  private:
    explicit TFidoDevice(FidoDriver& driver) noexcept : driver_(driver) {}
    void AssignDevInfo(const FidoDevInfo& devInfo);
    void OpenDevice();
    void ReadDeviceInfo();
    void CloseDevice() noexcept;
    fido_dev_t* OpenedOr(const char* message) const;
    void RequireBlobSupport() const;

    FidoDriver& driver_;
    FidoDevPtr dev_;
    std::string usbPath_;
    std::string manufactStr_;
    std::string productInfo_;
    std::int16_t vendor_ = 0;
    std::int16_t product_ = 0;
    FidoDevProperties properties_;
    std::unique_ptr<TFido2CBOR> cbor_;
    bool hasBlobSupport_ = false;
};

}  // namespace cv
