// Clients working in a hosted database against the running program: the
// rights of each account on each entry, who receives the changes of others,
// and changes that outlive a restart. Accounts and the database are written
// with the store's own writers before the program starts.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/gen_templates.h"
#include "common/passfile/icons.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/core/dispatcher.h"
#include "server/store/commit/database_storage.h"
#include "server/store/store_paths.h"
#include "service/service_program.h"
#include "support/hosted_database.h"
#include "support/test_client.h"

namespace cv::entries_e2e_test {
namespace {

// Holds helpers, a fixture and three tests in which several signed-in clients work on one hosted
// database of the running program. Seed writes the accounts, the entry tree and the permissions,
// and records the generated ids by name. The tests then send packed entries through Ask and
// compare the replies, the pushes to other clients and fresh downloads. Entries are addressed by
// fingerprint, so nearly all requests go through print_, which stays valid across a restart
// because only the first start seeds.
constexpr std::string_view kPassword = "Correct horse 7";
// A plain C string and not a string_view, because it is joined to a std::string with + further
// down.
constexpr const char* kDatabase = "Team.crvx";

// Every packed entry a client sends, and every pushed one, is a database
// stream under the bootstrap key.
std::string Pack(const std::function<void(TPassFile&)>& fill) {
    TPassFile pack;
    fill(pack);
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    // The text is copied out, since the stream ends with this function.
    return std::string(stream.Text());
}

// Packs a single entry. With an empty fingerPrint the entry keeps the one that Add gave it, so two
// calls make two different entries; pass one explicitly to find the entry again later or to
// provoke a clash.
std::string PackEntry(const std::string& name, const std::string& comment = {},
                      const std::string& fingerPrint = {}) {
    return Pack([&](TPassFile& pack) {
        TInfo2Item& item = pack.Passwords().Add();
        item.ID = name;
        item.SetComment(comment);
        if (!fingerPrint.empty()) {
            item.FingerPrint = fingerPrint;
        }
    });
}

// The reverse of Pack, used for download replies and for pushes alike, as both carry a whole
// database stream in their data part.
std::unique_ptr<TPassFile> Unpack(const TCSDataPacket& packet) {
    MemoryStream stream(std::span<const std::uint8_t>(packet.lpData.data(), packet.lpData.size()));
    return LoadPassFileFromStream(stream, BuiltinKey());
}

// Flattens a tree into paths joined by a backslash. Each level puts its own name before what the
// recursion returns, so Shared holding Mail gives "Shared" and "Shared\Mail". Being a set, the
// result does not depend on the order of entries, and two siblings of the same name count once.
std::set<std::string> Names(const TInfo2Items& items) {
    std::set<std::string> names;
    for (const TInfo2Item& item : items) {
        names.insert(item.ID);
        for (const std::string& below : Names(item.SubItems())) {
            names.insert(item.ID + "\\" + below);
        }
    }
    return names;
}

// The database:  Shared { Mail, Bank, Payroll }, Secret { Vault }, Top.
// owner: everything on the database (with the second-password right).
// editor: open and read the database, modify and insert in Shared; Secret
//         and Payroll denied.
// reader: open and read only.
// outsider: no permission.
class EntriesProgram : public ServiceProgram {
  protected:
    // With seed false the program starts again on the files the last run left, and ids_ and print_
    // still fit them. Seeding again would replace both the settings and the database.
    void StartServer(bool seed = true) {
        if (seed) {
            Seed();
        }
        // Removed before the start so that no line of the previous run can be taken for this
        // one's.
        fs::remove(folder_ / "events.jsonl");
        StartAndWait();
    }

    // Stops the program started last and requires exit code 0. A program must have been started,
    // since back() on an empty list is undefined.
    void StopServer() {
        const pid_t pid = running_.back();
        ::kill(pid, SIGTERM);
        ASSERT_EQ(WaitForExit(pid, 20s), 0);
    }

    // The order matters: the permissions written at the end refer to account ids and entry
    // fingerprints, so accounts and tree have to exist and be recorded first.
    void Seed() {
        PrepareBase("InitialAdminPassword=Adm1n-Initial-Pass\nLockEntryTimeout=5\n");
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        storage.SupportAndroid = false;
        const auto add = [&](const char* name) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(name);
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            // The id is generated, so it is kept by name. A later lookup with a misspelt name
            // would silently insert an empty id, because operator[] creates missing keys.
            ids_[name] = user.ID();
        };
        for (const char* name : {"owner", "editor", "reader", "outsider"}) {
            add(name);
        }

