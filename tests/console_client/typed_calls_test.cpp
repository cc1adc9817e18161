// The typed calls against a scripted server: per call the request it puts
// on the wire (code and blocks) and what it makes of the server's reply.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/passfile/access_rights.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/account_requests.h"
#include "console/client/alert_requests.h"
#include "console/client/certificate_requests.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/client/database_requests.h"
#include "console/client/group_requests.h"
#include "console/client/identity_requests.h"
#include "console/client/permission_requests.h"
#include "console/client/reply_readers.h"
#include "console/client/server_requests.h"
#include "console/client/sign_in_requests.h"
#include "support/scripted_server.h"
#include "support/test_certificates.h"

namespace cv::typed_calls_test {
namespace {

// Copies by iterator range, so the length comes from the container and not from a terminator; an
// empty buffer gives an empty string.
std::string Text(const SecureBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}
// The reverse of Text. A string_view excludes the literal's closing zero, so Bytes("T1") holds two
// bytes and the server must record exactly "T1".
SecureBytes Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}
// Flattens the result into one string that a table row can compare: id "my-id" with roles 70
// becomes "my-id 70".
std::string Account(const SignedInAccount& account) {
    return account.id + " " + std::to_string(account.roles);
}
// The finished flag decides which half of the step is read. An rcSspiContinue reply with data "S1"
// must give "continue S1", while an rcOK reply with text "id-7" and data "2" must give "finished
// id-7 2". The leading word keeps the two outcomes from being mistaken for each other.
std::string Step(const SspiStep& step) {
    return step.finished ? "finished " + Account(step.account)
                         : "continue " + Text(step.serverToken);
}
// Written as status, role, principal address:port, mirror address:port, for example "Principal 1
// vault:25016 spare:25017", so one comparison covers all six fields.
std::string Mirror(const MirrorSettingsValues& m) {
    return m.mirrorStatus + " " + std::to_string(m.mirrorRole) + " " + m.principalAddress + ":" +
           std::to_string(m.principalPort) + " " + m.mirrorAddress + ":" +
           std::to_string(m.mirrorPort);
}

// What the server answers; a block left unset goes back as the request had it.
struct Answer {
    // Success is the default; rows name a result only for a further SSPI round or a refusal.
    std::uint32_t result = rcOK;
    // Unset and empty differ: nullopt leaves the block as the request had it, while "" replaces it
    // with an empty one. Rows use "" to keep a document or password they sent from coming back in
    // the reply.
    std::optional<std::string> text = std::nullopt;
    std::optional<std::string> data = std::nullopt;
    std::optional<std::string> data2 = std::nullopt;
};

// One exchange, seen from both ends. The server script takes only the answer from it, the client
// loop runs the call and checks what it decoded, and the final loop compares the code and blocks
// that the server recorded.
struct Row {
    const char* name;
    // Returns a string whatever the wrapped call returns, so that calls of different types fit in
    // one table. Where there is no result to show, the lambda returns a fixed word or a piece of
    // session state instead.
    std::function<std::string(ConsoleClient&)> call;
    std::uint32_t code;
    std::string blocks;  // "text|data"
    // Compared with what the server lists in Seconds(); this is the block that follows text and
    // data, and it is empty for calls that do not use it.
    std::string second;
    std::optional<Answer> answer;  // none: the call reads no reply
    std::string decoded;
};

// All rows share one connection and one session, so their order matters: the client and the server
// script walk the same table in step, and a row may build on session state left by an earlier one.
TEST(TypedCalls, EncodeTheirRequestAndDecodeTheirReply) {
    // The role and the principal's port are quoted here and the mirror's port is a bare number.
    // The reader must accept both spellings, giving 2, 25018 and 25019.
    const std::string mirrorJson =
        R"({"mirror_role":"2","principal_address":"10.0.0.1","principal_port":"25018",)"
        R"("mirror_address":"10.0.0.2","mirror_port":25019})";
    // No mirrorStatus is set, because in the SetMirrorSettings row the status has to come from the
    // text block of the reply. The lambda there holds this object by reference, so it must outlive
    // the calls.
    MirrorSettingsValues principal;
    principal.mirrorRole = 1;
    principal.principalAddress = "vault";
    principal.principalPort = 25016;
    principal.mirrorAddress = "spare";
    principal.mirrorPort = 25017;
    // Holds a single OidcProvider element, hence the count of "1" that the GetSignInProviders row
    // expects.
    const char* providers =
        "<ROZazavaInfo><OidcProviders><OidcProvider Id=\"p\" Scopes=\"openid\"/>"
        "</OidcProviders></ROZazavaInfo>";

    // Declared before the server, whose script refers to it, so the table is destroyed after the
    // server. Designated initialisers in an Answer must follow the order of its fields: result,
    // text, data, data2.
    const std::vector<Row> rows = {
        {"ServerQuery", [](ConsoleClient& c) { return ServerQuery(c); }, rqServerQuery, "|", "",
         Answer{.data = R"({"server_version":"18.0.0"})"}, R"({"server_version":"18.0.0"})"},
        {"PasswordSignIn",
         [](ConsoleClient& c) {
             // The name travels in the data block and the password in the second one. From the
             // reply, the text block gives the id and the data block the roles as decimal text,
             // "70" becoming 70.
             return Account(PasswordSignIn(c, "{info}", "alice", std::string_view("pw")));
         },
         rqLoginServerManager, "{info}|alice", "pw",
         Answer{.text = "my-id", .data = "70", .data2 = ""}, "my-id 70"},
        {"EntraSignIn",
         [](ConsoleClient& c) {
             // Same block layout as PasswordSignIn, with "oid-1" in the name's place and the token
             // in the password's; the request code is what tells them apart.
             return Account(EntraSignIn(c, "{info}", "oid-1", std::string_view("id-token")));
         },
         rqAzureLoginServerManager, "{info}|oid-1", "id-token",
         Answer{.text = "id-2", .data = "2", .data2 = ""}, "id-2 2"},
        {"OidcSignIn",
         [](ConsoleClient& c) {
             // The reply's roles are "junk" on purpose: text that is not a number must decode to
             // roles 0, not raise, and the id is still taken over.
             return Account(OidcSignIn(c, "{info}", "prov", std::string_view("token")));
         },
         rqOidcLoginServerManager, "{info}|prov", "token",
         Answer{.text = "id-3", .data = "junk", .data2 = ""}, "id-3 0"},
        {"SspiSignIn", [](ConsoleClient& c) { return Step(SspiSignIn(c, "alice", Bytes("T1"))); },
         rqSspiLoginServerManager, "|T1", "alice", Answer{.result = rcSspiContinue, .data = "S1"},
         "continue S1"},
        {"SspiContinue (49)",
         [](ConsoleClient& c) { return Step(SspiContinue(c, "{info}", Bytes("T2"))); },
         rqSspiContinueServerManager, "{info}|T2", "",
         Answer{.result = rcSspiContinue, .data = "S2"}, "continue S2"},
        {"SspiContinue (0)",
         [](ConsoleClient& c) { return Step(SspiContinue(c, "{info}", Bytes("T3"))); },
         rqSspiContinueServerManager, "{info}|T3", "", Answer{.text = "id-7", .data = "2"},
         "finished id-7 2"},
        {"PauseServer",
         [](ConsoleClient& c) {
             // The reply is a bare rcOK with no state in it, so "paused" shows that the client
             // updates its own session once the server has agreed.
             PauseServer(c);
             return std::string(c.Session().paused ? "paused" : "running");
         },
         rqPauseServer, "|", "", Answer{}, "paused"},
        {"ContinueServer",
         [](ConsoleClient& c) {
             // Relies on the row before, which left the flag set; "running" therefore proves that
             // this call cleared it.
             ContinueServer(c);
             return std::string(c.Session().paused ? "paused" : "running");
         },
         rqContinueServer, "|", "", Answer{}, "running"},
        {"ShutdownServer",
         [](ConsoleClient& c) {
             // For calls without a result, reaching the return is the check: the reply was
             // accepted without an exception. The request itself is compared after the loop.
             ShutdownServer(c);
             return std::string("done");
         },
         rqShutdownServer, "|", "", Answer{}, "done"},
        {"SetServerOptions",
         [](ConsoleClient& c) {
             SetServerOptions(c, "<ROZazavaInfo/>");
             return std::string("done");
         },
         rqSetServerOptions, "|<ROZazavaInfo/>", "", Answer{.data = ""}, "done"},
        {"GetMirrorSettings",
         [](ConsoleClient& c) {
             // The call is finished in its own statement before the session is read. In a single
             // expression the operands of + could be evaluated in another order, and the status
             // might be read before the reply had set it. The part after the slash checks the
             // session's copy, the part before it the returned values.
             const std::string got = Mirror(GetMirrorSettings(c));
             return got + " / " + c.Session().serverInfo.mirrorStatus;
         },
         rqGetMirrorSettings, "|", "", Answer{.text = "linked", .data = mirrorJson},
         "linked 2 10.0.0.1:25018 10.0.0.2:25019 / linked"},
        // The server sends the request's JSON back with its status.
        {"SetMirrorSettings",
         [&](ConsoleClient& c) {
             // The expected data block is built with MirrorSettingsJson too, so this row checks
             // that the call sends that JSON and can read it back, with role 1 also reaching the
             // session.
             const std::string got = Mirror(SetMirrorSettings(c, principal));
             return got + " / " + std::to_string(c.Session().serverInfo.mirrorRole);
         },
         rqSetMirrorSettings, "|" + MirrorSettingsJson(principal), "", Answer{.text = "Principal"},
         "Principal 1 vault:25016 spare:25017 / 1"},
        {"CreateCACertificate",
         [](ConsoleClient& c) { return ConsoleRequests(c).CreateCACertificate(R"({"cn":"ca"})"); },
         rqCreateCACertificate, R"(|{"cn":"ca"})", "", Answer{.data = R"({"cert":"x"})"},
         R"({"cert":"x"})"},
        {"CreateServerCertificate",
         [](ConsoleClient& c) {
             // The JSON passes through unchanged in both directions: the argument becomes the data
             // block, and the reply's data block becomes the result.
             return ConsoleRequests(c).CreateServerCertificate(R"({"cn":"srv"})");
         },
         rqCreateServerCertificate, R"(|{"cn":"srv"})", "", Answer{.data = R"({"cert":"y"})"},
         R"({"cert":"y"})"},
        {"SetDefaultPolicy",
         [](ConsoleClient& c) {
             SetDefaultPolicy(c, "<ROZazavaInfo Name=\"p\"/>");
             return std::string("done");
         },
         rqSetDefaultPolicy, "|<ROZazavaInfo Name=\"p\"/>", "", Answer{.data = ""}, "done"},
        {"GetLocalPolicyAdmin",
         [](ConsoleClient& c) { return Text(GetLocalPolicyAdmin(c, "S-1-5-21")); },
         rqGetLocalPolicyAdmin, "S-1-5-21|", "", Answer{.data = "CONTAINER"}, "CONTAINER"},
        {"SetLocalPolicy",
         [](ConsoleClient& c) {
             // The container goes out alone in the data block with an empty text block, whereas
             // GetLocalPolicyAdmin sends its "S-1-5-21" as text and gets the container back as
             // data.
             SetLocalPolicy(c, Bytes("CONTAINER"));
             return std::string("done");
         },
         rqSetLocalPolicy, "|CONTAINER", "", Answer{.data = ""}, "done"},
        {"AddUser",
         [](ConsoleClient& c) { return ConsoleRequests(c).AddUser("jsmith", "<ROZazavaInfo/>"); },
         rqAddUser, "jsmith|<ROZazavaInfo/>", "", Answer{.text = "U-NEW", .data = ""}, "U-NEW"},
        {"ModifyUser",
         [](ConsoleClient& c) {
             // The caller already knows the id, so it goes out as text and nothing is returned;
             // AddUser sends a name there and returns the id "U-NEW" from the reply's text.
             ConsoleRequests(c).ModifyUser("U1", "<ROZazavaInfo Name=\"x\"/>");
             return std::string("done");
         },
         rqModifyUser, "U1|<ROZazavaInfo Name=\"x\"/>", "", Answer{.data = ""}, "done"},
        {"DeleteUser",
         [](ConsoleClient& c) {
             // The answer sets no block, so "U1" comes back in the text of the reply and the call
             // has to accept that as a plain success.
             ConsoleRequests(c).DeleteUser("U1");
             return std::string("done");
         },
         rqDeleteUser, "U1|", "", Answer{}, "done"},
        {"DisconnectUser",
         [](ConsoleClient& c) {
             ConsoleRequests(c).DisconnectUser("U2");
             return std::string("done");
         },
         rqDisconnectUser, "U2|", "", Answer{}, "done"},
        {"ResetTwoFactor",
         [](ConsoleClient& c) {
             ConsoleRequests(c).ResetTwoFactor("U3");
             return std::string("done");
         },
         rqResetTwoFactor, "U3|", "", Answer{}, "done"},
        {"SynchronizeUser",
         [](ConsoleClient& c) {
             ConsoleRequests(c).SynchronizeUser("U4");
             return std::string("done");
         },
         rqSynchronizeUser, "U4|", "", Answer{}, "done"},
        // Members travel only when the dialog changed them; an empty list is
        // a TAB, an untouched one no block at all.
        {"AddGroupWithMembers",
         [](ConsoleClient& c) {
             // Each id is followed by CR LF, the last one included, so {"U1", "G2"} becomes
             // "U1\r\nG2\r\n". The group's new id is then taken from the reply's text.
             const std::vector<std::string> ids = {"U1", "G2"};
             return ConsoleRequests(c).AddGroup("Sales", "<ROZazavaInfo/>", ids);
         },
         rqAddGroup, "Sales|<ROZazavaInfo/>", "U1\r\nG2\r\n", Answer{.text = "G-NEW", .data = ""},
         "G-NEW"},
        {"ModifyGroupEmptied",
         [](ConsoleClient& c) {
             // The vector's type is spelled out because a bare {} would leave the optional
             // parameter unset, which is the case of the next row and must not produce the TAB.
             ConsoleRequests(c).ModifyGroup("G1", "<ROZazavaInfo/>", std::vector<std::string>{});
             return std::string("done");
         },
         rqModifyGroup, "G1|<ROZazavaInfo/>", "\t", Answer{.data = ""}, "done"},
        {"ModifyGroupMembersUnchanged",
         [](ConsoleClient& c) {
             // Same request code and same first two blocks as the row above; only the empty second
             // block shows that the members were left alone. Mixing up the two cases would make
             // one of these rows fail.
             ConsoleRequests(c).ModifyGroup("G1", "<ROZazavaInfo/>", std::nullopt);
             return std::string("done");
         },
         rqModifyGroup, "G1|<ROZazavaInfo/>", "", Answer{.data = ""}, "done"},
        {"DeleteGroup",
         [](ConsoleClient& c) {
             ConsoleRequests(c).DeleteGroup("G1");
             return std::string("done");
         },
         rqDeleteGroup, "G1|", "", Answer{}, "done"},
        {"SynchronizeGroup",
         [](ConsoleClient& c) {
             ConsoleRequests(c).SynchronizeGroup("G3");
             return std::string("done");
         },
         rqSynchronizeGroup, "G3|", "", Answer{}, "done"},
        // The server names the new alert; its answer is the alert's id.
        {"AddAlert",
         [](ConsoleClient& c) {
             // The first argument is empty and goes out as an empty text block, so the returned
             // "A-NEW" can only have come from the reply.
             return ConsoleRequests(c).AddAlert("", "<ROZazavaInfo AlertType=\"7\"/>");
         },
         rqAddAlert, "|<ROZazavaInfo AlertType=\"7\"/>", "", Answer{.text = "A-NEW", .data = ""},
         "A-NEW"},
        {"ModifyAlert",
         [](ConsoleClient& c) {
             ConsoleRequests(c).ModifyAlert("A1", "<ROZazavaInfo/>");
             return std::string("done");
         },
         rqModifyAlert, "A1|<ROZazavaInfo/>", "", Answer{.data = ""}, "done"},
        {"DeleteAlert",
         [](ConsoleClient& c) {
             ConsoleRequests(c).DeleteAlert("A1");
             return std::string("done");
         },
         rqDeleteAlert, "A1|", "", Answer{}, "done"},
        {"AddOidcProvider",
         [](ConsoleClient& c) {
             // Here the caller chooses the id "p1", and the reply merely repeats it, since the
             // answer leaves the text block unset.
             ConsoleRequests(c).AddOidcProvider("p1", "<ROZazavaInfo/>");
             return std::string("done");
         },
         rqAddOidcProvider, "p1|<ROZazavaInfo/>", "", Answer{.data = ""}, "done"},
        {"ModifyOidcProvider",
         [](ConsoleClient& c) {
             ConsoleRequests(c).ModifyOidcProvider("p1", "<ROZazavaInfo/>");
             return std::string("done");
         },
         rqModifyOidcProvider, "p1|<ROZazavaInfo/>", "", Answer{.data = ""}, "done"},
        {"DeleteOidcProvider",
         [](ConsoleClient& c) {
             ConsoleRequests(c).DeleteOidcProvider("p1");
             return std::string("done");
         },
         rqDeleteOidcProvider, "p1|", "", Answer{}, "done"},
        {"AddTenant",
         [](ConsoleClient& c) {
             // Tenants follow the same pattern as the sign-in providers: id as text, document as
             // data, with the request code making the difference.
             ConsoleRequests(c).AddTenant("t1", "<ROZazavaInfo/>");
             return std::string("done");
         },
         rqAddTenant, "t1|<ROZazavaInfo/>", "", Answer{.data = ""}, "done"},
        {"ModifyTenant",
         [](ConsoleClient& c) {
             ConsoleRequests(c).ModifyTenant("t1", "<ROZazavaInfo/>");
             return std::string("done");
         },
         rqModifyTenant, "t1|<ROZazavaInfo/>", "", Answer{.data = ""}, "done"},
        {"DeleteTenant",
         [](ConsoleClient& c) {
             ConsoleRequests(c).DeleteTenant("t1");
             return std::string("done");
         },
         rqDeleteTenant, "t1|", "", Answer{}, "done"},
        {"GetSignInProviders",
         [](ConsoleClient& c) {
             // The provider list is read from the session because that is where the call stores
             // what it parsed from the reply.
             GetSignInProviders(c);
             return std::to_string(c.Session().signInProviders.Count());
         },
         rqGetOidcProviders, "|", "", Answer{.data = providers}, "1"},
        // The database requests; the batch marker keeps the upload's reply
        // from asking for a reload here.
        {"CreateDatabase",
         [](ConsoleClient& c) {
             // Without a properties document the second block stays empty; CreateDatabaseWith in
             // the next row uses the same request code and puts the document there.
             return ConsoleRequests(c).CreateDatabase("Team.crvx", "Logins of the team");
         },
         rqCreateDatabase, "Team.crvx|Logins of the team", "",
         Answer{.text = "Team.crvx", .data = ""}, "Team.crvx"},
        {"CreateDatabaseWith",
         [](ConsoleClient& c) {
             return ConsoleRequests(c).CreateDatabaseWith("Team.crvx", "Logins", "<ROZazavaInfo/>");
         },
         rqCreateDatabase, "Team.crvx|Logins", "<ROZazavaInfo/>",
         Answer{.text = "Team.crvx", .data = ""}, "Team.crvx"},
        {"CreatePrivateDatabase",
         [](ConsoleClient& c) {
             // The data block carries the user id "U1" where CreateDatabase has the description,
             // so the two need their different request codes to be told apart.
             return ConsoleRequests(c).CreatePrivateDatabase("Private_DB_ann.crvx", "U1",
                                                             "<ROZazavaInfo/>");
         },
         rqCreatePrivateDatabase, "Private_DB_ann.crvx|U1", "<ROZazavaInfo/>",
         Answer{.text = "Private_DB_ann.crvx", .data = ""}, "Private_DB_ann.crvx"},
        {"UploadDatabase",
         [](ConsoleClient& c) {
             // The answer empties the data block so that the file is not sent back, but leaves the
             // text block, so the reply repeats the name "Team.crvx" that the row expects as the
             // result.
             const SecureBytes plain = Bytes("<passwordfile/>");
             return ConsoleRequests(c).UploadDatabase("Team.crvx", plain);
         },
         rqUploadDatabase, "Team.crvx|<passwordfile/>", "", Answer{.data = ""}, "Team.crvx"},
        {"UploadDocument",
         [](ConsoleClient& c) {
             // All three blocks are in use: database name, content, and the id as the second
             // block, sent exactly as it was passed in.
             const SecureBytes content = Bytes("scan");
             ConsoleRequests(c).UploadDocument("Team.crvx", content,
                                               "0A6B1E0C-7A57-4C1B-9F56-5D0E3C9B2A01");
             return std::string("done");
         },
         rqUploadDocument, "Team.crvx|scan", "0A6B1E0C-7A57-4C1B-9F56-5D0E3C9B2A01",
         Answer{.data = ""}, "done"},
        {"ModifyDatabase",
         [](ConsoleClient& c) {
             // Addresses the database by its id "D1", unlike the two uploads above, which go by
             // file name.
             ConsoleRequests(c).ModifyDatabase("D1", "<ROZazavaInfo Name=\"Sales.crvx\"/>");
             return std::string("done");
         },
         rqModifyDatabase, "D1|<ROZazavaInfo Name=\"Sales.crvx\"/>", "", Answer{.data = ""},
         "done"},
        {"GetDatabaseProperties",
         [](ConsoleClient& c) {
             // The 64 characters travel as they are in the data block, and an empty data block in
             // the reply must be accepted without an exception.
             ConsoleRequests(c).GetDatabaseProperties("D1", std::string(64, 'A'));
             return std::string("done");
         },
         rqGetDatabaseProperties, "D1|" + std::string(64, 'A'), "", Answer{.data = ""}, "done"},
        {"ChangeDatabasePassword",
         [](ConsoleClient& c) {
             // The empty old password is still written as "oldpass":"" and not left out, and the
             // key type 1 becomes the string "1". The result is the server's message, not an id.
             return ConsoleRequests(c).ChangeDatabasePassword("D1", "", "new pass", 1);
         },
         rqChangeDatabasePassword, R"(D1|{"oldpass":"","newpass":"new pass","keytype":"1"})", "",
         Answer{.text = "The key was changed.", .data = ""}, "The key was changed."},
        {"DeleteDatabase",
         [](ConsoleClient& c) {
             ConsoleRequests(c).DeleteDatabase("D1");
             return std::string("done");
         },
         rqDeleteDatabase, "D1|", "", Answer{}, "done"},
        // The permission travels as JSON; the server answers with the id it
        // gave a new one.
        {"AddPermission",
         [](ConsoleClient& c) {
             TCRVAccessRights p;
             // The id goes out twice, as the data block and as "Id" in the JSON. The call still
             // returns the server's "P9", so a caller must go on with that and not with "P1".
             p.ID = "P1";
             p.UserID = "U1";
             // Numbers are written as decimal strings: 0x2001 is 8192 + 1, hence "8193" in the
             // JSON.
             p.Attr = 0x2001;
             p.ItemAllowRights = {"E1=8193"};
             return ConsoleRequests(c).AddPermission("D1", p);
         },
         rqAddPermission, "D1|P1",
         R"({"Id":"P1","UserId":"U1","Attr":"8193","AttrDeny":"0","Issuer":)"
         R"("E42CE4C5-6444-420D-B078-19F2ECFF1542","ValidFrom":"0","ExpiryDate":"0",)"
         R"("SealStatus":"0","ItemAllowRights":["E1=8193"],"ItemDenyRights":[],"Approvers":[]})",
         Answer{.text = "P9", .data = "", .data2 = ""}, "P9"},
        {"ModifyPermission",
         [](ConsoleClient& c) {
             // Only three fields are set, yet the whole record travels: unset numbers as "0", an
             // unset user as "" and unset lists as []. No key is dropped for being empty.
             TCRVAccessRights p;
             p.ID = "P1";
             // The enumerator is sent as its number in quotes, "SealStatus":"1"; the permission in
             // the row above leaves it unset and sends "0".
             p.SealStatus = ssSealed;
             p.Approvers = {"U2"};
             ConsoleRequests(c).ModifyPermission("D1", p);
             return std::string("done");
         },
         rqModifyPermission, "D1|P1",
         R"({"Id":"P1","UserId":"","Attr":"0","AttrDeny":"0","Issuer":)"
         R"("E42CE4C5-6444-420D-B078-19F2ECFF1542","ValidFrom":"0","ExpiryDate":"0",)"
         R"("SealStatus":"1","ItemAllowRights":[],"ItemDenyRights":[],"Approvers":["U2"]})",
         Answer{.data = "", .data2 = ""}, "done"},
        {"DeletePermissions",
         [](ConsoleClient& c) {
             // Three ids make one request, in the same CR LF form as group members, but here the
             // list is the data block.
             const std::string ids[] = {"P1", "P2", "P3"};
             ConsoleRequests(c).DeletePermissions("D1", ids);
             return std::string("done");
         },
         rqDeletePermissions, "D1|P1\r\nP2\r\nP3\r\n", "", Answer{.data = ""}, "done"},
        // A refusal reaches the caller that asked, with the server's text.
        {"GetMirrorSettings refused",
         [](ConsoleClient& c) {
             // The exception is caught inside the lambda so that its text can be compared like any
             // other result. A call that wrongly succeeds shows up as "no exception". The row
             // after this one uses the same connection, so a refusal must not end it.
             try {
                 GetMirrorSettings(c);
                 return std::string("no exception");
             } catch (const EServerRefused& e) {
                 return std::string("refused: ") + e.what();
             }
         },
         rqGetMirrorSettings, "|", "",
         Answer{.result = rcError, .text = "Access is denied.", .data = ""},
         "refused: Access is denied."},
        // The server restarts without a reply.
        {"RestartServer",
         [](ConsoleClient& c) {
             // The script sends nothing for this row, so the call must return once the request is
             // written; waiting for a reply here would stall the test.
             RestartServer(c);
             return std::string("sent");
         },
         rqRestartServer, "|", "", std::nullopt, "sent"},
    };

    // Reads exactly one packet per row. A call that sent an additional request would shift the
    // answers of all rows after it.
    test::ScriptedServer server([&](test::Peer& peer) {
        // Has to come before the first read, as the other end of client.Connect below.
        peer.Handshake();
        for (const Row& row : rows) {
            // The reply is made by changing the request packet itself. That is why unset blocks go
            // back as they came, which the SetMirrorSettings row needs to get its JSON returned.
            TCSDataPacket packet = peer.Read();
            if (!row.answer) {
                continue;
            }
            packet.dwResult = row.answer->result;
            // Tests whether a value is present, not whether it is non-empty, so an Answer with ""
            // really clears the block.
            if (row.answer->text) {
                packet.SetText(*row.answer->text);
            }
            if (row.answer->data) {
                packet.SetDataText(*row.answer->data);
            }
            if (row.answer->data2) {
                packet.SetData2Text(*row.answer->data2);
            }
            peer.Write(packet);
        }
    });
    // The client is built on these four objects; declaring them first makes them outlive it.
    ConsoleSession session;
    NoViews views;
    NoIdle idle;
    Clock clock;
    ConsoleClient client(session, views, idle, clock);
    TrustSettings trust;
    // This authority is the only trust given: no fingerprint is pinned, so the connection depends
    // on the server's chain leading to it.
    trust.caFile = test::SharedCertificates().CACert();
    RefuseCertificates refuse;
    client.Connect("localhost", server.Port(), trust, refuse);

    // Mismatches are recorded without stopping, so one wrong decoding does not hide the rows after
    // it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(client), row.decoded);
    }
    // Fetched after the loop, when the calls of all rows have been made; the requests are checked
    // here and not during the exchange.
    const std::vector<std::uint32_t> codes = server.Codes();
    const std::vector<std::string> blocks = server.Blocks();
    const std::vector<std::string> seconds = server.Seconds();
    // Stops the test unless there was one request per row, because the loop below pairs requests
    // with rows by index.
    ASSERT_EQ(codes.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(codes[i], rows[i].code);
        EXPECT_EQ(blocks[i], rows[i].blocks);
        EXPECT_EQ(seconds[i], rows[i].second);
    }
}

