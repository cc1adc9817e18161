/*
 * Finds security keys, opens them and runs operations on them through libfido2. TFidoDevice owns
 * one device handle; listing, opening, reading, PIN, reset and the credential and assertion calls
 * go through a FidoDriver, while timeout, touch, cancel and large-blob calls use libfido2 directly
 * on the same handle. DevList or CreateFromDevInfo gives a device that is open and already read,
 * CreateFromPath one that is only open. Some operations open the handle themselves, the others
 * raise when it is closed. What ReadDeviceInfo learned stays cached until it runs again.
 */
#include "common/identity/fido2_device.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/identity/auth_data.h"
#include "platform/secure.h"

namespace cv {

namespace {

// Building a std::string from null is undefined, and libfido2 may return null for a text the
// device does not supply.
std::string FidoText(const char* text) {
    return text != nullptr ? text : "";
}

// A null array gives an empty list whatever the count says.
std::vector<std::string> FidoTexts(char** texts, std::size_t count) {
    std::vector<std::string> result;
    for (std::size_t i = 0; texts != nullptr && i < count; ++i) {
        result.push_back(FidoText(texts[i]));
    }
    return result;
}

// A buffer that libfido2 allocated for the caller; wiped before it is freed,
// since blobs and their keys may be secret.
struct FidoOwnedBuffer {
    unsigned char* data = nullptr;
    std::size_t length = 0;
    // Uses free because libfido2 allocates these buffers with the C allocator. It also runs when
    // an exception passes through, so the buffer is wiped on failure too.
    ~FidoOwnedBuffer() {
        if (data != nullptr) {
            SecureZero(data, length);
            std::free(data);
        }
    }
    // The copy belongs to the caller and is not touched by the wipe above.
    std::vector<std::uint8_t> Copy() const {
        return data == nullptr ? std::vector<std::uint8_t>{}
                               : std::vector<std::uint8_t>(data, data + length);
    }
};

// Passes each call straight to libfido2 and holds no state, so one instance can serve all devices.
// Open, SetPin, Reset and the two ceremonies return the libfido2 code for TFidoDevice to handle,
// while Manifest and ReadInfo raise on their own.
class Libfido2Driver final : public FidoDriver {
  public:
    // Reports at most capacity devices. The texts are copied into strings, so the result does not
    // depend on the libfido2 list, which ends with this call.
    std::vector<FidoDevInfo> Manifest(std::size_t capacity) override {
        FidoDevInfoList list(capacity);
        if (list.get() == nullptr) {
            throw EFidoAllocException("No list allocated");
        }
        std::size_t count = 0;
        CheckFidoResult(fido_dev_info_manifest(list.get(), capacity, &count));
        std::vector<FidoDevInfo> infos;
        for (std::size_t i = 0; i < count; ++i) {
            const fido_dev_info_t* entry = fido_dev_info_ptr(list.get(), i);
            if (entry == nullptr) {
                throw Exception("Device pointer missing...");
            }
            infos.push_back({FidoText(fido_dev_info_path(entry)),
                             FidoText(fido_dev_info_manufacturer_string(entry)),
                             FidoText(fido_dev_info_product_string(entry)),
                             fido_dev_info_vendor(entry), fido_dev_info_product(entry)});
        }
        return infos;
    }

    int Open(fido_dev_t* device, const std::string& path) override {
        return fido_dev_open(device, path.c_str());
    }

    void Close(fido_dev_t* device) noexcept override { fido_dev_close(device); }

    // A retry count that cannot be read becomes -1 and does not fail the whole read. It must stay
    // distinct from 0, which means that no attempts are left.
    FidoDevProperties ReadProperties(fido_dev_t* device) override {
        FidoDevProperties p;
        p.protocol = fido_dev_protocol(device);
        p.major = fido_dev_major(device);
        p.minor = fido_dev_minor(device);
        p.build = fido_dev_build(device);
        p.hasUv = fido_dev_has_uv(device);
        if (fido_dev_get_retry_count(device, &p.retryCnt) != FIDO_OK) {
            p.retryCnt = -1;
        }
        if (fido_dev_get_uv_retry_count(device, &p.uvRetryCnt) != FIDO_OK) {
            p.uvRetryCnt = -1;
        }
        p.flags = fido_dev_flags(device);
        p.isFido2 = fido_dev_is_fido2(device);
        p.isWinHello = fido_dev_is_winhello(device);
        p.supportsPin = fido_dev_supports_pin(device);
        p.supportsCredProt = fido_dev_supports_cred_prot(device);
        p.supportsCredMan = fido_dev_supports_credman(device);
        p.supportsUv = fido_dev_supports_uv(device);
        p.supportsPermissions = fido_dev_supports_permissions(device);
        return p;
    }