        TPassFile db;
        // Adds one entry, records its fingerprint and returns a pointer for adding children. The
        // children are added before the next entry at the parent's level, so the pointer is not
        // needed once that list grows again.
        const auto item = [&](TInfo2Items& items, const std::string& name, bool group) {
            TInfo2Item& entry = items.Add();
            entry.ID = name;
            entry.IsGroup = group;
            // Gives each entry a known starting value: "secret of Top" found at the end means that
            // nobody changed Top.
            entry.SetComment("secret of " + name);
            // Keyed by the bare name, not the path, so names must be unique in the whole tree.
            print_[name] = entry.FingerPrint;
            return &entry;
        };
        TInfo2Item* shared = item(db.Passwords(), "Shared", true);
        item(shared->SubItems(), "Mail", false);
        item(shared->SubItems(), "Bank", false);
        item(shared->SubItems(), "Payroll", false);
        TInfo2Item* secret = item(db.Passwords(), "Secret", true);
        item(secret->SubItems(), "Vault", false);
        item(db.Passwords(), "Top", false);
        db.Loaded();

        // The same key goes into the hosted database's record and into the file written below; the
        // program needs them to agree to open the file.
        const TKey256 key = test::SteppedKey(1, 3);
        auto fileObj = test::HostedDatabase(kDatabase, key);
        // Returns the new permission by reference so that rights on single entries can be added to
        // it, as is done for the editor.
        const auto permit = [&](const char* user, std::uint32_t attr) -> TCRVAccessRights& {
            TCRVAccessRights& p = fileObj->AccessUsers().Add();
            p.UserID = ids_[user];
            p.Attr = attr;
            return p;
        };
        permit("owner", arOpenDatabase | arRead | arModify | arInsert | arSecondPass);
        TCRVAccessRights& editor = permit("editor", arOpenDatabase | arRead);
        // A right on one entry is written as fingerprint=number, the number being the decimal
        // value of the combined flags. Granted on the folder, it also covers what lies below: the
        // editor may modify Mail and add Wifi.
        editor.ItemAllowRights = {print_["Shared"] + "=" +
                                  std::to_string(arRead | arModify | arInsert)};
        // A denial on an entry wins over what it inherits: Payroll lies in Shared, where the
        // editor may read and modify, and still stays hidden. Denying Secret hides Vault with it.
        editor.ItemDenyRights = {print_["Secret"] + "=" + std::to_string(arOpenDatabase | arRead),
                                 print_["Payroll"] + "=" + std::to_string(arOpenDatabase | arRead)};
        permit("reader", arOpenDatabase | arRead);
        storage.FileObjects().Append(fileObj);
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");

        const fs::path dbFolder = DatabaseFolder(folder_ / "Data" / "DB", kDatabase);
        fs::create_directories(dbFolder);
        SavePassFileToFile(dbFolder / kDatabaseFileName, key, db);
    }

    // Connects from a given loopback address, so that each account has its own and the address in
    // a lock message can be predicted. The sign-in is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    std::unique_ptr<test::TestClient> SignedIn(const char* user, const char* source) {
        auto client = std::make_unique<test::TestClient>(port_, 5s, source);
        EXPECT_EQ(client->Exchange(test::LoginRequest(rqLoginWindows, user, kPassword)).dwResult,
                  rcOK)
            << user;
        return client;
    }

    // Sends one request and returns the next reply. For entry requests data is the packed entry or
    // a lock's text, and data2 is the fingerprint of the entry or parent folder, empty for the top
    // level.
    static TCSDataPacket Ask(test::TestClient& client, std::uint32_t code, std::string_view data,
                             std::string_view data2, std::string_view text = kDatabase) {
        return client.Exchange(test::RequestPacket(code, text, data, data2));
    }

    // The database as the account's download shows it.
    std::unique_ptr<TPassFile> Download(test::TestClient& client) {
        const TCSDataPacket reply = Ask(client, rqDownloadDatabase, "", "");
        EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        return Unpack(reply);
    }

