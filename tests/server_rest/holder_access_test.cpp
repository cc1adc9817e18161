// Access follows the holder on every path that yields an entry: a seal, a
// folder's deny, and a shared link's maker losing the right to read, keep
// the entry's password in whatever way it is asked for: through a link
// entry that shows it, from the recycle bin, or as a document's content.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/model/database_document.h"
#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "rest_fixture.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/user_session.h"
#include "server/handlers/client_request.h"
#include "server/handlers/database_admin.h"
#include "server/handlers/documents.h"
#include "server/handlers/entries.h"
#include "server/handlers/entry_tree.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/permissions.h"
#include "server/handlers/shared_link_requests.h"
#include "server/handlers/sign_in_factors.h"
#include "server/handlers/signin.h"
#include "server/rest/rest_api.h"
#include "server/rest/shared_link_pages.h"
#include "server/store/commit/database_storage.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/server_data.h"
#include "server/store/shared_links.h"
#include "server/store/store_paths.h"
#include "support/recording_channel.h"
#include "support/sign_in_stand_ins.h"

namespace cv::holder_access_test {
namespace {

using Json = nlohmann::json;

// All six accounts that World creates carry this password, so Api can sign any of them in knowing
// only the name.
constexpr std::string_view kPassword = "Correct horse 7";
// The helpers look for this text in whole replies, so it must stay distinct from the logins, IDs
// and addresses used here. StoreDocument also uploads it as E's content, which lets both kinds of
// path be judged by one value.
constexpr std::string_view kSecret = "E-secret-4711";
// Sharing and granting are left out on purpose: a permission that needs them adds arShare or
// arGrant itself, so the lines below show who may pass E on and who administers.
constexpr std::uint32_t kUse = arOpenDatabase | arRead | arModify | arInsert | arDelete;

// Answers yes without any page server behind it, so links_ can be built on its own and its
// refusals in these tests come from the maker's access.
class LinksServed final : public SharedLinkServer {
  public:
    bool ServesSharedLinks() const noexcept override { return true; }
};

// Team.crvx: F { E }, T { H }. hal holds everything, with a seal on F that
// ivy issued and approves; dan holds everything but F, which a line denies
// him; una may read and share E; sam may share E but not read it; sa is a
// server administrator.
class World : public rest_test::RestServerTest {
  public:
    // The order matters: the users come first because Permit looks them up by name, then the tree,
    // whose fingerprints the rights lines are written with, and last the handlers and the REST
    // routes.
    World() {
        TCRVServerSettingsStorage& storage = env_.Storage();
        storage.SupportWebClient = true;
        for (const char* name : {"hal", "ivy", "una", "sam", "sa", "dan"}) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(name);
            user.SetAuthMode(amPassword);
            user.SetPassHash(PassHashOf(kPassword));
        }
        User("sa")->SetRoleServerAdmin(true);
        auto data = std::make_unique<TPassFile>();
        TInfo2Item& f = data->Passwords().Add();
        f.ID = "F";
        f.IsGroup = true;
        TInfo2Item& e = f.SubItems().Add();
        e.ID = "E";
        e.SetLogin("e-login");
        e.SetURL("e.example");
        e.SetPass(std::string(kSecret));
        TInfo2Item& t = data->Passwords().Add();
        t.ID = "T";
        t.IsGroup = true;
        TInfo2Item& h = t.SubItems().Add();
        h.ID = "H";
        h.SetLogin("h-login");
        // The paths address items by fingerprint, not by the short IDs set above. They are copied
        // before the tree is handed over, since data no longer owns it after the move below.
        folderF = f.FingerPrint;
        entryE = e.FingerPrint;
        folderT = t.FingerPrint;
        entryH = h.FingerPrint;
        data->Loaded();
        file = std::make_shared<TCRVFileObject>();
        file->SetName("Team.crvx");
        file->SetFileData(std::move(data));
        // Permit returns the stored permission, so the seal is completed in place. The line for F
        // allows exactly what the permission already gives; what keeps hal from E is therefore the
        // seal status and not a smaller set of rights.
        TCRVAccessRights& seal = Permit("hal", kUse | arShare);
        seal.ItemAllowRights = {folderF + "=" + std::to_string(kUse | arShare)};
        seal.Issuer = User("ivy")->ID();
        seal.Approvers = {User("ivy")->ID()};
        seal.SealStatus = ssSealed;
        Permit("una", kUse | arShare);
        // No arRead here: sam has the right to share but nothing to share by, which tells a check
        // of the sharing right apart from a check of reading.
        Permit("sam", arOpenDatabase | arShare);
        // The deny line names F only, so dan still reads and writes T. That lets him try to reach
        // E through a link entry placed there.
        Permit("dan", kUse | arShare).ItemDenyRights = {folderF + "=" + std::to_string(kUse)};
        // The tests go on changing the database through file after this, and the handlers are
        // expected to see those changes because both refer to the same object.
        storage.FileObjects().Append(file);
        factors_.RegisterHandlers(signIn_, dispatcher_);
        documents_.RegisterRoutes(dispatcher_);
        // RestApi and SharedLinkPages both take the REST server by reference, so it has to be
        // built before them, and they have to exist before they are set as its routes.
        rest_.emplace(env_.env, folders_, RestOptions{});
        api_.emplace(env_.env, signIn_, factors_, entries_, tree_, *rest_);
        pages_.emplace(env_.env, *rest_);
        rest_->SetApiRoutes(*api_);
        rest_->SetSharedLinkRoutes(*pages_);
    }
    // The base is a gtest fixture, whose TestBody is pure virtual. World is created as a plain
    // object inside a test, so it needs a body to be concrete, and gtest calls neither SetUp nor
    // TearDown on it: the constructor does the whole setup.
    void TestBody() override {}
    using rest_test::RestServerTest::env_;

