#pragma once
// A value that is either unset (null) or holds a Boolean, a whole number or a
// text. Values read from XML stay the text that was read; every use converts
// them, so a text that does not convert fails where it is used, not where it
// was read.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace cv {

class TVariant {
  public:
    enum class Type { Null, Boolean, Integer, Text };

    TVariant() noexcept = default;
    explicit TVariant(bool value) : value_(value) {}
    explicit TVariant(std::int32_t value) : value_(value) {}
    explicit TVariant(std::string_view text) : value_(std::string(text)) {}
    // Without this a literal would pick the Boolean constructor.
    explicit TVariant(const char* text) : TVariant(std::string_view(text)) {}

    Type GetType() const noexcept { return static_cast<Type>(value_.index()); }
    bool IsNull() const noexcept { return GetType() == Type::Null; }

    // A Boolean as it is; a number is true when not 0; a text "true" or
    // "false" in any letter case, or a decimal number. Null and other text
    // raise EConvertError.
    bool AsBoolean() const;
    // A number as it is; a Boolean as -1 (true) or 0; a text in decimal. Null
    // and other text raise EConvertError.
    std::int32_t AsInteger() const;
    // The form written to XML: "true"/"false", decimal, the text itself; the
    // empty text for null.
    std::string AsText() const;

    bool operator==(const TVariant&) const = default;

  private:
    std::variant<std::monostate, bool, std::int32_t, std::string> value_;
};

}  // namespace cv
