/*
 * Plays a security key in software, filling libfido2 credential and assertion handles with data
 * signed by a real P-256 key. The driver takes the relying party and client data hash from the
 * handle, has the key build authenticator data, signs both together and stores the result back in
 * the handle. Open ties a handle to a listed device, which the property and PIN queries need; the
 * two signing operations ignore the handle and share one key and counter.
 */
#include "support/soft_fido_key.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/identity/cbor.h"
#include "common/identity/fido2_authenticator_base.h"

namespace cv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes JoinBytes(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// CBOR encodes negative and unsigned integers as different types, so the sign picks the item; zero
// counts as unsigned.
TCborItemPtr CborInt(std::int64_t value) {
    if (value < 0) {
        return std::make_unique<TCborNegIntItem>(value);
    }
    return std::make_unique<TCborUINTItem>(static_cast<std::uint64_t>(value));
}

TCborItemPtr CborBlob(Bytes bytes) {
    return std::make_unique<TCborByteString>(std::move(bytes));
}

}  // namespace

// The key pair is new for each object but the credential id is fixed, so two software keys have
// the same id and different public keys.
struct SoftFidoKey::Impl {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), EVP_PKEY_free};
    Bytes credId{0x50, 0x0F, 0x7C, 0xE1, 0x01, 0x02};
};

SoftFidoKey::SoftFidoKey() : impl_(std::make_unique<Impl>()) {}
SoftFidoKey::~SoftFidoKey() = default;

std::string SoftFidoKey::CredIdText() const {
    return Base64UrlEncode(impl_->credId);
}

Bytes SoftFidoKey::CoseKey() const {
    // Room to spare: an uncompressed P-256 point takes 65 bytes, the marker and two coordinates of
    // 32 bytes.
    Bytes point(200);
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(impl_->key.get(), "encoded-pub-key", point.data(), point.size(),
                                    &length);
    // x || y after the uncompressed-point marker.
    const Bytes x(point.begin() + 1, point.begin() + 33);
    const Bytes y(point.begin() + 33, point.begin() + 65);
    TCborMap map;
    // COSE labels: 1 is the key type (2, elliptic curve with x and y), 3 the algorithm, -1 the
    // curve (1, P-256), -2 and -3 the coordinates.
    map.Add(CborInt(1), CborInt(2));
    map.Add(CborInt(3), CborInt(COSE_ES256));
    map.Add(CborInt(-1), CborInt(1));
    map.Add(CborInt(-2), CborBlob(x));
    map.Add(CborInt(-3), CborBlob(y));
    return CborEncodeBytes(map);
}

Bytes SoftFidoKey::AuthData(std::string_view rpId, std::uint8_t flags, bool attested) {
    // Counted up before use, so the first answer carries 1. A test that sets the counter to 5 gets
    // 6 next, which lets it stage a counter that goes backwards.
    ++counter;
    const Bytes count = {
        static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
        static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
    // The fixed part is 37 bytes: 32 of relying party hash, one of flags and four of big-endian
    // counter.
    Bytes data = JoinBytes({Sha256Of(rpId), {flags}, count});
    // The attested part is a 16-byte authenticator id, a two-byte big-endian length (00 06 for the
    // six-byte credential id), the id itself and the public key. The flags are not derived from
    // this argument: the caller must set 0x40 to match.
    if (attested) {
        data = JoinBytes({data,
                          Bytes(16, 0x22),
                          {0x00, static_cast<std::uint8_t>(impl_->credId.size())},
                          impl_->credId,
                          CoseKey()});
    }
    return data;
}

Bytes SoftFidoKey::Sign(const Bytes& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    std::size_t length = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get());
    // The call without a buffer gives only the largest possible size. A DER-encoded ECDSA
    // signature varies in length, so the second call reports the real one and the buffer is cut to
    // it.
    EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size());
    Bytes signature(length);
    EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size());
    signature.resize(length);
    return signature;
}

