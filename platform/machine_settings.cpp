/*
 * Reads and writes single named values in an ini file, opening it afresh on each call so that the
 * store itself caches no contents.
 */
#include "platform/machine_settings.h"

#include "platform/ini_file.h"

namespace cv {

std::optional<std::string> MachineSettingsStore::Read(std::string_view key,
                                                      std::string_view name) const {
    return IniFile(file_).Value(key, name);
}

void MachineSettingsStore::Write(std::string_view key, std::string_view name,
                                 std::string_view value) const {
    IniFile file(file_);
    file.WriteString(key, name, value);
    file.Save();
}

}  // namespace cv
