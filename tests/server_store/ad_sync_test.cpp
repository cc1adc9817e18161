/*
 * Checks the synchroniser's full round and its single-object refreshes on an in-memory
 * FakeDirectory. The fixture describes the directory in an AdWorld, tests link stored objects to
 * it by GUID, and RunSync builds a new fake from the world before each round, so an edit to the
 * world between rounds acts as a change in the directory. Results are read from the storage, the
 * event log and the audit lines of the environment. Single refreshes need Load first, note their
 * changes in a record the caller then makes durable, and handle deletions from a list loaded
 * beforehand into the same synchroniser.
 */
#include "server/store/ad_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/directory/ads_utils.h"
#include "common/directory/fake_directory.h"
#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "platform/safe_write.h"
#include "server/store/directory_sync_action.h"
#include "server/store/server_data.h"
#include "support/ad_world.h"
#include "support/handler_test_env.h"
#include "support/settings_on_disk.h"

namespace cv::ad_sync_test {

using test::AdTestGuid;
using test::AdWorld;

// Objects are linked and looked up by the hex text of a GUID, while AdTestGuid yields its octets;
// the small test numbers stand for both.
std::string Hex(unsigned n) {
    return OctetStringToHex(AdTestGuid(n));
}

bool Has(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

class AdSync : public ::testing::Test {
  protected:
    AdSync() : sync(env.data) {
        world.AddUser("alice", 1);
        world.AddUser("bob", 2);
        // 514 is the normal account value 512 plus the disabled bit 2.
        world.AddUser("carol", 3, 514);
        world.AddComputer("ws01", 4);
        world.AddGroup("Sales", 10);
        world.AddGroup("Staff", 11);
        world.AddMember("Sales", "alice");
        world.AddMember("Sales", "bob");
        world.AddMember("Sales", "carol");
        world.AddMember("Sales", "ws01");
        // Staff contains Sales, so a test that links only Staff reaches Sales, and through it the
        // accounts, as a nested group.
        world.AddMember("Staff", "Sales");
        // The two deleted objects let a test link an account to 20 and a group to 21 and see what
        // the configured action does to them.
        world.AddDeleted("gone", 20);
        world.AddDeleted("oldgroup", 21, true);
    }

    // A new fake replaces the old one, so an unreachable state set on it and the paths it recorded
    // are dropped along with the old content.
    void Load() {
        directory = std::make_unique<FakeDirectory>();
        world.LoadInto(*directory);
    }

    // Sets what marks a group as followed: the GUID, the AdsSync flag and Windows authentication.
    // The storage takes the same shared object, so a test sees a round's changes through the
    // returned pointer.
    std::shared_ptr<TCRVGroupObject> LinkGroup(unsigned guid, std::string name = "linked") {
        auto group = std::make_shared<TCRVGroupObject>();
        group->SetName(name);
        group->SetGUID(Hex(guid));
        group->SetAdsSync(true);
        group->SetAuthMode(amWindows);
        env.Storage().Groups().Append(group);
        return group;
    }
    // Unlike LinkGroup this leaves the AdsSync flag alone: a GUID with amWindows is enough for a
    // round to refresh an account.
    std::shared_ptr<TCRVUserObject> LinkUser(unsigned guid, std::string name = "linked") {
        auto user = std::make_shared<TCRVUserObject>();
        user->SetName(name);
        user->SetGUID(Hex(guid));
        user->SetAuthMode(amWindows);
        env.Storage().Users().Append(user);
        return user;
    }
    // Passes the fake straight to SynchronizeAD, so the stored server address and credentials play
    // no part.
    void RunSync() {
        Load();
        sync.SynchronizeAD(*directory);
    }
    // Entries pile up over the life of the environment, so a check that something was not logged
    // has to come before any round that would log it.
    bool Logged(std::string_view part) const {
        const auto entries = env.events.Entries();
        return std::any_of(entries.begin(), entries.end(),
                           [&](const auto& e) { return e.text.find(part) != std::string::npos; });
    }
    // The event number and the ID must stand in the same line, so an event written for another
    // object does not count.
    bool Audited(std::string_view event, std::string_view id) const {
        const auto lines = env.AuditLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(event) != std::string::npos && line.find(id) != std::string::npos;
        });
    }

