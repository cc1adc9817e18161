/*
 * Checks that a file is replaced as a whole: its path shows the new content, a failed write leaves
 * the old, and a reader that opened the old file still sees all of it. The fixture gives each test
 * its own folder, so a count of the entries reveals a leftover temporary file. Other tests cover
 * when a large replaced file may be emptied early, the error for a missing folder, and the
 * creation of nested folders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "support/temp_folder.h"

namespace cv::safe_write_test {
namespace {

namespace fs = std::filesystem;

// Makes a view without a copy, so the text must outlive the use of the span.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The mask keeps the permission, set-id and sticky bits and drops the file type, so the result
// compares directly with an octal mode.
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
    // Initialized from folder_, so it must stay declared after it: members are built in the order
    // of declaration.
    const fs::path dir_ = folder_.Path();
};

TEST_F(SafeWrite, ReplacesTheTargetWithExactMode) {
    const fs::path target = dir_ / "crv_srv.cfg";
    SafeWriteFile(target, AsBytes("first"));
    EXPECT_EQ(ReadFile(target), "first");
    EXPECT_EQ(Mode(target), 0600u);

    // The writer callback fills the new file through a stream. The mode comes from this call and
    // not from the file replaced, so it goes from the default 0600 to 0640.
    SafeWriteFile(
        target, [](Stream& s) { s.WriteText("second, longer"); }, 0640);
    EXPECT_EQ(ReadFile(target), "second, longer");
    EXPECT_EQ(Mode(target), 0640u);
    EXPECT_EQ(FileCount(), 1u);
}

// A replaced file of several megabytes is freed in parts before its last
// close, but only when nothing else could read it any more: a reader holding
// the old content keeps all of it, as does a file that still has a name.
TEST_F(SafeWrite, AReplacedFileIsFreedInPartsOnlyWhenNothingElseHoldsIt) {
    const std::string old(3u << 20, 'o');
    struct Case {
        const char* name;
        bool unlinked;
        bool readerHolds;
        bool freed;
    };
    const Case cases[] = {
        {"replaced, held by nothing else", true, false, true},
        {"replaced, a reader holds it", true, true, false},
        {"still named", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "crv_srv.cfg";
        SafeWriteFile(file, AsBytes(old));
        // Keeps the file's content alive after its name is removed, since unlinking takes away
        // only the name while a descriptor is open.
        const FileStream holder(file, FileStream::Mode::OpenReadWrite);
        std::optional<FileStream> reader;
        if (c.readerHolds) {
            reader.emplace(file, FileStream::Mode::OpenRead);
        }
        if (c.unlinked) {
            fs::remove(file);
        }
        FreeUnlinkedInParts(holder);
        struct stat st {};
        ASSERT_EQ(::fstat(holder.Handle(), &st), 0);
        // Size 0 means that the content was cut away; otherwise all 3145728 bytes (3 << 20) must
        // still be there. The size is read through the descriptor because the path may be gone.
        EXPECT_EQ(st.st_size, c.freed ? 0 : static_cast<off_t>(old.size()));
        if (reader) {
            std::string read(old.size(), '\0');
            reader->ReadBuffer(
                std::span(reinterpret_cast<std::uint8_t*>(read.data()), read.size()));
            EXPECT_EQ(read, old);
        }
        fs::remove(file);
    }
}

// A safe write over a large file that a reader still holds leaves the reader
// the old content whole.
TEST_F(SafeWrite, AReaderOfTheReplacedFileKeepsItsContent) {
    const fs::path target = dir_ / "_database.crvf";
    const std::string old(3u << 20, 'o');
    SafeWriteFile(target, AsBytes(old));
    FileStream reader(target, FileStream::Mode::OpenRead);
    SafeWriteFile(target, AsBytes("new"));
    EXPECT_EQ(ReadFile(target), "new");
    std::string read(old.size(), '\0');
    reader.ReadBuffer(std::span(reinterpret_cast<std::uint8_t*>(read.data()), read.size()));
    EXPECT_EQ(read, old);
}

TEST_F(SafeWrite, FailedWriterLeavesTargetIntactAndNoTemporaryFile) {
    const fs::path target = dir_ / "_database.crvf";
    SafeWriteFile(target, AsBytes("old content"));
    // The writer fails after part of the text is written. Its own exception type must come out
    // unchanged, and the one entry counted below is the target itself.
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
        // Looks only for the folder part of the path, so a message that names the target or
        // another file in that folder passes.
        EXPECT_NE(std::string(e.what()).find((dir_ / "no").string()), std::string::npos);
    }
}

TEST_F(SafeWrite, EnsureDirectoryCreatesParents) {
    const fs::path nested = dir_ / "Data" / "DB" / "x.dbp";
    EnsureDirectory(nested);
    EnsureDirectory(nested);  // exists already: fine
    EXPECT_TRUE(fs::is_directory(nested));
    // Parents created on the way must give no access to group or others.
    EXPECT_EQ(Mode(dir_ / "Data") & 0077, 0u);
    SafeWriteFile(dir_ / "file", AsBytes("x"));
    // A plain file stands where a parent folder is needed, so this must fail rather than replace
    // it.
    EXPECT_THROW(EnsureDirectory(dir_ / "file" / "sub"), EOSError);
}

}  // namespace
}  // namespace cv::safe_write_test
