#pragma once
// Names of accounts and groups as people read them. Two names that read the
// same are one name, and a name that reads as another's, or as none, is no
// name at all: every path that names an account or a group asks here.

#include <optional>
#include <string>
#include <string_view>

namespace cv {

// Raises EOSError 87 for a name no account or group may take, wherever it
// comes from. Refused: bytes that are no UTF-8; controls, format characters,
// line and paragraph separators; every default-ignorable code point (the
// Hangul fillers, variation selectors and other characters that show as
// nothing); noncharacters and code points Unicode has not assigned; a
// combining mark that sits on no letter or digit (at the start, after a blank
// or a sign) or repeats the mark before it; a blank at either end (blanks of
// any width, the blank Braille pattern too); and scripts mixed as only a
// look-alike mixes them (a Cyrillic or Greek letter among Latin ones; Latin
// with one other script, or Chinese with Japanese or Korean, is a name).
void RequireAdObjectName(std::string_view name);

// The form two names are compared in: canonically composed (NFC) after
// Unicode's full case folding, so "e" with a combining acute and the
// composed letter, or "Å" and "å", are one name. Bytes that are no UTF-8
// are compared as they are, without regard to the case of ASCII letters.
std::string ObjectNameKey(std::string_view name);

// Whether two names read as one (see ObjectNameKey); quick for ASCII.
bool SameObjectName(std::string_view a, std::string_view b);

// One name compared with many: its key is made once, when a name first
// needs it.
class ObjectNameMatcher {
  public:
    explicit ObjectNameMatcher(std::string_view name);
    bool Matches(std::string_view other) const;

  private:
    std::string name_;
    bool ascii_;
    mutable std::optional<std::string> key_;
};

}  // namespace cv