    // Has to stay declared before sync: members are initialised in the order of declaration, and
    // the constructor hands env.data to sync.
    test::HandlerTestEnv env;
    TADSynchronizer sync;
    // What the single refreshes change, as a round's.
    DirectoryRoundChanges round;
    AdWorld world;
    std::unique_ptr<FakeDirectory> directory;
};

TEST_F(AdSync, CopiesUserAttributesAndTheDisabledState) {
    const auto alice = LinkUser(1);
    const auto carol = LinkUser(3);
    RunSync();
    EXPECT_EQ(alice->Name(), "alice");
    EXPECT_EQ(alice->Upn(), "alice@corp.test");
    EXPECT_EQ(alice->Sam(), "CORP\\alice");
    EXPECT_EQ(alice->Department(), "Sales");
    EXPECT_EQ(alice->Email(), "alice@corp.test");
    EXPECT_EQ(alice->FullName(), "alice");
    EXPECT_EQ(alice->AdsPath(), "LDAP://" + AdWorld::UserDn("alice"));
    // LinkUser set amWindows alone; the refresh adds amSingleSignOn to it.
    EXPECT_EQ(alice->AuthMode(), amWindows | amSingleSignOn);
    EXPECT_FALSE(alice->Disabled());
    EXPECT_TRUE(carol->Disabled()) << "userAccountControl 514";
    EXPECT_TRUE(Logged("Starting synchronization with Active Directory"));
    EXPECT_TRUE(Logged("Synchronizing with Active Directory completed."));
    // On disk once the round ends, not only at the next auto-save.
    {
        // A second storage reads the file, so the object in memory cannot stand in for a round
        // that was not written. The ID is what connects the two copies.
        TCRVServerSettingsStorage onDisk;
        onDisk.LoadFromFile(env.data.DataFolder() / "crv_srv.cfg");
        const auto stored = onDisk.Users().FindByID(carol->ID());
        ASSERT_NE(stored, nullptr);
        EXPECT_TRUE(stored->Disabled());
    }

    world.Set("carol", "userAccountControl", {"512"});
    RunSync();
    EXPECT_FALSE(carol->Disabled()) << "512 enables again";
}

TEST_F(AdSync, GroupCreatesNewMembersButNotDisabledOrComputerAccounts) {
    const auto sales = LinkGroup(10);
    // Stored beforehand under an outdated name, so the test can tell a refreshed account from a
    // newly created one.
    const auto known = LinkUser(2, "bob-before");
    RunSync();
    EXPECT_EQ(sales->Name(), "Sales");
    EXPECT_EQ(sales->Description(), "Group Sales");
    const auto& users = env.Storage().Users();
    const auto alice = users.FindByGUID(Hex(1));
    ASSERT_NE(alice, nullptr) << "a new member account is created";
    EXPECT_TRUE(alice->WinAuth());
    EXPECT_TRUE(alice->CannotChangePass());
    EXPECT_TRUE(alice->AdsSync());
    EXPECT_EQ(alice->Sam(), "CORP\\alice");
    EXPECT_TRUE(Has(alice->MemberOfGroups(), sales->ID()));
    EXPECT_TRUE(Audited("706", alice->ID()));
    EXPECT_EQ(users.FindByGUID(Hex(3)), nullptr) << "disabled in the directory";
    EXPECT_EQ(users.FindByGUID(Hex(4)), nullptr) << "a computer account";
    // A known member is left to its own refresh, which runs later in the same
    // run and brings in its memberships.
    EXPECT_EQ(known->Name(), "bob");
    EXPECT_TRUE(Has(known->MemberOfGroups(), sales->ID()));
    // bob was linked and alice created; had carol and ws01 been created too, there would be four.
    EXPECT_EQ(users.Count(), 2u);
}

