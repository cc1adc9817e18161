#pragma once
// Ephemeral elliptic-curve Diffie-Hellman, from which a connection derives its
// transport key, on OpenSSL's EVP interfaces. Public keys travel as PEM text.
//
// Most of the server includes this header through the connection context, so
// it names OpenSSL's key type only by its forward declaration.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/secure.h"

struct evp_pkey_st;

namespace cv {

// The curve existing clients speak, by OpenSSL's curve number: the X9.62
// curve c2pnb163v1, a 163-bit binary curve (about 80 bits of strength); TLS
// underneath carries the real protection of a connection.
inline constexpr int kTransportCurveNID = 684;
// A point on it, uncompressed: 0x04, then x and y of 21 bytes each.
inline constexpr std::size_t kTransportPointSize = 43;

// A failed OpenSSL step: the first queued error code and OpenSSL's text for it.
class ESSLError : public Exception {
  public:
    ESSLError(std::uint32_t errorCode, const std::string& msg)
        : Exception(msg), errorCode_(errorCode) {}
    explicit ESSLError(std::uint32_t errorCode);

    std::uint32_t ErrorCode() const noexcept { return errorCode_; }
    std::string Msg() const { return what(); }

  private:
    std::uint32_t errorCode_;
};

class TECDH {
  public:
    TECDH();
    ~TECDH();
    TECDH(const TECDH&) = delete;
    TECDH& operator=(const TECDH&) = delete;

    int NID() const noexcept { return nid_; }
    void SetNID(int nid) noexcept { nid_ = nid; }

    // Makes the own key pair on the curve NID.
    void Initialize();
    // PEM SubjectPublicKeyInfo, ending with a line break; empty without a key.
    std::string GetPublicKey() const;
    std::string GetPeerKey() const;
    // Replaces the peer key. The empty text, or one that is not a PEM public
    // key, leaves no peer key; GetCommonSecret then reports it.
    void SetPeerKey(std::string_view peerPublicKey);
    // The shared secret as upper-case hex, two digits per byte.
    SecureString GetCommonSecret() const;

  private:
    struct KeyFree {
        void operator()(evp_pkey_st* key) const noexcept;
    };
    using KeyPtr = std::unique_ptr<evp_pkey_st, KeyFree>;

    int nid_ = kTransportCurveNID;
    KeyPtr key_;
    KeyPtr peerKey_;
    // Keys on the transport curve in its usual encoding are built straight
    // from their point; these tell which of the two were.
    bool keyDirect_ = false;
    bool peerKeyDirect_ = false;
};

// Key pairs on the transport curve made ahead of the connections that ask for
// one, by a thread of its own that runs only on otherwise idle processor time:
// while one exists, TECDH::Initialize takes a ready pair when there is one and
// makes its own otherwise, so under full load nothing changes. Every pair is
// handed out once. One reserve at a time per process (the server's); the
// destructor stops the thread and frees the pairs not handed out.
class TransportKeyReserve {
  public:
    explicit TransportKeyReserve(std::size_t capacity);
    ~TransportKeyReserve();
    TransportKeyReserve(const TransportKeyReserve&) = delete;
    TransportKeyReserve& operator=(const TransportKeyReserve&) = delete;

    // Pairs made and not yet handed out; pairs handed out so far.
    std::size_t Ready() const;
    std::size_t HandedOut() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Start-up check that this OpenSSL build can agree a key on the transport
// curve; raises ESSLError naming the curve when it cannot.
void SelfTestECDH();

}  // namespace cv
