/*
 * Checks that a lock file has one holder at a time, within a process and between processes, that
 * the holder can be named, and that root's server does not share its file with other users. The
 * lock tests take the lock and then compete for it from the same process, a forked child or a bare
 * flock descriptor. The last two tests cover how the runtime folder is chosen and prepared. The
 * parts that change a file's owner need root and are skipped for other users.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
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
        // A flock belongs to the open file and not to the process, so a second open here is
        // refused too; a POSIX record lock would let the same process through.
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
    // The end of the scope above destroyed the lock object and so released it; the file remains,
    // and an empty text means that nobody holds it.
    EXPECT_EQ(SingleInstanceLock::DescribeHolder(file), "");
    EXPECT_TRUE(SingleInstanceLock::TryAcquire(file));
    // A lock held elsewhere gives an empty result, while a path that cannot be used throws, so
    // callers can tell the two apart.
    EXPECT_THROW(SingleInstanceLock::TryAcquire(folder.Path() / "missing" / "server.lock"),
                 Exception);
    // What another user may have planted in a shared folder is refused, not
    // followed or waited on.
    const auto link = folder.Path() / "link.lock";
    fs::create_symlink(file, link);
    EXPECT_THROW(SingleInstanceLock::TryAcquire(link), Exception);
    const auto fifo = folder.Path() / "fifo.lock";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO just for reading normally waits for a writer, so a blocking open would hang
    // here instead of throwing.
    EXPECT_THROW(SingleInstanceLock::TryAcquire(fifo), Exception);
}

TEST(SingleInstanceLock, AnotherProcessHoldsItUntilItIsKilled) {
    test::TempFolder folder{"cv_lock_test"};
    const auto file = folder.Path() / "server.lock";
    // The child writes one byte after its attempt, so the parent competes only once the outcome is
    // settled.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Taken after the fork, so the child alone has the locked file open; a descriptor opened
        // before it would be shared with the parent.
        auto lock = SingleInstanceLock::TryAcquire(file);
        const char state = lock ? 'y' : 'n';
        (void)!::write(ready[1], &state, 1);
        // The child must not return into the test framework or run the folder's destructor; it
        // stays here until it is killed.
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char state = 0;
    // The parent's copy of the write end is closed first, so a child that died early would give
    // end of file here and not an endless wait.
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(state, 'y');
    EXPECT_FALSE(SingleInstanceLock::TryAcquire(file));
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(SingleInstanceLock::DescribeHolder(file).rfind(
                  "process " + std::to_string(child) + " (", 0),
              0u);

    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure that the child is gone and its descriptors are closed before the lock is
    // tried again; kill alone returns earlier.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(SingleInstanceLock::TryAcquire(file));
}

TEST(SingleInstanceLock, TheHolderIsFoundInTheKernelsTable) {
    // The table writes device numbers in hexadecimal, so this is its "fd:01"; the inode after it,
    // 77, is decimal.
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
    // Empty, cut short or malformed lines yield no holder: among them a process id "x", a device
    // without its colon and a missing inode.
    for (const char* broken : {"", "\n\n", "4: FLOCK", "4: FLOCK ADVISORY WRITE x fd:01:77",
                               "4: FLOCK ADVISORY WRITE 700 fd01:77", "4: FLOCK A W 700 fd:01:"}) {
        EXPECT_EQ(FindFlockHolder(broken, device, 77), std::nullopt) << broken;
    }
}

TEST(SingleInstanceLock, RootKeepsOnlyAFileNoOtherUserCanOpen) {
    // Builds the file facts in memory, so the rule can be tested for any owner without root
    // rights.
    const auto info = [](uid_t owner, mode_t mode, nlink_t links) {
        struct stat st {};
        st.st_uid = owner;
        st.st_mode = S_IFREG | mode;
        st.st_nlink = links;
        return st;
    };
    // Another user's descriptor on the file lets that user take the lock
    // whenever root's server is not running.
    EXPECT_TRUE(IsPrivateLockFile(info(0, 0600, 1), 0));
    // Each of the next four differs from the accepted file in one fact: its owner, read access for
    // all, read access for the group, or a second hard link.
    EXPECT_FALSE(IsPrivateLockFile(info(1000, 0600, 1), 0));
    EXPECT_FALSE(IsPrivateLockFile(info(0, 0644, 1), 0));
    EXPECT_FALSE(IsPrivateLockFile(info(0, 0640, 1), 0));
    EXPECT_FALSE(IsPrivateLockFile(info(0, 0600, 2), 0));
    EXPECT_FALSE(IsPrivateLockFile(info(1000, 0644, 1), 1000));
    EXPECT_TRUE(IsPrivateLockFile(info(1000, 0600, 1), 1000));
    if (::geteuid() != 0) {
        return;
    }
    test::TempFolder folder{"cv_lock_test"};
    const auto file = folder.Path() / "server.lock";
    // Makes a new file each time; chmod afterwards sets the exact mode whatever the umask is.
    const auto plant = [&](uid_t owner, mode_t mode) {
        fs::remove(file);
        std::fclose(std::fopen(file.c_str(), "w"));
        EXPECT_EQ(::chown(file.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(file.c_str(), mode), 0);
    };
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::lstat(file.c_str(), &st), 0);
        return st;
    };
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        bool secondName;
    } planted[] = {
        {"another user's file", 65534, 0644, false},
        {"root's file others may open", 0, 0644, false},
        {"root's file under a second name", 0, 0600, true},
    };
    for (const auto& c : planted) {
        SCOPED_TRACE(c.what);
        plant(c.owner, c.mode);
        if (c.secondName) {
            ASSERT_EQ(::link(file.c_str(), (folder.Path() / "other.name").c_str()), 0);
        }
        // What that user opened before root's server started.
        const int theirs = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(theirs, 0);
        // The descriptor above keeps the old inode in use, so its number cannot be given to a new
        // file and a different number does prove a replacement.
        const ino_t old = inode().st_ino;
        {
            auto lock = SingleInstanceLock::TryAcquire(file);
            ASSERT_TRUE(lock);
            const struct stat now = inode();
            EXPECT_NE(now.st_ino, old);
            EXPECT_EQ(now.st_uid, 0u);
            EXPECT_EQ(now.st_mode & 07777, 0600u);
            EXPECT_EQ(now.st_nlink, 1u);
            // Their old descriptor cannot take the lock while root's server runs.
            EXPECT_NE(::flock(theirs, LOCK_EX | LOCK_NB), 0);
        }
        ::close(theirs);
        // Root's own file is used as it is.
        const ino_t replaced = inode().st_ino;
        EXPECT_TRUE(SingleInstanceLock::TryAcquire(file));
        EXPECT_EQ(inode().st_ino, replaced);
        // Only the third case made this name; for the others remove finds nothing and just returns
        // false.
        fs::remove(folder.Path() / "other.name");
    }
    // A server of that user running now keeps root's out, as one of root's
    // would keep the user's out; its file stays.
    plant(65534, 0644);
    const ino_t theirs = inode().st_ino;
    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Plays the other user's running server. While the old file is locked it must not be replaced,
    // hence the same inode afterwards.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(SingleInstanceLock::TryAcquire(file));
    EXPECT_EQ(inode().st_ino, theirs);
    ::close(held);
}

TEST(RuntimeFolder, DefaultsFollowTheUser) {
    // The second argument counts only when it is an absolute path. Null, empty or relative values
    // fall back to /run for root and to a /tmp name with the user id for others.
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
    // The parent "a" does not exist yet either, so missing parents are created too.
    PrepareRuntimeFolder(fresh);
    EXPECT_EQ(mode(fresh), 0700u);

    const auto open = folder.Path() / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    // A folder of the user's own that is too open is narrowed to 0700, not refused.
    PrepareRuntimeFolder(open);
    EXPECT_EQ(mode(open), 0700u);

    const auto link = folder.Path() / "link";
    fs::create_directory_symlink(fresh, link);
    // The link leads to a folder that was accepted above, so it is refused for being a link.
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
