/*
 * Looks up the server's texts in the active language and publishes the frequently used ones as a
 * snapshot. Lookups go straight to the catalogue, while a language change goes through Publish,
 * which fills a new ServerTexts and swaps it in. Changes are serialised by a mutex that readers do
 * not take.
 */
#include "server/core/text_store.h"

#include <span>
#include <string>
#include <utility>

#include "server/core/text_tables.h"

namespace cv {

namespace {

constexpr std::string_view kFixedKeys[] = {"IDS_466"};

// The server's own texts it keeps at hand and their keys.
constexpr std::pair<std::string_view, std::string ServerTexts::*> kOwnTexts[] = {
    {"strRSP_NO_ADMIN", &ServerTexts::strRSP_NO_ADMIN},
    {"strDEF_ADMIN_DESC", &ServerTexts::strDEF_ADMIN_DESC},
    {"strRSP_PASSWORD_ERROR_ALREADY_LOGGED", &ServerTexts::strRSP_PASSWORD_ERROR_ALREADY_LOGGED},
    {"strRSP_PASSWORD_ERROR_IP", &ServerTexts::strRSP_PASSWORD_ERROR_IP},
    {"strRSP_PASSWORD_ERROR", &ServerTexts::strRSP_PASSWORD_ERROR},
    {"strSEntryAccessed", &ServerTexts::strSEntryAccessed},
    {"IDS_310", &ServerTexts::IDS_310},
    {"IDS_248", &ServerTexts::IDS_248},
};

}  // namespace

std::span<const std::string_view> FixedServerTextKeys() noexcept {
    return kFixedKeys;
}

ProgramTexts ServerProgramTexts() noexcept {
    // One table per language.
    static const std::span<const TextEntry> tables[kTextLanguageCount] = {
        ServerTextTable(TextLanguage::English), ServerTextTable(TextLanguage::German),
        ServerTextTable(TextLanguage::French), ServerTextTable(TextLanguage::Spanish),
        ServerTextTable(TextLanguage::Dutch)};
    ProgramTexts texts{.tables = {}, .fixedKeys = FixedServerTextKeys()};
    for (std::size_t language = 0; language < texts.tables.size(); ++language) {
        texts.tables[language] = std::span(tables).subspan(language, 1);
    }
    return texts;
}

TextStore::TextStore() : catalogue_(ServerProgramTexts()) {
    // Fills the first snapshot, without which Texts() would return null, before the store is
    // announced as the error text source.
    UpdateStrings();
    SetErrorTextSource(this);
}

TextStore::~TextStore() {
    ClearErrorTextSource(this);
}

std::string TextStore::ErrorText(std::uint32_t code) const {
    return catalogue_.ErrorText(ActiveLanguage(), code);
}

std::string TextStore::Text(TextLanguage language, std::string_view key) const {
    return catalogue_.Text(language, key);
}

std::string TextStore::Text(std::string_view key) const {
    return Text(ActiveLanguage(), key);
}

bool TextStore::SetActiveLanguage(int language) {
    const auto chosen = TextLanguageOf(language);
    if (!chosen) {
        return false;
    }
    // Held over both steps, so two simultaneous changes cannot leave active_ on one language and
    // the snapshot in another.
    const std::lock_guard lock(changeMutex_);
    active_ = *chosen;
    Publish();
    return true;
}

void TextStore::UpdateStrings() {
    const std::lock_guard lock(changeMutex_);
    Publish();
}

void TextStore::Publish() {
    auto texts = std::make_shared<ServerTexts>();
    // Read once, so the whole snapshot is in one language.
    const TextLanguage language = active_.load();
    LoadSharedStrings(catalogue_, language, *texts);
    // A new own text needs a kOwnTexts row as well as its field; without the row the field stays
    // empty.
    for (const auto& [key, member] : kOwnTexts) {
        (*texts).*member = Text(language, key);
    }
    texts_.store(std::move(texts));
}

}  // namespace cv
