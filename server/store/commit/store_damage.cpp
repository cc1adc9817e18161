/*
 * Puts together the operator's messages about an unusable settings file or journal from templates
 * of the text catalogue. The type of the exception decides the wording: EJournalOfOtherFile gets a
 * reason and a way on of its own, other damage gives its own message and the advice on backups.
 * Nothing is read from or written to the disk here; the caller passes in the copy and the backup
 * it found.
 */
#include "server/store/commit/store_damage.h"

#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/store/commit/settings_file.h"
#include "server/store/commit/store_journal_format.h"

namespace cv {

std::string JournalDamageReason(const TextStore& texts, const std::filesystem::path& file,
                                const std::exception& damage) {
    // The cast is made on the address, so another type gives null instead of raising.
    if (const auto* other = dynamic_cast<const EJournalOfOtherFile*>(&damage)) {
        return FormatText(texts.Text("strJournalOfOtherFile"),
                          {file.string(), other->Written(), other->Tag(), file.string()});
    }
    return damage.what();
}

std::string JournalWaysOn(const TextStore& texts, const std::filesystem::path& file,
                          const std::filesystem::path& journal, const std::exception& damage) {
    // The empty text also tells SettingsUnusableText to advise on backups instead.
    if (dynamic_cast<const EJournalOfOtherFile*>(&damage) == nullptr) {
        return {};
    }
    return FormatText(texts.Text("strJournalWaysOn"), {file.string(), journal.string()});
}

std::string SettingsUnusableText(const TextStore& texts, const std::filesystem::path& settingsFile,
                                 const std::filesystem::path& damaged, const std::string& copy,
                                 const std::filesystem::path& backups,
                                 const std::filesystem::path& backup,
                                 const std::exception& failure) {
    // The two paths differ when the journal is the damaged one: damaged is named as unusable,
    // settingsFile as the file it should continue.
    std::string message =
        FormatText(texts.Text("strSettingsUnreadable"),
                   {damaged.string(), JournalDamageReason(texts, settingsFile, failure)});
    if (!copy.empty()) {
        message += " " + FormatText(texts.Text("strSettingsKeptCopy"), {copy});
    }
    // A journal of another file may hold answered changes a backup lacks.
    if (const std::string ways = JournalWaysOn(texts, settingsFile, damaged, failure);
        !ways.empty()) {
        return message + " " + ways;
    }
    // The digest file is named with the backup because ReadCheckedSettingsFile refuses a restored
    // file whose digest the list left there does not hold.
    return message + " " +
           (backup.empty() ? FormatText(texts.Text("strSettingsNoBackup"), {backups.string()})
                           : FormatText(texts.Text("strSettingsRestore"),
                                        {backup.string(), DigestFileOf(settingsFile).string()}));
}

}  // namespace cv
