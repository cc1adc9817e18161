#pragma once
// A text that most objects leave empty, such as the seldom-used properties of
// a database entry: one pointer while empty, the text on the heap once set,
// where a std::string takes four words either way. It reads as a
// const std::string& or a std::string_view and takes any text, so that code
// written for a std::string member reads and writes it unchanged; what it
// never hands out is a reference to change the text in place.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace cv {

class RareText {
  public:
    RareText() noexcept = default;
    RareText(const RareText& other) { *this = other.str(); }
    RareText(RareText&&) noexcept = default;
    RareText& operator=(const RareText& other) {
        if (&other != this) {
            *this = other.str();
        }
        return *this;
    }
    RareText& operator=(RareText&&) noexcept = default;
    ~RareText() = default;

    RareText& operator=(std::string_view text) {
        if (text.empty()) {
            text_.reset();
        } else if (text_ != nullptr) {
            text_->assign(text);
        } else {
            text_ = std::make_unique<std::string>(text);
        }
        return *this;
    }
    RareText& operator=(std::string&& text) {
        if (text.empty()) {
            text_.reset();
        } else if (text_ != nullptr) {
            *text_ = std::move(text);
        } else {
            text_ = std::make_unique<std::string>(std::move(text));
        }
        return *this;
    }
    RareText& operator=(const std::string& text) { return *this = std::string_view(text); }
    RareText& operator=(const char* text) { return *this = std::string_view(text); }

    const std::string& str() const noexcept { return text_ != nullptr ? *text_ : Empty(); }
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }

    bool empty() const noexcept { return text_ == nullptr; }
    std::size_t size() const noexcept { return str().size(); }
    const char* c_str() const noexcept { return str().c_str(); }
    const char* data() const noexcept { return str().data(); }
    void clear() noexcept { text_.reset(); }

    friend bool operator==(const RareText& a, std::string_view b) noexcept { return a.str() == b; }

  private:
    static const std::string& Empty() noexcept {
        static const std::string empty;
        return empty;
    }

    // Never holds the empty text.
    std::unique_ptr<std::string> text_;
};

}  // namespace cv
