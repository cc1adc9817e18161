#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/exceptions.h"
#include "platform/runtime_folder.h"
#include "platform/single_instance.h"
#include "support/temp_folder.h"

namespace cv::single_instance_test {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceLock, HeldUntilReleasedInThisProcess) {
    test::TempFolder folder{"cv_lock_test"};
    const auto file = folder.Path() / "server.lock";
    {
        auto first = SingleInstanceLock::TryAcquire(file);
        ASSERT_TRUE(first);
        EXPECT_FALSE(SingleInstanceLock::TryAcquire(file));
        // Readable by all: both hosts, under any user, take the same lock.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
    }
    EXPECT_TRUE(SingleInstanceLock::TryAcquire(file));
    EXPECT_THROW(SingleInstanceLock::TryAcquire(folder.Path() / "missing" / "server.lock"),
                 Exception);
    // What another user may have planted in a shared folder is refused, not
    // followed or waited on.
    const auto link = folder.Path() / "link.lock";
    fs::create_symlink(file, link);
    EXPECT_THROW(SingleInstanceLock::TryAcquire(link), Exception);
    const auto fifo = folder.Path() / "fifo.lock";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_THROW(SingleInstanceLock::TryAcquire(fifo), Exception);
}

TEST(SingleInstanceLock, AnotherProcessHoldsItUntilItIsKilled) {
    test::TempFolder folder{"cv_lock_test"};
    const auto file = folder.Path() / "server.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = SingleInstanceLock::TryAcquire(file);
        const char state = lock ? 'y' : 'n';
        (void)!::write(ready[1], &state, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(state, 'y');
    EXPECT_FALSE(SingleInstanceLock::TryAcquire(file));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(SingleInstanceLock::TryAcquire(file));
}

TEST(RuntimeFolder, DefaultsFollowTheUser) {
    EXPECT_EQ(DefaultRuntimeFolder(0, "/run/user/0"), fs::path("/run/corvane"));
    EXPECT_EQ(DefaultRuntimeFolder(1000, "/run/user/1000"), fs::path("/run/user/1000/corvane"));
    EXPECT_EQ(DefaultRuntimeFolder(1000, nullptr), fs::path("/tmp/corvane-1000"));
    EXPECT_EQ(DefaultRuntimeFolder(1000, ""), fs::path("/tmp/corvane-1000"));
    EXPECT_EQ(DefaultRuntimeFolder(1000, "relative"), fs::path("/tmp/corvane-1000"));
}

TEST(RuntimeFolder, CreatedPrivateAndRefusedWhenNotOurs) {
    test::TempFolder folder{"cv_lock_test"};
    const auto mode = [](const fs::path& p) {
        struct stat info {};
        ::lstat(p.c_str(), &info);
        return info.st_mode & 07777;
    };

    const auto fresh = folder.Path() / "a" / "corvane";
    PrepareRuntimeFolder(fresh);
    EXPECT_EQ(mode(fresh), 0700u);

    const auto open = folder.Path() / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    PrepareRuntimeFolder(open);
    EXPECT_EQ(mode(open), 0700u);

    const auto link = folder.Path() / "link";
    fs::create_directory_symlink(fresh, link);
    EXPECT_THROW(PrepareRuntimeFolder(link), Exception);

    const auto file = folder.Path() / "file";
    std::fclose(std::fopen(file.c_str(), "w"));
    EXPECT_THROW(PrepareRuntimeFolder(file), Exception);

    if (::geteuid() == 0) {
        const auto foreign = folder.Path() / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_THROW(PrepareRuntimeFolder(foreign), Exception);
    }
}

}  // namespace
}  // namespace cv::single_instance_test
