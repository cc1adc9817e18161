#pragma once
// Names of accounts and groups as people read them. Two names that read the
// same are one name, and a name that reads as another's, or as none, is no
// name at all: every path that names an account or a group asks here.

#include <cstddef>
#include <memory>
#include <mutex>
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

// The keys of a collection's names, kept up to date with the names in order:
// finding a name among many compares hashes, not every name's keys. Safe for
// many threads at once.
class ObjectNameIndex {
  public:
    ObjectNameIndex();
    ~ObjectNameIndex();
    ObjectNameIndex(const ObjectNameIndex&) = delete;
    ObjectNameIndex& operator=(const ObjectNameIndex&) = delete;

    // The positions, in order, of the names that read as name. nameAt(i) is
    // the collection's i-th of count names now; only names that changed since
    // the last call are keyed anew.
    template <class NameAt>
    std::vector<std::size_t> Find(std::string_view name, std::size_t count, NameAt&& nameAt) {
        const std::lock_guard guard(lock_);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view now = nameAt(i);
            if (!HoldsAt(i, now)) {
                Put(i, now);
            }
        }
        Truncate(count);
        return Positions(name);
    }

  private:
    struct Table;
    bool HoldsAt(std::size_t position, std::string_view name) const noexcept;
    void Put(std::size_t position, std::string_view name);
    void Truncate(std::size_t count);
    std::vector<std::size_t> Positions(std::string_view name) const;

    std::mutex lock_;
    std::unique_ptr<Table> table_;
};

}  // namespace cv