    Fido2Info ReadInfo(fido_dev_t* device) override { return TFido2CBOR::ReadInfo(device); }

    bool HasPin(fido_dev_t* device) override { return fido_dev_has_pin(device); }

    // The new PIN comes before the old one, as in libfido2; a null old PIN sets the first PIN on a
    // key that has none.
    int SetPin(fido_dev_t* device, const char* newPin, const char* oldPin) override {
        return fido_dev_set_pin(device, newPin, oldPin);
    }

    int Reset(fido_dev_t* device) override { return fido_dev_reset(device); }
    int MakeCredential(fido_dev_t* device, fido_cred_t* cred, const char* pin) override {
        return fido_dev_make_cred(device, cred, pin);
    }
    int GetAssertion(fido_dev_t* device, fido_assert_t* assertion, const char* pin) override {
        return fido_dev_get_assert(device, assertion, pin);
    }
};

}  // namespace

// A driver that does not override the ceremonies answers with an error code and does not raise, so
// callers handle it like a refusal by the key. GetAssertion below does the same.
int FidoDriver::MakeCredential(fido_dev_t* /*device*/, fido_cred_t* /*cred*/, const char* /*pin*/) {
    return FIDO_ERR_UNSUPPORTED_OPTION;
}

int FidoDriver::GetAssertion(fido_dev_t* /*device*/, fido_assert_t* /*assertion*/,
                             const char* /*pin*/) {
    return FIDO_ERR_UNSUPPORTED_OPTION;
}

// Built on the first call and kept until the program ends, so devices can refer to it for their
// whole life.
FidoDriver& SystemFidoDriver() {
    static Libfido2Driver driver;
    return driver;
}

// Translates the capability bits of the device. Bit 0x08 works in reverse: it says that plain
// messages are not supported, so dfMSg is added when it is clear. For example 0x05 gives all three
// flags, 0x0C only dfCBOR, and 0 only dfMSg.
TFidoDevFlags FidoDevFlagsFrom(std::uint8_t flags) {
    TFidoDevFlags result;
    if ((flags & 0x01) != 0) {
        result.insert(TFido2DevFlag::dfWink);
    }
    if ((flags & 0x04) != 0) {
        result.insert(TFido2DevFlag::dfCBOR);
    }
    if ((flags & 0x08) == 0) {
        result.insert(TFido2DevFlag::dfMSg);
    }
    return result;
}

// ---- authenticator information ----

TFido2CBOR::TFido2CBOR(Fido2Info info) : info_(std::move(info)), guid_(UUIDToGuid(info_.uuid)) {}

// Everything is copied into Fido2Info, because the libfido2 structure and all pointers into it are
// freed on return.
Fido2Info TFido2CBOR::ReadInfo(fido_dev_t* device) {
    FidoCborInfoPtr handle(fido_cbor_info_new());
    if (handle == nullptr) {
        throw EFidoAllocException("Error cannot create cbor info");
    }
    const fido_cbor_info_t* ci = handle.get();
    CheckFidoResult(fido_dev_get_cbor_info(device, handle.get()));
    Fido2Info info;
    info.versions = FidoTexts(fido_cbor_info_versions_ptr(ci), fido_cbor_info_versions_len(ci));
    info.extensions =
        FidoTexts(fido_cbor_info_extensions_ptr(ci), fido_cbor_info_extensions_len(ci));
    info.certNames = FidoTexts(fido_cbor_info_certs_name_ptr(ci), fido_cbor_info_certs_len(ci));
    const unsigned char* aaguid = fido_cbor_info_aaguid_ptr(ci);
    // A device that reports no AAGUID leaves uuid empty.
    if (aaguid != nullptr) {
        info.uuid.assign(aaguid, aaguid + fido_cbor_info_aaguid_len(ci));
    }
    const std::size_t optionCount = fido_cbor_info_options_len(ci);
    // Names and values are two parallel arrays joined by index. A count above 0 with either array
    // missing raises, since the pairs could not be formed.
    if (optionCount > 0) {
        char** names = fido_cbor_info_options_name_ptr(ci);
        const bool* values = fido_cbor_info_options_value_ptr(ci);
        if (names == nullptr) {
            throw Exception("No options name ptr avail");
        }
        if (values == nullptr) {
            throw Exception("No option array avail");
        }
        for (std::size_t i = 0; i < optionCount; ++i) {
            info.options.emplace_back(FidoText(names[i]), values[i]);
        }
    }
    info.transports =
        FidoTexts(fido_cbor_info_transports_ptr(ci), fido_cbor_info_transports_len(ci));
    for (std::size_t i = 0; i < fido_cbor_info_algorithm_count(ci); ++i) {
        info.cose.push_back(fido_cbor_info_algorithm_cose(ci, i));
    }
    info.maxMsgSize = fido_cbor_info_maxmsgsiz(ci);
    info.maxLargeBlob = fido_cbor_info_maxlargeblob(ci);
    const std::uint8_t* protocols = fido_cbor_info_protocols_ptr(ci);
    if (protocols != nullptr) {
        info.pinProtocols.assign(protocols, protocols + fido_cbor_info_protocols_len(ci));
    }
    info.maxCredCntLst = fido_cbor_info_maxcredcntlst(ci);
    info.maxCredIdLen = fido_cbor_info_maxcredidlen(ci);
    info.maxBlobLen = fido_cbor_info_maxcredbloblen(ci);
    info.fwVersion = fido_cbor_info_fwversion(ci);
    info.maxRpidMinPinLen = fido_cbor_info_maxrpid_minpinlen(ci);
    info.minPinLen = fido_cbor_info_minpinlen(ci);
    info.uvAttempts = fido_cbor_info_uv_attempts(ci);
    info.uvModality = fido_cbor_info_uv_modality(ci);
    info.rkRemaining = fido_cbor_info_rk_remaining(ci);
    info.newPinRequired = fido_cbor_info_new_pin_required(ci);
    return info;
}

// An index past the end raises here and in CoseAlgorithms, whereas CertName answers it with an
// empty string.
const TFido2CBOROption& TFido2CBOR::Options(std::size_t index) const {
    if (index >= info_.options.size()) {
        throw Exception("Index out of bounds");
    }
    return info_.options[index];
}

std::string TFido2CBOR::CertName(std::size_t index) const {
    return index < info_.certNames.size() ? info_.certNames[index] : std::string();
}

std::int32_t TFido2CBOR::CoseAlgorithms(std::size_t index) const {
    if (index >= info_.cose.size()) {
        throw Exception("Index out of bounds");
    }
    return info_.cose[index];
}

// ---- devices ----

std::vector<std::unique_ptr<TFidoDevice>> TFidoDevice::DevList(FidoDriver& driver) {
    // The listing itself stands outside the try, so its failure reaches the caller; only the
    // failure of a single key is swallowed. The result can therefore be shorter than the number of
    // keys plugged in, and each device in it holds an open handle.
    EnsureFidoInit();
    std::vector<std::unique_ptr<TFidoDevice>> devices;
    for (const FidoDevInfo& info : driver.Manifest(kFidoDevListCapacity)) {
        try {
            devices.push_back(CreateFromDevInfo(info, driver));
        } catch (const Exception&) {
            // A key that cannot be opened or read (busy, no permission,
            // unplugged meanwhile) must not hide the others.
        }
    }
    return devices;
}

// The path must be assigned before ReadDeviceInfo, which opens the device with it. If reading
// raises, the unique_ptr destroys the half-made device and its destructor closes the handle.
std::unique_ptr<TFidoDevice> TFidoDevice::CreateFromDevInfo(const FidoDevInfo& devInfo,
                                                            FidoDriver& driver) {
    EnsureFidoInit();
    std::unique_ptr<TFidoDevice> device(new TFidoDevice(driver));
    device->AssignDevInfo(devInfo);
    device->ReadDeviceInfo();
    return device;
}

// Opens without reading: manufacturer and product texts are not filled, and the properties and
// authenticator information wait for a call of ReadDeviceInfo.
std::unique_ptr<TFidoDevice> TFidoDevice::CreateFromPath(std::string usbPath, FidoDriver& driver) {
    EnsureFidoInit();
    std::unique_ptr<TFidoDevice> device(new TFidoDevice(driver));
    device->usbPath_ = std::move(usbPath);
    device->OpenDevice();
    return device;
}

// Closes through driver_, so a driver passed in by the caller must outlive the device.
TFidoDevice::~TFidoDevice() {
    CloseDevice();
}

void TFidoDevice::AssignDevInfo(const FidoDevInfo& devInfo) {
    manufactStr_ = devInfo.manufacturer;
    productInfo_ = devInfo.product;
    vendor_ = devInfo.vendorId;
    product_ = devInfo.productId;
    usbPath_ = devInfo.path;
}

// Does nothing when a handle is already open. dev_ takes the handle only after the driver has
// opened it, so after a failure it stays null, the new handle is freed, and a later call can try
// again.
void TFidoDevice::OpenDevice() {
    if (dev_ != nullptr) {
        return;
    }
    FidoDevPtr device(fido_dev_new());
    if (device == nullptr) {
        throw Exception("Error allocating memory for device");
    }
    CheckFidoResult(driver_.Open(device.get(), usbPath_));
    dev_ = std::move(device);
}

// Can be called again to refresh the cached data; the previous TFido2CBOR object is destroyed
// then, so references into it must not be kept.
void TFidoDevice::ReadDeviceInfo() {
    OpenDevice();
    properties_ = driver_.ReadProperties(dev_.get());
    // Cleared before the test, so that neither a key without FIDO2 nor a failing ReadInfo leaves
    // the information of an earlier read behind.
    cbor_.reset();
    hasBlobSupport_ = false;
    if (properties_.isFido2) {
        cbor_ = std::make_unique<TFido2CBOR>(driver_.ReadInfo(dev_.get()));
        hasBlobSupport_ = std::any_of(
            cbor_->Extensions().begin(), cbor_->Extensions().end(),
            [](const std::string& name) { return ::strcasecmp(name.c_str(), "credBlob") == 0; });
    }
}

// The driver must close the handle before reset frees it. A second call finds null and does
// nothing, which lets the destructor run after an explicit close or a Reset.
void TFidoDevice::CloseDevice() noexcept {
    if (dev_ != nullptr) {
        driver_.Close(dev_.get());
        dev_.reset();
    }
}

// Three parts of up to 255 need 11 characters, as in "255.255.255", and fit the buffer with the
// ending zero; snprintf would cut anything longer.
std::string TFidoDevice::Firmware() const {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d", properties_.major, properties_.minor,
                  properties_.build);
    return text;
}

