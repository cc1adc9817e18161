#pragma once
// The texts of both programs in five languages. Each program looks its keys up
// in a key space of its own (the same "IDS_" number names different texts in
// the console and in the server), on top of the texts both programs show,
// which are written once. A text missing in a language falls back to English,
// then to the key itself, so a missing translation never leaves a blank.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cv {

// Language numbers, also those of the programs' language settings.
enum class TextLanguage : int { English = 1, German = 2, French = 3, Spanish = 4, Dutch = 5 };
inline constexpr int kTextLanguageCount = 5;

// The language of a setting's number; none outside 1..5.
std::optional<TextLanguage> TextLanguageOf(int number) noexcept;
// The language's name in English, for reports of faulty tables.
std::string_view TextLanguageName(TextLanguage language) noexcept;

struct TextEntry {
    std::string_view key;
    std::string_view text;
};

// One language's tables of a program: a program may keep its texts in
// several tables by area, so that no file grows too long; together they hold
// each key once.
using TextTables = std::span<const std::span<const TextEntry>>;

// One program's own tables, by language in the order of TextLanguage;
// English holds every key. Fixed keys are the same in every language, so
// only English has them.
struct ProgramTexts {
    std::array<TextTables, kTextLanguageCount> tables;
    std::span<const std::string_view> fixedKeys;
};

// The texts both programs show, in one language: common/text/shared_texts.tsv,
// made into C++ at build time.
std::span<const TextEntry> SharedTexts(TextLanguage language) noexcept;

// A program's key space with the shared texts, indexed once; immutable after
// construction, so any thread may read it.
class TextCatalogue {
  public:
    explicit TextCatalogue(const ProgramTexts& program);

    // The text in the language, else in English; none when neither has it.
    // An empty text counts as missing.
    std::optional<std::string_view> Find(TextLanguage language,
                                         std::string_view key) const noexcept;
    // The text in the language, else in English, else the key itself.
    std::string Text(TextLanguage language, std::string_view key) const;
    // The text of a system error number (the shared "SysError<n>" keys); a
    // number without one gets the general text that names it.
    std::string ErrorText(TextLanguage language, std::uint32_t code) const;

  private:
    using Index = std::map<std::string_view, std::string_view, std::less<>>;
    std::optional<std::string_view> FindIn(TextLanguage language,
                                           std::string_view key) const noexcept;

    std::array<Index, kTextLanguageCount> languages_;
};

}  // namespace cv
