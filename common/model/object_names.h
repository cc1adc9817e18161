#pragma once
// Names of accounts, groups and databases as people read them. Two names
// that differ only in case, width or blanks are one name; a name that passes
// for another in another script, or reads as none, is no name to give: every
// path that names or looks up an account or a group asks here.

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

// How two names of accounts, groups or databases stand to each other.
enum class NameRelation : unsigned char {
    Two,        // two names, however alike they look in one script
    One,        // one name written in another case, width or blank
    LookAlike,  // two names, but one passes for the other in another script
};

// The forms two names are compared in.
struct ObjectNameKeys {
    // Unicode's compatibility case fold (NFKC_Casefold) with every blank a
    // space and every small capital its letter: "Å" and "å", "ß" and "ss",
    // fullwidth and mathematical letters and their plain ones. Two names
    // with equal folds are one name.
    std::string folded;
    // Unicode's confusable skeleton (UTS #39) of the fold, without the
    // strokes it lays over letters, as the name reads in small letters and
    // as it reads in capitals ("ꓮꓓꓟꓲꓠ" reads as "ADMIN", not as "admin").
    std::string smallLookAlike;
    std::string capitalLookAlike;
    // The scripts of the fold's letters (ICU script codes, sorted), without
    // the common and inherited ones; none for a name of digits and signs.
    std::vector<int> scripts;
};

// Bytes that are no UTF-8 have every key in ASCII small letters, which no
// key of valid text equals.
ObjectNameKeys ObjectNameKeysOf(std::string_view name);

// Whether two names are one name, or one passes for the other: their
// skeletons are equal and no script writes both (a name of digits and
// signs alone is written in every script).
NameRelation RelationOf(const ObjectNameKeys& a, const ObjectNameKeys& b);
NameRelation RelationOfNames(std::string_view a, std::string_view b);

// Whether two names are one name (NameRelation::One): the only rule by
// which a name is looked up.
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
    // The holders, in no order, whose names are name (NameRelation::One).
    std::vector<Holder> Find(std::string_view name);
    // The holders, in no order, whose names name passes for
    // (NameRelation::LookAlike).
    std::vector<Holder> FindLookAlikes(std::string_view name);

  private:
    struct Table;
    std::unique_ptr<Table> table_;
};

}  // namespace cv
