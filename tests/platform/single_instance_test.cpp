#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
        // An ordinary user's file is readable by all, so that both hosts under
        // any user take the same lock; root's is its own, so that no other
        // user can hold the lock of root's server.
        const auto owner = fs::perms::owner_read | fs::perms::owner_write;
        EXPECT_EQ(
            fs::status(file).permissions() & fs::perms::all,
            ::geteuid() == 0 ? owner : owner | fs::perms::group_read | fs::perms::others_read);
        // This process holds it, and the system says so.
        EXPECT_EQ(SingleInstanceLock::DescribeHolder(file).rfind(
                      "process " + std::to_string(::getpid()) + " (", 0),
                  0u);
    }
    EXPECT_EQ(SingleInstanceLock::DescribeHolder(file), "");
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
    EXPECT_EQ(SingleInstanceLock::DescribeHolder(file).rfind(
                  "process " + std::to_string(child) + " (", 0),
              0u);

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(SingleInstanceLock::TryAcquire(file));
}

TEST(SingleInstanceLock, TheHolderIsFoundInTheKernelsTable) {
    const dev_t device = ::makedev(0xfd, 0x01);
    const std::string table =
        "1: POSIX  ADVISORY  WRITE 400 fd:01:77 0 EOF\n"
        "2: FLOCK  ADVISORY  WRITE 500 fd:02:77 0 EOF\n"
        "3: -> FLOCK  ADVISORY  WRITE 600 fd:01:77 0 EOF\n"
        "4: FLOCK  ADVISORY  WRITE 700 fd:01:77 0 EOF\n"
        "5: OFDLCK ADVISORY  READ  -1 fd:01:77 0 EOF\n";
    // The holder, not the waiter, not the same inode on another device, not a record lock.
    EXPECT_EQ(FindFlockHolder(table, device, 77), 700);
    EXPECT_EQ(FindFlockHolder(table, device, 78), std::nullopt);
    for (const char* broken : {"", "\n\n", "4: FLOCK", "4: FLOCK ADVISORY WRITE x fd:01:77",
                               "4: FLOCK ADVISORY WRITE 700 fd01:77", "4: FLOCK A W 700 fd:01:"}) {
        EXPECT_EQ(FindFlockHolder(broken, device, 77), std::nullopt) << broken;
    }
}

TEST(RuntimeFolder, DefaultsFollowTheUser) {
    EXPECT_EQ(DefaultRuntimeFolder(0, "/run/user/0"), fs::path("/run/user/0/corvane"));
    EXPECT_EQ(DefaultRuntimeFolder(0, nullptr), fs::path("/run/corvane"));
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