// Returns the libfido2 code unchecked, so the caller must test it. The PIN is copied because a
// string_view need not end in a zero, as the C interface requires, and an empty PIN is passed as
// null, meaning "no PIN given".
int TFidoDevice::MakeCredential(fido_cred_t* cred, std::string_view pin) {
    fido_dev_t* device = OpenedOr("Error no device opened");
    const SecureString copy(pin);
    return driver_.MakeCredential(device, cred, copy.empty() ? nullptr : copy.c_str());
}

// Same contract as MakeCredential: the device must be open, the code is returned unchecked, and an
// empty PIN becomes null.
int TFidoDevice::GetAssertion(fido_assert_t* assertion, std::string_view pin) {
    fido_dev_t* device = OpenedOr("Error no device opened");
    const SecureString copy(pin);
    return driver_.GetAssertion(device, assertion, copy.empty() ? nullptr : copy.c_str());
}

// Guards the operations that must not open the device by themselves; the caller picks the text of
// the exception.
fido_dev_t* TFidoDevice::OpenedOr(const char* message) const {
    if (dev_ == nullptr) {
        throw Exception(message);
    }
    return dev_.get();
}

void TFidoDevice::RequireBlobSupport() const {
    if (!hasBlobSupport_) {
        throw EFidoPropertyException("Error: blobs not supported by this device");
    }
}

