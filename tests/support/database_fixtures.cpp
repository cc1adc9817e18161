/*
 * Writes the file in two steps, first the database entry into the zip and then both documents
 * through TCurFile, with one key derived from the password serving both.
 */
#include "support/database_fixtures.h"

#include "common/passfile/curfile.h"
#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "common/passfile/zip_container.h"
#include "platform/stream.h"

namespace cv::test {

void WriteTwoDocumentContainer(const std::filesystem::path& path, std::string_view password) {
    const TKey256 key = DeriveFileKey(password, nullptr, kdfLMD, {}, kDefaultKDFIterations);
    TPassFile db;
    TInfo2Item& login = db.Passwords().Add();
    login.ID = "Mail";
    login.SetPass(kFixtureSecret);
    TInfo2Item& first = db.Passwords().Add();
    first.ID = "Contract";
    first.SetInfoClass(icDocument);
    // The document's content is saved below under this same identifier, which ties the item to it.
    first.FingerPrint = kFixtureDocA;
    TInfo2Item& folder = db.Passwords().Add();
    folder.ID = "Folder";
    folder.IsGroup = true;
    TInfo2Item& second = folder.SubItems().Add();
    second.ID = "Scan";
    second.SetInfoClass(icDocument);
    second.FingerPrint = kFixtureDocB;

    MemoryStream body;
    db.SaveToStream(body, true, key);
    {
        // The block ends the archive's life before TCurFile works on the same path.
        TZipArchive archive(path, TZipArchive::Mode::Modify);
        archive.ReplaceEntry(kDatabaseEntryName, body.Bytes());
        archive.Commit();
    }
    TCurFile file;
    file.LocalFileName = path.string();
    file.Key = key;
    MemoryStream a("first document");
    file.SaveDocumentToDB(kFixtureDocA, a);
    MemoryStream b("second document");
    file.SaveDocumentToDB(kFixtureDocB, b);
}

}  // namespace cv::test