TEST_F(AdSync, MembershipsFollowTheDirectoryBothWays) {
    const auto sales = LinkGroup(10);
    // This account has no GUID, so it gets no refresh of its own; the membership can only be taken
    // away from the group's side.
    const auto manual = std::make_shared<TCRVUserObject>();
    manual->SetName("manual");
    manual->AddMemberOf(sales->ID());
    env.Storage().Users().Append(manual);
    RunSync();
    EXPECT_FALSE(Has(manual->MemberOfGroups(), sales->ID()))
        << "a member the directory does not list loses the membership";
    const auto bob = env.Storage().Users().FindByGUID(Hex(2));
    ASSERT_NE(bob, nullptr);
    ASSERT_TRUE(Has(bob->MemberOfGroups(), sales->ID()));

    // Removed from the group in the directory.
    world.Set("Sales", "member", {AdWorld::UserDn("alice"), AdWorld::UserDn("carol")});
    // The world keeps member and memberOf as separate attributes, and both are read: the group's
    // refresh goes by the first, the account's own by the second. Editing just one would leave the
    // directory contradicting itself.
    world.Set("bob", "memberOf", {});
    RunSync();
    EXPECT_FALSE(Has(bob->MemberOfGroups(), sales->ID()));
    EXPECT_NE(env.Storage().Users().FindByGUID(Hex(2)), nullptr) << "the account itself stays";
}

TEST_F(AdSync, NestedGroupsAndACycleEnd) {
    world.AddMember("Sales", "Staff");  // Staff contains Sales contains Staff
    const auto staff = LinkGroup(11);
    RunSync();
    const auto sales = env.Storage().Groups().FindByGUID(Hex(10));
    ASSERT_NE(sales, nullptr) << "the nested group is created";
    EXPECT_TRUE(Has(sales->MemberOfGroups(), staff->ID()));
    // The next run refreshes Sales too; the cycle is a pair of memberships.
    RunSync();
    EXPECT_TRUE(Has(staff->MemberOfGroups(), sales->ID()));
    EXPECT_TRUE(Has(sales->MemberOfGroups(), staff->ID()));
    // Two runs around the cycle still leave two groups: one that is met again is refreshed and not
    // created a second time.
    EXPECT_EQ(env.Storage().Groups().Count(), 2u);
}

TEST_F(AdSync, DeletedObjectsFollowTheAction) {
    // One configured action with the outcome it must have for both the account and the group. A
    // null event means the audit lines are not checked for that action.
    struct Case {
        int action;
        bool disabled;
        bool removed;
        const char* event;
    };
    for (const Case c : {Case{dsaNone, false, false, nullptr}, Case{dsaDisable, true, false, "704"},
                         Case{dsaDelete, false, true, "705"}}) {
        SCOPED_TRACE(c.action);
        // The previous case may have left its objects disabled, and two accounts with the same
        // GUID would confuse the lookup, so each case starts from empty lists. The synchroniser is
        // kept on purpose, for the check after the loop.
        env.Storage().Users().Clear();
        env.Storage().Groups().Clear();
        env.Storage().ADSyncAction = c.action;
        const auto user = LinkUser(20, "gone-user");
        const auto group = LinkGroup(21, "gone-group");
        RunSync();
        EXPECT_EQ(user->Disabled(), c.disabled);
        EXPECT_EQ(group->Disabled(), c.disabled);
        EXPECT_EQ(env.Storage().Users().IndexOf(user.get()) < 0, c.removed);
        EXPECT_EQ(env.Storage().Groups().IndexOf(group.get()) < 0, c.removed);
        // A connection holding the account keeps a valid object.
        EXPECT_EQ(user->Name(), "gone-user");
        if (c.event != nullptr) {
            EXPECT_TRUE(Audited(c.event, user->ID()));
            EXPECT_TRUE(Audited(c.event, group->ID()));
        }
    }
    // Three rounds with one synchroniser still give each GUID once, so a round replaces the list
    // of deleted objects and does not add to it. The list is filled under every action, dsaNone
    // included.
    EXPECT_EQ(sync.DeletedObjects(), (std::vector<std::string>{Hex(20), Hex(21)}));
}

// Hook for SetSafeWriteFault: it answers ENOSPC for whatever path is written, so safe writes fail
// as on a full disk until the hook is reset with nullptr.
int DiskFull(const std::filesystem::path&) noexcept {
    return ENOSPC;
}