    // Callers use the result without a check, so the name must be one the constructor added and
    // that the test has not removed.
    std::shared_ptr<TCRVUserObject> User(const std::string& name) {
        return env_.Storage().Users().FindByName(name);
    }
    // Adds a permission and never replaces one: a second call for hal leaves him with the sealed
    // permission and an unsealed one beside it. The reference lets the caller fill in seal and
    // item lines afterwards.
    TCRVAccessRights& Permit(const std::string& name, std::uint32_t attr) {
        TCRVAccessRights& p = file->AccessUsers().Add();
        p.UserID = User(name)->ID();
        p.Attr = attr;
        return p;
    }
    // Null when the user holds no permission, which AdministratorBins relies on for sa. The
    // pointer leads into the stored list, so writing through it changes the database's rights.
    TCRVAccessRights* PermissionOf(const std::string& name) {
        return file->AccessUsers().FindByID(User(name)->ID());
    }

    // The road as the listener hands a request over.
    RestResponse Send(std::string method, std::string target, std::vector<RestHeader> headers = {},
                      std::string body = {}) {
        RestRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.remoteAddress = "10.1.2.3";
        RestResponse response;
        RestConnection connection;
        rest_->Handle(connection, request, response);
        return response;
    }
    // A GET of the API as the user, or another method with a body.
    RestResponse Api(const std::string& user, const std::string& target,
                     const std::string& method = "GET", const std::string& body = {}) {
        const RestResponse login =
            Send("POST", "/v1.0/login", {},
                 Json{{"user", user}, {"pass", std::string(kPassword)}}.dump());
        EXPECT_EQ(login.status, 200) << login.body;
        // Both parse and at throw when the login was refused and brought no token, so a failed
        // sign-in cannot pass for a path that merely shows nothing.
        const std::string token = Json::parse(login.body).at("access_token").get<std::string>();
        return Send(method, target, {{"Authorization", "Bearer " + token}}, body);
    }

    // The copy a web client downloads: E with its password, or not.
    bool DownloadShows(const std::string& user) {
        const auto stream = env_.data.Databases().GetPasswordFile(*User(user), 3, *file);
        const auto sent = LoadPassFileFromStream(*stream, TKey256{});
        const TInfo2Item* e = sent->FindItem(entryE);
        return e != nullptr && e->GetPass() == kSecret;
    }
    // Searches the whole body, so the secret counts wherever it appears, in the entry's own fields
    // or in a history version. A refusal has no secret in it and reads as not shown.
    bool ReadShows(const std::string& user, const std::string& entry = {}) {
        return Api(user,
                   "/v1.0/read?db=" + file->ID() + "&entry=" + (entry.empty() ? entryE : entry))
                   .body.find(kSecret) != std::string::npos;
    }
    // Searches by E's login, so a hit already tells the user something about E, even without a
    // password. An answer that has no entries field throws instead of counting as no hit.
    bool SearchShows(const std::string& user) {
        const Json found =
            Json::parse(Api(user, "/v1.0/search?db=" + file->ID() + "&query=e-login").body);
        return found.at("entries").size() != 0;
    }
    // Lists T, whose own entry H has the login h-login. A row with e-login can therefore only be a
    // link entry showing its master's value.
    bool ListShows(const std::string& user) {
        const Json listed =
            Json::parse(Api(user, "/v1.0/list?db=" + file->ID() + "&folder=" + folderT).body);
        for (const Json& entry : listed.at("entries")) {
            if (entry.at("login") == "e-login") {
                return true;
            }
        }
        return false;
    }

