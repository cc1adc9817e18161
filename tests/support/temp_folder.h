#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string>
#include <string_view>

namespace cv::test {

class TempFolder {
  public:
    // Made under the system's temporary folder as <prefix>_XXXXXX; throws
    // when it cannot be made.
    explicit TempFolder(std::string_view prefix = "cv_test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

void WriteTextFile(const std::filesystem::path& path, std::string_view text);
std::string ReadTextFile(const std::filesystem::path& path);
// A journal's bytes up to the zeros made ready for its next appends (a
// record ending in a zero byte loses it: tests tear or damage what is before).
std::string ReadWrittenPart(const std::filesystem::path& path);

}  // namespace cv::test
