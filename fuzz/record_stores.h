#pragma once
// The small stores the journal record targets apply their inputs to, built
// alike by the targets and by the writer of their seeds (make_record_seeds),
// so that the seeds name what the stores hold.
#include <memory>
#include <string>

#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "platform/stream.h"

namespace cv::fuzz {

// A database file (no key) of a folder "Box" with an entry, a folder
// "Inner" holding an entry, and another entry; two entries at the top; an
// item in the recycle bin; a template. Each item is named "fp-" and its name
// as fingerprint.
inline std::string SmallDatabaseFile() {
    TPassFile db;
    const auto add = [](TInfo2Items& items, const std::string& name, bool group = false) {
        TInfo2Item& item = items.Add();
        item.ID = name;
        item.FingerPrint = "fp-" + name;
        item.IsGroup = group;
        item.SetPass("secret of " + name);
        return &item;
    };
    TInfo2Item* box = add(db.Passwords(), "Box", true);
    add(box->SubItems(), "b1");
    TInfo2Item* inner = add(box->SubItems(), "Inner", true);
    add(inner->SubItems(), "i1");
    add(box->SubItems(), "b2");
    add(db.Passwords(), "t1");
    add(db.Passwords(), "t2");
    add(db.TrashCan(), "old")->SourceID = "fp-Box";
    add(db.InfoTemplates(), "form")->IsTemplate = true;
    MemoryStream stream;
    db.SaveToStream(stream, false, TKey256{});
    return std::string(stream.Text());
}

inline std::unique_ptr<TPassFile> LoadSmallDatabase(const std::string& file) {
    MemoryStream stream(file);
    return LoadPassFileFromStream(stream, TKey256{});
}

// Settings of an account "kim" (id "acc-1") in a group "Sales" ("grp-1"), a
// database "Team.crvx" ("db-1"), a tenant "t-0" and a provider "p-0".
inline void FillSmallStorage(TCRVServerSettingsStorage& storage) {
    TCRVGroupObject& group = storage.Groups().Add();
    group.SetName("Sales");
    group.SetID("grp-1");
    TCRVUserObject& user = storage.Users().Add();
    user.SetName("kim");
    user.SetID("acc-1");
    user.AddMemberOf("grp-1");
    TCRVFileObject& team = storage.FileObjects().Add();
    team.SetName("Team.crvx");
    team.SetID("db-1");
    storage.AzureTenants().Add().SetTenantId("t-0");
    storage.OidcProviders().Add().FId = "p-0";
}

}  // namespace cv::fuzz
