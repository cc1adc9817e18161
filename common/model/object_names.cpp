#include "common/model/object_names.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace cv {

namespace {

constexpr std::uint32_t kBadParameter = 87;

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

struct NameTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// The keys of names met lately. A look-up by name compares one name with
// every account's, and each key takes microseconds to make; the names of a
// server's accounts and groups change seldom. Bounded: emptied when full.
class RecentNameKeys {
  public:
    bool KeyIs(std::string_view name, std::string_view key) {
        {
            const std::lock_guard guard(lock_);
            if (const auto it = keys_.find(name); it != keys_.end()) {
                return it->second == key;
            }
        }
        std::string made = ObjectNameKey(name);
        const bool same = made == key;
        const std::lock_guard guard(lock_);
        if (keys_.size() >= kMaxKeys) {
            keys_.clear();
        }
        keys_.emplace(std::string(name), std::move(made));
        return same;
    }

  private:
    static constexpr std::size_t kMaxKeys = 1u << 16;
    std::mutex lock_;
    std::unordered_map<std::string, std::string, NameTextHash, std::equal_to<>> keys_;
};

RecentNameKeys& NameKeys() {
    static RecentNameKeys keys;
    return keys;
}

}  // namespace

void RequireAdObjectName(std::string_view name) {
    const bool fits = name.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
                      CharactersFit(name) && ReadsAsOneName(name);
    if (!fits) {
        throw EOSError(kBadParameter,
                       SysErrorMessage(kBadParameter) +
                           " A name may hold no control, invisible or unassigned character, no "
                           "mark without a letter, no blank at either end, and no letters of "
                           "scripts that mix only to look like another name.");
    }
}

std::string ObjectNameKey(std::string_view name) {
    if (IsAsciiText(name)) {
        return LowerCaseAscii(name);
    }
    if (!IsValidUTF8(name) ||
        name.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
        // Cannot equal a key of valid text: the bytes stay no UTF-8.
        return LowerCaseAscii(name);
    }
    const auto length = static_cast<std::int32_t>(name.size());
    const std::u16string text = Written([&](char16_t* out, std::int32_t size, UErrorCode* status) {
        std::int32_t written = 0;
        u_strFromUTF8(out, size, &written, name.data(), length, status);
        return written;
    });
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status) || text.empty()) {
        return LowerCaseAscii(name);
    }
    const auto size16 = [](const std::u16string& s) { return static_cast<std::int32_t>(s.size()); };
    // Unicode's canonical caseless match: folded after decomposing, then
    // composed so that the key reads as the name does.
    const std::u16string decomposed =
        Written([&](char16_t* out, std::int32_t size, UErrorCode* error) {
            return unorm2_normalize(nfd, text.data(), size16(text), out, size, error);
        });
    const std::u16string folded = Written([&](char16_t* out, std::int32_t size, UErrorCode* error) {
        return u_strFoldCase(out, size, decomposed.data(), size16(decomposed), U_FOLD_CASE_DEFAULT,
                             error);
    });
    const std::u16string composed =
        Written([&](char16_t* out, std::int32_t size, UErrorCode* error) {
            return unorm2_normalize(nfc, folded.data(), size16(folded), out, size, error);
        });
    std::string key(composed.size() * 3, '\0');
    std::int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(key.data(), static_cast<std::int32_t>(key.size()), &written, composed.data(),
                size16(composed), &status);
    if (U_FAILURE(status) || composed.empty()) {
        return LowerCaseAscii(name);
    }
    key.resize(static_cast<std::size_t>(written));
    return key;
}

bool SameObjectName(std::string_view a, std::string_view b) {
    return ObjectNameMatcher(a).Matches(b);
}

ObjectNameMatcher::ObjectNameMatcher(std::string_view name)
    : name_(name), ascii_(IsAsciiText(name)) {}

bool ObjectNameMatcher::Matches(std::string_view other) const {
    if (SameText(name_, other)) {
        return true;
    }
    if (ascii_ && IsAsciiText(other)) {
        return false;
    }
    if (!key_) {
        key_ = ObjectNameKey(name_);
    }
    // The key of an ASCII name is the name in small letters.
    if (IsAsciiText(other)) {
        return SameText(other, *key_);
    }
    return NameKeys().KeyIs(other, *key_);
}

}  // namespace cv
