// The console's database administration against the running program: names
// that would reach outside the storage folder are refused by every request
// that takes a name, and a database made over the wire can be listed,
// renamed and deleted.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/passfile/access_rights.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"
#include "service/service_program.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace cv::database_admin_e2e_test {
namespace {

// Tests that drive a running server through its wire protocol and then check the storage folder on
// disk. The fixture writes the administrator password into the settings, starts the program and
// signs in with the same password, so a test calls StartServer before SignInAdmin. Modify and
// delete requests address a database by id, which IdOf reads from the list reply, while create and
// upload requests address it by name. A name ending in .crvx appears on disk as a folder ending in
// .dbp.
constexpr std::string_view kAdminPassword = "Adm1n-Dbadmin-Pass-7";

class DatabaseAdminProgram : public ServiceProgram {
  protected:
    void StartServer() {
        PrepareBase(std::string("InitialAdminPassword=") + std::string(kAdminPassword) + "\n");
        StartAndWait();
    }

    std::unique_ptr<test::TestClient> SignInAdmin() {
        auto client = std::make_unique<test::TestClient>(port_, 30s);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed login the client is still returned, and the test goes on
        // with it.
        EXPECT_EQ(
            client->Exchange(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword))
                .dwResult,
            rcOK);
        return client;
    }

    fs::path StorageDir() const { return folder_ / "Data" / "DB"; }

    // The id the database list gives the name; empty when it lists none.
    static std::string IdOf(test::TestClient& client, const std::string& name) {
        const TCSDataPacket reply = client.Request(rqGetDatabases, "");
        EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        pugi::xml_document document;
        const std::string xml = reply.GetDataText();
        document.load_buffer(xml.data(), xml.size());
        // Matches an element at any depth whose Name is exactly this, case included. The name is
        // pasted between single quotes, so it must not contain one itself.
        const pugi::xpath_node node = document.select_node(("//*[@Name='" + name + "']").c_str());
        return node ? node.node().attribute("Id").value() : std::string();
    }
};

// A complete database with a single entry, in the form an upload request carries. The text is
// copied out because the stream ends with this function.
std::string PackedDatabase() {
    TPassFile db;
    db.Passwords().Add().ID = "Mail";
    MemoryStream stream;
    db.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

TEST_F(DatabaseAdminProgram, NamesOutsideTheStorageFolderAreRefusedAndNothingIsMade) {
    StartServer();
    auto admin = SignInAdmin();
    ASSERT_EQ(admin->Request(rqCreateDatabase, "Target.crvx", "kept").dwResult, rcOK);
    const std::string id = IdOf(*admin, "Target.crvx");
    ASSERT_FALSE(id.empty());
    // The creation holds the storage lock and runs the new database's expiry
    // check under it, without waiting for the lock it holds itself.
    EXPECT_EQ(test::ReadTextFile(folder_ / "events.jsonl").find("Timed out waiting"),
              std::string::npos);
    // A well-formed database, so that a refused upload is due to the name and not to the content.
    const std::string packed = PackedDatabase();

    // Parent steps with either slash, a subfolder, an absolute path, a drive prefix, control
    // characters, bare dots and a climb of two levels. The \x01 escape ends at the dot, which is
    // no hex digit.
    const std::vector<std::string> names = {
        "../x.crvx", "..\\x.crvx",   "a/b.crvx",  (folder_ / "abs.crvx").string(),
        "C:x.crvx",  "ctl\x01.crvx", "nl\n.crvx", ".",
        "..",        "../../escape"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const TCSDataPacket create = admin->Request(rqCreateDatabase, name, "");
        EXPECT_EQ(create.dwResult, rcError) << create.GetText();
        const TCSDataPacket install = admin->Request(rqUploadDatabase, name, packed);
        EXPECT_EQ(install.dwResult, rcError) << install.GetText();
        // Building the XML through pugixml escapes the control characters. A raw newline in an
        // attribute would be read back as a space, and the rename would then test a different
        // name.
        pugi::xml_document doc;
        doc.append_child("FileObject").append_attribute("Name") = name.c_str();
        std::ostringstream xml;
        doc.save(xml, "", pugi::format_raw);
        const TCSDataPacket modify = admin->Request(rqModifyDatabase, id, xml.str());
        EXPECT_EQ(modify.dwResult, rcError) << modify.GetText();
    }
    EXPECT_FALSE(IdOf(*admin, "Target.crvx").empty());
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(StorageDir())) {
        entries.push_back(entry.path().filename().string());
    }
    // The exact list also catches a folder made under an altered name, which the checks below
    // would not look for.
    EXPECT_EQ(entries, std::vector<std::string>{"Target.dbp"});
    // Where the names would have landed: from Data/DB, "../x.crvx" leads to Data/x.dbp and
    // "../../escape" to escape.dbp in the base folder.
    for (const char* outside : {"x.dbp", "abs.dbp", "escape.dbp", "b.dbp"}) {
        EXPECT_FALSE(fs::exists(folder_ / outside)) << outside;
        EXPECT_FALSE(fs::exists(folder_ / "Data" / outside)) << outside;
    }
}