// A single refresh a request asked for costs the record of what it changed,
// and one the disk refuses is taken back from memory whole: the group's new
// name, the member it added and the one it dropped, an account removed.
TEST_F(AdSync, ARefusedSingleRefreshIsTakenBack) {
    Load();
    // A single refresh does not fetch this list itself. Without it the refresh of the deleted
    // account below would raise an error and not remove it.
    sync.LoadDeletedADObjects(*directory);
    env.Storage().ADSyncAction = dsaDelete;
    const auto sales = LinkGroup(10);
    // 30 is not in the world, so Sales does not list this account there and the group's refresh
    // has a membership to drop.
    const auto manual = LinkUser(30, "manual");
    manual->AddMemberOf(sales->ID());
    const auto gone = LinkUser(20, "gone-user");
    // The settings file, from which on changes go to its journal.
    env.data.SetModified();
    env.data.AutoSave();
    using Storage = TCRVServerSettingsStorage;
    struct Case {
        const char* what;
        std::function<void(DirectoryRoundChanges&)> refresh;
        // Whether the storage holds each of the refresh's changes.
        std::function<std::vector<bool>(Storage&)> changes;
    };
    const std::vector<Case> cases = {
        {"a group renamed, a member added and one dropped",
         [&](DirectoryRoundChanges& changes) {
             sync.SyncGroupWithAD(*directory, sales, false, changes);
         },
         [&](Storage& s) {
             // Looked up by ID and not through the captured pointers, because the same check also
             // runs on a storage read back from the disk, which holds objects of its own.
             const auto group = s.Groups().FindByID(sales->ID());
             const auto dropped = s.Users().FindByID(manual->ID());
             return std::vector<bool>{
                 group != nullptr && group->Name() == "Sales",
                 s.Users().FindByGUID(Hex(1)) != nullptr,
                 dropped != nullptr && !Has(dropped->MemberOfGroups(), sales->ID())};
         }},
        {"an account the directory deleted, removed",
         [&](DirectoryRoundChanges& changes) {
             sync.SyncUserWithAD(*directory, gone, false, changes);
         },
         [&](Storage& s) { return std::vector<bool>{s.Users().FindByID(gone->ID()) == nullptr}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made before the refresh, which notes in it what it changes; its named part is then what
        // MakeChangesDurable has to write or take back.
        DirectoryRoundChanges refused(env.Storage());
        c.refresh(refused);
        // The fault covers just the durable step. The refresh has already changed the memory by
        // then, so the refusal has something to undo.
        SetSafeWriteFault(DiskFull);
        const bool durable = env.data.MakeChangesDurable(refused.named);
        SetSafeWriteFault(nullptr);
        EXPECT_FALSE(durable);
        const std::vector<bool> none = c.changes(env.Storage());
        // Each change has a flag of its own, so one that is left behind in memory fails the check
        // even when the others were taken back.
        EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
        // Space again: a round of saves takes changes again.
        env.data.AutoSave();
        ASSERT_FALSE(env.data.RefusesChanges());

        DirectoryRoundChanges answered(env.Storage());
        // The same refresh again with a new record: it has to find its work undone, or there would
        // be nothing left for it to change and write.
        c.refresh(answered);
        ASSERT_TRUE(env.data.MakeChangesDurable(answered.named));
        // Sized from the earlier result, so the case with three flags and the one with a single
        // flag share the comparison.
        const std::vector<bool> all(none.size(), true);
        EXPECT_EQ(c.changes(env.Storage()), all);
        EXPECT_EQ(c.changes(*test::SettingsOnDisk(env.data.DataFolder())), all);
    }
}

TEST_F(AdSync, AFailingDirectoryChangesNothing) {
    env.Storage().ADSyncAction = dsaDelete;
    const auto alice = LinkUser(1, "alice-before");
    const auto missing = LinkUser(99, "not-in-directory");
    Load();
    // Set on the fake that Load just built and followed by a direct SynchronizeAD, because RunSync
    // would replace it with a reachable one.
    directory->SetReachable(false);
    sync.SynchronizeAD(*directory);
    EXPECT_EQ(alice->Name(), "alice-before");
    EXPECT_TRUE(Logged("Error accessing Active Directory."));
    // Has to stand before the next RunSync, whose completion message would stay in the same log.
    EXPECT_FALSE(Logged("completed"));

    // Reachable: an object the directory does not know but does not list as
    // deleted is left alone.
    RunSync();
    EXPECT_EQ(alice->Name(), "alice");
    // Even with dsaDelete the account stays: being unknown to the directory is not the same as
    // being on its list of deleted objects.
    EXPECT_EQ(env.Storage().Users().IndexOf(missing.get()) >= 0, true);
    EXPECT_FALSE(missing->Disabled());
}

TEST_F(AdSync, TheGlobalCatalogProtocolOpensObjectsThroughIt) {
    env.settings.ADprotocol = 1;
    const auto sales = LinkGroup(10);
    RunSync();
    EXPECT_EQ(sales->Name(), "Sales");
    const auto& paths = directory->Paths();
    // The linked group is opened by its GUID and a member by its distinguished name, so both ways
    // of building a path must carry the GC prefix.
    EXPECT_NE(std::find(paths.begin(), paths.end(), "GC://<GUID=" + Hex(10) + ">"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "GC://" + AdWorld::UserDn("alice")),
              paths.end())
        << "members too";
}

TEST_F(AdSync, AMirrorDoesNothing) {
    env.settings.MirrorRole = 2;
    const auto alice = LinkUser(1, "alice-before");
    RunSync();
    EXPECT_EQ(alice->Name(), "alice-before");
    // Not even the message about starting may appear, so the role is tested before a round logs or
    // changes anything.
    EXPECT_TRUE(env.events.Entries().empty());
}

// A membership goes when its group lies in the account's own domain and the directory does not
// list it, or when its ID names no stored group. alice and sameDomain both end in DC=corp,DC=test,
// so that one is pruned; otherDomain ends in DC=east,DC=test and stays. The group without a DN
// belongs to no domain and stays as well.
TEST_F(AdSync, PruningKeepsOtherDomainsAndUnlinkedGroups) {
    const auto alice = LinkUser(1);
    alice->SetDN(AdWorld::UserDn("alice"));
    auto sameDomain = std::make_shared<TCRVGroupObject>();
    sameDomain->SetDN("CN=Old,CN=Users,DC=corp,DC=test");
    auto otherDomain = std::make_shared<TCRVGroupObject>();
    otherDomain->SetDN("CN=Other,DC=east,DC=test");
    auto unlinked = std::make_shared<TCRVGroupObject>();
    for (const auto& g : {sameDomain, otherDomain, unlinked}) {
        env.Storage().Groups().Append(g);
        alice->AddMemberOf(g->ID());
    }
    alice->AddMemberOf("id-of-a-deleted-group");
    RunSync();
    EXPECT_FALSE(Has(alice->MemberOfGroups(), sameDomain->ID()));
    EXPECT_TRUE(Has(alice->MemberOfGroups(), otherDomain->ID()));
    EXPECT_TRUE(Has(alice->MemberOfGroups(), unlinked->ID()));
    EXPECT_FALSE(Has(alice->MemberOfGroups(), "id-of-a-deleted-group"));
}

TEST_F(AdSync, SingleRefreshRaisesForUnlinkedAndUnknownObjects) {
    Load();
    auto plain = std::make_shared<TCRVUserObject>();
    env.Storage().Users().Append(plain);
    // An account without a GUID has nothing to be opened by, and a request for a single refresh
    // must hear of it, where a full round passes such accounts over.
    EXPECT_THROW(sync.SyncUserWithAD(*directory, plain, false, round), Exception);
    auto group = LinkGroup(10);
    group->SetAdsSync(false);
    EXPECT_THROW(sync.SyncGroupWithAD(*directory, group, false, round), Exception);
    // Before any run the deleted list is empty: a deleted object only raises.
    env.Storage().ADSyncAction = dsaDelete;
    const auto gone = LinkUser(20);
    EXPECT_THROW(sync.SyncUserWithAD(*directory, gone, false, round), EDirectory);
    // A failed open is no proof of deletion; the account may be removed only once the loaded list
    // names it.
    EXPECT_GE(env.Storage().Users().IndexOf(gone.get()), 0);
}

TEST_F(AdSync, ResolvesMemberOfToKnownGroups) {
    const auto sales = LinkGroup(10);
    Load();
    std::vector<std::string> ids;
    {
        // The call looks through the storage's groups, so the shared lock is held around it and
        // released before the result is compared.
        std::shared_lock lock(env.Storage());
        ids = sync.ResolveADMemberOf(*directory, *world.Find("alice"));
    }
    // The directory names the group by its distinguished name; the answer is the ID of the stored
    // group linked to it.
    EXPECT_EQ(ids, std::vector<std::string>{sales->ID()});
}

}  // namespace cv::ad_sync_test
