/*
 * Checks how file objects are written to XML and read back, how the binary key property stores its
 * bytes, and how the lock admits several readers but one writer. The XML tests compare whole
 * texts, so attribute order and left-out defaults count as much as values. Permissions need the
 * collection: an object saved by itself leaves them out, and saving through the collection writes
 * them.
 */
#include "common/model/file_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/text.h"
#include "support/model_test_util.h"

namespace cv::file_objects_test {
namespace {

using testing_model::LoadXml;
using testing_model::ParseXml;
using testing_model::SavedXml;

TEST(FileObject, XmlFormIsPinned) {
    TCRVFileObject file;
    file.SetName("Finance");
    file.SetID("F-1");
    // Beyond 2147483647, so a signed 32-bit integer anywhere on the way would change the value.
    file.SetSize(3000000000);
    file.SetEntriesCount(12);
    file.SetLogAccess(true);
    file.SetReasonDelete(true);
    file.RWUsers() = {"U-1=45678,25"};
    file.SetKeyType(1);
    file.AccessUsers().Add();  // permissions are the collection's to write
    const std::string golden =
        R"(<FileObject Name="Finance" Id="F-1" Size="3000000000" EntriesCount="12" )"
        R"(LogAccess="1" ReasonDelete="1" KeyType="1"><RWUsers><User Value="U-1=45678,25"/>)"
        R"(</RWUsers></FileObject>)";
    EXPECT_EQ(SavedXml(file, "FileObject"), golden);

    TCRVFileObject copy;
    LoadXml(copy, golden);
    EXPECT_EQ(copy.Size(), 3000000000);
    EXPECT_EQ(SavedXml(copy, "FileObject"), golden);

    TCRVFileObject fresh;
    fresh.SetID("F-2");
    EXPECT_EQ(fresh.KeyType(), 0);
    EXPECT_EQ(TCRVFileObject::KeyToHex(fresh.Key()), std::string(64, '0'));
    // Name is written even when empty, while zero numbers, unset flags and an empty list leave no
    // trace.
    EXPECT_EQ(SavedXml(fresh, "FileObject"), R"(<FileObject Name="" Id="F-2"/>)");
}

TEST(FileObject, ReadingKeepsWhatWasReadBeforeABadValue) {
    TCRVFileObject file;
    file.SetEntriesCount(5);
    file.RWUsers() = {"old"};
    // Size comes before the unreadable KeyType and is taken; EntriesCount and RWUsers come after
    // it and keep 5 and "old". A failed read thus leaves the object partly updated.
    LoadXml(file, R"(<F Size="12" KeyType="x" EntriesCount="9"><RWUsers><User/></RWUsers></F>)");
    EXPECT_EQ(file.Size(), 12);
    EXPECT_EQ(file.EntriesCount(), 5);
    EXPECT_EQ(file.RWUsers(), (std::vector<std::string>{"old"}));

    LoadXml(file, R"(<F><RWUsers><User/><User Value="a=1"/></RWUsers></F>)");
    EXPECT_EQ(file.Size(), 12);  // missing: kept
    EXPECT_EQ(file.RWUsers(), (std::vector<std::string>{"", "a=1"}));
}

TEST(FileObjects, PermissionsTravelWithTheCollection) {
    TCRVFileObjects files;
    TCRVFileObject& file = files.Add();
    file.SetName("Finance");
    file.AccessUsers().Add().UserID = "U-1";
    files.Add().SetName("Empty");
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("R");
    files.SaveToXML(root);
    const pugi::xml_node second = root.child("PasswordFiles").last_child();
    EXPECT_TRUE(second.child("AccessRights"));  // written also when empty

    TCRVFileObjects read;
    read.LoadFromXML(root);
    ASSERT_EQ(read.Count(), 2u);
    ASSERT_EQ(read[0].AccessUsers().Count(), 1u);
    EXPECT_EQ(read[0].AccessUsers()[0].UserID, "U-1");
    // No identifier was set above, so Add must have given one. The reference is also used after a
    // second Add, so objects must stay in place as the collection grows.
    EXPECT_EQ(read.GetDbName(LowerCaseAscii(file.ID())), "Finance");
    EXPECT_EQ(read.GetDbName(""), "");
    EXPECT_EQ(read.GetDbName("unknown"), "");

    // Without "AccessRights" the permissions stay; an empty one clears them.
    TCRVFileObject& target = read[0];
    LoadXml(target, R"(<F Name="Finance"/>)");
    EXPECT_EQ(target.AccessUsers().Count(), 1u);
    LoadXml(target, R"(<F Name="Finance"><AccessRights/></F>)");
    EXPECT_EQ(target.AccessUsers().Count(), 0u);
}

TEST(FileObject, KeyIsPersistedAsExactly32Bytes) {
    const TDefinedProp* key = TCRVFileObject::StaticClassInfo().FindDefinedProperty("Key");
    ASSERT_NE(key, nullptr);
    TCRVFileObject file;
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the low byte: 15 * 17 is 255 (FF), 16 * 17 is 272 and becomes hex 10, and
        // 28 * 17 is 476 and becomes DC.
        bytes[i] = static_cast<std::uint8_t>(i * 17);
    }
    key->SetBinary(file, bytes);
    EXPECT_TRUE(key->HasData(file));
    const SecureBytes stored = key->GetBinary(file);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), bytes.begin(), bytes.end()));
    EXPECT_EQ(TCRVFileObject::KeyToHex(file.Key()).substr(0, 8), "00112233");
    EXPECT_EQ(TCRVFileObject::KeyToHex(file.Key()).substr(56), "DCEDFE0F");
    // One byte short is refused before anything is stored: byte 1 is still 17.
    EXPECT_THROW(key->SetBinary(file, std::span(bytes).first(31)), EInvalidFileFormat);
    EXPECT_EQ(file.Key()[1], 17);

    TCRVFileObject copy;
    copy.Assign(file);
    EXPECT_EQ(TCRVFileObject::KeyToHex(copy.Key()), TCRVFileObject::KeyToHex(file.Key()));
}