std::vector<FidoDevInfo> SoftFidoDriver::Manifest(std::size_t capacity) {
    std::vector<FidoDevInfo> list;
    for (const SoftDevice& device : devices) {
        if (list.size() < capacity) {
            list.push_back(
                {.path = device.path, .manufacturer = "Test", .product = device.product});
        }
    }
    return list;
}

int SoftFidoDriver::Open(fido_dev_t* device, const std::string& path) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].path == path) {
            // Entries stay after a close, since Close does nothing. The stored index refers to the
            // device list as it stands now, so a test should not reorder that list while a handle
            // is in use.
            open_.emplace_back(device, i);
            return FIDO_OK;
        }
    }
    return FIDO_ERR_RX;
}

const SoftDevice& SoftFidoDriver::DeviceOf(fido_dev_t* device) const {
    // The newest entry: a handle's address may be reused after a close.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (it->first == device) {
            return devices.at(it->second);
        }
    }
    throw std::logic_error("the handle was not opened by this driver");
}

FidoDevProperties SoftFidoDriver::ReadProperties(fido_dev_t* device) {
    const SoftDevice& soft = DeviceOf(device);
    FidoDevProperties properties;
    properties.isFido2 = soft.isFido2;
    properties.isWinHello = soft.isWinHello;
    properties.supportsPin = soft.supportsPin;
    return properties;
}

bool SoftFidoDriver::HasPin(fido_dev_t* device) {
    return DeviceOf(device).hasPin;
}

int SoftFidoDriver::MakeCredential(fido_dev_t*, fido_cred_t* cred, const char* pin) {
    // Recorded before the forced failure is considered, so a test also sees the PINs of refused
    // attempts.
    pins.emplace_back(pin != nullptr ? pin : "<none>");
    if (failWith != FIDO_OK) {
        return failWith;
    }
    const Bytes hash(fido_cred_clientdata_hash_ptr(cred),
                     fido_cred_clientdata_hash_ptr(cred) + fido_cred_clientdata_hash_len(cred));
    // An attested credential follows, so its flag is added to the test's own: 0x05 becomes 0x45.
    const Bytes authData = key.AuthData(fido_cred_rp_id(cred), flags | 0x40, true);
    TCborMap statement;
    // Packed self attestation: the statement has no certificate, and the signature over
    // authenticator data and hash is made with the new credential's own key.
    statement.Add(std::make_unique<TCborUtf8String>("alg"), CborInt(COSE_ES256));
    statement.Add(std::make_unique<TCborUtf8String>("sig"),
                  CborBlob(key.Sign(JoinBytes({authData, hash}))));
    const Bytes encoded = CborEncodeBytes(statement);
    // The raw setter takes the bare bytes; the plain one expects them wrapped as a CBOR byte
    // string.
    int r = fido_cred_set_authdata_raw(cred, authData.data(), authData.size());
    if (r == FIDO_OK) {
        r = fido_cred_set_attstmt(cred, encoded.data(), encoded.size());
    }
    return r;
}

int SoftFidoDriver::GetAssertion(fido_dev_t*, fido_assert_t* assertion, const char* pin) {
    pins.emplace_back(pin != nullptr ? pin : "<none>");
    if (failWith != FIDO_OK) {
        return failWith;
    }
    const Bytes hash(
        fido_assert_clientdata_hash_ptr(assertion),
        fido_assert_clientdata_hash_ptr(assertion) + fido_assert_clientdata_hash_len(assertion));
    const Bytes authData = key.AuthData(fido_assert_rp_id(assertion), flags, false);
    const Bytes sig = key.Sign(JoinBytes({authData, hash}));
    // The assertion needs its count set before statement 0 can be filled.
    int r = fido_assert_set_count(assertion, 1);
    if (r == FIDO_OK) {
        r = fido_assert_set_authdata_raw(assertion, 0, authData.data(), authData.size());
    }
    if (r == FIDO_OK) {
        r = fido_assert_set_sig(assertion, 0, sig.data(), sig.size());
    }
    return r;
}

}  // namespace cv::test
