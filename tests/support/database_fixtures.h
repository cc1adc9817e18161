#pragma once
// A local database file to upload: a zip container whose database holds a
// login with a password, a document at the top and a folder with a second
// document, all under the password given.

#include <filesystem>
#include <string_view>

namespace cv::test {

inline constexpr std::string_view kFixtureDocA = "0A6B1E0C-7A57-4C1B-9F56-5D0E3C9B2A01";
inline constexpr std::string_view kFixtureDocB = "0A6B1E0C-7A57-4C1B-9F56-5D0E3C9B2A02";
// The login's password, which no tree sent to the console may show.
inline constexpr std::string_view kFixtureSecret = "s3cret-login-value";

void WriteTwoDocumentContainer(const std::filesystem::path& path, std::string_view password);

}  // namespace cv::test