using namespace std::chrono_literals;

// Readers share the database among themselves; the monitor keeps them out
// and waits for them, and a reader in the monitor's own thread holds it.
TEST(FileObject, ReadersShareWhatTheMonitorExcludes) {
    TCRVFileObject database;
    std::optional<TCRVFileObject::ReadLock> first(std::in_place, database);
    // A second reader on another thread enters beside the first.
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    // If this reader had to wait, get() would hang, since the first lock is
                    // released only further down.
                    const TCRVFileObject::ReadLock second(database);
                    return true;
                }).get());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return database.TryLockFor(20ms); }).get());
    // A writer that waits keeps new readers out until it is done.
    auto writer = std::async(std::launch::async, [&] {
        const bool got = database.TryLockFor(5s);
        if (got) {
            std::this_thread::sleep_for(50ms);
            database.Unlock();
        }
        return got;
    });
    // Gives the writer time to start waiting while the reader is still in. The reset must come
    // before writer.get(), or the writer would run out its 5 s and report false.
    std::this_thread::sleep_for(20ms);
    first.reset();
    EXPECT_TRUE(writer.get());
    // The monitor's thread reads and enters again; others wait.
    database.Lock();
    {
        const TCRVFileObject::ReadLock nested(database);
        // The monitor counts its entries: this Unlock undoes only the inner Lock, so the attempt
        // from another thread below still fails until the outer Unlock.
        database.Lock();
        database.Unlock();
    }
    EXPECT_FALSE(std::async(std::launch::async, [&] { return database.TryLockFor(20ms); }).get());
    database.Unlock();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool got = database.TryLockFor(1s);
                    if (got) {
                        database.Unlock();
                    }
                    return got;
                }).get());
}

}  // namespace
}  // namespace cv::file_objects_test
