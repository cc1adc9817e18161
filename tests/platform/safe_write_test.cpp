#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "support/temp_folder.h"

namespace cv::safe_write_test {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

unsigned Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

class SafeWrite : public ::testing::Test {
  protected:
    std::size_t FileCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }

    test::TempFolder folder_{"cv_safe_write"};
    const fs::path dir_ = folder_.Path();
};

TEST_F(SafeWrite, ReplacesTheTargetWithExactMode) {
    const fs::path target = dir_ / "crv_srv.cfg";
    SafeWriteFile(target, AsBytes("first"));
    EXPECT_EQ(ReadFile(target), "first");
    EXPECT_EQ(Mode(target), 0600u);

    SafeWriteFile(
        target, [](Stream& s) { s.WriteText("second, longer"); }, 0640);
    EXPECT_EQ(ReadFile(target), "second, longer");
    EXPECT_EQ(Mode(target), 0640u);
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(SafeWrite, FailedWriterLeavesTargetIntactAndNoTemporaryFile) {
    const fs::path target = dir_ / "_database.crvf";
    SafeWriteFile(target, AsBytes("old content"));
    EXPECT_THROW(SafeWriteFile(target,
                               [](Stream& s) {
                                   s.WriteText("half of the new");
                                   throw std::runtime_error("disk gone");
                               }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(target), "old content");
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(SafeWrite, MissingFolderNamesTheFile) {
    try {
        SafeWriteFile(dir_ / "no" / "such.cfg", AsBytes("x"));
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), 2u);
        EXPECT_NE(std::string(e.what()).find((dir_ / "no").string()), std::string::npos);
    }
}

TEST_F(SafeWrite, EnsureDirectoryCreatesParents) {
    const fs::path nested = dir_ / "Data" / "DB" / "x.dbp";
    EnsureDirectory(nested);
    EnsureDirectory(nested);  // exists already: fine
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_EQ(Mode(dir_ / "Data") & 0077, 0u);
    SafeWriteFile(dir_ / "file", AsBytes("x"));
    EXPECT_THROW(EnsureDirectory(dir_ / "file" / "sub"), EOSError);
}

}  // namespace
}  // namespace cv::safe_write_test
