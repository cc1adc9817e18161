// The settings file's journal as the server uses it: an answered change is
// in the journal before its answer, a start applies the journal over the
// file, a fold into the full file loses nothing at any step a kill may cut
// it, and a record the disk refuses leaves nothing in memory.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "platform/safe_write.h"
#include "platform/secure.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/commit/store_journal.h"
#include "store_fixture.h"

namespace cv::settings_journal_test {
namespace {

namespace fs = std::filesystem;
using test::ChangeFullName;

constexpr int kAccounts = 3;

std::string FullNameOf(TServerData& data, const std::string& name) {
    const auto user = data.Storage()->Users().FindByName(name);
    return user == nullptr ? "<none>" : user->FullName();
}

std::string Account(int i) {
    return "account" + std::to_string(i);
}

int DiskFull(const fs::path&) noexcept {
    return ENOSPC;
}

class SettingsJournal : public ::testing::Test {
  protected:
    SettingsJournal() {
        TServerData& data = env_.Start();
        {
            const auto storage = data.Storage();
            const std::unique_lock lock(*storage);
            for (int i = 0; i < kAccounts; ++i) {
                storage->Users().Add().SetName(Account(i));
            }
        }
        data.SetModified();
        data.AutoSave();
    }
    ~SettingsJournal() override { SetSafeWriteFault(nullptr); }

    // Each account changed and answered on the journal road.
    void ChangeAll(const std::string& prefix) {
        for (int i = 0; i < kAccounts; ++i) {
            bool journalled = false;
            ASSERT_TRUE(ChangeFullName(env_.Data(), Account(i), prefix + Account(i), &journalled));
            ASSERT_TRUE(journalled);
        }
    }
    fs::path JournalFile() const { return env_.Base() / "Data" / "crv_srv.cfg.journal"; }
    fs::path SettingsFile() const { return env_.Base() / "Data" / "crv_srv.cfg"; }

