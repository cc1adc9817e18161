#include "common/model/object_names.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace cv {

namespace {

// Controls, format characters, line and paragraph separators, surrogates,
// and what Unicode has not assigned (noncharacters among them).
constexpr std::uint32_t kRefusedCategories =
    U_GC_CC_MASK | U_GC_CF_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK | U_GC_CS_MASK | U_GC_CN_MASK;
// What a combining mark may sit on.
constexpr std::uint32_t kMarkBases = U_GC_L_MASK | U_GC_N_MASK;
constexpr char32_t kBrailleBlank = 0x2800;

bool IsAsciiText(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A blank of any width, or a sign that shows as one.
bool ShowsAsBlank(char32_t c) noexcept {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_ZS_MASK) != 0 || c == kBrailleBlank;
}

// Each character by itself, and where the marks sit.
bool CharactersFit(std::string_view name) noexcept {
    std::size_t pos = 0;
    char32_t last = 0;
    bool onBase = false;
    while (pos < name.size()) {
        char32_t c = 0;
        // Bytes that are no character show as one sign whatever they were.
        if (!NextUTF8Char(name, pos, c)) {
            return false;
        }
        const auto u = static_cast<UChar32>(c);
        const std::uint32_t category = U_GET_GC_MASK(u);
        if ((category & kRefusedCategories) != 0 ||
            u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
            u_hasBinaryProperty(u, UCHAR_NONCHARACTER_CODE_POINT)) {
            return false;
        }
        if ((category & U_GC_M_MASK) != 0) {
            if (!onBase) {
                return false;
            }
        } else {
            onBase = (category & kMarkBases) != 0;
        }
        if (last == 0 && ShowsAsBlank(c)) {
            return false;
        }
        last = c;
    }
    return !ShowsAsBlank(last);
}

struct SpoofCheckerClose {
    void operator()(USpoofChecker* checker) const noexcept { uspoof_close(checker); }
};

// Unicode's look-alike checks (UTS #39): scripts mixed no more than
// "moderately restrictive" allows, and no mark repeated on one letter.
// Checking is safe from many threads at once once the checker is set up.
const USpoofChecker& SpoofChecker() {
    static const std::unique_ptr<USpoofChecker, SpoofCheckerClose> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<USpoofChecker, SpoofCheckerClose> made(uspoof_open(&status));
        uspoof_setChecks(made.get(), USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE, &status);
        uspoof_setRestrictionLevel(made.get(), USPOOF_MODERATELY_RESTRICTIVE);
        if (U_FAILURE(status)) {
            throw Exception(std::string("The Unicode library cannot check names: ") +
                            u_errorName(status));
        }
        return made;
    }();
    return *checker;
}

bool ReadsAsOneName(std::string_view name) {
    if (IsAsciiText(name)) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t failed = uspoof_check2UTF8(
        &SpoofChecker(), name.data(), static_cast<std::int32_t>(name.size()), nullptr, &status);
    return U_SUCCESS(status) && failed == 0;
}

// Runs an ICU function that writes UTF-16 into a buffer, sized by a first
// call that only measures.
template <class Write>
std::u16string Written(Write&& write) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t size = write(nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return {};
    }
    std::u16string out(static_cast<std::size_t>(size), u'\0');
    status = U_ZERO_ERROR;
    write(out.data(), size, &status);
    return U_FAILURE(status) ? std::u16string() : out;
}

// The small capital of each Latin letter that has one, by the letters'
// Unicode names, with the letter it reads as.
std::vector<std::pair<char32_t, char16_t>> MakeSmallCapitals() {
    std::vector<std::pair<char32_t, char16_t>> found;
    // One buffer whose last character changes: the optimiser's bounds check
    // misreads a string built by + here.
    std::string charName = "LATIN LETTER SMALL CAPITAL A";
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        charName.back() = letter;
        UErrorCode status = U_ZERO_ERROR;
        const UChar32 c = u_charFromName(U_UNICODE_CHAR_NAME, charName.c_str(), &status);
        if (U_SUCCESS(status)) {
            found.emplace_back(static_cast<char32_t>(c), static_cast<char16_t>(letter - 'A' + 'a'));
        }
    }
    return found;
}

