#pragma once
// Names of accounts and groups as people read them. Two names that read the
// same are one name, and a name that reads as another's, or as none, is no
// name at all: every path that names an account or a group asks here.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The two forms two names are compared in; two names whose folded forms or
// whose look-alike forms are equal read as one name.
struct ObjectNameKeys {
    // Unicode's compatibility case fold (NFKC_Casefold): "Å" and "å", "ß"
    // and "ss", fullwidth and mathematical letters and their plain ones,
    // blanks of any width.
    std::string folded;
    // Unicode's confusable skeleton (UTS #39), taken before and after the
    // fold and without the strokes it lays over letters: "сео" in Cyrillic
    // and "ceo", "m" and "rn", "l", "1" and "I". Small capitals read as their
    // letters and every blank as a space.
    std::string lookAlike;
};

// Bytes that are no UTF-8 have both keys in ASCII small letters, which no
// key of valid text equals.
ObjectNameKeys ObjectNameKeysOf(std::string_view name);

// Whether two names read as one (see ObjectNameKeys).
bool SameObjectName(std::string_view a, std::string_view b);

// The keys of the names of a collection's objects, by object: finding a name
// among many compares hashes, not every name's keys. The owner tells it of
// every name that comes, changes or goes, and keeps it from being used by
// two threads at once.
class ObjectNameIndex {
  public:
    // What holds a name: any address that stays its own while it is listed.
    using Holder = const void*;

    ObjectNameIndex();
    ~ObjectNameIndex();
    ObjectNameIndex(const ObjectNameIndex&) = delete;
    ObjectNameIndex& operator=(const ObjectNameIndex&) = delete;

    // Lists the holder under name, in place of any name listed for it.
    void Put(Holder holder, std::string_view name);
    void Drop(Holder holder) noexcept;
    void Clear() noexcept;
    // The holders, in no order, whose names read as name.
    std::vector<Holder> Find(std::string_view name);

  private:
    struct Table;
    std::unique_ptr<Table> table_;
};

}  // namespace cv