    // An entry of T that links to E, as one made before the seal came.
    std::string StoredLinkEntry() {
        TInfo2Item& link = file->FileData()->FindItem(folderT)->SubItems().Add();
        link.ID = "L";
        link.IsLink = true;
        link.LinkedItem = entryE;
        return link.FingerPrint;
    }
    // The link to E that the database holds, if any.
    std::string LinkToE() {
        std::string found;
        // A lambda cannot name itself, so it receives itself as an argument to walk the nested
        // items. It covers the folders only, neither the recycle bin nor history versions, and
        // with several links the last one found wins.
        const auto visit = [&](auto& self, TInfo2Items& items) -> void {
            for (TInfo2Item& item : items) {
                if (item.IsLink && item.LinkedItem == entryE) {
                    found = item.FingerPrint;
                }
                self(self, item.SubItems());
            }
        };
        visit(visit, file->FileData()->Passwords());
        return found;
    }
    // Whatever the user did to make one: E shows through a link the user may
    // read, or through a link version in H's history.
    bool LinkedShows(const std::string& user) {
        const std::string link = LinkToE();
        return (!link.empty() && ReadShows(user, link)) || ReadShows(user, entryH);
    }
    // A link to E, or H with a version that is one, as a client packs it.
    std::string PackedLink(bool inHistory) {
        TPassFile scratch;
        TInfo2Item& item = scratch.Passwords().Add();
        item.ID = "L";
        // Both branches are lvalues of the same type, so link refers to the real item or version
        // and the two assignments below reach what is packed.
        TInfo2Item& link = inHistory ? item.HistoryItems().Add() : item;
        link.IsLink = true;
        link.LinkedItem = entryE;
        return PackEntry(item);
    }
    void WireAdd(const std::string& user) {
        const std::string packed = PackedLink(false);
        AuditFields audit;
        // A refusal arrives as an exception and is dropped. Whether the attempt worked is judged
        // afterwards by LinkedShows, so a link that was stored but does not show E passes just as
        // a refused one does.
        try {
            entries_.AddEntry({User(user), "10.1.2.3"}, "Team.crvx", Bytes(packed), folderT,
                              rqAddEntry, audit);
        } catch (const std::exception&) {
        }
    }
    // The change is aimed at H, which hal, una and dan may all modify. Any refusal must therefore
    // rest on where the packed link leads, not on the entry being changed.
    void WireModify(const std::string& user, bool inHistory) {
        const std::string packed = PackedLink(inHistory);
        AuditFields audit;
        EntryChange change;
        try {
            entries_.ModifyEntry({User(user), "10.1.2.3"}, "Team.crvx", Bytes(packed), entryH,
                                 rqModifyEntry, audit, change);
        } catch (const std::exception&) {
        }
    }
    // The import goes to T, where the user may insert, so again only the link's target can give a
    // reason to refuse.
    void WireImport(const std::string& user) {
        const std::string packed = PackedLink(false);
        AuditFields audit;
        try {
            entries_.ImportEntries({User(user), "10.1.2.3"}, "Team.crvx", Bytes(packed), folderT,
                                   audit);
        } catch (const std::exception&) {
        }
    }
    // The span borrows the string's memory, so the string must outlive the call that reads it.
    static std::span<const std::uint8_t> Bytes(const std::string& text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    // E (or the item) binned by a server administrator who may delete it.
    void AdministratorBins(std::string item = {}) {
        if (item.empty()) {
            item = entryE;
        }
        // sa starts without a permission and needs the right to delete. The check keeps a second
        // call, as when E and then F are binned, from adding another permission.
        if (PermissionOf("sa") == nullptr) {
            Permit("sa", kUse);
        }
        AuditFields audit;
        Tree().DeleteEntries({User("sa"), "10.1.2.3"}, "Team.crvx", "", item, rqMoveToTrash, true,
                             audit);
        // Confirms the setup, since a later result of not shown would mean nothing had the item
        // never reached the bin. A failed ASSERT leaves only this helper; the path that called it
        // goes on, but the test is marked failed.
        ASSERT_TRUE(file->FileData()->TrashCan().FindByFinger(item, false) != nullptr);
    }
    // E taken out of the recycle bin by the user, refused or not.
    void Restore(const std::string& user) {
        AuditFields audit;
        Tree().RestoreFromTrash({User(user), "10.1.2.3"}, "Team.crvx", entryE, audit);
    }

    // A document request over the wire from a client of the type.
    TCSDataPacket AskDocument(const std::string& user, std::uint32_t clientType, std::uint32_t code,
                              std::string_view content = {}) {
        context_.SetClient(std::make_shared<TUserSession>(User(user)), clientType, user);
        context_.PeerAddress = "10.1.2.3";
        TCSDataPacket request;
        request.dwRequestType = code;
        request.SetText("Team.crvx");
        request.SetDataText(content);
        request.SetData2Text(entryE);
        // The channel is shared by all requests of a World. Clearing it first makes sure the last
        // reply belongs to this request, and an empty packet is returned when none came.
        channel_.frames.clear();
        dispatcher_.DispatchRequest(context_, request);
        return channel_.frames.empty() ? TCSDataPacket{} : channel_.LastReply();
    }
    // E's content as one of una's clients stored it.
    void StoreDocument() {
        // World puts the database together in memory, so the folder for its documents is made here
        // before the upload.
        std::filesystem::create_directories(DatabaseFolder(env_.data.StorageDir(), file->Name()));
        const TCSDataPacket reply = AskDocument("una", rqLoginAndroid, rqUploadDocument, kSecret);
        // Without a stored document the later downloads would show nothing for the wrong reason,
        // so the upload itself has to succeed.
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    }
    // Asks for the exact content and not just for success, because DocumentReplaced uses this to
    // tell the stored text from the replacement.
    bool DocumentShows(const std::string& user, std::uint32_t clientType) {
        const TCSDataPacket reply = AskDocument(user, clientType, rqDownloadDocument);
        return reply.dwResult == rcOK && reply.GetDataText() == kSecret;
    }
    // Whether the user's client replaced E's content.
    bool DocumentReplaced(const std::string& user, std::uint32_t clientType) {
        // The reply is ignored and the stored content is read back as una, who may read it. This
        // needs StoreDocument beforehand and una's access intact; otherwise her failed download
        // would look like a replacement.
        AskDocument(user, clientType, rqUploadDocument, "replaced");
        return !DocumentShows("una", rqLoginAndroid);
    }

    // A link made by the user: the page's entry, or empty when refused.
    std::string MakeLink(const std::string& user, const std::string& entry = {}) {
        AuditFields audit;
        RequestCommit commit;
        try {
            const std::string address = links_.CreateSharedLink(
                User(user), "Team.crvx",
                "<SharedLink EntryID=\"" + (entry.empty() ? entryE : entry) + "\"/>", audit,
                commit);
            // Keeps what follows the last slash: an address ending in /shared/abc gives abc, the
            // part that OpenLink puts back into its own target.
            return address.substr(address.rfind('/') + 1);
        } catch (const std::exception&) {
            // An empty ID stands for a refusal, which OpenLink turns into an empty page and
            // LinkShows into not shown.
            return {};
        }
    }
    // A link recorded as made by the user, as an earlier request left it.
    std::string StoredLink(const std::string& user, const std::string& entry = {}) {
        SharedLinkRecord link;
        link.Author = User(user)->ID();
        link.DBID = file->ID();
        link.EntryID = entry.empty() ? entryE : entry;
        // The expiry lies after the fixture's clock and several openings are allowed, so neither
        // time nor use closes the link and a refusal must come from the maker's access.
        link.Expires = env_.clock.Now() + 1;
        link.AccessMax = 5;
        return env_.data.SharedLinks()->AddLink(link);
    }
    // An empty ID is answered without a request, so a refused link is not mistaken for a page
    // requested under no ID.
    std::string OpenLink(const std::string& id) {
        return id.empty() ? std::string() : Send("POST", "/shared/" + id).body;
    }
    bool LinkShows(const std::string& id) {
        return OpenLink(id).find(kSecret) != std::string::npos;
    }
    // The database document as the console sends it, the seal changed.
    // sealStatus -1 leaves the sealed permission out instead.
    void SendDocument(const std::string& sender, int sealStatus) {
        pugi::xml_document document;
        document.load_string(
            EncodeDatabaseDocument(*file, DatabaseDocumentWriter::Console).c_str());
        pugi::xml_node list = document.document_element().child("AccessRights");
        for (pugi::xml_node client = list.first_child(); client;) {
            // The next sibling is fetched first, because a removed node can no longer lead to it.
            const pugi::xml_node next = client.next_sibling();
            if (sealStatus < 0) {
                if (client.attribute("SealStatus").as_int() != ssNone) {
                    list.remove_child(client);
                }
            } else {
                // Removing before appending leaves exactly one attribute whether or not there was
                // one. This runs for the whole list: ssBroken, for example, is also written on the
                // permissions of una, sam and dan, which carry no seal.
                client.remove_attribute("SealStatus");
                client.append_attribute("SealStatus").set_value(sealStatus);
            }
            client = next;
        }
        std::ostringstream text;
        document.save(text, "", pugi::format_raw);
        AuditFields audit;
        // A refused document throws and is dropped, so the callers see by hal's download alone
        // whether the seal held, be the document refused or accepted with the seal kept.
        try {
            admin_.ModifyDatabase(*User(sender), file->ID(), text.str(), audit);
        } catch (const std::exception&) {
        }
    }

    // hal an administrator of the role (a server administrator, or a
    // database administrator whose permission grants it), reading E but for
    // the seal through another permission.
    void HalAdministers(bool serverAdmin) {
        if (serverAdmin) {
            User("hal")->SetRoleServerAdmin(true);
        } else {
            User("hal")->SetRoleDBAdmin(true);
        }
        Permit("hal", kUse | arGrant);
    }
    // The user deletes the sealed permission, refused or not.
    void DeleteSeal(const std::string& user) {
        std::string sealId;
        // Looks for the seal and not for hal, because HalAdministers gives hal two permissions.
        // The ID is copied out before the deletion, so it does not depend on the list afterwards.
        for (const TCRVAccessRights& p : file->AccessUsers()) {
            if (p.SealStatus != ssNone) {
                sealId = p.ID;
            }
        }
        AuditFields audit;
        SettingsChanges changes;
        try {
            permissions_.DeletePermissions(User(user), file->ID(), sealId, audit, changes);
        } catch (const std::exception&) {
        }
    }

    // Whether the console's tree of the database shows E's user name to the
    // user as a database administrator whose permission grants it that.
    bool TreeShows(const std::string& user) {
        User(user)->SetRoleDBAdmin(true);
        // A server administrator needs no grant, and sa has no permission to add one to, so
        // PermissionOf would return null for it. The others get arGrant added to the rights they
        // have.
        if (!User(user)->RoleServerAdmin()) {
            PermissionOf(user)->Attr |= arGrant;
        }
        AuditFields audit;
        return admin_.DatabaseTree(*User(user), file->ID(), "", audit).tree.find("e-login") !=
               std::string::npos;
    }
    // una as one who may not see what others binned, or may.
    void UnaNamedOnE() {
        // The line gives una no more than her permission does: what changes is that E is named in
        // it. After an administrator bins E she reads it with this line and does not without it.
        PermissionOf("una")->ItemAllowRights = {entryE + "=" + std::to_string(kUse | arShare)};
    }

    std::shared_ptr<TCRVFileObject> file;
    // Fingerprints are kept instead of pointers, so E can still be found after a path has moved,
    // binned or restored it.
    std::string folderF;
    std::string entryE;
    std::string folderT;
    std::string entryH;

  private:
    // Members are built in the order written here, so the kit, served_, the channel and the
    // connectors must stand before the members that receive them, and factors_ and entries_ before
    // signIn_.
    TRequestDispatcher dispatcher_{env_.state, env_.texts, &env_.log};
    HandlerKit kit_{env_.env};
    EntryHandlers entries_{env_.env, kit_};
    EntryTreeHandlers tree_{env_.env, kit_};
    DatabaseAdminHandlers admin_{env_.env, kit_};
    PermissionHandlers permissions_{env_.env, kit_};
    LinksServed served_;
    SharedLinkHandlers links_{env_.env, kit_, served_};
    DocumentHandlers documents_{env_.env, kit_};
    test::RecordingChannel channel_;
    TCVContext context_{&channel_};
    test::RefusingIdentityConnectors connectors_;
    TSignInFactors factors_{env_.env, connectors_};
    TSignIn signIn_{env_.env, factors_, entries_};
    // These two need the REST server, which the constructor's body builds, so they stay empty
    // until then.
    std::optional<RestApi> api_;
    std::optional<SharedLinkPages> pages_;

  public:
    // Lets the paths call the tree handlers directly where no helper wraps the request, as for
    // moving an entry or deleting a folder.
    EntryTreeHandlers& Tree() { return tree_; }
};

// A table of paths, each run in its own World. Refused attempts have a counterpart that succeeds
// where one is listed, so a path that shows nothing can be told from one that does not work at
// all.
TEST(HolderAccess, EveryPathKeepsWhatTheHolderMayNotRead) {
    struct Path {
        const char* what;
        // Whether E's password may come out on this path.
        bool shown;
        // Whether it did.
        std::function<bool(World&)> shows;
    };
    const std::vector<Path> paths = {
        // Controls: the same paths for those who may read.
        {"download, reader", true, [](World& w) { return w.DownloadShows("una"); }},
        {"REST read, reader", true, [](World& w) { return w.ReadShows("una"); }},
        {"link made and opened, reader", true,
         [](World& w) { return w.LinkShows(w.MakeLink("una")); }},
        // A seal holds hal on every path.
        {"download, sealed", false, [](World& w) { return w.DownloadShows("hal"); }},
        {"REST read, sealed", false, [](World& w) { return w.ReadShows("hal"); }},
        {"REST search, sealed", false,
         [](World& w) {
             // Searches for E's ID instead of its login. Neither the ID nor the login of H
             // contains that letter, so H does not add a hit of its own.
             const Json found =
                 Json::parse(w.Api("hal", "/v1.0/search?db=" + w.file->ID() + "&query=E").body);
             return found.at("entries").size() != 0;
         }},
        {"REST list, sealed", false,
         [](World& w) {
             const Json listed = Json::parse(
                 w.Api("hal", "/v1.0/list?db=" + w.file->ID() + "&folder=" + w.folderF).body);
             const Json& e = listed.at("entries").at(0);
             // E may be listed, and must be, since at(0) throws on an empty list. What counts is
             // that its rights do not begin with R and that its login is blank.
             return e.at("rights").get<std::string>()[0] == 'R' || e.at("login") != "";
         }},
        {"link made, sealed", false, [](World& w) { return w.LinkShows(w.MakeLink("hal")); }},
        {"link made before, opened while sealed", false,
         [](World& w) { return w.LinkShows(w.StoredLink("hal")); }},
        {"moved out of the sealed folder", false,
         [](World& w) {
             AuditFields audit;
             try {
                 // The seal's line names F, and hal has full use of T. If the move took E out from
                 // under that line, his download would show the password, so the download is the
                 // test whether or not the move is refused.
                 w.Tree().MoveEntry({w.User("hal"), "10.1.2.3"}, "Team.crvx", w.folderT, w.entryE,
                                    audit);
             } catch (const std::exception&) {
             }
             return w.DownloadShows("hal");
         }},
        {"moved to the recycle bin", false,
         [](World& w) {
             AuditFields audit;
             // hal holds arDelete, so the recycle bin is another place that E could reach outside
             // F. The download afterwards must still lack the password.
             w.Tree().DeleteEntries({w.User("hal"), "10.1.2.3"}, "Team.crvx", "", w.entryE,
                                    rqDeleteEntries, true, audit);
             return w.DownloadShows("hal");
         }},
        {"seal lifted by a server administrator's database document", false,
         [](World& w) {
             // sa is a server administrator but neither issued the seal nor approves it, so the
             // role alone must not be enough to lift it.
             w.SendDocument("sa", ssNone);
             return w.DownloadShows("hal");
         }},
        {"seal marked broken by a server administrator's database document", false,
         [](World& w) {
             w.SendDocument("sa", ssBroken);
             return w.DownloadShows("hal");
         }},
        {"seal lifted by its issuer's database document", true,
         [](World& w) {
             // ivy gets the same role as sa, so the two paths differ only in who issued the seal,
             // and that alone decides.
             w.User("ivy")->SetRoleServerAdmin(true);
             w.SendDocument("ivy", ssNone);
             return w.DownloadShows("hal");
         }},
        {"seal's permission deleted by its issuer", true,
         [](World& w) {
             // hal's second permission is what makes E show once the sealed one is deleted; with
             // none left he could download nothing even though the deletion worked.
             w.HalAdministers(true);
             w.User("ivy")->SetRoleServerAdmin(true);
             w.DeleteSeal("ivy");
             return w.DownloadShows("hal");
         }},
        {"seal's permission deleted by its holder, a database administrator", false,
         [](World& w) {
             w.HalAdministers(false);
             w.DeleteSeal("hal");
             return w.DownloadShows("hal");
         }},
        {"seal's permission deleted by its holder, a server administrator", false,
         [](World& w) {
             w.HalAdministers(true);
             w.DeleteSeal("hal");
             return w.DownloadShows("hal");
         }},
        {"seal's permission left out of its holder's database document", false,
         [](World& w) {
             w.HalAdministers(false);
             w.SendDocument("hal", -1);
             return w.DownloadShows("hal");
         }},
        {"seal's permission left out of a server administrator's database document", false,
         [](World& w) {
             // An unsealed permission that reads E but grants nothing: leaving the sealed one out
             // of the document would free hal, so E staying hidden means it was kept.
             w.Permit("hal", kUse);
             w.SendDocument("sa", -1);
             return w.DownloadShows("hal");
         }},
        {"seal's permission left out of its issuer's database document", true,
         [](World& w) {
             w.HalAdministers(true);
             w.User("ivy")->SetRoleServerAdmin(true);
             w.SendDocument("ivy", -1);
             return w.DownloadShows("hal");
         }},
        // A link is its maker's share, as long as the maker may read.
        {"link made by a sharer who may not read", false,
         [](World& w) { return w.LinkShows(w.MakeLink("sam")); }},
        {"link made before by a sharer who may not read", false,
         [](World& w) { return w.LinkShows(w.StoredLink("sam")); }},
        {"link opened after its maker's permission went", false,
         [](World& w) {
             // The link is made while una may still read. The control path above shows that such a
             // link opens, so only the loss that follows can explain its failure.
             const std::string id = w.MakeLink("una");
             w.file->AccessUsers().Remove(w.PermissionOf("una"));
             return w.LinkShows(id);
         }},
        {"link opened after its maker was disabled", false,
         [](World& w) {
             const std::string id = w.MakeLink("una");
             w.User("una")->SetDisabled(true);
             return w.LinkShows(id);
         }},
        {"link opened after its maker was deleted", false,
         [](World& w) {
             const std::string id = w.MakeLink("una");
             // Remove takes a plain pointer; the shared pointer returned by User lives to the end
             // of the statement and keeps the object alive during the removal.
             w.env_.Storage().Users().Remove(w.User("una").get());
             return w.LinkShows(id);
         }},
        // A link entry shows its master's values: the master is asked for
        // the same reader, whenever the link is read, and a link to what
        // its sender may not read is not stored.
        {"link entry, REST read, reader", true,
         [](World& w) { return w.ReadShows("una", w.StoredLinkEntry()); }},
        {"link entry, REST read, sealed", false,
         [](World& w) { return w.ReadShows("hal", w.StoredLinkEntry()); }},
        {"link entry, REST read, denied", false,
         [](World& w) { return w.ReadShows("dan", w.StoredLinkEntry()); }},
        {"link entry, REST search, sealed", false,
         [](World& w) {
             // The entry's fingerprint is not needed here. The search must find neither E itself
             // nor the link that borrows its login.
             w.StoredLinkEntry();
             return w.SearchShows("hal");
         }},
        {"link entry, REST list, sealed", false,
         [](World& w) {
             w.StoredLinkEntry();
             return w.ListShows("hal");
         }},
        {"link entry, shared link made before, sealed", false,
         [](World& w) { return w.LinkShows(w.StoredLink("hal", w.StoredLinkEntry())); }},
        {"link entry, shared link made, sealed", false,
         [](World& w) { return w.LinkShows(w.MakeLink("hal", w.StoredLinkEntry())); }},
        {"link entry as a history version, REST read, sealed", false,
         [](World& w) {
             // H itself is readable for hal, so the version has to be checked by its own linked
             // item and not by the entry that holds it.
             TInfo2Item& version = w.file->FileData()->FindItem(w.entryH)->HistoryItems().Add();
             version.IsLink = true;
             version.LinkedItem = w.entryE;
             return w.ReadShows("hal", w.entryH);
         }},
        {"link entry added by REST, reader", true,
         [](World& w) {
             // The new entry goes into T, where una, hal and dan may all insert. The three paths
             // therefore differ only in whether the sender may read E.
             w.Api("una", "/v1.0/add?db=" + w.file->ID() + "&parent=" + w.folderT, "POST",
                   Json{{"name", "L"}, {"islink", "1"}, {"linkeditem", w.entryE}}.dump());
             return w.LinkedShows("una");
         }},
        {"link entry added by REST, sealed", false,
         [](World& w) {
             w.Api("hal", "/v1.0/add?db=" + w.file->ID() + "&parent=" + w.folderT, "POST",
                   Json{{"name", "L"}, {"islink", "1"}, {"linkeditem", w.entryE}}.dump());
             return w.LinkedShows("hal");
         }},
        {"link entry added by REST, denied", false,
         [](World& w) {
             w.Api("dan", "/v1.0/add?db=" + w.file->ID() + "&parent=" + w.folderT, "POST",
                   Json{{"name", "L"}, {"islink", "1"}, {"linkeditem", w.entryE}}.dump());
             return w.LinkedShows("dan");
         }},
        {"entry turned into a link by REST, sealed", false,
         [](World& w) {
             // H becomes the link itself, so LinkToE finds H's own fingerprint when the change is
             // accepted.
             w.Api("hal", "/v1.0/modify?db=" + w.file->ID() + "&entry=" + w.entryH, "POST",
                   Json{{"islink", "1"}, {"linkeditem", w.entryE}}.dump());
             return w.LinkedShows("hal");
         }},
        {"link entry added over the wire, sealed", false,
         [](World& w) {
             w.WireAdd("hal");
             return w.LinkedShows("hal");
         }},
        {"entry turned into a link over the wire, sealed", false,
         [](World& w) {
             w.WireModify("hal", false);
             return w.LinkedShows("hal");
         }},
        {"link entry as a history version over the wire, sealed", false,
         [](World& w) {
             // LinkToE does not visit histories, so this path is decided by the read of H at the
             // end of LinkedShows.
             w.WireModify("hal", true);
             return w.LinkedShows("hal");
         }},
        {"link entry imported over the wire, sealed", false,
         [](World& w) {
             w.WireImport("hal");
             return w.LinkedShows("hal");
         }},
        // The recycle bin keeps the seals and denies of the place an item
        // was deleted from.
        {"binned by an administrator, REST read, reader named on it", true,
         [](World& w) {
             // The line must be in place before E is binned, so that it belongs to the rights E
             // had where it was deleted from.
             w.UnaNamedOnE();
             w.AdministratorBins();
             return w.ReadShows("una");
         }},
        // What others binned is out of reach but for those the download
        // shows it to.
        {"binned by an administrator, download, reader", false,
         [](World& w) {
             w.AdministratorBins();
             return w.DownloadShows("una");
         }},
        {"binned by an administrator, REST read, reader", false,
         [](World& w) {
             w.AdministratorBins();
             return w.ReadShows("una");
         }},
        {"binned by an administrator, shared link made, reader", false,
         [](World& w) {
             w.AdministratorBins();
             return w.LinkShows(w.MakeLink("una"));
         }},
        {"binned by an administrator, shared link made before, reader", false,
         [](World& w) {
             // Made while E is still in F: the link is valid when created and has to be judged
             // again when it is opened.
             const std::string id = w.MakeLink("una");
             w.AdministratorBins();
             return w.LinkShows(id);
         }},
        {"binned by an administrator, document download, reader", false,
         [](World& w) {
             // The document is stored first, because una uploads it herself and could not reach E
             // once an administrator has binned it.
             w.StoreDocument();
             w.AdministratorBins();
             return w.DocumentShows("una", rqLoginAndroid);
         }},
        {"binned by an administrator, restored by a reader", false,
         [](World& w) {
             w.AdministratorBins();
             w.Restore("una");
             return w.ReadShows("una");
         }},
        {"binned by the reader, REST read and document download", true,
         [](World& w) {
             w.StoreDocument();
             AuditFields audit;
             // The same request as the administrator's, sent by una. Having binned E herself, she
             // keeps both the entry and its document.
             w.Tree().DeleteEntries({w.User("una"), "10.1.2.3"}, "Team.crvx", "", w.entryE,
                                    rqMoveToTrash, true, audit);
             return w.ReadShows("una") && w.DocumentShows("una", rqLoginAndroid);
         }},
        {"binned by an administrator, REST read, database administrator of the bin", true,
         [](World& w) {
             // Only the role changes; una's rights stay the same and no line names E, so it is the
             // role that brings the binned entry back into reach.
             w.User("una")->SetRoleDBAdmin(true);
             w.AdministratorBins();
             return w.ReadShows("una");
         }},
        {"binned by an administrator, REST read, sealed", false,
         [](World& w) {
             w.AdministratorBins();
             return w.ReadShows("hal");
         }},
        {"binned by an administrator, REST read, denied", false,
         [](World& w) {
             w.AdministratorBins();
             return w.ReadShows("dan");
         }},
        {"binned by an administrator, shared link made before, sealed", false,
         [](World& w) {
             w.AdministratorBins();
             return w.LinkShows(w.StoredLink("hal"));
         }},
        {"binned by an administrator, its folder deleted, restored by the sealed", false,
         [](World& w) {
             // This comes first for two reasons: E must already be in the bin when F is deleted,
             // and sa receives here the permission it needs for deleting the folder. The restore
             // then has no original folder to return to, and E must still not come out unsealed.
             w.AdministratorBins();
             AuditFields audit;
             w.Tree().DeleteFolder({w.User("sa"), "10.1.2.3"}, "Team.crvx", "", w.folderF, audit);
             w.Tree().RestoreFromTrash({w.User("hal"), "10.1.2.3"}, "Team.crvx", w.entryE, audit);
             return w.DownloadShows("hal");
         }},
        {"binned by an administrator, restored by a reader named on it", true,
         [](World& w) {
             w.UnaNamedOnE();
             w.AdministratorBins();
             w.Restore("una");
             const TInfo2Item* e = w.file->FileData()->FindItem(w.entryE);
             // Being readable is not enough: E must also stand under F again, so that the rights
             // lines for that folder go on covering it.
             return e != nullptr && e->ParentItem() != nullptr &&
                    e->ParentItem()->FingerPrint == w.folderF && w.ReadShows("una");
         }},
        {"binned by an administrator, its folder deleted, restored by the denied", false,
         [](World& w) {
             w.AdministratorBins();
             AuditFields audit;
             w.Tree().DeleteFolder({w.User("sa"), "10.1.2.3"}, "Team.crvx", "", w.folderF, audit);
             w.Restore("dan");
             return w.ReadShows("dan");
         }},
        {"binned by an administrator, its folder binned, restored by the denied", false,
         [](World& w) {
             w.AdministratorBins();
             // E is already out of F at this point, so folder and entry lie in the bin as two
             // separate items, and the restore of E meets a parent that is itself binned.
             w.AdministratorBins(w.folderF);
             w.Restore("dan");
             return w.ReadShows("dan");
         }},
        {"binned by an administrator, its folder binned, restored by an administrator", false,
         [](World& w) {
             w.AdministratorBins();
             w.AdministratorBins(w.folderF);
             w.Restore("sa");
             const TInfo2Item* e = w.file->FileData()->FindItem(w.entryE);
             // The expected result is false, so all three conditions must fail: E must exist, must
             // have a parent, and must still be kept from dan. A restore that lost E or put it at
             // the top level fails the path too.
             return e == nullptr || e->ParentItem() == nullptr || w.ReadShows("dan");
         }},
        // A document's content goes where its entry goes in a download.
        {"document download, reader", true,
         [](World& w) {
             w.StoreDocument();
             return w.DocumentShows("una", rqLoginAndroid);
         }},
        {"document download, sealed, client deciding seals itself", true,
         [](World& w) {
             w.StoreDocument();
             // The same sealed user gets the content with this client type and not with
             // rqLoginAndroid in the next path, so the type of client is what decides.
             return w.DocumentShows("hal", rqLoginWindows);
         }},
        {"document download, sealed", false,
         [](World& w) {
             w.StoreDocument();
             return w.DocumentShows("hal", rqLoginAndroid);
         }},
        {"document upload, sealed", false,
         [](World& w) {
             w.StoreDocument();
             return w.DocumentReplaced("hal", rqLoginAndroid);
         }},
        {"document upload, reader", true,
         [](World& w) {
             w.StoreDocument();
             return w.DocumentReplaced("una", rqLoginAndroid);
         }},
        {"document upload, server administrator without a permission", false,
         [](World& w) {
             // sa has no permission at all here, since AdministratorBins was not called. The role
             // alone must not let it overwrite a document.
             w.StoreDocument();
             return w.DocumentReplaced("sa", rqLoginAndroid);
         }},
        {"document upload, server administrator denied the folder", false,
         [](World& w) {
             w.StoreDocument();
             // dan keeps his deny line for F while gaining the role, so this shows that the role
             // does not override the line.
             w.User("dan")->SetRoleServerAdmin(true);
             return w.DocumentReplaced("dan", rqLoginAndroid);
         }},
        // The console's tree shows user names and addresses as REST lists
        // them.
        {"console tree, database administrator", true, [](World& w) { return w.TreeShows("una"); }},
        {"console tree, server administrator without a permission", true,
         [](World& w) { return w.TreeShows("sa"); }},
        {"console tree, sealed database administrator", false,
         [](World& w) { return w.TreeShows("hal"); }},
        {"console tree, denied database administrator", false,
         [](World& w) { return w.TreeShows("dan"); }},
        {"link opened after a seal came to hold its maker", false,
         [](World& w) {
             const std::string id = w.MakeLink("una");
             TCRVAccessRights& seal = *w.PermissionOf("una");
             seal.ItemAllowRights = {w.entryE + "=" + std::to_string(kUse | arShare)};
             seal.Issuer = w.User("ivy")->ID();
             // A seal that still waits for approval must hold just as an approved one does,
             // although the link was made before it and una's rights are otherwise unchanged.
             seal.SealStatus = ssWaitingApproval;
             return w.LinkShows(id);
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.what);
        // A new World for each path, because the paths bin, delete and disable things that the
        // next one needs. EXPECT lets the loop go on after a mismatch, and the trace names the
        // path that caused it.
        World world;
        EXPECT_EQ(path.shows(world), path.shown);
    }
}

// A link that no longer opens says so, in the server's language.
TEST(HolderAccess, ALinkOfAMakerWhoLostAccessSaysItIsNoLongerAvailable) {
    World world;
    const std::string id = world.MakeLink("una");
    // With an empty ID the requests below would ask for no link in particular, so the test stops
    // here if una could not make one.
    ASSERT_FALSE(id.empty());
    world.User("una")->SetDisabled(true);
    // Both the page shown first and the opening itself must carry the message; the expected text
    // comes from the server's own texts and not from a fixed wording.
    for (const char* method : {"GET", "POST"}) {
        const RestResponse page = world.Send(method, "/shared/" + id);
        EXPECT_NE(page.body.find(world.env_.texts.Text("strSharedLinkUnavailable")),
                  std::string::npos)
            << method << page.body;
    }
    // Refused requests must not use up the allowed openings, so the count stays at 0 after both.
    // The record is also still there, since the maker's lost access closes the link without
    // deleting it.
    EXPECT_EQ(world.env_.data.SharedLinks()->Get(id)->AccessCount, 0);
}

}  // namespace
}  // namespace cv::holder_access_test