bool TFidoDevice::HasPin() {
    return driver_.HasPin(OpenedOr("error no device assigned"));
}

// Reports in two ways: a bad length or a refusal by the key returns false with errStr, while a
// device that cannot be opened raises. The length counts bytes and is tested before the device is
// opened, so a rejected PIN never reaches the key. An empty oldPin goes on as null, to set a first
// PIN.
bool TFidoDevice::SetPin(std::string_view oldPin, std::string_view newPin, std::string& errStr) {
    if (newPin.size() < 4 || newPin.size() > 255) {
        errStr = "4 <= pin length <= 255";
        return false;
    }
    OpenDevice();
    errStr.clear();
    const SecureString newText(newPin.begin(), newPin.end());
    const SecureString oldText(oldPin.begin(), oldPin.end());
    const int result =
        driver_.SetPin(dev_.get(), newText.c_str(), oldText.empty() ? nullptr : oldText.c_str());
    if (result != FIDO_OK) {
        errStr = FidoErrorText(result);
        return false;
    }
    return true;
}

void TFidoDevice::SetTimeout(int timeOutMs) {
    CheckFidoResult(fido_dev_set_timeout(OpenedOr("Error no device opened"), timeOutMs));
}

// The result is kept and checked only after closing, so the handle is gone whether or not the
// reset worked. Operations that need an open device raise afterwards until OpenDevice or
// ReadDeviceInfo is called.
void TFidoDevice::Reset() {
    OpenDevice();
    const int result = driver_.Reset(dev_.get());
    CloseDevice();
    CheckFidoResult(result);
}

