// The entry operations on one small database: ids a client may give, what a
// change keeps of the stored entry, and who may hold an edit lock for how
// long.

#include "server/handlers/entries.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/gen_templates.h"
#include "common/passfile/icons.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/user_session.h"
#include "server/handlers/client_request.h"
#include "server/handlers/database_lists.h"
#include "server/handlers/handler_kit.h"
#include "server/store/commit/database_journal.h"
#include "server/store/commit/database_storage.h"
#include "server/store/commit/request_commit.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"
#include "support/failure_of.h"
#include "support/handler_test_env.h"
#include "support/hosted_database.h"
#include "support/recording_channel.h"
#include "support/temp_folder.h"

namespace cv::entries_test {
namespace {

using test::FailureOf;

constexpr std::uint32_t kMinute = 60'000;

std::string Pack(const std::function<void(TInfo2Item&)>& fill) {
    TPassFile pack;
    fill(pack.Passwords().Add());
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

// A pack of one entry of that name.
std::string PackedEntry(const char* name) {
    return Pack([name](TInfo2Item& e) { e.ID = name; });
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The message of the call's failure; empty when it succeeds.
// Team.crvx:  F { A, B }, E.  alice may do everything, bob may read and
// modify, carol may only read.
class Entries : public ::testing::Test {
  protected:
    void SetUp() override {
        TCRVServerSettingsStorage& storage = env.Storage();
        alice = AddUser("alice");
        bob = AddUser("bob");
        carol = AddUser("carol");
        auto data = std::make_unique<TPassFile>();
        TInfo2Item& f = data->Passwords().Add();
        f.ID = "F";
        f.IsGroup = true;
        f.SubItems().Add().ID = "A";
        f.SubItems().Add().ID = "B";
        data->Passwords().Add().ID = "E";
        data->Loaded();
        file = std::make_shared<TCRVFileObject>();
        file->SetName("Team.crvx");
        file->SetFileData(std::move(data));
        test::Permit(*file, *alice, arOpenDatabase | arRead | arModify | arInsert);
        test::Permit(*file, *bob, arOpenDatabase | arRead | arModify);
        test::Permit(*file, *carol, arOpenDatabase | arRead);
        storage.FileObjects().Append(file);
    }

    std::shared_ptr<TCRVUserObject> AddUser(const char* name) {
        TCRVUserObject& user = env.Storage().Users().Add();
        user.SetName(name);
        user.SetConnected(true);
        return env.Storage().Users().FindByID(user.ID());
    }
    TPassFile& Db() { return *file->FileData(); }
    std::string Id(const char* path) {
        TInfo2Item* item = Db().Passwords().Find(path);
        if (item == nullptr) {
            item = Db().Passwords().Find("F")->SubItems().Find(path);
        }
        return item->FingerPrint;
    }
    EntryAsker As(const std::shared_ptr<TCRVUserObject>& user) { return {user, "127.0.0.9"}; }
    // Whether the database as a start would load it holds the entry.
    bool OnDisk(const char* name) {
        const auto db = LoadJournalledDatabase(
            DatabaseFolder(env.data.StorageDir(), "Team.crvx") / kDatabaseFileName, file->Key());
        return db->Passwords().Find(name) != nullptr;
    }

    std::string Add(const std::shared_ptr<TCRVUserObject>& user, const std::string& packed,
                    const std::string& parent = {}) {
        AuditFields audit;
        return FailureOf([&] {
            handlers.AddEntry(As(user), "team.CRVX", Bytes(packed), parent, rqAddEntry, audit);
        });
    }
    std::string Lock(const std::shared_ptr<TCRVUserObject>& user, const std::string& id) {
        AuditFields audit;
        return FailureOf([&] { handlers.LockEntry(As(user), "Team.crvx", id, "edit", audit); });
    }

    test::HandlerTestEnv env;
    HandlerKit kit{env.env};
    std::uint32_t tick = 1000;
    EntryHandlers handlers{env.env, kit, [this] { return tick; }};
    std::shared_ptr<TCRVUserObject> alice;
    std::shared_ptr<TCRVUserObject> bob;
    std::shared_ptr<TCRVUserObject> carol;
    std::shared_ptr<TCRVFileObject> file;
};

TEST(EntryIds, OnlyGuidShapedIdsAreTaken) {
    const std::pair<const char*, bool> cases[] = {
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950", false},
        {"0F8FAD5B-D9CB-469F-A165-70867728950EE", false},
        {"0F8FAD5BXD9CB-469F-A165-70867728950E", false},
        {"../../etc/passwd-0000-0000-000000000", false},
        {"0F8FAD5B-D9CB-469F-A165-70867728950G", false},
        {"{0F8FAD5B-D9CB-469F-A165-70867728950E", false},
        {"", false},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(IsGuidShaped(id), expected) << id;
    }
}

TEST_F(Entries, NewEntriesNeedNewGuidShapedIdsAndAreFoundAtOnce) {
    const std::string parent = Id("F");
    // An id already in the database, or twice in the new tree, is refused
    // in words.
    const std::string taken = env.env.texts.Text("strEntryIdTaken");
    EXPECT_EQ(taken.find("183"), std::string::npos);
    EXPECT_EQ(Add(alice, Pack([&](TInfo2Item& e) { e.FingerPrint = Id("A"); }), parent), taken);
    EXPECT_EQ(Add(alice, Pack([&](TInfo2Item& e) {
                      e.IsGroup = true;
                      e.SubItems().Add().FingerPrint = e.FingerPrint;
                  })),
              taken);
    EXPECT_EQ(Add(alice, Pack([](TInfo2Item& e) { e.FingerPrint = "a\\b"; })), SysErrorMessage(13));
    EXPECT_EQ(Add(alice, ""), SysErrorMessage(13));
    EXPECT_EQ(Add(bob, Pack([](TInfo2Item&) {})), SysErrorMessage(5));
    EXPECT_EQ(Add(alice, Pack([](TInfo2Item&) {}), "0F8FAD5B-D9CB-469F-A165-70867728950E"),
              SysErrorMessage(1911));
    // An entry is no parent: its sub-items would never reach the disk.
    EXPECT_EQ(Add(alice, Pack([](TInfo2Item&) {}), Id("E")), SysErrorMessage(1911));
    EXPECT_EQ(Db().EntriesCount(), 4u);
    EXPECT_EQ(Db().FindItem(Id("E"))->SubItems().Count(), 0u);

    std::string child;
    const std::string folder = Pack([&](TInfo2Item& e) {
        e.ID = "New";
        e.IsGroup = true;
        TInfo2Item& c = e.SubItems().Add();
        c.ID = "Inner";
        child = c.FingerPrint;
    });
    ASSERT_EQ(Add(alice, folder, parent), "");
    ASSERT_NE(Db().FindItem(child), nullptr);
    EXPECT_EQ(Db().FindItem(child)->FullPath(), "F\\New\\Inner");
    EXPECT_EQ(Db().EntriesCount(), 6u);
    EXPECT_TRUE(file->FileModified());

    // A template goes to the templates whatever parent is named.
    ASSERT_EQ(Add(alice, Pack([](TInfo2Item& e) {
                      e.ID = "Tpl";
                      e.IsTemplate = true;
                  }),
                  parent),
              "");
    EXPECT_EQ(Db().InfoTemplates().Count(), 1u);
}

TEST_F(Entries, ModifyKeepsTheStoredIdChildrenAndLocks) {
    const std::string folderId = Id("F");
    const std::string childId = Id("A");
    ASSERT_EQ(Lock(bob, childId), "");
    std::string given;
    const std::string packed = Pack([&](TInfo2Item& e) {
        e.ID = "F2";
        e.IsGroup = true;
        given = e.FingerPrint;
        // A folder's children change through their own requests only.
        e.SubItems().Add().ID = "Intruder";
    });
    AuditFields audit;
    EntryChange change;
    EXPECT_EQ(handlers.ModifyEntry(As(alice), "Team.crvx", Bytes(packed), folderId, rqModifyEntry,
                                   audit, change),
              403);
    TInfo2Item* folder = Db().FindItem(folderId);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->ID, "F2");
    EXPECT_EQ(Db().FindItem(given), nullptr);
    EXPECT_EQ(change.entryId, folderId);
    ASSERT_EQ(folder->SubItems().Count(), 2u);
    EXPECT_EQ(folder->SubItems()[0].FingerPrint, childId);
    EXPECT_EQ(folder->SubItems()[0].LockedBy, "bob");
    EXPECT_EQ(audit.objectName, "F");
    EXPECT_EQ(audit.newObject, "F2");

    // An entry keeps the 7 newest of the versions sent; a change that keeps
    // the name names no new object.
    const std::string entryId = Id("E");
    const std::string withHistory = Pack([](TInfo2Item& e) {
        e.ID = "E";
        for (int i = 0; i < 10; ++i) {
            e.HistoryItems().Add().ID = "v" + std::to_string(i);
        }
    });
    AuditFields entryAudit;
    EXPECT_EQ(handlers.ModifyEntry(As(bob), "Team.crvx", Bytes(withHistory), entryId, rqModifyEntry,
                                   entryAudit, change),
              303);
    const TInfo2Item* entry = Db().FindItem(entryId);
    ASSERT_EQ(entry->HistoryItems().Count(), 7u);
    EXPECT_EQ(entry->HistoryItems()[0].ID, "v3");
    EXPECT_EQ(entryAudit.newObject, "");

    // The stored kind stays: a folder sent as an entry keeps its children,
    // an entry sent as a folder stays an entry.
    const std::string asEntry = Pack([](TInfo2Item& e) { e.ID = "F3"; });
    EXPECT_EQ(handlers.ModifyEntry(As(bob), "Team.crvx", Bytes(asEntry), folderId, rqModifyEntry,
                                   entryAudit, change),
              403);
    EXPECT_TRUE(folder->IsGroup);
    EXPECT_EQ(folder->ID, "F3");
    EXPECT_EQ(folder->SubItems().Count(), 2u);
    const std::string asFolder = Pack([](TInfo2Item& e) {
        e.ID = "E";
        e.IsGroup = true;
    });
    EXPECT_EQ(handlers.ModifyEntry(As(bob), "Team.crvx", Bytes(asFolder), entryId, rqModifyEntry,
                                   entryAudit, change),
              303);
    EXPECT_FALSE(entry->IsGroup);

    // The locked child itself is refused to others.
    AuditFields refused;
    EXPECT_EQ(FailureOf([&] {
                  handlers.ModifyEntry(As(alice), "Team.crvx", Bytes(Pack([](TInfo2Item&) {})),
                                       childId, rqModifyEntry, refused, change);
              }),
              "Password entry locked by user \"bob\" [127.0.0.9].");
}

// The download holds what the rights on each entry let the user have; a
// change by a user who may see an entry but not read it keeps the values it
// never received.
TEST_F(Entries, DownloadAndChangesFollowTheRightsOnEachEntry) {
    TInfo2Item& stored = *Db().FindItem(Id("E"));
    stored.SetPass("stored secret");
    stored.SetLogin("stored login");
    const auto dave = AddUser("dave");
    test::Permit(*file, *dave, arOpenDatabase | arModify);
    file->AccessUsers()[3].ItemAllowRights = {Id("E") + "=" + std::to_string(arOpenDatabase)};
    const auto sent = [&](const std::shared_ptr<TCRVUserObject>& user) {
        AuditFields audit;
        const EntryHandlers::Download download =
            handlers.SendDatabase(As(user), rqLoginWindows, "Team.crvx", audit);
        return LoadPassFileFromStream(*download.stream, TKey256{});
    };
    EXPECT_EQ(sent(carol)->FindItem(Id("E"))->GetPass(), "stored secret");
    const auto forDave = sent(dave);
    ASSERT_EQ(forDave->Passwords().Count(), 1u);  // F and what it holds are not seen
    const TInfo2Item& bare = forDave->Passwords()[0];
    EXPECT_EQ(bare.FingerPrint, Id("E"));
    EXPECT_EQ(bare.Pass, "");
    EXPECT_EQ(bare.Login, "");

    AuditFields audit;
    EntryChange change;
    const std::string renamed = Pack([](TInfo2Item& e) { e.ID = "Renamed"; });
    EXPECT_EQ(handlers.ModifyEntry(As(dave), "Team.crvx", Bytes(renamed), Id("E"), rqModifyEntry,
                                   audit, change),
              303);
    EXPECT_EQ(stored.ID, "Renamed");
    EXPECT_EQ(stored.GetPass(), "stored secret");
    EXPECT_EQ(stored.GetLogin(), "stored login");
}

TEST_F(Entries, LockNeedsTheModifyRightAndAgesAcrossTheTickWrap) {
    const std::string id = Id("E");
    EXPECT_EQ(Lock(carol, id), SysErrorMessage(5));
    tick = 0xFFFFFF00;
    ASSERT_EQ(Lock(bob, id), "");
    tick = 0x00000100;  // half a second later, past the wrap
    EXPECT_EQ(Lock(alice, id), "Password entry locked by user \"bob\" [127.0.0.9].");
    // The holder's own lock is refreshed.
    ASSERT_EQ(Lock(bob, id), "");
    EXPECT_EQ(Db().FindItem(id)->LockedAt, 0x00000100u);
    tick += 5 * kMinute;
    EXPECT_NE(Lock(alice, id), "");
    tick += 1;
    EXPECT_EQ(Lock(alice, id), "");
    EXPECT_EQ(Db().FindItem(id)->LockedBy, "alice");
    // A holder who went away holds nothing.
    alice->SetConnected(false);
    EXPECT_EQ(Lock(bob, id), "");
}

std::string PackTree(const std::function<void(TPassFile&)>& fill) {
    TPassFile pack;
    fill(pack);
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

std::vector<std::string> NamesOf(const TInfo2Items& items) {
    std::vector<std::string> names;
    for (const TInfo2Item& item : items) {
        names.push_back(item.ID);
    }
    return names;
}

TEST_F(Entries, ImportMergesFoldersByNameAndGivesTakenIdsNewOnes) {
    const std::string takenId = Id("A");
    const std::string tree = PackTree([&](TPassFile& pack) {
        TInfo2Item& f = pack.Passwords().Add();
        f.ID = "f";
        f.IsGroup = true;
        f.SubItems().Add().ID = "X";
        f.SubItems().Add().ID = "Y";
        TInfo2Item& copy = pack.Passwords().Add();
        copy.ID = "E";
        copy.FingerPrint = takenId;
        TInfo2Item& onEntry = pack.Passwords().Add();
        onEntry.ID = "e";
        onEntry.IsGroup = true;
        onEntry.SubItems().Add().ID = "Z";
        pack.Passwords().Add().FingerPrint = "not an id";
    });
    const auto import = [&](const std::shared_ptr<TCRVUserObject>& user,
                            const std::string& target) {
        AuditFields audit;
        return FailureOf(
            [&] { handlers.ImportEntries(As(user), "Team.crvx", Bytes(tree), target, audit); });
    };
    EXPECT_EQ(import(bob, ""), SysErrorMessage(5));  // no insert right
    EXPECT_EQ(import(alice, "0F8FAD5B-D9CB-469F-A165-70867728950E"), SysErrorMessage(1911));
    EXPECT_EQ(import(alice, Id("E")), SysErrorMessage(1911));  // an entry holds nothing
    EXPECT_EQ(Db().EntriesCount(), 4u);

    ASSERT_EQ(import(alice, ""), "");
    // Children of a merged folder go last to first; the top level in order;
    // a folder named like an entry goes beside it as a folder of its own.
    EXPECT_EQ(NamesOf(Db().Passwords()), (std::vector<std::string>{"F", "E", "E", "e", ""}));
    EXPECT_EQ(NamesOf(Db().Passwords().Find("F")->SubItems()),
              (std::vector<std::string>{"A", "B", "Y", "X"}));
    EXPECT_EQ(Db().Passwords()[1].SubItems().Count(), 0u);
    EXPECT_TRUE(Db().Passwords()[3].IsGroup);
    EXPECT_EQ(NamesOf(Db().Passwords()[3].SubItems()), (std::vector<std::string>{"Z"}));
    EXPECT_EQ(Db().FindItem(takenId)->ID, "A");
    EXPECT_TRUE(IsGuidShaped(Db().Passwords()[4].FingerPrint));
    EXPECT_EQ(Db().EntriesCount(), 10u);
    EXPECT_TRUE(file->FileModified());

    // The same tree again adds items, never ids that are taken; the folder
    // "e" now merges.
    ASSERT_EQ(import(alice, ""), "");
    EXPECT_EQ(Db().EntriesCount(), 15u);
    EXPECT_EQ(Db().Passwords().Count(), 7u);
    EXPECT_EQ(NamesOf(Db().Passwords()[3].SubItems()), (std::vector<std::string>{"Z", "Z"}));
}

TEST_F(Entries, RoutesAnswerAndAuditAsTheRequestTableSays) {
    TRequestDispatcher dispatcher{env.state, env.texts, &env.log};
    handlers.RegisterRoutes(dispatcher);
    test::RecordingChannel channel;
    TCVContext context{&channel};
    context.PeerAddress = "10.0.0.9";
    const auto ask = [&](const std::shared_ptr<TCRVUserObject>& user, std::uint32_t code,
                         const std::string& data, const std::string& data2) {
        context.SetClient(std::make_shared<TUserSession>(user), rqLoginWindows, "session");
        TCSDataPacket request;
        request.dwRequestType = code;
        request.SetText("Team.crvx");
        request.SetDataText(data);
        request.SetData2Text(data2);
        channel.frames.clear();
        dispatcher.DispatchRequest(context, request);
        return channel.frames.size();
    };
    const auto lastLine = [&] { return env.LastAuditLine(); };
    const std::string folder = Pack([](TInfo2Item& e) {
        e.ID = "F";
        e.IsGroup = true;
    });

    // A replayed folder change: answered without the offline bit, audited as
    // a folder update with the offline reason.
    ASSERT_EQ(ask(alice, rqModifyEntry | rqOfflineFlag, folder, Id("F")), 1u);
    EXPECT_EQ(channel.LastReply().dwRequestType, rqModifyEntry);
    EXPECT_EQ(channel.LastReply().dwResult, rcOK) << channel.LastReply().GetText();
    EXPECT_NE(lastLine().find(" 403 [cv@2020 user=\"alice\" ip=\"10.0.0.9\""), std::string::npos)
        << lastLine();
    EXPECT_NE(lastLine().find("reason=\"OFFLINE MODE: "), std::string::npos) << lastLine();
    // Its failure is an entry update's.
    ASSERT_EQ(ask(carol, rqModifyEntry, folder, Id("F")), 1u);
    EXPECT_EQ(channel.LastReply().dwResult, rcError);
    EXPECT_EQ(channel.LastReply().GetText(), SysErrorMessage(5));
    EXPECT_NE(lastLine().find(" 303 [cv@2020 user=\"carol\""), std::string::npos) << lastLine();

    // An access is never answered, and is audited with its text as object.
    EXPECT_EQ(ask(carol, rqAccessEntry, "look", Id("E")), 0u);
    EXPECT_NE(lastLine().find(" 305 [cv@2020"), std::string::npos) << lastLine();
    EXPECT_NE(lastLine().find("objectID=\"Accessing entry: Team.crvx - E\""), std::string::npos)
        << lastLine();
    EXPECT_EQ(Db().FindItem(Id("E"))->UsageCount, 1);
    EXPECT_EQ(ask(carol, rqAccessEntry, "look", "0F8FAD5B-D9CB-469F-A165-70867728950E"), 0u);
    EXPECT_NE(lastLine().find("reason=\"" + SysErrorMessage(1761) + "\""), std::string::npos)
        << lastLine();

    // The download registers the database as open, once.
    ASSERT_EQ(ask(carol, rqDownloadDatabase, "", ""), 1u);
    ASSERT_EQ(ask(carol, rqDownloadDatabase, "", ""), 1u);
    EXPECT_EQ(channel.LastReply().GetData2Text(), R"({"mirror_role":"0"})");
    EXPECT_GT(channel.LastReply().dwDataSize(), 0u);
    ASSERT_EQ(carol->CurrentFiles().size(), 1u);
    EXPECT_EQ(carol->CurrentFiles()[0].rfind("Team.crvx=", 0), 0u);
    ASSERT_EQ(ask(carol, rqDownloadDatabase, "x", ""), 1u);
    EXPECT_EQ(channel.LastReply().GetText(), SysErrorMessage(24));
}

int DiskFull(const std::filesystem::path&) noexcept {
    return ENOSPC;
}

struct NoWriteFault {
    ~NoWriteFault() { SetSafeWriteFault(nullptr); }
};

// A signed-in user's requests on Team.crvx through the routes: the answer,
// or an empty packet where none came.
class RoutedRequests {
  public:
    RoutedRequests(test::HandlerTestEnv& env, EntryHandlers& handlers,
                   const std::shared_ptr<TCRVUserObject>& user)
        : dispatcher_{env.state, env.texts, &env.log} {
        handlers.RegisterRoutes(dispatcher_);
        context_.SetClient(std::make_shared<TUserSession>(user), rqLoginWindows, "session");
    }

    TCSDataPacket Ask(std::uint32_t code, const std::string& data, const std::string& data2 = {}) {
        TCSDataPacket request;
        request.dwRequestType = code;
        request.SetText("Team.crvx");
        request.SetDataText(data);
        request.SetData2Text(data2);
        channel_.frames.clear();
        dispatcher_.DispatchRequest(context_, request);
        return channel_.frames.empty() ? TCSDataPacket{} : channel_.LastReply();
    }

  private:
    TRequestDispatcher dispatcher_;
    test::RecordingChannel channel_;
    TCVContext context_{&channel_};
};

// An answered change is in the database file already; one that cannot be
// written is refused with the disk's cause and is gone from memory too.
TEST_F(Entries, AChangeIsAnsweredOnlyOnceOnDiskOrRefusedWithItsCause) {
    const NoWriteFault restore;
    RoutedRequests requests(env, handlers, alice);

    TCSDataPacket reply = requests.Ask(rqAddEntry, PackedEntry("Written"));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_TRUE(OnDisk("Written"));

    SetSafeWriteFault(DiskFull);
    reply = requests.Ask(rqAddEntry, PackedEntry("Refused"));
    EXPECT_NE(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetText(), "There is not enough space on the disk.");
    EXPECT_FALSE(OnDisk("Refused"));
    // Memory holds what the disk holds: the refused entry is not served.
    ASSERT_EQ(requests.Ask(rqDownloadDatabase, "").dwResult, rcOK);
    EXPECT_EQ(Db().Passwords().Find("Refused"), nullptr);
    EXPECT_NE(Db().Passwords().Find("Written"), nullptr);
    // Further changes are refused with the same cause while nothing saves.
    SetSafeWriteFault(nullptr);
    reply = requests.Ask(rqAddEntry, PackedEntry("Also refused"));
    EXPECT_NE(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetText(), "There is not enough space on the disk.");
    EXPECT_EQ(Db().Passwords().Find("Also refused"), nullptr);

    // Once a round of saves works, changes are taken again.
    env.data.AutoSave();
    reply = requests.Ask(rqAddEntry, PackedEntry("Later"));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_TRUE(OnDisk("Later"));
    EXPECT_TRUE(OnDisk("Written"));
    EXPECT_FALSE(OnDisk("Refused"));
}

// A disk that takes no writes, and the state of the journal a start finds.
struct RefusingDisk {
    const char* name;
    SafeWriteFault fault;
    const char* cause;
    // The journal ends in a record a kill tore; else there is none yet.
    bool tornTail;
};

int ReadOnly(const std::filesystem::path&) noexcept {
    return EROFS;
}

// The files below a folder, with their bytes.
std::map<std::string, std::string> FilesIn(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().lexically_relative(folder).string()] = {
                std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }
    return files;
}

class EntriesOnARefusingDisk : public Entries,
                               public ::testing::WithParamInterface<RefusingDisk> {};

INSTANTIATE_TEST_SUITE_P(Disks, EntriesOnARefusingDisk,
                         ::testing::Values(RefusingDisk{"ReadOnlyWithoutAJournal", ReadOnly,
                                                        "The media is write protected.", false},
                                           RefusingDisk{"FullWithATornTail", DiskFull,
                                                        "There is not enough space on the disk.",
                                                        true}),
                         [](const ::testing::TestParamInfo<RefusingDisk>& disk) {
                             return std::string(disk.param.name);
                         });

// A database no one opened since the start is downloaded from a disk that
// takes no writes: the read writes nothing (no journal made, no torn tail
// cut off), its first change is refused with the disk's cause and leaves
// nothing behind, and once the disk takes writes again the change goes
// through, the torn record dropped as ever.
TEST_P(EntriesOnARefusingDisk, AReadWritesNothingAndTheFirstChangeMeetsTheDisk) {
    const NoWriteFault restore;
    RoutedRequests requests(env, handlers, alice);
    const std::filesystem::path folder = DatabaseFolder(env.data.StorageDir(), "Team.crvx");
    const std::filesystem::path dbFile = folder / kDatabaseFileName;
    EnsureDirectory(folder);
    SavePassFileToFile(dbFile, file->Key(), Db());
    // As after a start: the first use loads it.
    file->SetFileData(nullptr);
    if (GetParam().tornTail) {
        ASSERT_EQ(requests.Ask(rqAddEntry, PackedEntry("Kept")).dwResult, rcOK);
        ASSERT_EQ(requests.Ask(rqAddEntry, PackedEntry("Torn")).dwResult, rcOK);
        // Killed in the middle of the last append, and started again.
        const std::filesystem::path journal = StoreJournal::PathFor(dbFile);
        const std::string written = test::ReadWrittenPart(journal);
        std::ofstream(journal, std::ios::binary | std::ios::trunc)
            << written.substr(0, written.size() - 3);
        file->SetFileModified(false);
        env.data.Databases().ReleaseDatabases();
        ASSERT_EQ(file->FileData(), nullptr);
    }
    const auto before = FilesIn(folder);
    const auto holds = [&](TPassFile& db, const std::vector<std::string>& names) {
        std::vector<std::string> held;
        for (const char* name : {"E", "Kept", "Torn", "Refused", "Later"}) {
            if (db.Passwords().Find(name) != nullptr) {
                held.emplace_back(name);
            }
        }
        return held == names;
    };
    const std::vector<std::string> read =
        GetParam().tornTail ? std::vector<std::string>{"E", "Kept"} : std::vector<std::string>{"E"};

    SetSafeWriteFault(GetParam().fault);
    TCSDataPacket reply = requests.Ask(rqDownloadDatabase, "");
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_TRUE(holds(Db(), read));
    EXPECT_EQ(FilesIn(folder), before);

    reply = requests.Ask(rqAddEntry, PackedEntry("Refused"));
    EXPECT_NE(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetText(), GetParam().cause);
    EXPECT_EQ(FilesIn(folder), before);
    ASSERT_EQ(requests.Ask(rqDownloadDatabase, "").dwResult, rcOK);
    EXPECT_TRUE(holds(Db(), read));

    // The disk takes writes again; a round of saves says so.
    SetSafeWriteFault(nullptr);
    env.data.AutoSave();
    reply = requests.Ask(rqAddEntry, PackedEntry("Later"));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    std::vector<std::string> kept = read;
    kept.emplace_back("Later");
    EXPECT_TRUE(holds(*LoadJournalledDatabase(dbFile, file->Key()), kept));
}

// A request's changes travel in its commit, not with the thread that made
// them: an operation run on another thread is made durable by the request
// that owns the commit, and a failed write reaches that request.
TEST_F(Entries, AChangeMadeOnAnotherThreadIsCommittedByItsRequest) {
    const NoWriteFault restore;
    const auto addElsewhere = [&](RequestCommit& commit, const char* name) {
        std::string failure;
        std::thread worker([&] {
            AuditFields audit;
            failure = FailureOf([&] {
                handlers.AddEntry({alice, "127.0.0.9", &commit}, "Team.crvx",
                                  Bytes(PackedEntry(name)), "", rqAddEntry, audit);
            });
        });
        worker.join();
        return failure;
    };

    RequestCommit written;
    ASSERT_EQ(addElsewhere(written, "Elsewhere"), "");
    EXPECT_TRUE(written.ChangedDatabases());
    written.Commit(env.data);
    EXPECT_TRUE(OnDisk("Elsewhere"));

    RequestCommit refused;
    ASSERT_EQ(addElsewhere(refused, "Refused"), "");
    SetSafeWriteFault(DiskFull);
    EXPECT_EQ(FailureOf([&] { refused.Commit(env.data); }),
              "There is not enough space on the disk.");
    EXPECT_EQ(Db().Passwords().Find("Refused"), nullptr);
    EXPECT_TRUE(OnDisk("Elsewhere"));
}

TEST(IconChecksums, ReadAsTheLow32BitsOfADecimalNumber) {
    EXPECT_EQ(IconCrcOf("123"), 123u);
    EXPECT_EQ(IconCrcOf("abc"), 0u);
    EXPECT_EQ(IconCrcOf(""), 0u);
    EXPECT_EQ(IconCrcOf("4294967297"), 1u);
    EXPECT_EQ(IconCrcOf("-1"), 0xFFFFFFFFu);
}

TEST_F(Entries, SharedListsCategoriesTemplatesAndIcons) {
    DatabaseListHandlers lists(env.env, kit);
    AuditFields audit;
    RequestCommit commit;
    const auto run = [](const std::function<void()>& call) { return FailureOf(call); };
    // Categories: anyone who may open the database adds and deletes; only
    // modify clears.
    ASSERT_EQ(run([&] { lists.AddCategory(*carol, "Team.crvx", "Work", audit, commit); }), "");
    ASSERT_EQ(run([&] { lists.AddCategory(*carol, "Team.crvx", "work", audit, commit); }), "");
    ASSERT_EQ(run([&] { lists.AddCategory(*carol, "Team.crvx", "Home", audit, commit); }), "");
    EXPECT_EQ(Db().Categories(), (std::vector<std::string>{"Home", "Work"}));
    ASSERT_EQ(run([&] { lists.DeleteCategory(*carol, "Team.crvx", "WORK", audit, commit); }), "");
    EXPECT_EQ(Db().Categories(), (std::vector<std::string>{"Home"}));
    EXPECT_EQ(run([&] { lists.ClearCategories(*carol, "Team.crvx", audit, commit); }),
              SysErrorMessage(5));
    ASSERT_EQ(run([&] { lists.ClearCategories(*bob, "Team.crvx", audit, commit); }), "");
    EXPECT_TRUE(Db().Categories().empty());

    // A template named by an id no template has is appended with the XML's id.
    TGenTemplate tpl;
    tpl.ID = "T1";
    tpl.TemplateName = "Strong";
    std::string xml;
    tpl.SaveToXml(xml);
    ASSERT_EQ(
        run([&] { lists.SetGenTemplate(*carol, "Team.crvx", Bytes(xml), "nope", audit, commit); }),
        "");
    ASSERT_EQ(Db().GenTemplates().Count(), 1u);
    EXPECT_EQ(Db().GenTemplates()[0].ID, "T1");
    tpl.TemplateName = "Stronger";
    xml.clear();
    tpl.SaveToXml(xml);
    ASSERT_EQ(
        run([&] { lists.SetGenTemplate(*carol, "Team.crvx", Bytes(xml), "t1", audit, commit); }),
        "");
    ASSERT_EQ(Db().GenTemplates().Count(), 1u);
    EXPECT_EQ(Db().GenTemplates()[0].TemplateName, "Stronger");
    ASSERT_EQ(run([&] { lists.DeleteGenTemplate(*carol, "Team.crvx", "T1", audit, commit); }), "");
    EXPECT_EQ(Db().GenTemplates().Count(), 0u);

    // Icons: the modify right; a checksum that is no number looks for 0.
    TIconItem icon;
    icon.Name = "Logo";
    const std::string image = "not really a picture";
    icon.SetImage(Bytes(image), true);
    MemoryStream document;
    icon.SaveToStream(document);
    const std::string doc(document.Text());
    EXPECT_EQ(run([&] { lists.SetIcon(*carol, "Team.crvx", Bytes(doc), "x", audit, commit); }),
              SysErrorMessage(5));
    ASSERT_EQ(run([&] { lists.SetIcon(*bob, "Team.crvx", Bytes(doc), "x", audit, commit); }), "");
    ASSERT_EQ(Db().IconItems().Count(), 1u);
    EXPECT_EQ(Db().IconItems()[0].CRC, icon.CRC);
    const std::string crc = std::to_string(icon.CRC);
    ASSERT_EQ(run([&] { lists.SetIcon(*bob, "Team.crvx", Bytes(doc), crc, audit, commit); }), "");
    EXPECT_EQ(Db().IconItems().Count(), 1u);
    EXPECT_EQ(run([&] { lists.HideIcon(*bob, "Team.crvx", "77", audit, commit); }),
              SysErrorMessage(1911));
    ASSERT_EQ(run([&] { lists.HideIcon(*bob, "Team.crvx", crc, audit, commit); }), "");
    EXPECT_TRUE(Db().IconItems()[0].Hidden);
    EXPECT_EQ(Db().IconItems()[0].SmallData().Size(), 0);
    const std::string big(0x10000, 'x');
    EXPECT_EQ(run([&] { lists.SetIcon(*bob, "Team.crvx", Bytes(big), crc, audit, commit); }),
              SysErrorMessage(0x800288C5));
    EXPECT_EQ(run([&] { lists.AddCategory(*bob, "Other.crvx", "x", audit, commit); }),
              SysErrorMessage(2));
}

}  // namespace
}  // namespace cv::entries_test