// Each call is declared once, in its area's interface; a stand-in that
// scripts none of them is made of the bare interfaces, and every call it is
// sent raises rather than reach a connection it does not have.
TEST(TypedCalls, StandInThatScriptsNoCallRaises) {
    // The empty body compiles as an object only while none of these interfaces has a pure virtual
    // method. A new call therefore needs a default body that raises, or this test no longer
    // builds.
    class Unscripted final : public ImportRequests,
                             public AlertRequests,
                             public DatabaseRequests,
                             public PermissionRequests,
                             public CertificateRequests,
                             public IdentityRequests {};
    Unscripted none;
    // One call from each area plus the list reload. The permission call passes an empty list and
    // must raise all the same, not return early because there is nothing to delete.
    const struct {
        const char* name;
        std::function<void()> call;
    } calls[] = {
        {"account", [&] { none.DeleteUser("U1"); }},
        {"group", [&] { none.SynchronizeGroup("G1"); }},
        {"alert", [&] { none.DeleteAlert("A1"); }},
        {"database", [&] { none.DeleteDatabase("D1"); }},
        {"permission", [&] { none.DeletePermissions("D1", {}); }},
        {"certificate", [&] { none.CreateCACertificate("{}"); }},
        {"identity", [&] { none.DeleteTenant("T1"); }},
        {"list reload", [&] { none.Refresh(1); }},
    };
    for (const auto& c : calls) {
        // Also accepts exceptions derived from std::logic_error; the name is printed so that a
        // failure shows which area did not raise.
        EXPECT_THROW(c.call(), std::logic_error) << c.name;
    }
}

}  // namespace
}  // namespace cv::typed_calls_test
