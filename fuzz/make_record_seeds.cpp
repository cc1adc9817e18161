// Writes the seeds of the journal record targets, each a record a request
// could have made on the small store the target applies it to
// (record_stores.h):
//   FOLDER/database_change_fuzz/   records of changes of the small database
//   FOLDER/settings_journal_fuzz/  records of changes of the small settings
//
// Usage: make_record_seeds FOLDER   (e.g. fuzz/seeds)
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "record_stores.h"
#include "server/store/commit/database_changes.h"
#include "server/store/commit/settings_changes.h"

namespace {

namespace fs = std::filesystem;
using Kind = cv::SettingsChanges::Kind;

void Save(const fs::path& file, const cv::SecureBytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers both failures: a file that did not open leaves the stream failed, so the
    // write above does nothing and the test still throws.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// Looks an item up by its fingerprint, which in these seeds is "fp-" plus the name: "i1" is found
// as "fp-i1". A missing item throws, so a change that no longer fits the small database stops the
// tool through the handler in main instead of leaving a seed that changes nothing.
cv::TInfo2Item& Item(cv::TPassFile& db, const std::string& name) {
    cv::TInfo2Item* item = db.FindItem("fp-" + name);
    if (item == nullptr) {
        throw std::runtime_error("no " + name);
    }
    return *item;
}

// Adds an item to the given collection and enters it in the database's index. The fingerprint is
// set before AddToIndex, so the index never takes in an item without one. Nothing is noted as
// changed here; the caller has to do that.
cv::TInfo2Item& NewItem(cv::TPassFile& db, cv::TInfo2Items& items, const std::string& name,
                        bool group = false) {
    cv::TInfo2Item& item = items.Add();
    item.ID = name;
    item.FingerPrint = "fp-" + name;
    item.IsGroup = group;
    db.AddToIndex(item);
    return item;
}

void Delete(cv::TPassFile& db, const std::string& name) {
    cv::TInfo2Item& item = Item(db, name);
    // The item leaves the index while it is still in its collection. Remove comes last, and the
    // reference must not be used after it.
    db.DeleteFromIndex(&item);
    item.Collection()->Remove(&item);
}

using DatabaseChange = std::function<void(cv::TPassFile&, cv::DatabaseChanges&)>;

// The table of database changes, built on the first call. The first part of each pair becomes the
// seed's file name, so names must differ or one seed overwrites another. Each function edits the
// database, then notes the fingerprints it touched, since the record is made from both.
const std::vector<std::pair<const char*, DatabaseChange>>& DatabaseChanges() {
    static const std::vector<std::pair<const char*, DatabaseChange>> changes = {
        {"modify",
         [](cv::TPassFile& db, cv::DatabaseChanges& c) {
             Item(db, "i1").SetPass("new secret");
             c.Touch("fp-i1");
         }},
        {"add-folder",
         [](cv::TPassFile& db, cv::DatabaseChanges& c) {
             cv::TInfo2Item& folder = NewItem(db, Item(db, "Box").SubItems(), "New", true);
             NewItem(db, folder.SubItems(), "n1");
             // Only the folder is handed over; n1 inside it is not touched on its own, unlike the
             // moved items below.
             c.TouchTree(folder);
         }},
        {"move-into-folder",
         [](cv::TPassFile& db, cv::DatabaseChanges& c) {
             Item(db, "t1").SetCollection(Item(db, "Inner").SubItems());
             c.Touch("fp-t1");
         }},
        {"move-folder-to-bin-and-restore",
         [](cv::TPassFile& db, cv::DatabaseChanges& c) {
             Item(db, "Inner").SetCollection(db.TrashCan());
             Item(db, "old").SetCollection(Item(db, "Box").SubItems());
             c.Touch("fp-Inner");
             c.Touch("fp-old");
         }},
        {"move-out-and-delete-folder",
         [](cv::TPassFile& db, cv::DatabaseChanges& c) {
             // i1 has to leave first: looked up after Box is deleted, it might no longer be found.
             Item(db, "i1").SetCollection(db.Passwords());
             Delete(db, "Box");
             c.Touch("fp-i1");
             // Touch takes a fingerprint rather than an item, so a deleted folder can still be
             // named.
             c.Touch("fp-Box");
         }},
        {"change-template",
         [](cv::TPassFile& db, cv::DatabaseChanges& c) {
             Item(db, "form").ID = "form 2";
             c.Touch("fp-form");
         }},
    };
    return changes;
}

using SettingsChange = std::function<void(cv::TCRVServerSettingsStorage&, cv::SettingsChanges&)>;

const std::vector<std::pair<const char*, SettingsChange>>& SettingsChanges() {
    static const std::vector<std::pair<const char*, SettingsChange>> changes = {
        {"change-account",
         [](cv::TCRVServerSettingsStorage& s, cv::SettingsChanges& c) {
             // Settings changes are announced before the edit, the reverse of the database changes
             // above, and Changing is given the storage as it stands at that moment.
             c.Changing(s, Kind::Account, "acc-1");
             s.Users().FindByID("acc-1")->SetFullName("Kim Lee");
         }},
        {"add-account-remove-group",
         [](cv::TCRVServerSettingsStorage& s, cv::SettingsChanges& c) {
             cv::TCRVUserObject& added = s.Users().Add();
             added.SetName("lee");
             added.SetID("acc-2");
             // The new account is announced once it is already in the storage, while the group is
             // announced before it is removed.
             c.Changing(s, Kind::Account, "acc-2");
             c.Changing(s, Kind::Group, "grp-1");
             s.Groups().Remove(s.Groups().FindByID("grp-1").get());
         }},
        {"remove-database",
         [](cv::TCRVServerSettingsStorage& s, cv::SettingsChanges& c) {
             c.Changing(s, Kind::Database, "db-1");
             s.FileObjects().Remove(s.FileObjects().FindByID("db-1").get());
         }},
        {"properties",
         [](cv::TCRVServerSettingsStorage& s, cv::SettingsChanges& c) {
             // The storage's own properties have no id, so the id is empty. One announcement
             // stands for both edits below, the flag and the mail server.
             c.Changing(s, Kind::StorageProperties, {});
             s.TwoFactorEnabled = true;
             s.SMTPSettings().SetSMTPServer("mail.corp.example");
         }},
        {"tenant-and-provider",
         [](cv::TCRVServerSettingsStorage& s, cv::SettingsChanges& c) {
             // The edit changes the id itself, so both ids are announced while the tenant is still
             // t-0: the old one that goes and the new one that appears.
             c.Changing(s, Kind::Tenant, "t-0");
             c.Changing(s, Kind::Tenant, "t-9");
             s.AzureTenants().FindByTenantId("t-0")->SetTenantId("t-9");
             c.Changing(s, Kind::Provider, "p-0");
             s.OidcProviders().Remove(s.OidcProviders().FindById("p-0").get());
         }},
    };
    return changes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_record_seeds FOLDER\n";
        return 2;
    }
    try {
        const fs::path folder = argv[1];
        const fs::path databases = folder / "database_change_fuzz";
        const fs::path settings = folder / "settings_journal_fuzz";
        fs::create_directories(databases);
        fs::create_directories(settings);
        const std::string file = cv::fuzz::SmallDatabaseFile();
        for (const auto& [name, change] : DatabaseChanges()) {
            // Each change gets a database freshly loaded from the same file, so no seed depends on
            // the changes before it. The record is made only after the change has run.
            const auto db = cv::fuzz::LoadSmallDatabase(file);
            cv::DatabaseChanges changes;
            change(*db, changes);
            Save(databases / (std::string(name) + ".bin"), cv::MakeChangeRecord(*db, changes));
        }
        for (const auto& [name, change] : SettingsChanges()) {
            cv::TCRVServerSettingsStorage storage;
            cv::fuzz::FillSmallStorage(storage);
            cv::SettingsChanges changes;
            change(storage, changes);
            Save(settings / (std::string(name) + ".bin"), changes.Record(storage));
        }
    } catch (const std::exception& e) {
        // Seeds saved before the failure stay in the folder. Exit code 1 means a failed run, 2 a
        // wrong call.
        std::cerr << "make_record_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