TEST_F(DatabaseAdminProgram, ADatabaseIsMadeRenamedAndDeleted) {
    StartServer();
    auto admin = SignInAdmin();
    ASSERT_EQ(admin->Request(rqCreateDatabase, "Sales.crvx", "numbers").dwResult, rcOK);
    // Differs from the existing name only in case, which is enough to be refused even where the
    // file system would keep the two apart.
    const TCSDataPacket again = admin->Request(rqCreateDatabase, "SALES.crvx", "");
    EXPECT_EQ(again.dwResult, rcError);
    const std::string id = IdOf(*admin, "Sales.crvx");
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(fs::exists(StorageDir() / "Sales.dbp" / "_database.crvf"));

    // The new name comes without an extension and is listed as Revenue.crvx. The folder moves
    // along, and the id stays the same.
    const TCSDataPacket renamed =
        admin->Request(rqModifyDatabase, id, R"(<FileObject Name="Revenue"/>)");
    ASSERT_EQ(renamed.dwResult, rcOK) << renamed.GetText();
    EXPECT_EQ(renamed.GetText(), id);
    EXPECT_EQ(IdOf(*admin, "Revenue.crvx"), id);
    EXPECT_TRUE(fs::exists(StorageDir() / "Revenue.dbp" / "_database.crvf"));
    EXPECT_FALSE(fs::exists(StorageDir() / "Sales.dbp"));

    const TCSDataPacket installed =
        admin->Request(rqUploadDatabase, "Uploaded.crvx", PackedDatabase());
    ASSERT_EQ(installed.dwResult, rcOK) << installed.GetText();
    EXPECT_TRUE(fs::exists(StorageDir() / "Uploaded.dbp" / "_database.crvf"));

    // Uses the id read before the rename, so this also shows that it still leads to the renamed
    // database.
    const TCSDataPacket deleted = admin->Request(rqDeleteDatabase, id);
    ASSERT_EQ(deleted.dwResult, rcOK) << deleted.GetText();
    EXPECT_TRUE(IdOf(*admin, "Revenue.crvx").empty());
    EXPECT_FALSE(fs::exists(StorageDir() / "Revenue.dbp"));
}

TEST_F(DatabaseAdminProgram, DocumentsOfSeveralMiBRoundTripByteForByte) {
    StartServer();
    auto admin = SignInAdmin();
    constexpr const char* kEntry = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    TPassFile db;
    TInfo2Item& doc = db.Passwords().Add();
    doc.ID = "Contract";
    doc.FingerPrint = kEntry;
    MemoryStream packed;
    db.SaveToStream(packed, true, BuiltinKey());
    ASSERT_EQ(admin->Request(rqUploadDatabase, "Docs.crvx", packed.Text()).dwResult, rcOK);
    const std::string id = IdOf(*admin, "Docs.crvx");
    // Attr is 2^32 - 1, all 32 bits set, for the administrator's own id. Name repeats the current
    // name, so the request changes no name.
    const std::string rights =
        std::string(R"(<FileObject Name="Docs.crvx"><AccessRights><Client UserId=")") +
        std::string(AdminUserID) + R"(" Attr="4294967295"/></AccessRights></FileObject>)";
    ASSERT_EQ(admin->Request(rqModifyDatabase, id, rights).dwResult, rcOK);

    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    // First 6291459 bytes, three past a whole number of MiB, then a single byte for the same
    // entry. The second round would show leftovers of the longer document.
    for (const std::size_t size : {std::size_t{6} * 1024 * 1024 + 3, std::size_t{1}}) {
        std::string content(size, '\0');
        for (char& c : content) {
            c = static_cast<char>(random());
        }
        TCSDataPacket upload;
        upload.dwRequestType = rqUploadDocument;
        upload.SetText("Docs.crvx");
        upload.SetDataText(content);
        upload.SetData2Text(kEntry);
        admin->Send(upload);
        const auto stored = admin->Receive();
        ASSERT_TRUE(stored.has_value());
        ASSERT_EQ(stored->dwResult, rcOK) << stored->GetText();
        EXPECT_EQ(stored->dwDataSize(), 0U);

        TCSDataPacket download;
        download.dwRequestType = rqDownloadDocument;
        download.SetText("Docs.crvx");
        download.SetData2Text(kEntry);
        admin->Send(download);
        const auto sent = admin->Receive();
        ASSERT_TRUE(sent.has_value());
        ASSERT_EQ(sent->dwResult, rcOK) << sent->GetText();
        // Compared inside EXPECT_TRUE so that a mismatch prints the size instead of megabytes of
        // binary data.
        EXPECT_TRUE(sent->GetDataText() == content) << size;
    }
}

}  // namespace
}  // namespace cv::database_admin_e2e_test