    test::StoreEnv env_;
};

TEST_F(SettingsJournal, AStartAppliesTheAnsweredChangesOverTheFile) {
    const std::string fileBefore = test::ReadTextFile(SettingsFile());
    ChangeAll("changed ");
    // The change cost the journal, not the whole file.
    EXPECT_EQ(test::ReadTextFile(SettingsFile()), fileBefore);
    env_.Kill();
    TServerData& data = env_.Start();
    for (int i = 0; i < kAccounts; ++i) {
        EXPECT_EQ(FullNameOf(data, Account(i)), "changed " + Account(i));
    }
    // The start listens without writing the whole file; the journal goes on.
    EXPECT_EQ(test::ReadTextFile(SettingsFile()), fileBefore);
    ASSERT_TRUE(ChangeFullName(data, Account(0), "after the start"));
    env_.Kill();
    TServerData& again = env_.Start();
    EXPECT_EQ(FullNameOf(again, Account(0)), "after the start");
    EXPECT_EQ(FullNameOf(again, Account(1)), "changed " + Account(1));
}

// A journal that holds every change is folded where a whole file must leave
// the server (a mirror push, a backup) and at a clean stop, not by the
// auto-save for holding records; a file that holds everything is not
// written again.
TEST_F(SettingsJournal, TheAutoSaveLeavesTheJournalAndAPushOrAStopFoldsIt) {
    const std::string fileBefore = test::ReadTextFile(SettingsFile());
    ChangeAll("journalled ");
    env_.Data().AutoSave();
    EXPECT_EQ(test::ReadTextFile(SettingsFile()), fileBefore);

    env_.Data().FoldJournal();
    const std::string folded = test::ReadTextFile(SettingsFile());
    EXPECT_NE(folded, fileBefore);
    env_.Data().FoldJournal();
    EXPECT_EQ(test::ReadTextFile(SettingsFile()), folded);

    ASSERT_TRUE(ChangeFullName(env_.Data(), Account(2), "before the stop"));
    env_.Data().AutoSave();
    EXPECT_EQ(test::ReadTextFile(SettingsFile()), folded);
    env_.Stop();
    EXPECT_NE(test::ReadTextFile(SettingsFile()), folded);
    // The stopped file alone holds everything.
    fs::remove(JournalFile());
    TServerData& data = env_.Start();
    EXPECT_EQ(FullNameOf(data, Account(0)), "journalled " + Account(0));
    EXPECT_EQ(FullNameOf(data, Account(2)), "before the stop");
}

// A fold built from the file and the journal's records needs no lock of the
// storage: it ends while a change holds the storage exclusively.
TEST_F(SettingsJournal, AFoldFromTheRecordsEndsWhileAChangeHoldsTheStorage) {
    ChangeAll("held ");
    const std::string fileBefore = test::ReadTextFile(SettingsFile());
    {
        const auto storage = env_.Data().Storage();
        const std::unique_lock lock(*storage);
        std::async(std::launch::async, [this] { env_.Data().FoldJournal(); }).get();
    }
    EXPECT_NE(test::ReadTextFile(SettingsFile()), fileBefore);
    EXPECT_FALSE(env_.Data().RefusesChanges());
    ASSERT_TRUE(ChangeFullName(env_.Data(), Account(0), "after the fold"));
    env_.Kill();
    TServerData& data = env_.Start();
    EXPECT_EQ(FullNameOf(data, Account(0)), "after the fold");
    for (int i = 1; i < kAccounts; ++i) {
        EXPECT_EQ(FullNameOf(data, Account(i)), "held " + Account(i));
    }
}

TEST_F(SettingsJournal, ARecordAddsAndRemovesAccountsAndGroups) {
    TServerData& data = env_.Data();
    const auto storage = data.Storage();
    std::string groupId;
    std::uint64_t ticket = 0;
    {
        const std::unique_lock lock(*storage);
        SettingsChanges changes;
        auto group = std::make_shared<TCRVGroupObject>();
        group->SetName("Sales");
        groupId = group->ID();
        changes.Changing(*storage, SettingsChanges::Kind::Group, groupId);
        storage->Groups().Append(group);
        const auto removed = storage->Users().FindByName(Account(0));
        changes.Changing(*storage, SettingsChanges::Kind::Account, removed->ID());
        storage->Users().Remove(removed.get());
        const auto member = storage->Users().FindByName(Account(1));
        changes.Changing(*storage, SettingsChanges::Kind::Account, member->ID());
        member->AddMemberOf(groupId);
        ticket = data.JournalChanges(changes);
    }
    ASSERT_NE(ticket, 0u);
    ASSERT_TRUE(data.MakeSettingsDurable(ticket));
    env_.Kill();

    const auto restarted = env_.Start().Storage();
    ASSERT_NE(restarted->Groups().FindByID(groupId), nullptr);
    EXPECT_EQ(restarted->Groups().FindByID(groupId)->Name(), "Sales");
    EXPECT_EQ(restarted->Users().FindByName(Account(0)), nullptr);
    EXPECT_EQ(restarted->Users().FindByName(Account(1))->MemberOfGroups(),
              std::vector<std::string>{groupId});
    EXPECT_NE(restarted->Users().FindByName(Account(2)), nullptr);
}

TEST_F(SettingsJournal, ATornLastRecordIsDroppedAndADamagedOneBeforeItRefusesTheStart) {
    ChangeAll("changed ");
    env_.Kill();
    const auto size = test::ReadWrittenPart(JournalFile()).size();

    // A kill in the middle of the last append: that change was never answered.
    fs::resize_file(JournalFile(), size - 5);
    {
        TServerData& data = env_.Start();
        EXPECT_EQ(FullNameOf(data, Account(0)), "changed " + Account(0));
        EXPECT_EQ(FullNameOf(data, Account(1)), "changed " + Account(1));
        EXPECT_EQ(FullNameOf(data, Account(2)), "");
        EXPECT_TRUE(ChangeFullName(data, Account(2), "again"));
        env_.Kill();
        EXPECT_EQ(FullNameOf(env_.Start(), Account(2)), "again");
    }

    // A byte of the first record flipped: the records after it were answered.
    ChangeAll("second ");
    env_.Kill();
    // The first record's cipher text follows the journal's head and its own.
    constexpr std::size_t kInFirstRecord =
        journal_format::kHeadSize + journal_format::kFrameHead + 16;
    std::string bytes = test::ReadTextFile(JournalFile());
    ASSERT_GT(bytes.size(), 1000u);
    bytes[kInFirstRecord] ^= 0x01;
    test::WriteTextFile(JournalFile(), bytes);
    try {
        env_.Start();
        ADD_FAILURE() << "a damaged journal was taken";
    } catch (const ESettingsUnusable& e) {
        EXPECT_NE(std::string(e.what()).find(JournalFile().string()), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("crv_srv.cfg.journal.unreadable"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(test::ReadTextFile(JournalFile()), bytes);
    EXPECT_EQ(test::ReadTextFile(env_.Base() / "Data" / "crv_srv.cfg.journal.unreadable"), bytes);
}

// What a kill before each write of a fold leaves: copies of the data
// folder, taken by the write hook as each write begins.
std::mutex g_copiesMutex;
std::vector<fs::path> g_copies;
fs::path g_dataFolder;

int CopyBeforeEachWrite(const fs::path&) noexcept {
    try {
        const std::lock_guard lock(g_copiesMutex);
        const fs::path copy =
            g_dataFolder.parent_path() / ("kill" + std::to_string(g_copies.size()));
        fs::copy(g_dataFolder, copy, fs::copy_options::recursive);
        g_copies.push_back(copy);
    } catch (const std::exception&) {
    }
    return 0;
}

// Both ways a fold builds the file: from the file and the journal's records,
// or from a snapshot of memory once a change without a record marked the
// data changed.
class SettingsFold : public SettingsJournal, public ::testing::WithParamInterface<bool> {
  protected:
    void Fold() {
        if (GetParam()) {
            env_.Data().SetModified();
        }
        env_.Data().FoldJournal();
    }
};

INSTANTIATE_TEST_SUITE_P(FromRecordsOrMemory, SettingsFold, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "FromMemory" : "FromRecords";
                         });

TEST_P(SettingsFold, AKillAtEachStepOfAFoldLosesNothingAnswered) {
    ChangeAll("before the fold ");
    g_dataFolder = env_.Base() / "Data";
    g_copies.clear();
    SetSafeWriteFault(CopyBeforeEachWrite);
    // The fold writes the whole file and starts the journal anew.
    Fold();
    SetSafeWriteFault(nullptr);
    ASSERT_GE(g_copies.size(), 3u);  // the digests, the file, the new journal
    CopyBeforeEachWrite({});
    // Answered after the fold, into the new journal.
    ASSERT_TRUE(ChangeFullName(env_.Data(), Account(0), "after the fold"));
    CopyBeforeEachWrite({});
    env_.Kill();
    const std::vector<fs::path> copies = g_copies;

    for (std::size_t step = 0; step < copies.size(); ++step) {
        SCOPED_TRACE("a kill before write " + std::to_string(step));
        test::StoreEnv restarted;
        fs::remove_all(restarted.Base() / "Data");
        fs::copy(copies[step], restarted.Base() / "Data", fs::copy_options::recursive);
        TServerData& data = restarted.Start();
        const bool last = step + 1 == copies.size();
        EXPECT_EQ(FullNameOf(data, Account(0)),
                  last ? "after the fold" : "before the fold " + Account(0));
        for (int i = 1; i < kAccounts; ++i) {
            EXPECT_EQ(FullNameOf(data, Account(i)), "before the fold " + Account(i));
        }
    }
}

// A change made while a fold writes the file: asked for from the write hook
// as the settings file itself is about to be written, on a thread of its own,
// since a fold that held the storage lock would keep it waiting.
struct ChangeDuringFold {
    TServerData* data = nullptr;
    std::thread changer;
    bool asked = false;
    bool answered = false;
    std::size_t copiesBefore = 0;  // the copies taken before its answer
};
ChangeDuringFold g_during;

int CopyAndChangeDuringFold(const fs::path& target) noexcept {
    CopyBeforeEachWrite(target);
    if (target.filename() != "crv_srv.cfg" || g_during.asked) {
        return 0;
    }
    g_during.asked = true;
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = answered->get_future();
    g_during.changer = std::thread([answered] {
        try {
            answered->set_value(ChangeFullName(*g_during.data, Account(1), "during the fold"));
        } catch (const std::exception&) {
            // Kept waiting past the storage lock's time by the fold.
            answered->set_value(false);
        }
    });
    g_during.answered =
        answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready && answer.get();
    {
        const std::lock_guard lock(g_copiesMutex);
        g_during.copiesBefore = g_copies.size();
    }
    // A kill right after that answer, before the file is written.
    CopyBeforeEachWrite(target);
    return 0;
}

TEST_P(SettingsFold, AChangeAnsweredWhileAFoldWritesTheFileIsKeptAtEveryStep) {
    ChangeAll("before the fold ");
    g_dataFolder = env_.Base() / "Data";
    g_copies.clear();
    g_during = {};
    g_during.data = &env_.Data();
    SetSafeWriteFault(CopyAndChangeDuringFold);
    Fold();
    SetSafeWriteFault(nullptr);
    if (g_during.changer.joinable()) {
        g_during.changer.join();
    }
    ASSERT_TRUE(g_during.asked);
    // Neither the storage lock nor the journal waited for the fold's write.
    ASSERT_TRUE(g_during.answered);
    EXPECT_EQ(FullNameOf(env_.Data(), Account(1)), "during the fold");
    CopyBeforeEachWrite({});
    env_.Kill();
    const std::vector<fs::path> copies = g_copies;
    ASSERT_GT(copies.size(), g_during.copiesBefore + 2);  // the file, the new journal

    for (std::size_t step = g_during.copiesBefore; step < copies.size(); ++step) {
        SCOPED_TRACE("a kill before write " + std::to_string(step));
        test::StoreEnv restarted;
        fs::remove_all(restarted.Base() / "Data");
        fs::copy(copies[step], restarted.Base() / "Data", fs::copy_options::recursive);
        TServerData& data = restarted.Start();
        EXPECT_EQ(FullNameOf(data, Account(1)), "during the fold");
        for (const int i : {0, 2}) {
            EXPECT_EQ(FullNameOf(data, Account(i)), "before the fold " + Account(i));
        }
        // Another change after the start, and another start, keep it too.
        ASSERT_TRUE(ChangeFullName(data, Account(2), "after the start"));
        restarted.Kill();
        TServerData& again = restarted.Start();
        EXPECT_EQ(FullNameOf(again, Account(1)), "during the fold");
        EXPECT_EQ(FullNameOf(again, Account(2)), "after the start");
    }
}

TEST_F(SettingsJournal, ARecordTheDiskRefusesIsTakenBackAndChangesWaitForAFold) {
    SetSafeWriteFault(DiskFull);
    EXPECT_FALSE(ChangeFullName(env_.Data(), Account(0), "refused"));
    SetSafeWriteFault(nullptr);
    EXPECT_EQ(FullNameOf(env_.Data(), Account(0)), "");
    EXPECT_TRUE(env_.Data().RefusesChanges());
    EXPECT_EQ(env_.Data().DurabilityFailureText(), "There is not enough space on the disk.");
    // What the refused record's change built on is not on the disk: the
    // journal takes nothing until the whole file is written again.
    EXPECT_FALSE(ChangeFullName(env_.Data(), Account(1), "refused too"));
    EXPECT_EQ(FullNameOf(env_.Data(), Account(1)), "");

    env_.Data().AutoSave();
    EXPECT_FALSE(env_.Data().RefusesChanges());
    EXPECT_TRUE(ChangeFullName(env_.Data(), Account(2), "taken"));
    env_.Kill();
    TServerData& data = env_.Start();
    EXPECT_EQ(FullNameOf(data, Account(0)), "");
    EXPECT_EQ(FullNameOf(data, Account(1)), "");
    EXPECT_EQ(FullNameOf(data, Account(2)), "taken");
}

// Every kind of object the settings hold goes through the journal and a
// start; a refused record puts back the very objects that sessions, open
// databases and directory runs hold, each in its place.
TEST_F(SettingsJournal, EveryKindComesBackFromTheJournalAndARefusalKeepsTheHeldObjects) {
    TServerData& data = env_.Data();
    const auto storage = data.Storage();
    std::string teamId;
    std::string policyId;
    {
        const std::unique_lock lock(*storage);
        TCRVFileObject& team = storage->FileObjects().Add();
        team.SetName("Team.crvx");
        teamId = team.ID();
        storage->FileObjects().Add().SetName("Other.crvx");
        policyId = storage->DefaultPolicy()->ID();
        storage->AzureTenants().Add().SetTenantId("t-0");
        storage->OidcProviders().Add().FId = "p-0";
    }
    data.SetModified();
    data.AutoSave();

    // Under the lock: each kind named, then changed.
    const auto change = [&](SettingsChanges& changes) {
        using Kind = SettingsChanges::Kind;
        const auto team = storage->FileObjects().FindByID(teamId);
        changes.Changing(*storage, Kind::Database, teamId);
        storage->FileObjects().Remove(team.get());
        const auto policy = storage->Policies().FindByID(policyId);
        changes.Changing(*storage, Kind::Policy, policyId);
        policy->SetInfoClasses(5);
        auto alert = std::make_shared<TCRVAlertObject>();
        changes.Changing(*storage, Kind::Alert, alert->ID());
        storage->Alerts().Append(alert);
        changes.Changing(*storage, Kind::StorageProperties, {});
        storage->AlertCount = 7;
        storage->TwoFactorEnabled = true;
        storage->SMTPSettings().SetSMTPServer("mail.corp.example");
        const auto tenant = storage->AzureTenants().FindByTenantId("t-0");
        changes.Changing(*storage, Kind::Tenant, "t-0");
        changes.Changing(*storage, Kind::Tenant, "t-9");
        tenant->SetTenantId("t-9");
        const auto provider = storage->OidcProviders().FindById("p-0");
        changes.Changing(*storage, Kind::Provider, "p-0");
        storage->OidcProviders().Remove(provider.get());
        return data.JournalChanges(changes);
    };

    const auto team = storage->FileObjects().FindByID(teamId);
    const auto tenant = storage->AzureTenants().FindByTenantId("t-0");
    SetSafeWriteFault(DiskFull);
    {
        SettingsChanges changes;
        std::uint64_t ticket = 0;
        {
            const std::unique_lock lock(*storage);
            ticket = change(changes);
        }
        EXPECT_FALSE(data.MakeSettingsDurable(ticket));
        const std::unique_lock lock(*storage);
        changes.RollBack(*storage);
    }
    SetSafeWriteFault(nullptr);
    EXPECT_EQ(storage->FileObjects().Item(0), team);
    EXPECT_EQ(storage->FileObjects().Count(), 2u);
    EXPECT_EQ(storage->DefaultPolicy()->InfoClasses(), 0x7FFFFFFFu);
    EXPECT_EQ(storage->Alerts().Count(), 0u);
    EXPECT_EQ(storage->AlertCount, 0);
    EXPECT_FALSE(storage->TwoFactorEnabled);
    EXPECT_EQ(storage->SMTPSettings().SMTPServer(), "");
    EXPECT_EQ(storage->AzureTenants().FindByTenantId("t-0"), tenant);
    EXPECT_EQ(storage->AzureTenants().FindByTenantId("t-9"), nullptr);
    EXPECT_NE(storage->OidcProviders().FindById("p-0"), nullptr);

    data.AutoSave();
    const auto fileBefore = fs::last_write_time(env_.Base() / "Data" / "crv_srv.cfg");
    {
        SettingsChanges changes;
        std::uint64_t ticket = 0;
        {
            const std::unique_lock lock(*storage);
            ticket = change(changes);
        }
        ASSERT_NE(ticket, 0u);
        ASSERT_TRUE(data.MakeSettingsDurable(ticket));
    }
    EXPECT_EQ(fs::last_write_time(env_.Base() / "Data" / "crv_srv.cfg"), fileBefore);
    env_.Kill();
    const auto restarted = env_.Start().Storage();
    EXPECT_EQ(restarted->FileObjects().FindByID(teamId), nullptr);
    EXPECT_EQ(restarted->FileObjects().Count(), 1u);
    EXPECT_EQ(restarted->DefaultPolicy()->InfoClasses(), 5u);
    EXPECT_EQ(restarted->Alerts().Count(), 1u);
    EXPECT_EQ(restarted->AlertCount, 7);
    EXPECT_TRUE(restarted->TwoFactorEnabled);
    EXPECT_EQ(restarted->SMTPSettings().SMTPServer(), "mail.corp.example");
    EXPECT_EQ(restarted->AzureTenants().FindByTenantId("t-0"), nullptr);
    EXPECT_NE(restarted->AzureTenants().FindByTenantId("t-9"), nullptr);
    EXPECT_EQ(restarted->OidcProviders().FindById("p-0"), nullptr);
}

// A refused record puts an account's old links back into the object that
// sessions hold, and a start replays the record over the file: provisioning
// and sign-in find the account by the links each leaves, and by no others.
TEST(SettingsRecordLinks, TheDirectoryIdLookUpFollowsATakingBackAndAReplay) {
    TCRVServerSettingsStorage storage;
    TCRVUserObject& added = storage.Users().Add();
    added.SetName("kim");
    added.SetTenantId("t-a");
    added.SetAzureId("obj-1");
    const auto kim = storage.Users().FindByAzureId("t-a", "obj-1");
    ASSERT_NE(kim, nullptr);
    SettingsChanges changes;
    changes.Changing(storage, SettingsChanges::Kind::Account, kim->ID());
    kim->SetTenantId("t-b");
    kim->SetAzureId("obj-2");
    const SecureBytes record = changes.Record(storage);
    ASSERT_EQ(storage.Users().FindByAzureId("t-b", "obj-2"), kim);

    changes.RollBack(storage);
    EXPECT_EQ(storage.Users().FindByAzureId("T-A", "OBJ-1"), kim);
    EXPECT_EQ(storage.Users().FindByAzureId("t-b", "obj-2"), nullptr);

    SettingsChanges::Apply(storage, record);
    const auto replayed = storage.Users().FindByAzureId("t-b", "obj-2");
    ASSERT_NE(replayed, nullptr);
    EXPECT_EQ(replayed->Name(), "kim");
    EXPECT_EQ(storage.Users().FindByAzureId("t-a", "obj-1"), nullptr);
}

// Records no request makes, applied to loaded settings: steps that name one
// account twice apply in their order, the later winning, and a record with
// a step of no known kind, or one that removes what cannot go, is refused.
TEST(SettingsRecordShapes, StepsNamingAnObjectTwiceApplyInOrderAndUnknownStepsAreRefused) {
    const auto loaded = [] {
        auto storage = std::make_unique<TCRVServerSettingsStorage>();
        TCRVUserObject& kim = storage->Users().Add();
        kim.SetName("kim");
        kim.SetID("acc-1");
        return storage;
    };
    // The record of one step, made on settings of their own.
    const auto put = [&](const std::string& fullName) {
        auto storage = loaded();
        SettingsChanges changes;
        changes.Changing(*storage, SettingsChanges::Kind::Account, "acc-1");
        storage->Users().FindByID("acc-1")->SetFullName(fullName);
        return changes.Record(*storage);
    };
    const SecureBytes gone = [&] {
        auto storage = loaded();
        SettingsChanges changes;
        changes.Changing(*storage, SettingsChanges::Kind::Account, "acc-1");
        storage->Users().Remove(storage->Users().FindByID("acc-1").get());
        return changes.Record(*storage);
    }();
    const auto join = [](std::initializer_list<SecureBytes> steps) {
        SecureBytes record;
        for (const SecureBytes& step : steps) {
            record.insert(record.end(), step.begin(), step.end());
        }
        return record;
    };
    // Kind, step and identifier ("acc-1") of a step, then what follows.
    const auto step = [](std::uint8_t kind, std::uint8_t op) {
        return SecureBytes{kind, op, 5, 0, 0, 0, 'a', 'c', 'c', '-', '1'};
    };

    struct Taken {
        const char* what;
        SecureBytes record;
        const char* fullName;  // null: no such account
    };
    const Taken taken[] = {
        {"put twice", join({put("first"), put("second")}), "second"},
        {"removed, then put", join({gone, put("back")}), "back"},
        {"put, then removed", join({put("brief"), gone}), nullptr},
        {"removed twice", join({gone, gone}), nullptr},
    };
    for (const Taken& one : taken) {
        SCOPED_TRACE(one.what);
        auto storage = loaded();
        SettingsChanges::Apply(*storage, one.record);
        const auto kim = storage->Users().FindByID("acc-1");
        if (one.fullName == nullptr) {
            EXPECT_EQ(kim, nullptr);
        } else {
            ASSERT_NE(kim, nullptr);
            EXPECT_EQ(kim->FullName(), one.fullName);
            EXPECT_EQ(storage->Users().Count(), 1u);
        }
    }

    const std::pair<const char*, SecureBytes> refused[] = {
        {"a kind beyond the known ones", join({gone, step(9, 2)})},
        {"no kind", step(0, 2)},
        {"a step neither put nor removed", step(1, 3)},
        {"the settings' own properties removed", SecureBytes{8, 2, 0, 0, 0, 0}},
        {"a form of another account",
         [&] {
             SecureBytes record = put("other");
             record[6 + 4] = '2';
             return record;
         }()},
    };
    for (const auto& [what, record] : refused) {
        SCOPED_TRACE(what);
        auto storage = loaded();
        EXPECT_THROW(SettingsChanges::Apply(*storage, record), EInvalidFileFormat);
    }
}

}  // namespace
}  // namespace cv::settings_journal_test
