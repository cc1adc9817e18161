#pragma once
// CBOR (RFC 8949) data items: an owning object model, a table-driven decoder
// for raw bytes, base64 and base64url text, the shortest-form encoder and a
// compact JSON-like text form. Passkey registration and sign-in read the
// attestation object, the COSE key and the extensions with it.
//
// Decoding untrusted input is bounded: containers nest at most
// kCborMaxDepth levels, and every declared length or count is checked against
// the input that is left before anything is allocated for it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace cv {

enum class TCBORType : std::uint8_t {
    majUnsignedInt = 0,
    majNegInt = 1,
    majByteStr = 2,
    majUTFEncStr = 3,
    majArray = 4,
    majMap = 5,
    majTag = 6,
    majFloat = 7,
};

// Malformed input the decoder understands but refuses.
class ECborDecodeError : public Exception {
  public:
    explicit ECborDecodeError(const std::string& message) : Exception(message) {}
};
// An initial byte the decoder has no routine for, or a value the encoder cannot write.
class ECBorNotImplmented : public Exception {
  public:
    explicit ECBorNotImplmented(const std::string& message) : Exception(message) {}
};
// An item of another class where a caller asks for a class.
class CborTypeError : public Exception {
  public:
    CborTypeError() : Exception("Invalid class typecast") {}
};

// Containers deeper than this are refused while decoding.
inline constexpr int kCborMaxDepth = 16;

class TCborItem {
  public:
    virtual ~TCborItem() = default;
    TCborItem(const TCborItem&) = delete;
    TCborItem& operator=(const TCborItem&) = delete;

    TCBORType CBorType() const noexcept { return cborType_; }
    // Appends the item's encoding.
    virtual void CBOREncode(Stream& target) const = 0;
    virtual std::string ToString() const;

  protected:
    explicit TCborItem(TCBORType type) noexcept : cborType_(type) {}

  private:
    TCBORType cborType_;
};

using TCborItemPtr = std::unique_ptr<TCborItem>;

// The item as the class a caller expects; CborTypeError when it is another.
template <class T>
const T& CborAs(const TCborItem& item) {
    const T* typed = dynamic_cast<const T*>(&item);
    if (typed == nullptr) {
        throw CborTypeError();
    }
    return *typed;
}

// An owning list of items.
class TCborItemList {
  public:
    std::size_t Count() const noexcept { return items_.size(); }
    void Add(TCborItemPtr item);
    const TCborItem& GetCBORItem(std::size_t index) const;
    // The encodings of all items in order, without a header.
    void Encode(Stream& target) const;
    void Clear() noexcept { items_.clear(); }

  private:
    std::vector<TCborItemPtr> items_;
};

class TCborUINTItem final : public TCborItem {
  public:
    explicit TCborUINTItem(std::uint64_t value) noexcept
        : TCborItem(TCBORType::majUnsignedInt), uIntVal_(value) {}
    std::uint64_t Value() const noexcept { return uIntVal_; }
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;

  private:
    std::uint64_t uIntVal_;
};

class TCborNegIntItem final : public TCborItem {
  public:
    // Refuses a value >= 0 with "Only negative values allowed".
    explicit TCborNegIntItem(std::int64_t value);
    std::int64_t Value() const noexcept { return negIntVal_; }
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;

  private:
    std::int64_t negIntVal_;
};

class TCborByteString final : public TCborItem {
  public:
    explicit TCborByteString(std::vector<std::uint8_t> bytes) noexcept
        : TCborItem(TCBORType::majByteStr), byteStr_(std::move(bytes)) {}
    std::span<const std::uint8_t> Value() const noexcept { return byteStr_; }
    std::vector<std::uint8_t> ToBytes() const { return byteStr_; }
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;

  private:
    std::vector<std::uint8_t> byteStr_;
};

// UTF-8 content as received; not validated.
class TCborUtf8String final : public TCborItem {
  public:
    explicit TCborUtf8String(std::string text) noexcept
        : TCborItem(TCBORType::majUTFEncStr), utfStr_(std::move(text)) {}
    std::string_view Value() const noexcept { return utfStr_; }
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;

  private:
    std::string utfStr_;
};

class TCborArr final : public TCborItem {
  public:
    TCborArr() noexcept : TCborItem(TCBORType::majArray) {}
    std::size_t Count() const noexcept { return arr_.Count(); }
    void Add(TCborItemPtr item) { arr_.Add(std::move(item)); }
    const TCborItem& GetItem(std::size_t index) const { return arr_.GetCBORItem(index); }
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;

  private:
    TCborItemList arr_;
};