    // The next frame is the reply to a request sent now, with no push
    // queued before it.
    static bool NothingPushed(test::TestClient& client) {
        // Asks for something harmless and looks at the type of the first frame that comes back. A
        // queued push would arrive first with another type; the real reply would then stay unread
        // and put later reads on this client one frame behind.
        const TCSDataPacket reply = Ask(client, rqGetServerOptions, "", "", "");
        return reply.dwRequestType == rqGetServerOptions;
    }

    // Account name to generated user id, filled by Seed.
    std::map<std::string, std::string> ids_;
    // Entry name to fingerprint, filled by Seed. Entries added by the tests are not in it.
    std::map<std::string, std::string> print_;
};

// Runs one table of requests in order against a single database, then compares what the editor and
// the owner can download with the sum of the accepted rows.
TEST_F(EntriesProgram, RightsOfEachAccountOnEachEntry) {
    StartServer();
    std::map<std::string, std::unique_ptr<test::TestClient>> clients;
    clients["owner"] = SignedIn("owner", "127.0.0.2");
    clients["editor"] = SignedIn("editor", "127.0.0.3");
    clients["reader"] = SignedIn("reader", "127.0.0.4");
    clients["outsider"] = SignedIn("outsider", "127.0.0.5");
    const std::string denied = SysErrorMessage(5);
    const std::string ok = "OK";
    const std::string noReply = "(no reply)";
    // Names the editor's source address, so it depends on the address given to SignedIn above.
    const std::string lockedByEditor = "Password entry locked by user \"editor\" [127.0.0.3].";
    // Well formed but held by no entry. The rows keep only a pointer to its characters, so it has
    // to outlive them.
    const std::string unknownGuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    struct Row {
        const char* account;
        std::uint32_t code;
        const char* target;  // entry name, "" for the top level, else taken as an id
        std::string data;
        std::string expected;
    };
    // In order: later rows see what earlier ones did (the editor's lock).
    const Row rows[] = {
        {"outsider", rqDownloadDatabase, "", "", denied},
        {"reader", rqDownloadDatabase, "", "", ok},
        {"reader", rqModifyEntry, "Top", PackEntry("Top", "changed"), denied},
        {"reader", rqAddEntry, "", PackEntry("New"), denied},
        {"reader", rqLockEntry, "Top", "edit", denied},
        {"reader", rqAccessEntry, "Top", "look", noReply},
        {"editor", rqModifyEntry, "Mail", PackEntry("Mail", "changed"), ok},
        {"editor", rqModifyEntry, "Top", PackEntry("Top", "changed"), denied},
        {"editor", rqModifyEntry, "Vault", PackEntry("Vault", "changed"), denied},
        {"editor", rqAddEntry, "Shared", PackEntry("Wifi"), ok},
        {"editor", rqAddEntry, "", PackEntry("Loose"), denied},
        {"editor", rqAddEntry, "Secret", PackEntry("Sneak"), denied},
        {"editor", rqLockEntry, "Bank", "edit", ok},
        {"owner", rqModifyEntry, "Bank", PackEntry("Bank", "mine"), lockedByEditor},
        {"owner", rqLockEntry, "Bank", "edit", lockedByEditor},
        {"editor", rqLockEntry, "Bank", "again", ok},
        {"editor", rqUnlockEntry, "Bank", "done", ok},
        {"owner", rqModifyEntry, "Bank", PackEntry("Bank", "mine"), ok},
        {"owner", rqModifyEntry, "Vault", PackEntry("Vault", "changed"), ok},
        {"owner", rqModifyEntry, unknownGuid.c_str(), PackEntry("X"), SysErrorMessage(1761)},
        {"owner", rqAddEntry, unknownGuid.c_str(), PackEntry("X"), SysErrorMessage(1911)},
        {"owner", rqAddEntry, "", "", SysErrorMessage(13)},
        {"owner", rqAddEntry, "", PackEntry("Copy", "", "Top"), SysErrorMessage(13)},
        {"owner", rqAddEntry, "", PackEntry("Twin", "", print_["Top"]),
         "The database already holds an item with this identifier, or the new items share one."},
        {"owner", rqAddEntry, "", PackEntry("Own"), ok},
    };
    for (const Row& row : rows) {
        test::TestClient& client = *clients[row.account];
        std::string target = row.target;
        // Turns a seeded name into its fingerprint. The empty target and the unknown id are not in
        // the map and go out as they stand; testing with contains keeps the lookup from inserting
        // them.
        if (print_.contains(target)) {
            target = print_[target];
        }
        const std::string& data = row.data;
        const std::string what =
            std::string(row.account) + " " + RequestCodeText(row.code) + " " + row.target;
        // A request of this kind gets no answer, so it is sent without waiting for one. The check
        // that follows shows that the next frame answers the later request, and the row's expected
        // text is not compared.
        if (row.code == rqAccessEntry) {
            TCSDataPacket request;
            request.dwRequestType = row.code;
            request.SetText(kDatabase);
            request.SetDataText(row.data);
            request.SetData2Text(target);
            client.Send(request);
            EXPECT_TRUE(NothingPushed(client)) << what;
            continue;
        }
        const bool download = row.code == rqDownloadDatabase;
        const TCSDataPacket reply =
            Ask(client, row.code, download ? "" : data, download ? "" : target);
        EXPECT_EQ(reply.dwRequestType, row.code) << what;
        if (row.expected == ok) {
            EXPECT_EQ(reply.dwResult, rcOK) << what << ": " << reply.GetText();
        } else {
            EXPECT_EQ(reply.dwResult, rcError) << what;
            // The whole text is compared, so a request refused for the wrong reason fails too.
            EXPECT_EQ(reply.GetText(), row.expected) << what;
        }
    }
    // What the editor may read, seen by the editor; the owner sees the rest.
    const auto editorView = Download(*clients["editor"]);
    // Wifi and Own come from accepted rows. Payroll and Secret are missing because they are denied
    // to the editor, and New, Loose, Sneak, Copy and Twin because their rows were refused.
    EXPECT_EQ(Names(editorView->Passwords()),
              (std::set<std::string>{"Shared", "Shared\\Mail", "Shared\\Bank", "Shared\\Wifi",
                                     "Top", "Own"}));
    const auto ownerView = Download(*clients["owner"]);
    const TInfo2Item* mail = ownerView->FindItem(print_["Mail"]);
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->GetComment(), "changed");
    EXPECT_EQ(ownerView->FindItem(print_["Vault"])->GetComment(), "changed");
    // The reader and the editor both tried to change Top and were refused, so the seeded text must
    // still be there.
    EXPECT_EQ(ownerView->FindItem(print_["Top"])->GetComment(), "secret of Top");
}

