// The gates of every session request against the running program, driven by
// the request table itself: for each code whose handler is registered, every
// role either passes or is refused with access denied, the Server Manager
// codes are refused on the client port, oversize blocks are refused, codes
// that a mirror refuses are refused on a mirror, and a paused server lets
// only administrators through. Every reply on the way is searched for the
// secrets the fixture stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/wire/request_codes.h"
#include "platform/syserror.h"
#include "server/core/text_store.h"
#include "service/service_program.h"
#include "support/test_client.h"

namespace cv::gate_matrix_test {
namespace {

constexpr std::string_view kPassword = "Matrix pass 7391";
constexpr std::string_view kAdminPassword = "Matrix-Admin 5512";
constexpr std::string_view kSmtpPassword = "smtp-secret-83412";
constexpr std::string_view kKeyFilePassword = "keyfile-secret-19275";
constexpr std::string_view kJwtSecret = "jwt-secret-66102-abcdef";
constexpr std::string_view kTenantSecret = "tenant-secret-40917";
constexpr std::string_view kTenantToken = "tenant-refresh-token-22871";
constexpr std::string_view kProviderSecret = "oidc-secret-57730";

constexpr std::string_view kPausedText = "Server is stopped. Please try again later.";

enum class Port : std::uint8_t { Console, Client };

struct Account {
    std::string_view name;
    std::uint32_t roles;
    Port port;
    std::uint32_t signIn;
};

// One account per role, one with two roles and one without any. A server
// administrator's console sign-in on the client port is refused before the
// matrix runs (SignInAll).
constexpr Account kAccounts[] = {
    {"admin", srSuperAdmin, Port::Console, rqLoginServerManager},
    {"sa", srServerAdmin, Port::Console, rqLoginServerManager},
    {"da", srDBAdmin, Port::Console, rqLoginServerManager},
    {"ua", srUserAdmin, Port::Console, rqLoginServerManager},
    {"ao", srADOperator, Port::Console, rqLoginServerManager},
    {"lr", srLogReader, Port::Console, rqLoginServerManager},
    {"ga", srGroupAdmin, Port::Console, rqLoginServerManager},
    {"uaao", srUserAdmin | srADOperator, Port::Console, rqLoginServerManager},
    {"plain", 0, Port::Client, rqLoginWindows},
};
constexpr std::size_t kServerAdmin = 1;
constexpr std::size_t kDatabaseAdmin = 2;

// Codes that stop, restart or pause the server: the matrix runs only their
// refusals. An account they allow sends them only with an oversize block, at
// the very end of a run; pause and continue have a column of their own.
constexpr std::uint32_t kEndsTheRun[] = {rqShutdownServer, rqRestartServer, rqPauseServer,
                                         rqContinueServer};
// The handlers of the mirror link refuse every account but the mirror's own,
// so no fixture account passes them.
constexpr std::uint32_t kMirrorLink[] = {rqMirrorHello, rqMirrorPutObject, rqMirrorGetObject};

template <std::size_t N>
bool In(const std::uint32_t (&codes)[N], std::uint32_t code) {
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// Rows the matrix drives: behind the session gate and answered. The
// sign-in that downloads a database answers twice and has no gates of a
// session request.
bool InMatrix(const RequestRow& row) {
    return row.gate != RequestGate::BeforeSignIn && row.answered &&
           row.code != rqLoginDownloadDatabase;
}

bool Allows(const RequestRow& row, const Account& account) {
    if (row.roles != 0 && (row.roles & account.roles) == 0) {
        return false;
    }
    return row.gate != RequestGate::ServerManager ||
           (account.port == Port::Console && account.roles != 0);
}

bool IsError(const TCSDataPacket& reply, std::uint32_t error) {
    return reply.dwResult == rcError && reply.GetText() == SysErrorMessage(error);
}

// A mirror's refusal of a change says where the change can be made.
bool IsMirrorRefusal(const TCSDataPacket& reply) {
    return reply.dwResult == rcError &&
           reply.GetText() == TextStore().Text("strMirrorTakesNoChanges");
}

bool IsGateRefusal(const TCSDataPacket& reply) {
    return IsError(reply, 5) || IsError(reply, 24) || IsError(reply, 50) || IsMirrorRefusal(reply);
}

std::string Describe(const TCSDataPacket& reply) {
    return "result " + std::to_string(reply.dwResult) + " \"" + reply.GetText() + "\"";
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string> Secrets() {
    std::vector<std::string> secrets;
    for (const std::string_view secret :
         {kPassword, kAdminPassword, kSmtpPassword, kKeyFilePassword, kJwtSecret, kTenantSecret,
          kTenantToken, kProviderSecret}) {
        secrets.emplace_back(Lower(std::string(secret)));
    }
    secrets.push_back(Lower(PassHashOf(kPassword)));
    secrets.push_back(Lower(PassHashOf(kAdminPassword)));
    return secrets;
}

// The hello object: every value a string; a key that comes twice has the
// same value both times.
class HelloReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::vector<std::pair<std::string, std::string>> members;
    bool wellFormed = true;

    bool null() override { return Fail(); }
    bool boolean(bool) override { return Fail(); }
    bool number_integer(number_integer_t) override { return Fail(); }
    bool number_unsigned(number_unsigned_t) override { return Fail(); }
    bool number_float(number_float_t, const string_t&) override { return Fail(); }
    bool string(string_t& value) override {
        if (members.empty() || depth_ != 1) {
            return Fail();
        }
        members.back().second = value;
        return true;
    }
    bool binary(binary_t&) override { return Fail(); }
    bool start_object(std::size_t) override { return ++depth_ == 1 || Fail(); }
    bool key(string_t& key) override {
        members.emplace_back(key, std::string());
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return Fail(); }
    bool end_array() override { return Fail(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return Fail();
    }

    std::optional<std::string> Value(std::string_view key) const {
        std::optional<std::string> found;
        for (const auto& [name, value] : members) {
            if (name == key) {
                if (found && *found != value) {
                    return "<differs>";
                }
                found = value;
            }
        }
        return found;
    }

  private:
    bool Fail() {
        wellFormed = false;
        return false;
    }
    int depth_ = 0;
};

// A signed-in connection of one account that signs in again after the
// server closed it.
class Session {
  public:
    Session(const Account& account, std::uint16_t port) : account_(account), port_(port) { Open(); }

    const Account& account() const noexcept { return account_; }
    int Closes() const noexcept { return closes_; }

    // The reply, or nothing when the server closed the connection without
    // one (the session is then signed in anew).
    std::optional<TCSDataPacket> Ask(const TCSDataPacket& request) {
        client_->Send(request);
        auto reply = client_->Receive();
        if (!reply) {
            ++closes_;
            Open();
        }
        return reply;
    }

    // The reply, whose connection the server then closed; nothing when it
    // did not answer or kept the connection.
    std::optional<TCSDataPacket> AskAndExpectClose(const TCSDataPacket& request) {
        client_->Send(request);
        auto reply = client_->Receive();
        const bool closed = client_->ClosedByServer();
        client_.reset();
        if (!closed) {
            return std::nullopt;
        }
        return reply;
    }

    // True when the server has closed the connection; it is then dropped.
    bool ClosedByServer() {
        const bool closed = client_->ClosedByServer();
        client_.reset();
        return closed;
    }

    void Open() {
        // A block one byte over the 64 MiB of an import takes seconds to
        // send and refuse under the sanitizers.
        client_ = std::make_unique<test::TestClient>(port_, 60s);
        client_->Send(test::LoginRequest(account_.signIn, account_.name,
                                         account_.name == "admin" ? kAdminPassword : kPassword));
        const auto reply = client_->Receive();
        if (!reply || reply->dwResult != rcOK) {
            throw std::runtime_error(std::string(account_.name) + " cannot sign in: " +
                                     (reply ? reply->GetText() : client_->LastError().message()));
        }
    }

  private:
    const Account& account_;
    std::uint16_t port_;
    std::unique_ptr<test::TestClient> client_;
    int closes_ = 0;
};

TCSDataPacket Request(std::uint32_t code, std::size_t text = 0, std::size_t data = 0,
                      std::size_t data2 = 0) {
    TCSDataPacket request;
    request.dwRequestType = code;
    request.SetText(std::string(text, 'x'));
    request.SetDataText(std::string(data, 'x'));
    request.SetData2Text(std::string(data2, 'x'));
    return request;
}

class GateMatrix : public ServiceProgram {
  protected:
    // The console port differs from the client port, so that the Server
    // Manager gate can tell them apart.
    void StartServer(std::string_view extraSections = {}) {
        port_ = FreePort();
        do {
            consolePort_ = FreePort();
        } while (consolePort_ == port_);
        const auto& certs = test::SharedCertificates();
        fs::copy(certs.cert, folder_ / "Cert", kCopyFolder);
        fs::copy(certs.ca, folder_ / "CA", kCopyFolder);
        std::ofstream(folder_ / "rozazava.ini")
            << "[Settings]\nPortNumber=" << port_ << "\nPortSrvMan=" << consolePort_
            << "\nIPv=1\nPortREST=0\nDisconnectMode=2\nInitialAdminPassword=" << kAdminPassword
            << "\n"
            << extraSections;
        WriteStorage();
        StartAndWait();
    }

    void WriteStorage() {
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        for (const Account& account : kAccounts) {
            if (account.name == "admin") {
                continue;
            }
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(account.name);
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            user.SetServerRoles(account.roles);
        }
        storage.SMTPSettings().SetSMTPServer("127.0.0.1");
        storage.SMTPSettings().SetSMTPAccount("mailer");
        storage.SMTPSettings().SetSMTPPassword(kSmtpPassword);
        storage.SSLKeyFilePassword.assign(kKeyFilePassword.begin(), kKeyFilePassword.end());
        storage.JWTSecret.assign(kJwtSecret.begin(), kJwtSecret.end());
        TAzureTenant& tenant = storage.AzureTenants().Add();
        tenant.SetTenantId("tenant-1");
        tenant.SetClientId("client-1");
        tenant.SetClientSecret(kTenantSecret);
        tenant.SetRefreshToken(kTenantToken);
        TOidcProvider& provider = storage.OidcProviders().Add();
        provider.FDisplayName = "Provider";
        provider.FClientId = "client-2";
        provider.FClientSecret.assign(kProviderSecret.begin(), kProviderSecret.end());
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
    }

    void SignInAll() {
        for (const Account& account : kAccounts) {
            sessions_.push_back(std::make_unique<Session>(
                account, account.port == Port::Console ? consolePort_ : port_));
        }
        static constexpr Account kConsoleOnClientPort{"sa", srServerAdmin, Port::Client,
                                                      rqLoginServerManager};
        try {
            Session refused(kConsoleOnClientPort, port_);
            ADD_FAILURE() << "a console signed in on the client port";
        } catch (const std::runtime_error& refusal) {
            EXPECT_NE(std::string_view(refusal.what()).find(std::to_string(consolePort_)),
                      std::string_view::npos)
                << refusal.what();
        }
    }

    // The reply of one session, searched for the fixture's secrets.
    std::optional<TCSDataPacket> Ask(Session& session, const TCSDataPacket& request,
                                     std::string_view what) {
        auto reply = session.Ask(request);
        if (reply) {
            CheckNoSecret(*reply, what);
        }
        return reply;
    }

    void CheckNoSecret(const TCSDataPacket& reply, std::string_view what) {
        const std::string bytes =
            Lower(reply.GetText() + '\n' + reply.GetDataText() + '\n' + reply.GetData2Text());
        for (const std::string& secret : secrets_) {
            EXPECT_EQ(bytes.find(secret), std::string::npos) << what << " carries a secret";
        }
    }

    static std::string What(const RequestRow& row, const Account& account) {
        return std::string(row.name) + " as " + std::string(account.name);
    }

    // Rows whose handler is registered. The dispatcher answers a code
    // without a handler with "The parameter is incorrect." before any gate
    // of the row, while a registered code is refused by its gates first; so
    // each row is asked by an account it refuses or, when every account
    // passes, with one block over its limit, and only rows that refuse
    // neither way are asked plainly (a handler of those that raised the same
    // error for an empty request would be left out). None of the probes
    // reaches the action of a code that stops or pauses the server.
    std::vector<const RequestRow*> RegisteredRows() {
        std::vector<const RequestRow*> rows;
        for (const RequestRow& row : kRequestTable) {
            if (!InMatrix(row)) {
                continue;
            }
            Session* asker = sessions_[kServerAdmin].get();
            TCSDataPacket probe = Request(row.code);
            const auto refused = std::find_if(sessions_.begin(), sessions_.end(),
                                              [&](auto& s) { return !Allows(row, s->account()); });
            const BlockLimits& limits = row.limits;
            if (refused != sessions_.end()) {
                asker = refused->get();
            } else if (limits.text != kNoLimit) {
                probe = Request(row.code, limits.text + 1u);
            } else if (limits.data != kNoLimit) {
                probe = Request(row.code, 0, limits.data + 1u);
            } else if (limits.data2 != kNoLimit) {
                probe = Request(row.code, 0, 0, limits.data2 + 1u);
            } else if (In(kEndsTheRun, row.code)) {
                ADD_FAILURE() << row.name << " has no refusal to probe with";
                continue;
            }
            const auto reply = Ask(*asker, probe, What(row, asker->account()));
            if (!reply || !IsError(*reply, 87)) {
                rows.push_back(&row);
            } else {
                unregistered_.push_back(row.name);
            }
        }
        return rows;
    }

    // Every account either passes the gates of the row with empty blocks
    // or is refused with access denied on a connection that stays open.
    void CheckRoles(const RequestRow& row) {
        for (auto& session : sessions_) {
            const Account& account = session->account();
            const std::string what = What(row, account);
            const bool allowed = Allows(row, account);
            if (allowed && (In(kEndsTheRun, row.code) || In(kMirrorLink, row.code))) {
                continue;
            }
            const int closes = session->Closes();
            const auto reply = Ask(*session, Request(row.code), what);
            ASSERT_TRUE(reply.has_value()) << what << ": no reply";
            EXPECT_EQ(reply->dwRequestType, row.code) << what;
            if (allowed) {
                EXPECT_FALSE(IsGateRefusal(*reply)) << what << ": " << Describe(*reply);
            } else {
                EXPECT_TRUE(IsError(*reply, 5)) << what << ": " << Describe(*reply);
                EXPECT_EQ(reply->dwDataSize() + reply->dwDataSize2(), 0u) << what;
            }
            EXPECT_EQ(session->Closes(), closes) << what << " closed the connection";
            if (!allowed) {
                // The offline bit of a replayed change moves no gate, and the
                // reply keeps the code as sent.
                const auto offline = Ask(*session, Request(row.code | rqOfflineFlag), what);
                ASSERT_TRUE(offline.has_value()) << what << " offline: no reply";
                EXPECT_EQ(offline->dwRequestType, row.code | rqOfflineFlag) << what;
                EXPECT_TRUE(IsError(*offline, 5)) << what << " offline: " << Describe(*offline);
            }
        }
    }

    // One byte over the limit of a block is refused for an account that
    // passes the other gates.
    void CheckLimits(const RequestRow& row) {
        const auto allowed = std::find_if(sessions_.begin(), sessions_.end(),
                                          [&](const auto& s) { return Allows(row, s->account()); });
        if (allowed == sessions_.end()) {
            return;
        }
        Session& session = **allowed;
        const BlockLimits& limits = row.limits;
        const std::pair<const char*, TCSDataPacket> cases[] = {
            {"text", Request(row.code, limits.text == kNoLimit ? 0 : limits.text + 1u)},
            {"data", Request(row.code, 0, limits.data == kNoLimit ? 0 : limits.data + 1u)},
            {"data2", Request(row.code, 0, 0, limits.data2 == kNoLimit ? 0 : limits.data2 + 1u)},
        };
        const std::uint32_t limited[] = {limits.text, limits.data, limits.data2};
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            if (limited[i] == kNoLimit) {
                continue;
            }
            const std::string what = What(row, session.account()) + ", " + cases[i].first + " of " +
                                     std::to_string(limited[i] + 1u) + " bytes";
            const int closes = session.Closes();
            const auto reply = Ask(session, cases[i].second, what);
            ASSERT_TRUE(reply.has_value()) << what << ": no reply";
            EXPECT_TRUE(IsError(*reply, 24)) << what << ": " << Describe(*reply);
            EXPECT_EQ(reply->dwDataSize() + reply->dwDataSize2(), 0u) << what;
            EXPECT_EQ(session.Closes(), closes) << what << " closed the connection";
        }
    }

    // The hello answered before sign-in; with a mirror role it names the
    // mirror.
    void CheckHello(bool mirrored) {
        {
            // With the offline bit the query is no hello but a session
            // request, which a connection without a session may not make.
            test::TestClient client(port_, 5s);
            const TCSDataPacket refusal = client.Request(rqServerQuery | rqOfflineFlag, "");
            EXPECT_EQ(refusal.dwResult, rcFailed);
            EXPECT_EQ(refusal.GetText(),
                      "A network error occurred. Please reconnect and try again.");
            EXPECT_EQ(refusal.dwDataSize(), 0u);
            EXPECT_TRUE(client.ClosedByServer());
        }
        test::TestClient client(port_, 5s);
        const TCSDataPacket reply = client.Request(rqServerQuery, "");
        CheckNoSecret(reply, "rqServerQuery");
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
        HelloReader hello;
        nlohmann::json::sax_parse(reply.GetDataText(), &hello);
        ASSERT_TRUE(hello.wellFormed) << reply.GetDataText();
        EXPECT_EQ(hello.Value("min_client_version"), "18.0.0");
        EXPECT_EQ(hello.Value("ipv"), "1");
        EXPECT_TRUE(hello.Value("server_version").has_value());
        EXPECT_TRUE(hello.Value("sspi_package").has_value());
        EXPECT_TRUE(hello.Value("sspi_target").has_value());
        if (mirrored) {
            // Peers expect the mirror pair twice.
            EXPECT_EQ(hello.Value("mirror_address"), "127.0.0.1");
            EXPECT_EQ(hello.Value("mirror_port"), "4711");
        }
        EXPECT_EQ(hello.members.size(), mirrored ? 9u : 5u) << reply.GetDataText();
    }

    // The information views of every account that may read them parse, and
    // the combined view holds the sections its roles allow.
    void CheckViews(const std::vector<const RequestRow*>& registered) {
        const std::uint32_t xmlViews[] = {rqGetServerStatus, rqGetAllInfo, rqGetUsers,
                                          rqGetGroups,       rqGetAlerts,  rqGetPolicies};
        for (const RequestRow* row : registered) {
            // Those that stop, restart or pause the server run last.
            if (In(kEndsTheRun, row->code) || In(kMirrorLink, row->code)) {
                continue;
            }
            for (auto& session : sessions_) {
                const Account& account = session->account();
                if (!Allows(*row, account)) {
                    continue;
                }
                const std::string what = What(*row, account);
                const auto reply = Ask(*session, Request(row->code), what);
                ASSERT_TRUE(reply.has_value()) << what;
                if (In(xmlViews, row->code)) {
                    ASSERT_EQ(reply->dwResult, rcOK) << what << ": " << reply->GetText();
                    pugi::xml_document view;
                    const std::string xml = reply->GetDataText();
                    ASSERT_TRUE(view.load_string(xml.c_str())) << what << ": " << xml;
                    EXPECT_STREQ(view.document_element().name(), "ROZazavaInfo") << what;
                    if (row->code == rqGetAllInfo) {
                        CheckSections(view.document_element(), account);
                    }
                    if (row->code == rqGetAllInfo && (account.roles & kRoleSA) != 0) {
                        // The objects that hold the secrets are in the view,
                        // so their absence above means something.
                        for (const char* shown : {"mailer", "tenant-1", "client-2"}) {
                            EXPECT_NE(xml.find(shown), std::string::npos) << what << ": " << shown;
                        }
                    }
                } else if (row->code == rqGetMirrorSettings) {
                    ASSERT_EQ(reply->dwResult, rcOK) << what << ": " << reply->GetText();
                    const auto json = nlohmann::json::parse(reply->GetDataText());
                    EXPECT_EQ(json.at("mirror_role"), "0") << what;
                    EXPECT_EQ(json.size(), 5u) << what;
                } else if (row->code == rqGetLogFileName) {
                    ASSERT_EQ(reply->dwResult, rcOK) << what << ": " << reply->GetText();
                    EXPECT_TRUE(fs::path(reply->GetText()).is_absolute()) << reply->GetText();
                    EXPECT_EQ(reply->dwDataSize(), 0u) << what;
                }
            }
        }
    }

    static void CheckSections(const pugi::xml_node& info, const Account& account) {
        const std::uint32_t roles = account.roles;
        const bool lists = (roles & (kRoleSA | kRoleDA | kRoleUA | kRoleGA)) != 0;
        const bool identity =
            (roles & kRoleSA) != 0 || ((roles & kRoleUA) != 0 && (roles & kRoleAO) != 0);
        const std::string who(account.name);
        EXPECT_EQ(static_cast<bool>(info.child("Users")), lists) << who;
        EXPECT_EQ(static_cast<bool>(info.child("Groups")), lists) << who;
        EXPECT_EQ(static_cast<bool>(info.child("AzureTenants")), identity) << who;
        EXPECT_EQ(static_cast<bool>(info.child("OidcProviders")), identity) << who;
        EXPECT_EQ(static_cast<bool>(info.child("PasswordFiles")),
                  (roles & (kRoleSA | kRoleDA)) != 0)
            << who;
    }

    // While paused, administrators pass the session gate; every other
    // Server Manager session is refused and loses its connection, and the
    // pause has closed the sessions of client applications. Until
    // rqPauseServer has a handler the column is left out; it runs as soon as
    // that handler registers.
    void CheckPaused(const std::vector<const RequestRow*>& registered) {
        const auto registeredCode = [&](std::uint32_t code) {
            return std::any_of(registered.begin(), registered.end(),
                               [code](const RequestRow* row) { return row->code == code; });
        };
        if (!registeredCode(rqPauseServer) || !registeredCode(rqGetServerStatus)) {
            std::cout << "paused column not run: no pause handler or status view yet\n";
            return;
        }
        Session& admin = *sessions_[kServerAdmin];
        const auto paused = Ask(admin, Request(rqPauseServer), "rqPauseServer");
        ASSERT_TRUE(paused.has_value());
        ASSERT_EQ(paused->dwResult, rcOK) << paused->GetText();
        for (auto& session : sessions_) {
            const Account& account = session->account();
            const std::string what =
                "rqGetServerStatus while paused as " + std::string(account.name);
            if ((account.roles & kRoleSA) != 0 && account.port == Port::Console) {
                const auto reply = Ask(*session, Request(rqGetServerStatus), what);
                ASSERT_TRUE(reply.has_value()) << what;
                EXPECT_EQ(reply->dwResult, rcOK) << what << ": " << reply->GetText();
                continue;
            }
            if ((account.roles & kRoleSA) != 0) {
                continue;
            }
            if (account.signIn != rqLoginServerManager) {
                // The pause closes the sessions of client applications.
                EXPECT_TRUE(session->ClosedByServer()) << what;
                continue;
            }
            const auto refusal = session->AskAndExpectClose(Request(rqGetServerStatus));
            ASSERT_TRUE(refusal.has_value()) << what << ": no refusal or connection kept";
            EXPECT_EQ(refusal->dwResult, rcPaused) << what;
            EXPECT_EQ(refusal->GetText(), kPausedText) << what;
        }
        if (registeredCode(rqContinueServer)) {
            const auto resumed = Ask(admin, Request(rqContinueServer), "rqContinueServer");
            ASSERT_TRUE(resumed.has_value());
            EXPECT_EQ(resumed->dwResult, rcOK) << resumed->GetText();
            Session again(kAccounts[kDatabaseAdmin], consolePort_);
            const auto status = again.Ask(Request(rqGetServerStatus));
            ASSERT_TRUE(status.has_value());
            EXPECT_EQ(status->dwResult, rcOK) << status->GetText();
        }
    }

    std::uint16_t consolePort_ = 0;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::vector<std::string_view> unregistered_;
    const std::vector<std::string> secrets_ = Secrets();
};

TEST_F(GateMatrix, EveryRegisteredRowAgainstEveryRole) {
    StartServer();
    CheckHello(false);
    SignInAll();
    const std::vector<const RequestRow*> registered = RegisteredRows();
    for (const RequestRow* row : registered) {
        CheckRoles(*row);
        if (!In(kEndsTheRun, row->code)) {
            CheckLimits(*row);
        }
    }
    CheckViews(registered);
    CheckPaused(registered);
    // The limits of the codes that stop the server run last: a limit that
    // does not hold ends the run.
    for (const RequestRow* row : registered) {
        if (In(kEndsTheRun, row->code)) {
            CheckLimits(*row);
        }
    }
    std::cout << registered.size() << " rows registered; not yet registered:";
    for (const std::string_view name : unregistered_) {
        std::cout << ' ' << name;
    }
    std::cout << '\n';
}

TEST_F(GateMatrix, MirrorRefusesChanges) {
    StartServer(
        "[Mirror]\nMirrorRole=2\nMirrorAddress=127.0.0.1\nMirrorPort=4711\n"
        "PrincipalAddress=127.0.0.1\nPrincipalPort=4712\n");
    CheckHello(true);
    SignInAll();
    Session& admin = *sessions_[kServerAdmin];
    for (const RequestRow& row : kRequestTable) {
        if (!InMatrix(row) || In(kEndsTheRun, row.code) || In(kMirrorLink, row.code) ||
            !Allows(row, admin.account())) {
            continue;
        }
        const std::string what = What(row, admin.account()) + " on a mirror";
        const auto reply = Ask(admin, Request(row.code), what);
        ASSERT_TRUE(reply.has_value()) << what;
        if (IsError(*reply, 87)) {
            continue;  // no handler yet
        }
        if (row.refusedOnMirror) {
            EXPECT_TRUE(IsMirrorRefusal(*reply)) << what << ": " << Describe(*reply);
        } else {
            EXPECT_FALSE(IsGateRefusal(*reply)) << what << ": " << Describe(*reply);
        }
    }
}

}  // namespace
}  // namespace cv::gate_matrix_test
