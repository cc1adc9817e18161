#pragma once
// Machine-wide settings that other systems keep in a registry: named values
// under a key path, persisted in one ini file (one section per key path).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

class MachineSettingsStore {
  public:
    explicit MachineSettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& File() const noexcept { return file_; }

    // The value, read from the file now; none when the file, key or name is
    // missing. Raises Exception when the file cannot be read.
    std::optional<std::string> Read(std::string_view key, std::string_view name) const;
    // Sets the value and rewrites the file safely (mode 0600).
    void Write(std::string_view key, std::string_view name, std::string_view value) const;

  private:
    std::filesystem::path file_;
};

}  // namespace cv
