/*
 * Checks the pass file operations that work on real files: clearing leftover files from a database
 * folder, doing the same inside a zip container, and writing the debug listing. The fixture gives
 * each test a folder of its own and a database whose items supply the file names to keep or
 * remove. The tests put files or zip entries down, run the operation, then compare the names that
 * remain.
 */
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/passfile/passfile.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"

namespace cv::passfile_disk_test {
namespace {

namespace fs = std::filesystem;

class PassFileDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep parallel test processes, and the tests within one
        // process, out of each other's folder.
        dir_ = fs::temp_directory_path() /
               ("cv_passfile_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, and files left by a crashed run would upset the exact name
        // comparisons.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        TInfo2Item& group = db_.Passwords().Add();
        group.IsGroup = true;
        // Inside a group, so its file is kept only if the lookup of names goes down into subitems.
        document_ = &group.SubItems().Add();
        document_->SetInfoClass(icDocument);
        binned_ = &db_.TrashCan().Add();
        binned_->SetInfoClass(icDocument);
        // Same name scheme, but not a document: its file is stale.
        notDocument_ = &db_.Passwords().Add();
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }
    // Lists one level only and includes folders, hence "sub" in the expected set. A sorted set is
    // used because directory order is not fixed.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

    fs::path dir_;
    TPassFile db_;
    TInfo2Item* document_ = nullptr;
    TInfo2Item* binned_ = nullptr;
    TInfo2Item* notDocument_ = nullptr;
};

TEST_F(PassFileDisk, OnDiskDeletesOnlyUnnamedFiles) {
    const std::string doc = document_->GetDocumentNameInDB();
    std::string upperDoc = binned_->GetDocumentNameInDB();
    // Documents in the recycle bin keep their files too, and the changed case shows that names are
    // matched without regard to it.
    std::transform(upperDoc.begin(), upperDoc.end(), upperDoc.begin(), ::toupper);
    Touch(dir_ / "_DATABASE.CRVF");
    Touch(dir_ / doc);
    Touch(dir_ / upperDoc);
    Touch(dir_ / "unrelated.bin");
    Touch(dir_ / notDocument_->GetDocumentNameInDB());
    fs::create_directory(dir_ / "sub");

    // A save into the folder is in progress meanwhile: its temporary file
    // stays, or the save could not complete.
    SafeWriteFile(dir_ / "_DATABASE.CRVF", [&](Stream& out) {
        out.WriteText("new");
        db_.ValidateDatabaseOnDisk(dir_);
    });
    // The stray file and the non-document's file are gone; the temporary file has become the
    // database by now.
    EXPECT_EQ(Files(), (std::set<std::string>{"_DATABASE.CRVF", doc, upperDoc, "sub"}));

    // Not on a copy prepared for a user, nor on a pruned one.
    Touch(dir_ / "unrelated.bin");
    // The file is looked for once, after both guarded calls, since either of them would have
    // removed it.
    db_.AccessPolicy = true;
    db_.ValidateDatabaseOnDisk(dir_);
    db_.AccessPermissions().Add().Attr = arOpenDatabase;  // no entry may be read
    ASSERT_TRUE(db_.ApplyAccessRights(0));
    db_.ClearAccessState();
    db_.ValidateDatabaseOnDisk(dir_);
    EXPECT_TRUE(fs::exists(dir_ / "unrelated.bin"));

    // A missing folder is no failure.
    EXPECT_NO_THROW(TPassFile().ValidateDatabaseOnDisk(dir_ / "missing"));
}

// Each entry holds its own name as content. libzip reads the buffers only in zip_close, and the
// last argument 0 leaves them with the caller, so the names must live until then.
void WriteZip(const fs::path& path, const std::vector<std::string>& names) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const std::string& name : names) {
        zip_source_t* source = zip_source_buffer(archive, name.data(), name.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Keeps archive order, so callers check that as well. An archive that cannot be opened gives an
// empty list.
std::vector<std::string> ZipNames(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    std::vector<std::string> names;
    if (archive == nullptr) {
        return names;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    }
    zip_discard(archive);
    return names;
}

TEST_F(PassFileDisk, ZipContainerKeepsTheDatabaseAndItsDocuments) {
    const fs::path zip = dir_ / "db.crvx";
    const std::string doc = document_->GetDocumentNameInDB();
    WriteZip(zip, {"zzz", "_Database.crvf", doc, ".offline", "aaa", binned_->GetDocumentNameInDB(),
                   notDocument_->GetDocumentNameInDB()});
    db_.ValidateDatabase(zip);
    // The entries that stay keep their relative order.
    EXPECT_EQ(ZipNames(zip), (std::vector<std::string>{"_Database.crvf", doc, ".offline",
                                                       binned_->GetDocumentNameInDB()}));

    // Other kinds and missing files are left alone; a damaged zip raises.
    Touch(dir_ / "plain.crvf");
    EXPECT_NO_THROW(db_.ValidateDatabase(dir_ / "plain.crvf"));
    EXPECT_NO_THROW(db_.ValidateDatabase(dir_ / "missing.crvx"));
    std::ofstream(dir_ / "broken.crvx") << "PK but nothing else";
    EXPECT_THROW(db_.ValidateDatabase(dir_ / "broken.crvx"), Exception);
}

// The output is compared byte for byte, so values that differ from run to run, such as
// fingerprints, are set by hand.
TEST_F(PassFileDisk, WriteDebugMatchesTheGoldenFile) {
    TPassFile db;
    db.IconItems().Add().SmallData().WriteText("1234");
    db.IconItems().Add().LargeData().WriteText("12");
    TInfo2Item& group = db.Passwords().Add();
    group.IsGroup = true;
    group.FingerPrint = "GROUP-1";
    group.SetComment("about");
    TInfo2Item& entry = group.SubItems().Add();
    entry.FingerPrint = "ENTRY-1";
    entry.SetComment("note");
    entry.SetURL("https://example.com");
    entry.AddURL("*.example.com");
    entry.WebFormData = "<form/>";
    entry.Category = "Büro";
    entry.Template = "<PASS>";
    TCrwField& field = entry.Fields().Add();
    field.name = "PIN";
    field.SetValue("1234");
    entry.Attachments().Add().Data().WriteText("abcde");
    entry.AddToHistory(entry.HistoryItems());
    TInfo2Item& binned = db.TrashCan().Add();
    binned.FingerPrint = "BINNED-1";
    binned.SetInfoClass(icInformation);
    db.SetCategories({"Windows", "Banking"});
    db.Templates = {"<USER><TAB><PASS><ENTER>"};
    db.AccessAllow = {"ENTRY-1=1"};
    db.GlobalFields().Add();

    const fs::path out = dir_ / "debug.txt";
    db.WriteDebug(out);
    std::ifstream actual(out, std::ios::binary);
    std::ifstream golden(fs::path(CV_TEST_DATA) / "passfile_debug.txt", std::ios::binary);
    ASSERT_TRUE(golden) << "missing golden file";
    const std::string a{std::istreambuf_iterator<char>(actual), {}};
    const std::string g{std::istreambuf_iterator<char>(golden), {}};
    EXPECT_EQ(a, g);

    // The parent folder does not exist, so the file cannot be created, and that must raise.
    EXPECT_THROW(db.WriteDebug(dir_ / "missing" / "debug.txt"), Exception);
}

}  // namespace
}  // namespace cv::passfile_disk_test
