/*
 * Creates and removes a unique folder, and reads and writes whole files in binary mode so that
 * bytes pass unchanged.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace cv::test {

TempFolder::TempFolder(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so the pattern then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

void WriteTextFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadTextFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty, with no exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

std::string ReadWrittenPart(const std::filesystem::path& path) {
    std::string bytes = ReadTextFile(path);
    const std::size_t last = bytes.find_last_not_of('\0');
    // "ab" followed by two zeros has last = 1 and keeps 2 bytes; an empty or all-zero file gives
    // an empty string.
    bytes.resize(last == std::string::npos ? 0 : last + 1);
    return bytes;
}

}  // namespace cv::test