// Each step makes one change and then accounts for the clients it concerns: those who may read the
// entry receive a frame, and the others are shown to have none waiting.
TEST_F(EntriesProgram, ChangesArePushedOnlyToThoseWhoMayReadThem) {
    StartServer();
    auto owner = SignedIn("owner", "127.0.0.2");
    auto editor = SignedIn("editor", "127.0.0.3");
    auto reader = SignedIn("reader", "127.0.0.4");
    // Signed in without any permission on the database, and does not download it like the other
    // three.
    auto late = SignedIn("outsider", "127.0.0.5");
    Download(*owner);
    Download(*editor);
    Download(*reader);

    // A change in Secret reaches the reader, never the editor it is denied to.
    ASSERT_EQ(Ask(*owner, rqModifyEntry, PackEntry("Vault", "new vault"), print_["Vault"]).dwResult,
              rcOK);
    const auto pushed = reader->Receive();
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ(pushed->dwRequestType, rqModifyEntry);
    EXPECT_EQ(pushed->GetData2Text(), print_["Vault"]);
    // The pushed stream holds the changed entry as its first top-level item, wherever it lies in
    // the database; here that is Vault without its folder Secret.
    EXPECT_EQ(Unpack(*pushed)->Passwords()[0].GetComment(), "new vault");
    EXPECT_TRUE(NothingPushed(*editor));
    EXPECT_TRUE(NothingPushed(*late));
    // The account that made the change has its reply and gets no push of its own.
    EXPECT_TRUE(NothingPushed(*owner));

    // A folder's push leaves out what lies below it that a target may not
    // read: the editor receives Shared without Payroll.
    ASSERT_EQ(Ask(*owner, rqModifyEntry, Pack([](TPassFile& pack) {
                  // The pack names the folder with nothing below it. The pushes that follow still
                  // list Mail and Bank, so modifying a folder changes its own fields and leaves
                  // its contents in place.
                  TInfo2Item& folder = pack.Passwords().Add();
                  folder.ID = "Shared";
                  folder.IsGroup = true;
                  folder.SetComment("renamed nothing");
              }),
                  print_["Shared"])
                  .dwResult,
              rcOK);
    const auto toReader = reader->Receive();
    ASSERT_TRUE(toReader.has_value());
    EXPECT_EQ(Names(Unpack(*toReader)->Passwords()),
              (std::set<std::string>{"Shared", "Shared\\Mail", "Shared\\Bank", "Shared\\Payroll"}));
    const auto toEditor = editor->Receive();
    ASSERT_TRUE(toEditor.has_value());
    EXPECT_EQ(Names(Unpack(*toEditor)->Passwords()),
              (std::set<std::string>{"Shared", "Shared\\Mail", "Shared\\Bank"}));

    // Inside Secret the same folder reaches the reader whole and the editor
    // not at all.
    const std::string inSecret = Pack([&](TPassFile& pack) {
        TInfo2Item& folder = pack.Passwords().Add();
        folder.ID = "Deep";
        folder.IsGroup = true;
        folder.FingerPrint = "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11";
        // Key gets no right of its own anywhere; what a client may see of it follows from Secret,
        // two levels up.
        folder.SubItems().Add().ID = "Key";
    });
    ASSERT_EQ(Ask(*owner, rqAddEntry, inSecret, print_["Secret"]).dwResult, rcOK);
    const auto deep = reader->Receive();
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(Names(Unpack(*deep)->Passwords()), (std::set<std::string>{"Deep", "Deep\\Key"}));
    EXPECT_TRUE(NothingPushed(*editor));

    // Editor changes Mail: owner and reader receive it with the value; a
    // replayed offline change is pushed and answered without the flag.
    const TCSDataPacket offline =
        Ask(*editor, rqModifyEntry | rqOfflineFlag, PackEntry("Mail", "offline"), print_["Mail"]);
    EXPECT_EQ(offline.dwResult, rcOK) << offline.GetText();
    EXPECT_EQ(offline.dwRequestType, rqModifyEntry);
    for (test::TestClient* target : {owner.get(), reader.get()}) {
        const auto push = target->Receive();
        ASSERT_TRUE(push.has_value());
        EXPECT_EQ(push->dwRequestType, rqModifyEntry);
        EXPECT_EQ(Unpack(*push)->Passwords()[0].GetComment(), "offline");
    }
    // Locks are not pushed.
    ASSERT_EQ(Ask(*editor, rqLockEntry, "edit", print_["Mail"]).dwResult, rcOK);
    // Only the owner is asked, but the owner may read Mail and has just received its change, so a
    // pushed lock would have shown up here.
    EXPECT_TRUE(NothingPushed(*owner));
}

