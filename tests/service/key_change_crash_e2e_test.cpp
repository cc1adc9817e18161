// A database's key change against the running program, killed at random
// moments: the program restarted on the same folder always serves the
// database whole, under the old key or the new one, never a mix.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/model/file_objects.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/entry.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"
#include "service/service_program.h"
#include "support/test_client.h"

namespace cv::key_change_crash_e2e_test {
namespace {

constexpr std::string_view kAdminPassword = "Adm1n-Keychange-Pass-3";
constexpr std::string_view kOwnPassword = "Own-Key-1";
constexpr const char* kDatabase = "Docs.crvx";
constexpr int kRuns = 20;

struct Document {
    const char* fingerPrint;
    std::string content;
};

// Where the database stands as the server tells it.
struct DatabaseState {
    std::string id;
    int keyType = -1;
};

class KeyChangeProgram : public ServiceProgram {
  protected:
    // The runs kill the program, not the machine: a base folder in memory,
    // where the system has one, spares the flushes to disk their time and
    // their spread, over which the moments of the kills are drawn.
    KeyChangeProgram() {
        std::error_code ec;
        if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
            fs::remove_all(folder_, ec);
            folder_ = fs::path("/dev/shm") / folder_.filename();
            fs::create_directories(folder_);
        }
    }

    void StartServer() {
        if (!fs::exists(folder_ / "rozazava.ini")) {
            PrepareBase(std::string("InitialAdminPassword=") + std::string(kAdminPassword) + "\n");
        }
        const fs::path events = folder_ / "events.jsonl";
        fs::remove(events);
        Start(Switches("events.jsonl"));
        const std::string started = "Server is started on port " + std::to_string(port_) + " ";
        ASSERT_NE(WaitForEvent(events, started, 60s).find(started), std::string::npos);
    }

    // Ends the program as an operator would; it saves the server data.
    void StopServer() {
        const pid_t pid = running_.back();
        ::kill(pid, SIGTERM);
        ASSERT_EQ(WaitForExit(pid, 30s), 0);
    }

    std::unique_ptr<test::TestClient> SignInAdmin() {
        auto client = std::make_unique<test::TestClient>(port_, 30s);
        TCSDataPacket request;
        request.dwRequestType = rqLoginServerManager;
        request.SetText(R"({"version":"18.0.1","platform":"test"})");
        request.SetDataText("admin");
        request.SetData2Text(kAdminPassword);
        client->Send(request);
        const auto reply = client->Receive();
        EXPECT_TRUE(reply && reply->dwResult == rcOK);
        return client;
    }

    static DatabaseState StateOf(test::TestClient& client) {
        const TCSDataPacket reply = client.Request(rqGetDatabases, "");
        EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        pugi::xml_document document;
        const std::string xml = reply.GetDataText();
        document.load_buffer(xml.data(), xml.size());
        const pugi::xpath_node node =
            document.select_node((std::string("//*[@Name='") + kDatabase + "']").c_str());
        if (!node) {
            return {};
        }
        return {node.node().attribute("Id").value(), node.node().attribute("KeyType").as_int(0)};
    }

    // The content, or the server's reason as a failure.
    static std::string Download(test::TestClient& client, const Document& document) {
        TCSDataPacket request;
        request.dwRequestType = rqDownloadDocument;
        request.SetText(kDatabase);
        request.SetData2Text(document.fingerPrint);
        client.Send(request);
        const auto reply = client.Receive();
        if (!reply) {
            ADD_FAILURE() << "no reply";
            return {};
        }
        if (reply->dwResult != rcOK) {
            ADD_FAILURE() << document.fingerPrint << ": " << reply->GetText();
            return {};
        }
        return reply->GetDataText();
    }

    // The database opens with the key the server holds for it, every entry
    // is in it and every document reads back whole; no unfinished change
    // is left beside it.
    void ExpectWhole(test::TestClient& client, int keyType) {
        const DatabaseState state = StateOf(client);
        ASSERT_FALSE(state.id.empty());
        EXPECT_EQ(state.keyType, keyType);
        const std::string key =
            state.keyType == 0 ? std::string()
                               : TCRVFileObject::KeyToHex(DeriveFileKey(
                                     kOwnPassword, nullptr, kdfLMD, {}, kDefaultKDFIterations));
        const TCSDataPacket tree = client.Request(rqGetDatabaseTree, state.id, key);
        ASSERT_EQ(tree.dwResult, rcOK) << tree.GetText();
        const std::string text = tree.GetDataText();
        for (const std::string& fingerPrint : fingerPrints_) {
            EXPECT_NE(text.find(fingerPrint), std::string::npos) << fingerPrint;
        }
        for (const Document& document : documents_) {
            EXPECT_TRUE(Download(client, document) == document.content) << document.fingerPrint;
        }
        // Opening it did not have to fall back to another key.
        EXPECT_EQ(StateOf(client).keyType, keyType);
        for (const auto& entry : fs::directory_iterator(folder_ / "Data" / "DB")) {
            EXPECT_NE(entry.path().extension(), ".rekey") << entry.path();
        }
    }