char16_t SmallCapitalLetter(char32_t c) {
    static const std::vector<std::pair<char32_t, char16_t>> capitals = MakeSmallCapitals();
    for (const auto& [capital, letter] : capitals) {
        if (capital == c) {
            return letter;
        }
    }
    return 0;
}

std::u16string ToUTF16(std::string_view text) {
    const auto length = static_cast<std::int32_t>(text.size());
    return Written([&](char16_t* out, std::int32_t size, UErrorCode* status) {
        std::int32_t written = 0;
        u_strFromUTF8(out, size, &written, text.data(), length, status);
        return written;
    });
}

std::string ToUTF8(std::u16string_view text) {
    std::string out(text.size() * 3, '\0');
    std::int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &written, text.data(),
                static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return {};
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::int32_t Size16(std::u16string_view text) {
    return static_cast<std::int32_t>(text.size());
}

std::u16string CaseFolded(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* fold = unorm2_getNFKCCasefoldInstance(&status);
    if (U_FAILURE(status)) {
        throw Exception(std::string("The Unicode library cannot compare names: ") +
                        u_errorName(status));
    }
    return Written([&](char16_t* out, std::int32_t size, UErrorCode* error) {
        return unorm2_normalize(fold, text.data(), Size16(text), out, size, error);
    });
}

std::u16string Skeleton(std::u16string_view text) {
    return Written([&](char16_t* out, std::int32_t size, UErrorCode* error) {
        return uspoof_getSkeleton(&SpoofChecker(), 0, text.data(), Size16(text), out, size, error);
    });
}

std::u16string UpperCased(std::u16string_view text) {
    return Written([&](char16_t* out, std::int32_t size, UErrorCode* error) {
        return u_strToUpper(out, size, text.data(), Size16(text), "", error);
    });
}

// The scripts of the text's letters, sorted, each once. A letter that more
// than one script writes (a Han character in Japanese) counts for each.
std::vector<int> ScriptsOf(std::u16string_view text) {
    std::vector<int> found;
    for (std::int32_t i = 0; i < Size16(text);) {
        UChar32 c = 0;
        U16_NEXT(text.data(), i, Size16(text), c);
        UScriptCode scripts[16];
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t count = uscript_getScriptExtensions(
            c, scripts, static_cast<std::int32_t>(std::size(scripts)), &status);
        if (U_FAILURE(status)) {
            // More scripts than a buffer holds: a sign of many scripts, as
            // the common ones are.
            continue;
        }
        for (std::int32_t n = 0; n < count; ++n) {
            if (scripts[n] != USCRIPT_COMMON && scripts[n] != USCRIPT_INHERITED) {
                found.push_back(scripts[n]);
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Whether one script writes both names; digits and signs alone are written
// in any.
bool ShareScript(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.empty() || b.empty()) {
        return true;
    }
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
        if (*i == *j) {
            return true;
        }
        if (*i < *j) {
            ++i;
        } else {
            ++j;
        }
    }
    return false;
}

// Each blank as a space and each small capital as its letter: the fold
// keeps both as they are.
std::u16string PlainLetters(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::int32_t i = 0; i < Size16(text);) {
        UChar32 c = 0;
        U16_NEXT(text.data(), i, Size16(text), c);
        if (ShowsAsBlank(static_cast<char32_t>(c))) {
            out += u' ';
        } else if (const char16_t letter = SmallCapitalLetter(static_cast<char32_t>(c))) {
            out += letter;
        } else {
            char16_t units[2];
            std::int32_t count = 0;
            U16_APPEND_UNSAFE(units, count, c);
            out.append(units, static_cast<std::size_t>(count));
        }
    }
    return out;
}

// The skeleton writes a letter that carries a stroke (a barred o, a slashed
// l) as the letter with an overlaid mark; the thin stroke is what a reader
// misses first.
std::u16string WithoutOverlays(std::u16string_view text) {
    constexpr std::uint8_t kOverlayClass = 1;
    std::u16string out;
    out.reserve(text.size());
    for (std::int32_t i = 0; i < Size16(text);) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U16_NEXT(text.data(), i, Size16(text), c);
        if (u_getCombiningClass(c) != kOverlayClass) {
            out.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

}  // namespace

void RequireAdObjectName(std::string_view name) {
    const bool fits = name.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
                      CharactersFit(name) && ReadsAsOneName(name);
    if (!fits) {
        throw EOSError(kErrInvalidParameter,
                       SysErrorMessage(kErrInvalidParameter) +
                           " A name may hold no control, invisible or unassigned character, no "
                           "mark without a letter, no blank at either end, and no letters of "
                           "scripts that mix only to look like another name.");
    }
}

ObjectNameKeys ObjectNameKeysOf(std::string_view name) {
    if (!IsValidUTF8(name) ||
        name.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
        // Cannot equal a key of valid text: the bytes stay no UTF-8.
        std::string lower = LowerCaseAscii(name);
        return {lower, lower, lower, {}};
    }
    // Folded before the skeleton is taken: the skeleton writes a capital I
    // as a small L, which would make "Ian" of "Lan".
    const std::u16string folded = CaseFolded(PlainLetters(ToUTF16(name)));
    ObjectNameKeys keys;
    keys.folded = ToUTF8(folded);
    keys.smallLookAlike = ToUTF8(WithoutOverlays(Skeleton(folded)));
    // The skeleton keeps letter case: an upper-case look-alike ("ᎻᎬᏞᏞᎾ" in
    // Cherokee) passes for a name written in capitals.
    keys.capitalLookAlike = ToUTF8(WithoutOverlays(Skeleton(UpperCased(folded))));
    keys.scripts = ScriptsOf(folded);
    return keys;
}

NameRelation RelationOf(const ObjectNameKeys& a, const ObjectNameKeys& b) {
    if (a.folded == b.folded) {
        return NameRelation::One;
    }
    const bool alike =
        a.smallLookAlike == b.smallLookAlike || a.capitalLookAlike == b.capitalLookAlike;
    return alike && !ShareScript(a.scripts, b.scripts) ? NameRelation::LookAlike
                                                       : NameRelation::Two;
}

NameRelation RelationOfNames(std::string_view a, std::string_view b) {
    if (SameText(a, b)) {
        return NameRelation::One;
    }
    return RelationOf(ObjectNameKeysOf(a), ObjectNameKeysOf(b));
}

bool SameObjectName(std::string_view a, std::string_view b) {
    return SameText(a, b) || ObjectNameKeysOf(a).folded == ObjectNameKeysOf(b).folded;
}

struct ObjectNameIndex::Table {
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    using KeyHolders = std::unordered_multimap<std::string, Holder, TextHash, std::equal_to<>>;

    // Bounds the keys of names looked for lately: a name is mostly looked
    // for more than once in a row (is it taken, then which one holds it).
    static constexpr std::size_t kAskedKept = 256;

    std::unordered_map<Holder, ObjectNameKeys> keys;
    KeyHolders folded;
    // Both look-alike keys of each holder, told apart by their first letter.
    KeyHolders lookAlike;
    std::unordered_map<std::string, ObjectNameKeys, TextHash, std::equal_to<>> asked;

    static std::string SmallKey(const ObjectNameKeys& keys) { return 's' + keys.smallLookAlike; }
    static std::string CapitalKey(const ObjectNameKeys& keys) {
        return 'c' + keys.capitalLookAlike;
    }

    static void Unlist(KeyHolders& map, const std::string& key, Holder holder) noexcept {
        auto [it, end] = map.equal_range(key);
        for (; it != end; ++it) {
            if (it->second == holder) {
                map.erase(it);
                return;
            }
        }
    }

    // Building the look-alike keys may fail for want of memory; then the
    // holder stays listed under its folded key, which is what finds it.
    void Unlist(Holder holder, const ObjectNameKeys& listed) noexcept {
        Unlist(folded, listed.folded, holder);
        try {
            Unlist(lookAlike, SmallKey(listed), holder);
            Unlist(lookAlike, CapitalKey(listed), holder);
        } catch (...) {
            std::erase_if(lookAlike, [&](const auto& entry) { return entry.second == holder; });
        }
    }

    const ObjectNameKeys& AskedKeys(std::string_view name) {
        if (const auto it = asked.find(name); it != asked.end()) {
            return it->second;
        }
        if (asked.size() >= kAskedKept) {
            asked.clear();
        }
        return asked.emplace(std::string(name), ObjectNameKeysOf(name)).first->second;
    }
};

ObjectNameIndex::ObjectNameIndex() : table_(std::make_unique<Table>()) {}

ObjectNameIndex::~ObjectNameIndex() = default;

void ObjectNameIndex::Put(Holder holder, std::string_view name) {
    Table& table = *table_;
    ObjectNameKeys keys = ObjectNameKeysOf(name);
    const auto [at, added] = table.keys.try_emplace(holder);
    // Listed under the new keys before the old ones go, so that a failure
    // leaves the holder listed under its old keys, to be put again.
    std::vector<Table::KeyHolders::iterator> listed;
    try {
        listed.reserve(3);
        listed.push_back(table.folded.emplace(keys.folded, holder));
        listed.push_back(table.lookAlike.emplace(Table::SmallKey(keys), holder));
        listed.push_back(table.lookAlike.emplace(Table::CapitalKey(keys), holder));
    } catch (...) {
        if (!listed.empty()) {
            table.folded.erase(listed.front());
            for (std::size_t i = 1; i < listed.size(); ++i) {
                table.lookAlike.erase(listed[i]);
            }
        }
        if (added) {
            table.keys.erase(at);
        }
        throw;
    }
    if (!added) {
        table.Unlist(holder, at->second);
    }
    at->second = std::move(keys);
}

void ObjectNameIndex::Drop(Holder holder) noexcept {
    Table& table = *table_;
    if (const auto it = table.keys.find(holder); it != table.keys.end()) {
        table.Unlist(holder, it->second);
        table.keys.erase(it);
    }
}

void ObjectNameIndex::Clear() noexcept {
    table_->keys.clear();
    table_->folded.clear();
    table_->lookAlike.clear();
}

std::vector<ObjectNameIndex::Holder> ObjectNameIndex::Find(std::string_view name) {
    Table& table = *table_;
    const ObjectNameKeys& keys = table.AskedKeys(name);
    std::vector<Holder> found;
    for (auto [it, end] = table.folded.equal_range(keys.folded); it != end; ++it) {
        found.push_back(it->second);
    }
    return found;
}

std::vector<ObjectNameIndex::Holder> ObjectNameIndex::FindLookAlikes(std::string_view name) {
    Table& table = *table_;
    const ObjectNameKeys& keys = table.AskedKeys(name);
    std::vector<Holder> found;
    for (const std::string& key : {Table::SmallKey(keys), Table::CapitalKey(keys)}) {
        for (auto [it, end] = table.lookAlike.equal_range(key); it != end; ++it) {
            const auto held = table.keys.find(it->second);
            if (held != table.keys.end() &&
                RelationOf(held->second, keys) == NameRelation::LookAlike) {
                found.push_back(it->second);
            }
        }
    }
    std::sort(found.begin(), found.end(), std::less<>());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace cv
