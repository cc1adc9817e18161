#pragma once
// Plain texts that held a secret, such as a password a library hands over as
// a std::string, are wiped however the scope that uses them ends.

#include <string>

#include "platform/secure.h"

namespace cv {

class ScopedWipe {
  public:
    explicit ScopedWipe(std::string& text) noexcept : text_(text) {}
    ~ScopedWipe() { SecureZero(text_.data(), text_.size()); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

  private:
    std::string& text_;
};

}  // namespace cv