    // A database of a password entry and documents, every right for the
    // administrator, the documents' contents stored.
    void MakeDatabase(test::TestClient& admin) {
        std::mt19937 random(5);
        TPassFile db;
        TInfo2Item& mail = db.Passwords().Add();
        mail.ID = "Mail";
        mail.FingerPrint = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
        fingerPrints_.push_back(mail.FingerPrint);
        for (const char* fingerPrint :
             {"{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}", "{2B3C4D5E-6F70-8192-A3B4-C5D6E7F8091A}",
              "{3C4D5E6F-7081-92A3-B4C5-D6E7F8091A2B}"}) {
            TInfo2Item& doc = db.Passwords().Add();
            doc.ID = std::string("Contract ") + fingerPrint;
            // Only document entries keep their content file when the
            // database is opened.
            doc.SetInfoClass(icDocument);
            doc.FingerPrint = fingerPrint;
            std::string content(64 * 1024, '\0');
            for (char& c : content) {
                c = static_cast<char>(random());
            }
            documents_.push_back({fingerPrint, std::move(content)});
            fingerPrints_.push_back(fingerPrint);
        }
        MemoryStream packed;
        db.SaveToStream(packed, true, BuiltinKey());
        ASSERT_EQ(admin.Request(rqUploadDatabase, kDatabase, packed.Text()).dwResult, rcOK);
        const std::string rights =
            std::string(R"(<FileObject Name="Docs.crvx"><AccessRights><Client UserId=")") +
            std::string(AdminUserID) + R"(" Attr="4294967295"/></AccessRights></FileObject>)";
        ASSERT_EQ(admin.Request(rqModifyDatabase, StateOf(admin).id, rights).dwResult, rcOK);
        for (const Document& document : documents_) {
            TCSDataPacket upload;
            upload.dwRequestType = rqUploadDocument;
            upload.SetText(kDatabase);
            upload.SetDataText(document.content);
            upload.SetData2Text(document.fingerPrint);
            admin.Send(upload);
            const auto stored = admin.Receive();
            ASSERT_TRUE(stored && stored->dwResult == rcOK);
        }
    }

    // Moves the database to the other kind of key; the old password is
    // asked for by the own key only.
    static void SendKeyChange(test::TestClient& client, const std::string& id, int keyType) {
        TCSDataPacket change;
        change.dwRequestType = rqChangeDatabasePassword;
        change.SetText(id);
        change.SetDataText(std::string(R"({"oldpass":")") + std::string(kOwnPassword) +
                           R"(","newpass":")" + std::string(kOwnPassword) + R"(","keytype":")" +
                           std::to_string(keyType) + R"("})");
        client.Send(change);
    }

    std::vector<Document> documents_;
    std::vector<std::string> fingerPrints_;
};

TEST_F(KeyChangeProgram, AKeyChangeKilledAnywhereLeavesTheDatabaseWholeUnderOneKey) {
    const char* fixedSeed = std::getenv("CV_KEY_CHANGE_SEED");
    const unsigned seed = fixedSeed != nullptr ? std::stoul(fixedSeed) : std::random_device()();
    std::cout << "key change kills: seed " << seed << " (CV_KEY_CHANGE_SEED repeats it)\n";
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    StartServer();
    {
        auto admin = SignInAdmin();
        MakeDatabase(*admin);
    }
    // The runs start from saved server data.
    StopServer();
    StartServer();
    auto admin = SignInAdmin();
    ExpectWhole(*admin, 0);

    // Changes that are left to finish (to the own key, back, and to it
    // again) measure how long one takes; their median sets the span.
    std::vector<std::chrono::microseconds> durations;
    const std::string id = StateOf(*admin).id;
    for (const int keyType : {1, 0, 1}) {
        const auto started = std::chrono::steady_clock::now();
        SendKeyChange(*admin, id, keyType);
        const auto finished = admin->Receive();
        ASSERT_TRUE(finished && finished->dwResult == rcOK)
            << (finished ? finished->GetText() : "");
        durations.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started));
    }
    std::sort(durations.begin(), durations.end());
    const std::chrono::microseconds duration = durations[1];
    std::cout << "key change: " << duration.count() << " us\n";
    StopServer();
    StartServer();
    admin = SignInAdmin();
    ExpectWhole(*admin, 1);

    int keyType = 1;
    int keptOld = 0;
    int confirmedNew = 0;
    int midway = 0;
    std::uniform_int_distribution<std::int64_t> delay(0, duration.count());
    for (int run = 0; run < kRuns && !HasFatalFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int newKeyType = 1 - keyType;
        SendKeyChange(*admin, StateOf(*admin).id, newKeyType);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        const pid_t pid = running_.back();
        ::kill(pid, SIGKILL);
        ASSERT_EQ(WaitForExit(pid, 30s), 128 + SIGKILL);
        // Killed while the change had its work folder beside the database.
        midway += fs::exists(folder_ / "Data" / "DB" / "Docs.dbp.rekey") ? 1 : 0;
        // A change the client was told of has to stay.
        const std::optional<TCSDataPacket> reply = admin->Receive();
        EXPECT_TRUE(!reply || reply->dwResult == rcOK) << reply->GetText();
        const bool confirmed = reply && reply->dwResult == rcOK;
        StartServer();
        admin = SignInAdmin();
        if (!confirmed && StateOf(*admin).keyType == keyType) {
            ++keptOld;
        } else {
            confirmedNew += confirmed ? 1 : 0;
            keyType = newKeyType;
        }
        ExpectWhole(*admin, keyType);
    }
    std::cout << "of " << kRuns << " runs, " << keptOld << " kept the old key, "
              << kRuns - keptOld - confirmedNew << " ended under the new one unanswered, "
              << confirmedNew << " were answered; " << midway
              << " left an unfinished change for the restart\n";
}

}  // namespace
}  // namespace cv::key_change_crash_e2e_test
