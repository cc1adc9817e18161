#pragma once
// The plain files the REST server hands out without authorisation: the entry
// icons, written from the program's own drawings into the icon folder at
// every start, and the QR images of one-time-password enrolment, which live
// in the temporary folder under unguessable names, may be fetched once, and
// are removed after a few minutes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace cv {

class Clock;
class ServerLog;

// Icons "ico0.svg" to "ico134.svg".
inline constexpr int kIconCount = 135;
// How long an enrolment image may be fetched, and how often the folder is
// looked at while images are waiting.
inline constexpr int kTempImageMinutes = 3;
inline constexpr std::chrono::seconds kTempCleanInterval{10};
// Larger files are not served.
inline constexpr std::size_t kServedFileLimit = 1024 * 1024;

// The drawing of an icon number (SVG text).
std::string_view IconSvg(int number) noexcept;

// Creates the folder and writes every icon into it, replacing files whose
// content differs. A file that cannot be written is reported and the others
// are still written; never raises. The number of icons written or already
// current.
int WriteIconFiles(const std::filesystem::path& folder, ServerLog& log) noexcept;

// The content of a file directly in the folder, opened without following a
// symbolic link; none when the name is not servable, the file is missing, not
// a regular file or too large.
std::optional<std::string> ReadServedFile(const std::filesystem::path& folder,
                                          std::string_view name);

// The content type of a served file by its extension.
std::string_view ContentTypeOf(std::string_view name) noexcept;

// The enrolment images of the temporary folder.
class TempImages {
  public:
    // The folder must exist; the clock gives the time the images age by.
    TempImages(std::filesystem::path folder, const Clock& clock);
    TempImages(const TempImages&) = delete;
    TempImages& operator=(const TempImages&) = delete;

    // Writes the image (mode 0600) under 64 random hexadecimal digits and
    // ".png" and returns that name. Raises when it cannot be written.
    std::string Add(std::span<const std::uint8_t> png);
    // The image of that name, once: it is removed as it is read. None when
    // the name is unknown, already taken or older than kTempImageMinutes.
    std::optional<std::string> Take(std::string_view name);
    // Deletes every file directly in the folder that is older than the
    // minutes (0: all of them); images by the time they were added, other
    // files by their time stamp. Never raises.
    void Clean(int minutes) noexcept;
    // Whether any image is waiting to be fetched or removed.
    bool Pending() const;

    const std::filesystem::path& Folder() const noexcept { return folder_; }

  private:
    const std::filesystem::path folder_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    // The images waiting, with the time each was added.
    std::map<std::string, TDateTime, std::less<>> added_;
};

}  // namespace cv