// Starts waiting for a touch and returns; GetTouchStatus then asks for the outcome, and Cancel
// gives up the pending request.
void TFidoDevice::BeginTouch() {
    CheckFidoResult(fido_dev_get_touch_begin(OpenedOr("Error no device opened")));
}

void TFidoDevice::Cancel() {
    CheckFidoResult(fido_dev_cancel(OpenedOr("Error no device opened")));
}

// Waits up to blockMs milliseconds. A result of 0 means not touched yet and the caller may ask
// again; a failed request raises.
int TFidoDevice::GetTouchStatus(int blockMs) {
    int touched = 0;
    CheckFidoResult(
        fido_dev_get_touch_status(OpenedOr("error no device assigned"), &touched, blockMs));
    return touched;
}

// Changes how libfido2 talks over this handle, but not the cached properties, which keep their
// values until ReadDeviceInfo runs again. The same holds for ForceU2F.
void TFidoDevice::ForceFido2() {
    fido_dev_force_fido2(OpenedOr("error no device assigned"));
}

void TFidoDevice::ForceU2F() {
    fido_dev_force_u2f(OpenedOr("error no device assigned"));
}

// Stores data as the one entry that belongs to key, the large-blob key of a credential; entries
// under other keys stay. The checks run in the order open device, input, support, which decides
// the exception a caller sees.
void TFidoDevice::SetLargeBlob(std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> data, std::string_view pin) {
    fido_dev_t* device = OpenedOr("Error no device opened");
    if (key.empty() || data.empty()) {
        throw Exception("Error no data");
    }
    RequireBlobSupport();
    const SecureString pinText(pin.begin(), pin.end());
    CheckFidoResult(fido_dev_largeblob_set(device, key.data(), key.size(), data.data(), data.size(),
                                           pinText.c_str()));
}

// The item is tested for null before it is encoded, and support is tested first to raise before
// any encoding. The overload for bytes then does the writing and repeats its own checks.
void TFidoDevice::SetLargeBlobArr(const TCborItem* cborData, std::string_view pin) {
    OpenedOr("Error no device opened");
    if (cborData == nullptr) {
        throw Exception("Error no cbor item");
    }
    RequireBlobSupport();
    SetLargeBlobArr(CborEncodeBytes(*cborData), pin);
}

// Replaces the complete large-blob array on the key, unlike SetLargeBlob; entries missing from
// data are lost. The bytes must be an encoded CBOR array.
void TFidoDevice::SetLargeBlobArr(std::span<const std::uint8_t> data, std::string_view pin) {
    fido_dev_t* device = OpenedOr("Error no device opened");
    if (data.empty()) {
        throw Exception("Error no data");
    }
    RequireBlobSupport();
    const SecureString pinText(pin.begin(), pin.end());
    CheckFidoResult(
        fido_dev_largeblob_set_array(device, data.data(), data.size(), pinText.c_str()));
}

// Returns the blob stored under the given key, not a key. No entry for it makes libfido2 report an
// error, which raises.
std::vector<std::uint8_t> TFidoDevice::GetLargeBlobKey(std::span<const std::uint8_t> key) {
    fido_dev_t* device = OpenedOr("error no device assigned");
    if (key.empty()) {
        throw Exception("Error no key defined");
    }
    RequireBlobSupport();
    // Declared before the call, so whatever libfido2 allocates is wiped and freed on each way out.
    // The returned copy is made before that happens.
    FidoOwnedBuffer blob;
    CheckFidoResult(
        fido_dev_largeblob_get(device, key.data(), key.size(), &blob.data, &blob.length));
    return blob.Copy();
}

// Gives the whole array as encoded CBOR, with the entries still encrypted under their own keys.
std::vector<std::uint8_t> TFidoDevice::LargeBlobRaw() {
    fido_dev_t* device = OpenedOr("error no device assigned");
    RequireBlobSupport();
    FidoOwnedBuffer blob;
    CheckFidoResult(fido_dev_largeblob_get_array(device, &blob.data, &blob.length));
    return blob.Copy();
}

// Null means that the device returned no bytes; callers must test for it before using the item.
TCborItemPtr TFidoDevice::LargeBlobArr() {
    const std::vector<std::uint8_t> bytes = LargeBlobRaw();
    if (bytes.empty()) {
        return nullptr;
    }
    return TCborDecoding::DecodeData(bytes);
}

}  // namespace cv