// Makes one change of each kind the database stores, restarts the program on the same files and
// looks for all of them in a fresh download.
TEST_F(EntriesProgram, ChangesOutliveARestart) {
    StartServer();
    std::string added;
    {
        // The client lives in an inner block, so its connection is closed before the program is
        // told to stop.
        auto owner = SignedIn("owner", "127.0.0.2");
        ASSERT_EQ(Ask(*owner, rqAddEntry,
                      PackEntry("Fresh", "kept", "0E984725-C51C-4BF4-9960-E1C80E27ABA0"),
                      print_["Shared"])
                      .dwResult,
                  rcOK);
        // The entry is addressed by fingerprint, so its name may change with the same request;
        // after the restart it is found by that fingerprint.
        ASSERT_EQ(
            Ask(*owner, rqModifyEntry, PackEntry("Top renamed", "new"), print_["Top"]).dwResult,
            rcOK);
        // The pack carries only the two properties and no entries. The entries are still found
        // after the restart, so an empty tree here does not clear the database.
        const std::string props = Pack([](TPassFile& pack) {
            pack.Comments = "team database";
            pack.Hint = "ask the lead";
        });
        ASSERT_EQ(Ask(*owner, rqSetDatabaseProperties, props, "").dwResult, rcOK);
        // A category travels as plain text, not as a packed database.
        ASSERT_EQ(Ask(*owner, rqAddCategory, "Travel", "").dwResult, rcOK);
        TGenTemplate generator;
        generator.ID = "G1";
        generator.TemplateName = "Long";
        std::string xml;
        generator.SaveToXml(xml);
        // The template goes out as XML, with its id repeated in data2.
        ASSERT_EQ(Ask(*owner, rqSetGenTemplate, xml, "G1").dwResult, rcOK);
        TIconItem icon;
        icon.Name = "Badge";
        const std::string image = "icon bytes";
        icon.SetImage({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}, true);
        MemoryStream document;
        icon.SaveToStream(document);
        // The icon is identified by its CRC, sent as decimal text, which is read only after
        // SetImage has given the icon its image.
        ASSERT_EQ(Ask(*owner, rqSetIcon, document.Text(), std::to_string(icon.CRC)).dwResult, rcOK);
        const std::string tree = Pack([](TPassFile& pack) {
            TInfo2Item& folder = pack.Passwords().Add();
            // Written in lower case on purpose of the check below: the item must end up under
            // "Shared\Imported", so an import joins an existing folder whose name differs only in
            // case.
            folder.ID = "shared";
            folder.IsGroup = true;
            TInfo2Item& item = folder.SubItems().Add();
            item.ID = "Imported";
            item.FingerPrint = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
        });
        const TCSDataPacket imported = Ask(*owner, rqImportEntries, tree, "");
        ASSERT_EQ(imported.dwResult, rcOK) << imported.GetText();
        // A successful import answers with an empty data part.
        EXPECT_EQ(imported.dwDataSize(), 0u);
    }
    StopServer();
    // Starts without seeding, so whatever the download shows was read back from disk.
    StartServer(false);
    auto owner = SignedIn("owner", "127.0.0.2");
    const auto db = Download(*owner);
    const TInfo2Item* fresh = db->FindItem("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->FullPath(), "Shared\\Fresh");
    EXPECT_EQ(fresh->GetComment(), "kept");
    const TInfo2Item* top = db->FindItem(print_["Top"]);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->ID, "Top renamed");
    EXPECT_EQ(top->GetComment(), "new");
    EXPECT_EQ(db->Comments, "team database");
    EXPECT_EQ(db->Hint, "ask the lead");
    EXPECT_EQ(db->Categories(), (std::vector<std::string>{"Travel"}));
    // The count is checked before the first element is read, and it also shows that the restart
    // did not store the template twice.
    ASSERT_EQ(db->GenTemplates().Count(), 1u);
    EXPECT_EQ(db->GenTemplates()[0].TemplateName, "Long");
    ASSERT_EQ(db->IconItems().Count(), 1u);
    EXPECT_EQ(db->IconItems()[0].Name, "Badge");
    const TInfo2Item* imported = db->FindItem("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->FullPath(), "Shared\\Imported");

    // The combined sign-in and download answers twice: the sign-in, then
    // the database.
    auto both = std::make_unique<test::TestClient>(port_, 5s, "127.0.0.3");
    TCSDataPacket request;
    request.dwRequestType = rqLoginDownloadDatabase;
    // The sign-in text is a small JSON object that also names the database to download; the
    // account name goes into data and the password into data2.
    request.SetText(std::string(R"({"version":"18.0.1","platform":"test","database":")") +
                    kDatabase + "\"}");
    request.SetDataText("reader");
    request.SetData2Text(kPassword);
    // Sent without Exchange because two frames answer this one request, and both are read below in
    // their order.
    both->Send(request);
    const auto signedIn = both->Receive();
    ASSERT_TRUE(signedIn.has_value());
    ASSERT_EQ(signedIn->dwResult, rcOK) << signedIn->GetText();
    const auto downloaded = both->Receive();
    ASSERT_TRUE(downloaded.has_value());
    ASSERT_EQ(downloaded->dwResult, rcOK) << downloaded->GetText();
    EXPECT_EQ(downloaded->GetData2Text(), R"({"mirror_role":"0"})");
    // The reader may read the whole database, so finding Top shows that the second frame holds the
    // real content and not just a success code.
    EXPECT_NE(Unpack(*downloaded)->FindItem(print_["Top"]), nullptr);
}

}  // namespace
}  // namespace cv::entries_e2e_test
