/*
 * Checks a program's text tables against their English originals and returns the faults as lines
 * of text, going on after the first one. CatalogueFaults flattens a language's tables and the
 * shared texts into one list of pairs, has TranslationFaults compare it with the English list, and
 * puts the language's name before what comes back. TranslationFaults uses TextPlaceholders to
 * compare the format marks of two texts. The lists hold views into the tables, so the tables must
 * outlive them.
 */
#include "common/text/text_checks.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace cv {

namespace {

void Append(TextPairs& pairs, std::span<const TextEntry> table) {
    for (const TextEntry& entry : table) {
        pairs.emplace_back(entry.key, entry.text);
    }
}

// The program's tables of a language one after the other, then the shared
// texts: a key twice, also in two tables, shows as twice.
TextPairs PairsOf(TextTables own, std::span<const TextEntry> shared) {
    TextPairs pairs;
    for (const std::span<const TextEntry> table : own) {
        Append(pairs, table);
    }
    Append(pairs, shared);
    return pairs;
}

}  // namespace

// Cuts the text at its percent signs and returns the marks in the order they stand: "%1 of %total,
// 5%%" gives "%1", "%total" and "%%".
std::vector<std::string> TextPlaceholders(std::string_view text) {
    constexpr std::string_view kNamed[] = {"%done", "%total"};
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string> found;
    // The search resumes behind the mark just taken, so the second sign of "%%" does not start
    // another one. The length is at least 1, which keeps the loop moving.
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at)) {
        const std::string_view rest = text.substr(at);
        // A sign followed by a blank or by the end of the text stays a mark of one character, as
        // in "50% off".
        std::size_t length = 1;
        bool named = false;
        // The names are tried before the letter rule, which would cut "%done" down to "%d" and
        // make it equal to a number's mark.
        for (const std::string_view name : kNamed) {
            if (rest.starts_with(name)) {
                length = name.size();
                named = true;
            }
        }
        if (!named && rest.size() > 1) {
            if (rest[1] == '%') {
                length = 2;
            } else if (isDigit(rest[1])) {
                length = 2;
                while (length < rest.size() && isDigit(rest[length])) {
                    ++length;
                }
                // Indexed format arguments carry a type after a colon: "%0:s".
                if (length + 1 < rest.size() && rest[length] == ':') {
                    // Takes the colon and the one character behind it, so "%0:s" grows from 2 to
                    // 4. A colon that ends the text stays outside the mark.
                    length += 2;
                }
            } else if (std::isalpha(static_cast<unsigned char>(rest[1])) != 0) {
                length = 2;
            }
        }
        found.emplace_back(rest.substr(0, length));
        at += length;
    }
    return found;
}

std::vector<std::string> TranslationFaults(const TextPairs& english,
                                           std::span<const std::string_view> fixed,
                                           const TextPairs& translated) {
    std::vector<std::string> faults;
    const auto fault = [&](std::string_view what, std::string_view key) {
        faults.push_back(std::string(what) + ": " + std::string(key));
    };
    // Of a key that stands twice the first text stays, since emplace does not replace;
    // translations are compared with that one.
    std::map<std::string_view, std::string_view> originals;
    for (const auto& [key, text] : english) {
        if (!originals.emplace(key, text).second) {
            fault("twice in English", key);
        }
    }
    const auto isFixed = [&](std::string_view key) {
        return std::find(fixed.begin(), fixed.end(), key) != fixed.end();
    };
    for (const std::string_view key : fixed) {
        if (!originals.contains(key)) {
            fault("fixed but not in English", key);
        }
    }
    std::set<std::string_view> keys;
    for (const auto& [key, text] : translated) {
        // A repeated key is still checked further, so one entry can give two lines.
        if (!keys.insert(key).second) {
            fault("twice", key);
        }
        const auto original = originals.find(key);
        if (original == originals.end()) {
            fault("not an English key", key);
        } else if (isFixed(key)) {
            fault("fixed, the same in every language", key);
        } else if (text.empty()) {
            fault("empty", key);
        } else if (TextPlaceholders(text) != TextPlaceholders(original->second)) {
            // The lists are compared in order, so "%d of %s" as the translation of "%s of %d" is a
            // fault although both hold the same marks.
            fault("placeholders differ", std::string(key) + " \"" + std::string(text) + "\"");
        }
    }
    for (const auto& [key, text] : english) {
        // A key that was translated badly is in the set already and is not reported as missing as
        // well.
        if (!keys.contains(key) && !isFixed(key)) {
            fault("missing", key);
        }
    }
    return faults;
}

std::vector<std::string> CatalogueFaults(const ProgramTexts& program) {
    std::vector<std::string> faults;
    const auto english = TextLanguage::English;
    const TextPairs ownEnglish = PairsOf(program.tables[0], {});
    // The program's English texts are held apart from the shared ones here so that an overlap can
    // be named. The joined list below holds such a key twice, so it comes up again as "twice in
    // English" under each translated language.
    for (const TextEntry& shared : SharedTexts(english)) {
        const bool own = std::any_of(ownEnglish.begin(), ownEnglish.end(),
                                     [&](const auto& e) { return e.first == shared.key; });
        if (own) {
            faults.push_back("English: shared and the program's own: " + std::string(shared.key));
        }
    }
    for (const auto& [key, text] : ownEnglish) {
        if (text.empty()) {
            faults.push_back("English: empty: " + std::string(key));
        }
    }
    const TextPairs originals = PairsOf(program.tables[0], SharedTexts(english));
    for (int number = 2; number <= kTextLanguageCount; ++number) {
        // Languages count from 1 and tables from 0: German is 2 and has its tables at index 1.
        const auto language = static_cast<TextLanguage>(number);
        const TextPairs translated =
            PairsOf(program.tables[static_cast<std::size_t>(number - 1)], SharedTexts(language));
        for (const std::string& fault :
             TranslationFaults(originals, program.fixedKeys, translated)) {
            faults.push_back(std::string(TextLanguageName(language)) + ": " + fault);
        }
    }
    return faults;
}

}  // namespace cv