// Keys of any type, in the order given; duplicates are kept.
class TCborMap final : public TCborItem {
  public:
    TCborMap() noexcept : TCborItem(TCBORType::majMap) {}
    std::size_t Count() const noexcept { return names_.Count(); }
    void Add(TCborItemPtr name, TCborItemPtr value);
    // The first key that is this text, or an integer whose decimal text it
    // is ("-1" finds the key -1); -1 when none.
    int IndexOfName(std::string_view name) const;
    const TCborItem& GetName(std::size_t index) const { return names_.GetCBORItem(index); }
    const TCborItem& GetValue(std::size_t index) const { return value_.GetCBORItem(index); }
    // nullptr when no key matches.
    const TCborItem* GetValueByName(std::string_view name) const;
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;

  private:
    TCborItemList names_;
    TCborItemList value_;
};

// Half, single and double precision values, held as double; encoded in the
// shortest of the three that holds the value exactly.
class TCborFloat final : public TCborItem {
  public:
    explicit TCborFloat(double value) noexcept : TCborItem(TCBORType::majFloat), floatVal_(value) {}
    double Value() const noexcept { return floatVal_; }
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;

  private:
    double floatVal_;
};

class TCborBoolean final : public TCborItem {
  public:
    explicit TCborBoolean(bool value) noexcept : TCborItem(TCBORType::majFloat), boolVal_(value) {}
    bool Value() const noexcept { return boolVal_; }
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;

  private:
    bool boolVal_;
};

class TCborNULL final : public TCborItem {
  public:
    TCborNULL() noexcept : TCborItem(TCBORType::majFloat) {}
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;
};

// The simple value "undefined" (0xF7).
class CborUndefined final : public TCborItem {
  public:
    CborUndefined() noexcept : TCborItem(TCBORType::majFloat) {}
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;
};

class TCborSimpleValue final : public TCborItem {
  public:
    explicit TCborSimpleValue(std::uint8_t value) noexcept
        : TCborItem(TCBORType::majFloat), simpleVal_(value) {}
    std::uint8_t Value() const noexcept { return simpleVal_; }
    // Values 20-31 have no encoding of their own and are refused.
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;

  private:
    std::uint8_t simpleVal_;
};

// A tagged item (major type 6): the tag number and the item it marks. The
// content is kept as decoded; tags are not interpreted.
class CborTag final : public TCborItem {
  public:
    CborTag(std::uint64_t tag, TCborItemPtr item) noexcept
        : TCborItem(TCBORType::majTag), tag_(tag), item_(std::move(item)) {}
    std::uint64_t Tag() const noexcept { return tag_; }
    const TCborItem& Item() const noexcept { return *item_; }
    void CBOREncode(Stream& target) const override;
    std::string ToString() const override;

  private:
    std::uint64_t tag_;
    TCborItemPtr item_;
};

// The item's encoding as bytes.
std::vector<std::uint8_t> CborEncodeBytes(const TCborItem& item);

// A read-only stream over a caller's memory, which must outlive it; writing
// raises "Not allowed".
class TWrapMemoryStream final : public Stream {
  public:
    explicit TWrapMemoryStream(std::span<const std::uint8_t> memory) noexcept : memory_(memory) {}
    TWrapMemoryStream(const void* data, std::size_t length) noexcept
        : memory_(static_cast<const std::uint8_t*>(data), length) {}

    std::size_t Read(std::span<std::uint8_t> buffer) override;
    std::size_t Write(std::span<const std::uint8_t> buffer) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(memory_.size()); }
    void SetSize(std::int64_t size) override;
    std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
    void SetPosition(std::int64_t position) override;

  private:
    std::span<const std::uint8_t> memory_;
    std::size_t position_ = 0;
};

// Decoding of one item. Bytes after it are never an error here: callers that
// need exactly one item check the count consumed or the rest. An input that
// ends inside an item, or declares more than is left, raises EReadError.
class TCborDecoding {
  public:
    // One item at the stream's position; nullptr for no stream.
    static TCborItemPtr Decode(Stream* stream);
    static TCborItemPtr DecodeData(std::span<const std::uint8_t> data);
    static TCborItemPtr DecodeData(std::span<const std::uint8_t> data, std::size_t& bytesDecoded);
    // Standard base64; nullptr for empty text.
    static TCborItemPtr DecodeBase64(std::string_view text);
    // base64url, padding optional; nullptr for empty text.
    static TCborItemPtr DecodeBase64Url(std::string_view text);
    // As DecodeBase64Url; restBuffer receives the bytes after the item.
    static TCborItemPtr DecodeBase64UrlEx(std::string_view text,
                                          std::vector<std::uint8_t>& restBuffer);
};

// base64url without padding, and its reverse (padding optional). Decoding
// raises on characters outside the alphabet.
std::string Base64UrlEncode(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> Base64UrlDecode(std::string_view text);

}  // namespace cv
