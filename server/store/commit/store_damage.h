#pragma once
// The words a store's owner says of a store file or journal it cannot use,
// from the text catalogue: why, and what the operator can do.

#include <exception>
#include <filesystem>
#include <string>

namespace cv {

class TextStore;

// The reason for the damage `damage` of the journal beside `file`.
std::string JournalDamageReason(const TextStore& texts, const std::filesystem::path& file,
                                const std::exception& damage);
// For a journal that continues another full file than `file`: put that file
// back, or move the journal aside. Empty for other damage.
std::string JournalWaysOn(const TextStore& texts, const std::filesystem::path& file,
                          const std::filesystem::path& journal, const std::exception& damage);

// Why the start refuses a settings file or journal (`damaged`) it cannot
// use, the copy of it kept (empty: none) and the way on: the newest backup
// (empty: none in `backups`) or, for a journal of another file, the two ways.
std::string SettingsUnusableText(const TextStore& texts, const std::filesystem::path& settingsFile,
                                 const std::filesystem::path& damaged, const std::string& copy,
                                 const std::filesystem::path& backups,
                                 const std::filesystem::path& backup,
                                 const std::exception& failure);

}  // namespace cv
