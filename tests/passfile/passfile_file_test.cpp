/*
 * Saves databases to text, loads them back and compares, which holds the reader and the writer to
 * one file form, plain and encrypted. Save and Load wrap the streams, and WithoutWritingTime
 * blanks the value that changes with each save, so whole texts can be compared with each other or
 * with golden files. One helper fills a database with fixed values, another builds a larger one by
 * counting. Other tests feed in handwritten XML to pin defaults, failures, limits and the streamed
 * body reader, and the last one goes through files and a zip container on disk.
 */
#include "common/passfile/passfile_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/passfile/cipher.h"
#include "common/passfile/encodings.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_body.h"
#include "common/passfile/textcipher.h"
#include "common/passfile/xmlparser.h"
#include "common/passfile/zip_container.h"
#include "platform/exceptions.h"
#include "support/temp_folder.h"

namespace cv::passfile_file_test {
namespace {

namespace fs = std::filesystem;

// Fixed fingerprints keep the saved text the same in each run and let links, favorites and rights
// refer to known items. The golden files depend on the values used in their databases, so changing
// one here means changing them there too.
constexpr std::string_view kDbFinger = "7D3C1B2A-0F4E-4A5B-9C8D-1E2F3A4B5C6D";
constexpr std::string_view kGroupFinger = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kInnerFinger = "21111111-2222-4333-8444-555555555555";
constexpr std::string_view kEntryFinger = "31111111-2222-4333-8444-555555555555";
constexpr std::string_view kLinkFinger = "41111111-2222-4333-8444-555555555555";
constexpr std::string_view kCardFinger = "51111111-2222-4333-8444-555555555555";
constexpr std::string_view kTrashGroupFinger = "61111111-2222-4333-8444-555555555555";
constexpr std::string_view kTrashEntryFinger = "71111111-2222-4333-8444-555555555555";
constexpr std::string_view kTemplateFinger = "81111111-2222-4333-8444-555555555555";
constexpr std::string_view kUserFinger = "91111111-2222-4333-8444-555555555555";

// Byte i is seed + 7 * i, cut to eight bits: seed 3 gives 3, 10, 17 and so on. Two different seeds
// give keys that differ in every byte, so a wrong key is wrong throughout.
TKey256 TestKey(std::uint8_t seed) {
    TKey256 key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return key;
}

// The text is copied out because the stream ends with this call. Plain saves can leave the key out
// and pass the default one.
std::string Save(TPassFile& db, bool encrypt, const TKey256& key = TKey256()) {
    MemoryStream stream;
    db.SaveToStream(stream, encrypt, key);
    return std::string(stream.Text());
}

// The writing time is the one value that differs between two saves.
std::string WithoutWritingTime(const std::string& text) {
    static const std::regex kTime("<datetime>[^<]*</datetime>");
    return std::regex_replace(text, kTime, "<datetime>*</datetime>");
}

std::unique_ptr<TPassFile> Load(std::string_view text, const TKey256& key = TKey256()) {
    MemoryStream stream(text);
    return LoadPassFileFromStream(stream, key);
}

// A file that cannot be opened reads as empty, so a missing golden file shows up as a text
// mismatch, not as an error of its own.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The text of the element, or "(none)".
std::string ElementText(const std::string& text, const std::string& name) {
    // Finds only the first tag of exactly this spelling, without attributes. For "data" in an
    // encrypted file this yields the whole Base64 block.
    const std::string open = "<" + name + ">";
    const auto start = text.find(open);
    if (start == std::string::npos) {
        return "(none)";
    }
    const auto end = text.find("</" + name + ">", start);
    // Without a closing tag, end is npos and the count stays huge, so substr returns everything up
    // to the end of the text.
    return text.substr(start + open.size(), end - start - open.size());
}

std::vector<std::string> HeaderElementNames(const std::string& text) {
    const std::string header = ElementText(text, "header");
    std::vector<std::string> names;
    // Matches opening tags of lower-case letters alone, so closing tags are passed over and each
    // element is listed once per occurrence, in file order.
    static const std::regex kOpen("<([a-z]+)>");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), kOpen);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

// The database that writes every optional element of the file once.
void FillEveryElement(TPassFile& db) {
    db.FingerPrint = kDbFinger;
    db.Compressed = true;
    db.ROZazava = "srv.example.com";
    // Times here have fractions such as .25, .5 and .125, which a double holds exactly, so going
    // through decimal text cannot shift them.
    db.ServerTime = 45000.25;
    db.ServerPort = 25018;
    db.ServerUser = "alice";
    db.FOffline = true;
    db.AuthType = atPasswordAndExtKey;
    db.EncType = etAES_CBC;
    db.KDFType = kdfPBKDF2;
    db.KDFIterations = 10000;
    db.Comments = "Team <shared> & co";
    db.LastSyncTime = 45001.5;
    db.LastExpiryCheck = 45002;
    db.LastModified = 45003.125;
    db.LastBackup = 45004;
    db.Hint = "the usual";
    db.BackupInterval = 7;
    db.BackupPath = "/srv/backups";
    db.BackupDisplayName = "Backup share";
    db.BackupLocation = flDropbox;
    db.LastShowEditPass = true;
    // This and the next two values differ from what the reader fills in for missing elements
    // (true, 7 and 1000, see HeaderReaderDefaults). A lost element would therefore show after
    // loading.
    db.KeepHistory = false;
    db.MaxHistory = 12;
    db.RecycleKeepNumber = 50;
    db.ImageIndex = 3;
    db.ImageCustom = true;
    db.ImageName = "vault";
    db.Hash = "0123456789ABCDEF0123456789ABCDEF01234567";

    TInfo2Item& web = db.Passwords().Add();
    web.IsGroup = true;
    web.ID = "Web & mail";
    web.FingerPrint = kGroupFinger;
    web.ImageIndex = 2;
    web.ImageCustom = true;
    web.ImageName = "globe";
    web.Category = "Work";
    web.Comment = "group comment";
    // Set by hand, so the golden text does not depend on what a new item holds here.
    web.Hash = "";
    web.Tags = "t1";
    web.EDate = 46000;
    web.Importance = 2;
    TInfo2Item& inner = web.SubItems().Add();
    inner.IsGroup = true;
    inner.ID = "Inner";
    inner.FingerPrint = kInnerFinger;
    inner.Hash = "";

    TInfo2Item& e = inner.SubItems().Add();
    e.FingerPrint = kEntryFinger;
    e.Hash = "";
    e.ID = "Mail <main>";
    e.SetInfoClass(icCustom);
    e.SetPass("s3cret");
    e.SetLogin("user");
    e.SetURL("https://mail.example");
    e.SetComment("a note");
    e.SetCDate(45020.5);
    e.EDate = 46000.75;
    e.Importance = 3;
    e.Template = "<USER><ENTER>";
    e.ImageIndex = 5;
    e.ImageCustom = true;
    e.ImageName = "mail";
    e.ParamStr = "-x";
    e.WndTitle = "Inbox";
    e.Category = "Work";
    e.CustomBrowser = "browser";
    e.ACM = acKbd;
    e.LoginId = "login";
    e.PassId = "pass";
    e.Created = 45000.5;
    e.LastAccessed = 45021;
    e.DoNotAddon = true;
    e.MarkAsSafe = true;
    e.SafeMode = true;
    e.RndType = 3;
    e.RndCustom = "abc";
    e.UsageCount = 9;
    e.KeepHistory = 1;
    e.Tags = "x,y";
    e.Author = "bob";
    e.OwnerID = std::string(kUserFinger);
    e.WarnMsg = "careful";
    e.WarnLvl = 2;
    e.WarnVerify = "yes";
    e.ServerRqrd = true;
    e.Secret = "otp";
    e.Hash = "99AA";
    e.IsTemplate = true;
    e.InfoTemplate = "tmpl";
    e.UseTabs = 5;
    // Given out of order on purpose. The reader returns URLs sorted (see EntryReaderDefaults), so
    // the second save can match the first only if the writer sorts them too.
    e.SetURLs({"b.example/*", "a.example/*"});
    TCrwField& f1 = e.Fields().Add();
    f1.name = "PIN";
    f1.SetValue("1234");
    f1.InputId = "pin";
    f1.Visible = false;
    f1.Kind = fkPass;
    f1.Type_ = ftPassword;
    TTANItem& tan = e.TANs().Add();
    tan.sNumber = "1";
    tan.SetValue("777");
    tan.Used = 45022.5;
    // Amounts count ten-thousandths: 125000 / 10000 is 12.5, which the file shows as 12,50.
    tan.Amount = 125000;
    tan.Comment = "rent";
    tan.CCode = "C1";
    TAttachment& a = e.Attachments().Add();
    a.FileName = "notes.txt";
    a.OriginalPath = "/home/alice";
    a.LastModified = 45019;
    MemoryStream content("attached content");
    a.LoadFromStream(content);
    // The old version carries the entry's own fingerprint. A lookup by fingerprint must still find
    // the entry itself, which the round trip test checks by expecting the password "s3cret" and
    // not "older".
    TInfo2Item& version = e.HistoryItems().Add();
    version.FingerPrint = kEntryFinger;
    version.Hash = "";
    version.ID = "Mail (old)";
    version.SetPass("older");
    version.SetCDate(45010.5);
    version.Created = 45000.5;
    version.LastAccessed = 45010.5;
    // Group times are fixed after their contents are filled, the inner group before the outer, so
    // these values stand whatever the earlier calls did to them.
    inner.SetCDate(45025);
    web.SetCDate(45030);

    TInfo2Item& link = db.Passwords().Add();
    link.FingerPrint = kLinkFinger;
    link.Hash = "";
    link.ID = "Link";
    link.IsLink = true;
    link.LinkedItem = kEntryFinger;
    link.SetCDate(45011);
    link.Created = 45011;
    link.LastAccessed = 45011;
    // A link is written without its custom fields. The field is therefore gone after loading, and
    // the second save still has to equal the first.
    link.Fields().Add().name = "not written";

    TInfo2Item& card = db.Passwords().Add();
    card.FingerPrint = kCardFinger;
    card.Hash = "";
    card.ID = "Card";
    card.SetInfoClass(icCreditCard);
    // The field exists because SetInfoClass above gave the card its fields; nothing here adds one.
    // With the two calls swapped, the index would be out of range.
    card.Fields()[0].SetValue("4111 1111 1111 1111");
    card.SetCDate(45012);
    card.Created = 45012;
    card.LastAccessed = 45012;

    TInfo2Item& trashGroup = db.TrashCan().Add();
    trashGroup.IsGroup = true;
    trashGroup.ID = "Old";
    trashGroup.FingerPrint = kTrashGroupFinger;
    trashGroup.Hash = "";
    // SourceID is written only for items in the recycle bin; EntryWriterRules checks that it is
    // left out elsewhere.
    trashGroup.SourceID = std::string(kGroupFinger);
    trashGroup.DeletedBy = std::string(kUserFinger);
    TInfo2Item& trashEntry = db.TrashCan().Add();
    trashEntry.FingerPrint = kTrashEntryFinger;
    trashEntry.Hash = "";
    trashEntry.ID = "Deleted";
    trashEntry.SetCDate(45013);
    trashEntry.Created = 45013;
    trashEntry.LastAccessed = 45013;
    trashEntry.SourceID = std::string(kInnerFinger);
    trashEntry.DeletedBy = std::string(kUserFinger);

    TInfo2Item& templ = db.InfoTemplates().Add();
    templ.FingerPrint = kTemplateFinger;
    templ.Hash = "";
    templ.ID = "My kind";
    templ.SetCDate(45014);
    templ.Created = 45014;
    templ.LastAccessed = 45014;

    db.Favorites = {std::string(kEntryFinger)};
    db.SetSitesToIgnore({"b.example", "a.example"});
    db.SetCategories({"Work", "Home"});
    TMPHistoryItem& mp = db.MPHistoryItems().Add();
    mp.Hash = "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3";
    mp.Created = 44000.5;
    TCrwField& global = db.GlobalFields().Add();
    global.name = "Company";
    global.SetValue("Acme & Sons");
    global.Visible = false;
    TCRVAccessRights& p = db.AccessPermissions().Add();
    p.ID = "A1111111-2222-4333-8444-555555555555";
    p.UserID = std::string(kUserFinger);
    // The top bit of 32 is set here and in AccessRights below, so a reader or writer that clipped
    // to the signed range would change the value.
    p.Attr = 0xFFF1ECFF;
    p.AttrDeny = 0x8;
    p.Issuer = "B1111111-2222-4333-8444-555555555555";
    p.SealStatus = 2;
    p.ValidFrom = 45000;
    p.ExpiryDate = 46000.5;
    p.ItemAllowRights = {std::string(kEntryFinger) + "=1"};
    p.ItemDenyRights = {std::string(kCardFinger) + "=8"};
    p.Approvers = {"C1111111-2222-4333-8444-555555555555"};
    db.AccessAllow = {std::string(kEntryFinger) + "=3"};
    db.AccessDeny = {std::string(kCardFinger) + "=2"};
    db.AccessPolicy = true;
    db.AccessRights = 0xFFFFFFF1;
    db.AccessLimitHours = 24;
    db.AccessTimeServer = "time.example";
    db.AccessLimitTime = 45005.5;
    db.LogAcess = true;
    db.ReasonDelete = true;
    db.OwnerID = std::string(kUserFinger);
    db.UserID = "D1111111-2222-4333-8444-555555555555";
    db.PolicyForce = false;
    db.DictionaryCheck = false;
    db.PolicyMinLength = 14;
    db.PolicyIncludeAtLeast = false;
    db.PolicyMinGroups = 2;
    db.PolicySelectedGroups = 7;
    db.MustUseSecondPass = true;
    TIconItem& icon = db.IconItems().Add();
    icon.Name = "vault";
    // Starts like a PNG file but holds no picture, so the bytes must be stored as they come. The
    // view takes its length from the terminating zero, which means the literal must not contain a
    // zero byte itself.
    const std::string_view image = "\x89PNG\r\n\x1A\nnot really";
    icon.SetImage({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}, true);
    icon.SetImage({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}, false);
    TGenTemplate& gen = db.GenTemplates().Add();
    gen.ID = "E1111111-2222-4333-8444-555555555555";
    gen.TemplateName = "Long";
    gen.MaxLength = 32;
    db.InfoClasses = 0x1FFF;
}

// Sets just what is needed for a fixed, minimal text: a known fingerprint, no modification time,
// and the iteration count that the writer leaves out. The element list then shows that neither
// "lastmodified" nor "kdfiterations" is written.
TEST(PassFileDocument, MinimalDatabaseText) {
    TPassFile db;
    db.FingerPrint = kDbFinger;
    db.LastModified = 0;
    db.KDFIterations = 4096;
    const std::string text = WithoutWritingTime(Save(db, false));
    EXPECT_EQ(text, ReadFile(fs::path(CV_TEST_DATA) / "passfile_minimal.xml"));
    EXPECT_EQ(HeaderElementNames(text),
              (std::vector<std::string>{"application", "encrypted", "compressed", "authtype",
                                        "enctype", "kdftype", "dataformat", "lastsynctime",
                                        "datetime", "fingerprint"}));
    // A fresh database counts 0 iterations, which is not the default 4096.
    db.KDFIterations = 0;
    // Zero has to be written out: the reader takes a missing element as 4096, so leaving it out
    // would turn 0 into 4096 on loading.
    EXPECT_EQ(ElementText(Save(db, false), "kdfiterations"), "0");
}

// The golden file pins the form on disk, and saving the loaded database again shows that the
// reader loses nothing. The encrypted path ends in a plain save as well, so its result can be held
// against the same text.
TEST(PassFileDocument, EveryElementRoundTripsByteForByte) {
    TPassFile db;
    FillEveryElement(db);
    const std::string first = WithoutWritingTime(Save(db, false));
    EXPECT_EQ(first, ReadFile(fs::path(CV_TEST_DATA) / "passfile_every_element.xml"));

    auto loaded = Load(first);
    EXPECT_EQ(WithoutWritingTime(Save(*loaded, false)), first);

    // Through the encrypted, compressed data block (and back to plain text).
    const TKey256 key = TestKey(3);
    const std::string encrypted = Save(db, true, key);
    EXPECT_EQ(ElementText(encrypted, "compressed"), "1");
    // Base64 has no '<', so finding none shows that the block is encoded text and not bare XML.
    EXPECT_EQ(ElementText(encrypted, "data").find('<'), std::string::npos);
    auto decrypted = Load(encrypted, key);
    EXPECT_EQ(WithoutWritingTime(Save(*decrypted, false)), first);
    EXPECT_EQ(decrypted->BackupDisplayName, "Backup share");
    EXPECT_EQ(decrypted->GlobalFields()[0].GetValue(), "Acme & Sons");
    EXPECT_EQ(decrypted->FindItem(kEntryFinger)->GetPass(), "s3cret");
}

// Goes through the four combinations of cipher mode and compression. The plain text is taken
// beforehand, since the loop changes both settings in db.
TEST(PassFileDocument, EncryptedFormsReadBack) {
    TPassFile db;
    FillEveryElement(db);
    const std::string plain = WithoutWritingTime(Save(db, false));
    const TKey256 key = TestKey(9);
    for (const TEncryptionType type : {etAES_ECB, etAES_CBC}) {
        for (const bool compressed : {false, true}) {
            db.EncType = type;
            db.Compressed = compressed;
            auto loaded = Load(Save(db, true, key), key);
            EXPECT_EQ(loaded->EncType, type);
            EXPECT_EQ(loaded->Compressed, compressed);
            // The cipher mode is part of a plain file's header too, so it must go back to the
            // value FillEveryElement set before the texts can match.
            loaded->EncType = etAES_CBC;
            loaded->Compressed = true;
            EXPECT_EQ(WithoutWritingTime(Save(*loaded, false)), plain);
        }
    }
}

TEST(PassFileDocument, HeaderRules) {
    TPassFile db;
    db.FingerPrint = kDbFinger;
    db.Compressed = true;
    db.KDFIterations = 4096;
    db.LastSyncTime = 2.5;
    const std::string text = Save(db, false);
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?><passwordfile xmlns="));
    // The whole file is one line: no break is put after the declaration or between elements.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(ElementText(text, "compressed"), "0");  // never for a plain file
    // Numbers are written with a decimal comma, so 2.5 becomes 2,5. The reader insists on the
    // comma, as HeaderReaderDefaults shows.
    EXPECT_EQ(ElementText(text, "lastsynctime"), "2,5");
    // 4096 is the value the reader assumes, so it is left out here and still comes back below.
    EXPECT_EQ(ElementText(text, "kdfiterations"), "(none)");
    EXPECT_EQ(ElementText(text, "dataformat"), "18");

    auto loaded = Load(text);
    EXPECT_FALSE(loaded->Compressed);
    EXPECT_EQ(loaded->KDFIterations, 4096);
    EXPECT_EQ(loaded->DataFormat, 18);
    EXPECT_DOUBLE_EQ(loaded->LastSyncTime, 2.5);
}

TEST(PassFileDocument, HeaderReaderDefaults) {
    const std::string body = "<data><passwords/></data></passwordfile>";
    // Taken before loading, so a time the reader fills in itself can be no earlier than this.
    const TDateTime before = Now();
    // The upper-case and mixed-case tags, one of them closed in another case, show that element
    // names are matched without regard to case.
    auto db = Load(
        "<PASSWORDFILE><Header><encrypted>0</encrypted><lastmodified>45000.5</lastmodified>"
        "<servertime>45000,5</servertime><fingerprint></fingerprint></Header>" +
        body);
    EXPECT_EQ(db->LastModified, 0);  // a decimal point is not the file's form
    EXPECT_DOUBLE_EQ(db->ServerTime, 45000.5);
    EXPECT_GE(db->LastSyncTime, before);
    // An empty fingerprint counts as missing and is replaced by a new one: 32 hex digits and four
    // hyphens make 36 characters.
    EXPECT_EQ(db->FingerPrint.size(), 36u);
    EXPECT_EQ(db->KDFIterations, 4096);
    EXPECT_TRUE(db->KeepHistory);
    EXPECT_EQ(db->MaxHistory, 7);
    EXPECT_EQ(db->RecycleKeepNumber, 1000);

    // Without "encrypted" the data block is taken as encrypted.
    TPassFile source;
    const TKey256 key = TestKey(1);
    std::string text = Save(source, true, key);
    // 24 is the length of the removed element: 11 for the opening tag, 1 for the digit and 12 for
    // the closing tag.
    text.replace(text.find("<encrypted>1</encrypted>"), 24, "");
    EXPECT_NO_THROW(Load(text, key));
}

TEST(PassFileDocument, ReaderFailures) {
    const TKey256 key = TestKey(5);
    TPassFile db;
    db.FingerPrint = kDbFinger;
    db.Passwords().Add().ID = "x";
    const std::string uncompressed = Save(db, true, key);
    db.Compressed = true;
    const std::string compressed = Save(db, true, key);
    std::string broken = uncompressed;
    // Skips the six characters of the tag and one group of four Base64 characters. The line break
    // must fall inside the block, because white space around it is trimmed and would do no harm.
    broken.insert(broken.find("<data>") + 10, "\r\n");
    std::string unknownCipher = uncompressed;
    // The replaced element is 9 + 1 + 10 = 20 characters long. This relies on a fresh database
    // being saved with mode 0.
    unknownCipher.replace(unknownCipher.find("<enctype>0</enctype>"), 20, "<enctype>7</enctype>");
    const std::string head = "<passwordfile><header><encrypted>0</encrypted></header>";
    // Has no "encrypted" element, which makes the reader treat the data block as encrypted.
    const std::string encryptedHead = "<passwordfile><header></header>";
    // Decrypts properly but has no "passwords" element. The reader takes that as the sign of a
    // wrong key and reports a wrong password, not a broken file.
    MemoryStream noPasswords("<encrypted><entries/></encrypted>");
    MemoryStream cipher;
    CryptStreamECB(noPasswords, cipher, key.span(), true);
    // Ten bytes do not fill one 16-byte AES block, so this cannot be the output of the cipher and
    // is refused as a format fault.
    const std::string shortCipher = EncodeBase64(cipher.Bytes().first(10));
    const std::string noPasswordsBlock = EncodeBase64(cipher.Bytes());

    struct Case {
        std::string text;
        // Only a reference, so the keys named in the table have to outlive it.
        const TKey256& key;
        std::string message;  // empty: any failure
    };
    const TKey256 wrong = TestKey(6);
    const Case cases[] = {
        {"", key, "Invalid file format."},
        {"<passwordfile/>", key, "Invalid file format."},
        {"<passwordfile><data/></passwordfile>", key, "Invalid file format."},
        {head + "</passwordfile>", key, "Invalid file format."},
        {head + "<data><entries/></data></passwordfile>", key, "Invalid file format."},
        {broken, key, "Invalid Base64 Character"},
        {uncompressed, wrong, "Invalid password."},
        {compressed, wrong, ""},
        {unknownCipher, key, "Invalid file format."},
        {encryptedHead + "<data>" + shortCipher + "</data></passwordfile>", key,
         "Invalid file format."},
        {encryptedHead + "<data>" + noPasswordsBlock + "</data></passwordfile>", key,
         "Invalid password."},
    };
    for (const Case& c : cases) {
        // ADD_FAILURE records the failure without throwing, so a load that wrongly succeeds is not
        // swallowed by the catch below.
        try {
            Load(c.text, c.key);
            ADD_FAILURE() << "loaded: " << c.text.substr(0, 80);
        } catch (const Exception& e) {
            // With a wrong key, a compressed body is noise to the decompressor and may fail at one
            // point or another. For that case only the failure counts, not its text.
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(e.what()), c.message) << c.text.substr(0, 80);
            }
        }
    }
    // The loop catches the base class, so the exact types, which tell callers a wrong password
    // from a broken file, are checked here.
    EXPECT_THROW(Load(uncompressed, wrong), EInvalidPassword);
    EXPECT_THROW(Load(head + "<data/></passwordfile>", key), EInvalidFileFormat);
}

TEST(PassFileDocument, UnknownCipherModeIsNeverWritten) {
    TPassFile db;
    db.EncType = static_cast<TEncryptionType>(7);
    MemoryStream stream;
    EXPECT_THROW(db.SaveToStream(stream, true, TKey256()), Exception);
    // The mode is refused before the first byte goes out, so no half-written file is left behind.
    // A plain save uses no cipher, and the same mode does not stop it.
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_NO_THROW(db.SaveToStream(stream, false, TKey256()));
}

TEST(PassFileDocument, BoundsWhatAnUploadCanCost) {
    // A body that inflates beyond the ceiling stops there.
    TPassFile db;
    db.Compressed = true;
    // Three MiB of one letter pack into very little text but inflate to well over the 1 MiB
    // ceiling set below.
    db.Passwords().Add().Comment = std::string(3 * 1024 * 1024, 'a');
    const TKey256 key = TestKey(2);
    const std::string text = Save(db, true, key);
    // The ceiling applies to the whole process, so it has to be set back for later tests. The
    // check in between is an EXPECT, which lets the test go on to the reset even when it fails.
    // Loading the same text afterwards shows that only the ceiling stood in the way.
    SetMaxBodySize(1024 * 1024);
    EXPECT_THROW(Load(text, key), EOutOfMemory);
    SetMaxBodySize(kDefaultMaxBodySize);
    EXPECT_NO_THROW(Load(text, key));

    // Groups nest at most kMaxGroupDepth deep, in both directions.
    const auto nested = [](int depth) {
        // Wraps a single entry in the given number of groups, to stand exactly at the limit or one
        // step beyond it.
        std::string xml =
            "<passwordfile><header><encrypted>0</encrypted></header><data><passwords>";
        for (int i = 0; i < depth; ++i) {
            xml += "<group name=\"g\">";
        }
        xml += "<item><description>deep</description></item>";
        for (int i = 0; i < depth; ++i) {
            xml += "</group>";
        }
        return xml + "</passwords></data></passwordfile>";
    };
    auto deepest = Load(nested(kMaxGroupDepth));
    // Groups do not count as passwords, however many there are; only the entry inside them does.
    EXPECT_EQ(deepest->PasswordsCount(), 1);
    EXPECT_NE(Save(*deepest, false).find("deep"), std::string::npos);
    EXPECT_THROW(Load(nested(kMaxGroupDepth + 1)), EInvalidFileFormat);

    TPassFile tooDeep;
    TInfo2Items* level = &tooDeep.Passwords();
    // Runs from 0 up to and including the limit, which makes one level more than allowed. The
    // database is built in memory, so it is the writer that has to refuse it.
    for (int i = 0; i <= kMaxGroupDepth; ++i) {
        TInfo2Item& group = level->Add();
        group.IsGroup = true;
        level = &group.SubItems();
    }
    MemoryStream out;
    EXPECT_THROW(tooDeep.SaveToStream(out, false, TKey256()), Exception);
}

TEST(PassFileBody, EntryReaderDefaults) {
    const TDateTime before = Now();
    // Four items: one with nothing but a description, one with values out of range, a group
    // written as an item, and an entry under another element name.
    auto db = Load(
        "<passwordfile><header><encrypted>0</encrypted></header><data><passwords>"
        "<item><description>bare</description></item>"
        "<item><description>p</description><password>x</password>"
        "<expirydate>0,5</expirydate><type>99</type><autocompletemethod>9</autocompletemethod>"
        "</item>"
        "<item name=\"g\"><sourceid>s</sourceid></item>"
        "<entry><description>other name</description><sourceid>S</sourceid>"
        "<islink>1</islink><urls><x>b</x><url>a</url><url>b</url></urls></entry>"
        "</passwords></data></passwordfile>");
    const TInfo2Items& items = db->Passwords();
    ASSERT_EQ(items.Count(), 4u);
    const TInfo2Item& bare = items[0];
    // An item without a password gets no auto-type template, while the item with a password and
    // the link below get the default one.
    EXPECT_EQ(bare.Template, "");
    EXPECT_GE(bare.CDate(), before);
    EXPECT_GE(bare.Created, before);
    EXPECT_GE(bare.LastAccessed, before);
    EXPECT_EQ(bare.EDate, kNoExpiry);
    EXPECT_EQ(bare.KeepHistory, 2);
    EXPECT_EQ(bare.RndType, 1);
    EXPECT_EQ(bare.UseTabs, 161u);
    EXPECT_EQ(bare.ImageIndex, -1);
    EXPECT_EQ(bare.Importance, 1);
    EXPECT_EQ(bare.FingerPrint.size(), 36u);
    EXPECT_EQ(items[1].Template, kDefaultAutoTypeTemplate);
    // An expiry of 0,5 is read as no expiry at all.
    EXPECT_EQ(items[1].EDate, kNoExpiry);
    // Type 99 and method 9 below are numbers the reader does not know; they fall back to the
    // defaults instead of being kept.
    EXPECT_EQ(items[1].InfoClass(), icPassword);
    EXPECT_EQ(items[1].ACM, acDefault);
    EXPECT_TRUE(items[2].IsGroup);  // the name attribute decides
    const TInfo2Item& link = items[3];
    EXPECT_FALSE(link.IsGroup);
    EXPECT_EQ(link.SourceID, "S");  // read wherever it stands
    EXPECT_EQ(link.Template, kDefaultAutoTypeTemplate);
    // Child elements of any name count as URLs. The file gives b, a, b, which comes back as a, b:
    // sorted, with the duplicate dropped.
    EXPECT_EQ(link.URLs(), (std::vector<std::string>{"a", "b"}));
}

TEST(PassFileBody, EntryWriterRules) {
    TPassFile db;
    TInfo2Item& lower = db.Passwords().Add();
    lower.SetPass("x");
    // Counts as the default template despite its lower case. It is left out of the file, and the
    // reader then puts the default in its usual spelling back.
    lower.Template = "<user><tab><pass><enter>";
    lower.EDate = kNoExpiry;
    TInfo2Item& link = db.Passwords().Add();
    // The link has no target: the empty "linkeditem" element is written all the same, while its
    // field and its source id are not.
    link.IsLink = true;
    link.Fields().Add().name = "f";
    link.SourceID = "not in the bin";
    TInfo2Item& tans = db.Passwords().Add();
    tans.TANs().Add().Amount = 125000;
    tans.TANs().Add().Amount = 1234567890000;

    const std::string text = Save(db, false);
    EXPECT_EQ(text.find("<template>"), std::string::npos);
    EXPECT_EQ(text.find("<expirydate>"), std::string::npos);
    EXPECT_EQ(text.find("<customfields>"), std::string::npos);
    EXPECT_EQ(text.find("<sourceid>"), std::string::npos);
    EXPECT_NE(text.find("<linkeditem></linkeditem>"), std::string::npos);
    EXPECT_EQ(text.find("<secondeye>"), std::string::npos);
    // The number is padded to eight characters: "12,50" has five, so three spaces come first. The
    // longer amount below has twelve, which shows that eight is a least width and nothing is cut
    // off.
    EXPECT_NE(text.find("<amount>   12,50</amount>"), std::string::npos);
    EXPECT_NE(text.find("<amount>123456789,00</amount>"), std::string::npos);

    auto loaded = Load(text);
    EXPECT_EQ(loaded->Passwords()[0].Template, kDefaultAutoTypeTemplate);
    // The reader copes with the padding: "   12,50" gives 125000 again.
    EXPECT_EQ(loaded->Passwords()[2].TANs()[0].Amount, 125000);
}

// The filter can leave an item out, send it bare, or leave the scope alone, which sends it whole.
// Names start with "hidden" or "bare" to tell the callback which to choose.
TEST(PassFileBody, ExportFilter) {
    TPassFile db;
    TInfo2Item& group = db.Passwords().Add();
    group.IsGroup = true;
    group.ID = "Shared";
    group.SubItems().Add().ID = "hidden 1";
    group.SubItems().Add().ID = "hidden 2";
    TInfo2Item& kept = db.Passwords().Add();
    kept.ID = "kept";
    kept.HistoryItems().Add().ID = "hidden in history";
    db.Passwords().Add().ID = "hidden 3";
    db.TrashCan().Add().ID = "hidden 4";
    db.InfoTemplates().Add().ID = "hidden template";
    TInfo2Item& bareGroup = db.Passwords().Add();
    bareGroup.IsGroup = true;
    bareGroup.ID = "bare group";
    bareGroup.SetComment("group comment");
    TInfo2Item& bare = bareGroup.SubItems().Add();
    bare.ID = "bare entry";
    bare.SetPass("the password");
    bare.SetLogin("the login");
    bare.SetURL("https://the.url");
    bare.SetComment("the comment");
    bare.Secret = "JBFHX9CSUMMI2IFV";
    bare.AddURL("https://other.url");
    bare.Fields().Add().name = "the field";
    bare.TANs().Add().Amount = 125000;
    bare.HistoryItems().Add().SetPass("old password");
    bare.Attachments().Add().FileName = "doc.txt";
    bareGroup.SubItems().Add().ID = "whole entry";
    // Asked about an item, the callback changes the scope only for the two prefixes, so "Shared",
    // "kept" and "whole entry" go out as they are.
    db.OnExportItemEvent = [](TPassFile&, TInfo2Item& item, TExportScope& scope) {
        if (item.ID.starts_with("hidden")) {
            scope = TExportScope::None;
        } else if (item.ID.starts_with("bare")) {
            scope = TExportScope::Bare;
        }
    };
    const std::string text = Save(db, false);
    const auto loaded = Load(text);
    const TInfo2Item* sentGroup = loaded->Passwords().Find("bare group");
    ASSERT_NE(sentGroup, nullptr);
    // A bare group loses its own comment but still carries its children, and each child is judged
    // for itself.
    EXPECT_EQ(sentGroup->GetComment(), "");
    ASSERT_EQ(sentGroup->SubItems().Count(), 2u);
    const TInfo2Item& sent = sentGroup->SubItems()[0];
    EXPECT_EQ(sent.ID, "bare entry");
    // The fingerprint stays, so a bare entry can still be matched with its source. The comparison
    // reads bare after another item was added to the same list, which relies on items keeping
    // their place as the list grows.
    EXPECT_EQ(sent.FingerPrint, bare.FingerPrint);
    EXPECT_EQ(sent.Pass, "");
    EXPECT_EQ(sent.Login, "");
    EXPECT_EQ(sent.URL, "");
    EXPECT_EQ(sent.Comment, "");
    EXPECT_EQ(sent.Secret, "");
    EXPECT_TRUE(sent.URLs().empty());
    EXPECT_EQ(sent.Fields().Count(), 0u);
    EXPECT_EQ(sent.TANs().Count(), 0u);
    EXPECT_EQ(sent.HistoryItems().Count(), 0u);
    EXPECT_EQ(sent.Attachments().Count(), 0u);
    EXPECT_EQ(sentGroup->SubItems()[1].ID, "whole entry");
    // A group whose entries are all left out is still written, as an empty element.
    EXPECT_NE(text.find("<group name=\"Shared\""), std::string::npos);
    EXPECT_NE(text.find(" ></group>"), std::string::npos);
    for (const std::string_view gone : {"hidden 1", "hidden 2", "hidden 3", "hidden 4"}) {
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    }
    // Neither old versions nor templates are held back by the filter, although their names begin
    // with "hidden". A bare entry, in contrast, is sent without its history.
    EXPECT_NE(text.find("hidden in history"), std::string::npos);
    EXPECT_NE(text.find("hidden template"), std::string::npos);
    // The recycle bin lost its only item, but its element is written anyway.
    EXPECT_NE(text.find("<recyclebin></recyclebin>"), std::string::npos);
}

TEST(PassFileBody, PlainFilesCarryGlobalFieldValuesInClear) {
    auto db = Load(
        "<passwordfile><header><encrypted>0</encrypted></header><data><passwords/>"
        "<globalfields><field name=\"Company\" value=\"Acme\" visible=\"0\" /></globalfields>"
        "</data></passwordfile>");
    ASSERT_EQ(db->GlobalFields().Count(), 1u);
    EXPECT_EQ(db->GlobalFields()[0].GetValue(), "Acme");
    EXPECT_FALSE(db->GlobalFields()[0].Visible);
    EXPECT_NE(Save(*db, false).find("value=\"Acme\""), std::string::npos);
    const std::string encrypted = Save(*db, true, TestKey(4));
    EXPECT_EQ(Load(encrypted, TestKey(4))->GlobalFields()[0].GetValue(), "Acme");
}

TEST(PassFileBody, IdentifiersFromOutsideCannotCloseElements) {
    TPassFile db;
    // Written as it stands, this would close the "ownerid" element and open a "userid" one. It has
    // to be escaped, so that it comes back as the same text and UserID stays empty.
    db.OwnerID = "x</ownerid><userid>admin";
    TInfo2Item& entry = db.Passwords().Add();
    // The quote and the bracket would end an attribute or a tag, and what follows would open a
    // password element.
    entry.FingerPrint = "f\"><password>";
    auto loaded = Load(Save(db, false));
    EXPECT_EQ(loaded->OwnerID, db.OwnerID);
    EXPECT_EQ(loaded->UserID, "");
    EXPECT_EQ(loaded->Passwords()[0].FingerPrint, entry.FingerPrint);
}

// Where two long texts part, with some context, or empty when they agree.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    // When one text is merely the start of the other, the loop stops at the shorter end and this
    // is not met, so the extra tail counts as a difference.
    if (i == a.size() && i == b.size()) {
        return {};
    }
    // Starts up to 80 characters before the difference: for i = 200 that is 120. The start never
    // exceeds i, which is within both texts, so neither substr call can throw.
    const std::size_t from = i < 80 ? 0 : i - 80;
    return a.substr(from, 160) + "\n  vs\n" + b.substr(from, 160);
}

// A database made by rule: groups three deep, entries with fields, TANs,
// attachments and history, a recycle bin and templates.
void FillGenerated(TPassFile& db, int groups) {
    db.FingerPrint = kDbFinger;
    db.Compressed = true;
    db.EncType = etAES_CBC;
    int n = 0;
    // The counter n runs on through all groups, so each entry has its own name, password and
    // times. TANs, attachments and history come with every third, fourth and fifth entry; entries
    // 0 and 60 have all three.
    const auto entry = [&n](TInfo2Items& items) -> TInfo2Item& {
        TInfo2Item& e = items.Add();
        e.ID = "Entry " + std::to_string(n);
        e.SetLogin("user" + std::to_string(n) + "@example.com");
        // The tail holds the five characters XML has to escape. Entry 2, for example, gets p15838
        // followed by them.
        e.SetPass("p" + std::to_string(n * 7919) + "&<>\"'");
        e.SetURL("https://site" + std::to_string(n % 13) + ".example.com/");
        e.SetCDate(45000 + n);
        e.Created = 44000 + n;
        e.LastAccessed = 45500 + n;
        TCrwField& field = e.Fields().Add();
        field.name = "PIN";
        field.SetValue(std::to_string(n % 10000));
        if (n % 3 == 0) {
            TTANItem& tan = e.TANs().Add();
            tan.sNumber = std::to_string(n);
            tan.SetValue("t" + std::to_string(n));
        }
        if (n % 4 == 0) {
            TAttachment& a = e.Attachments().Add();
            a.FileName = "file" + std::to_string(n) + ".txt";
            a.LastModified = 45000;
            // Length and letter both follow from n: entry 28 gets 528 times the letter c.
            MemoryStream content(std::string(500 + n, static_cast<char>('a' + n % 26)));
            a.LoadFromStream(content);
        }
        if (n % 5 == 0) {
            TInfo2Item& old = e.HistoryItems().Add();
            old.FingerPrint = e.FingerPrint;
            old.ID = e.ID + " (old)";
            old.SetPass("older");
            old.SetCDate(44000 + n);
            old.Created = 44000 + n;
            old.LastAccessed = 44000 + n;
        }
        ++n;
        return e;
    };
    // Each round adds seven entries, one at the top and two on each of three levels, and four
    // groups. Forty rounds make 280 entries and 160 groups, with the innermost group of each round
    // left empty.
    for (int g = 0; g < groups; ++g) {
        TInfo2Item& group = db.Passwords().Add();
        group.IsGroup = true;
        group.ID = "Group " + std::to_string(g);
        group.SetCDate(45000);
        entry(db.Passwords());
        // The reference group is used after another Add to the same list, so this counts on items
        // not moving when the list grows.
        TInfo2Items* level = &group.SubItems();
        for (int depth = 0; depth < 3; ++depth) {
            entry(*level);
            TInfo2Item& inner = level->Add();
            inner.IsGroup = true;
            inner.ID = "Inner " + std::to_string(g) + "." + std::to_string(depth);
            entry(*level);
            level = &inner.SubItems();
        }
    }
    TInfo2Item& trashed = db.TrashCan().Add();
    trashed.ID = "Deleted";
    trashed.SourceID = kGroupFinger;
    trashed.SetCDate(45000);
    trashed.Created = 45000;
    trashed.LastAccessed = 45000;
    TInfo2Item& form = db.InfoTemplates().Add();
    form.ID = "Form";
    form.IsTemplate = true;
    form.SetCDate(45000);
    form.Created = 45000;
    form.LastAccessed = 45000;
}

// The items keep the fingerprints they were given on creation, which are not fixed here, so the
// texts are compared with a save of the same database and not with a golden file.
TEST(PassFileDocument, GeneratedDatabaseRoundTripsByteForByte) {
    TPassFile db;
    FillGenerated(db, 40);
    const std::string plain = WithoutWritingTime(Save(db, false));
    const TKey256 key = TestKey(4);
    for (const bool compressed : {true, false}) {
        db.Compressed = compressed;
        auto loaded = Load(Save(db, true, key), key);
        loaded->Compressed = true;
        // Compares through FirstDifference, so a failure prints a short stretch around the spot
        // and not two very long texts.
        EXPECT_EQ(FirstDifference(WithoutWritingTime(Save(*loaded, false)), plain), "")
            << compressed;
        // Every item keeps the fingerprint it was saved with.
        const TInfo2Item& last = db.Passwords()[db.Passwords().Count() - 1];
        // Must be an ASSERT, since the next line follows the pointer. The last top-level item is
        // the entry of the fortieth round, number 39 * 7 = 273.
        ASSERT_NE(loaded->FindItem(last.FingerPrint), nullptr);
        EXPECT_EQ(loaded->FindItem(last.FingerPrint)->ID, last.ID);
    }
    auto fromPlain = Load(plain);
    EXPECT_EQ(FirstDifference(WithoutWritingTime(Save(*fromPlain, false)), plain), "");
}

// The data block's text is the last run of text in the first "data" element,
// trimmed and with entities decoded, however it is laid out.
TEST(PassFileDocument, DataBlockTextForms) {
    const TKey256 key = TestKey(2);
    TPassFile db;
    db.FingerPrint = kDbFinger;
    db.Passwords().Add().ID = "x";
    const std::string text = Save(db, true, key);
    const std::string block = ElementText(text, "data");
    const auto with = [&](const std::string& data) {
        std::string changed = text;
        // The 13 characters on top of the block are the tags: 6 for the opening one and 7 for the
        // closing one.
        changed.replace(changed.find("<data>"), block.size() + 13, data);
        return changed;
    };
    // In turn: white space around the block, a block after a child element with a second "data"
    // element following, and other text that comes before the last run and is ignored.
    for (const std::string& data : {"<data>\r\n " + block + " \t\r\n</data>",
                                    "<DATA><skipped/>" + block + "</DATA><data>other</data>",
                                    "<data>other<x/>" + block + "</data>"}) {
        EXPECT_EQ(Load(with(data), key)->Passwords()[0].ID, "x") << data.substr(0, 40);
    }
    // The entity decodes to '&', which is not a Base64 character. It spoils the block when it
    // belongs to the same run, and as a run of its own it takes the block's place.
    EXPECT_THROW(Load(with("<data>" + block + "&amp;</data>"), key), Exception);
    EXPECT_THROW(Load(with("<data>" + block + "<x/>&amp;</data>"), key), Exception);
    // Valid Base64 this time, but as the last run it replaces the block, and four characters yield
    // only three bytes, less than one cipher block.
    EXPECT_THROW(Load(with("<data>" + block + "<x/>" + "QUJD" + "</data>"), key), Exception);
}

// The body of an encrypted file is read element by element as it is parsed;
// whatever the text, that must give what reading the whole document gives.
TEST(PassFileBody, StreamedReaderMatchesDocumentReader) {
    int n = 0;
    // Numbers each item and gives it fixed times, so that both readers must return the same
    // values. The numbers only have to be unique: which operand of a + below runs first is not
    // settled, but both readers get the same finished text.
    const auto item = [&n](std::string_view inner = {}) {
        const std::string id = std::to_string(n++);
        return "<item><description>E" + id + "</description><fingerprint>F" + id +
               "</fingerprint><lastmodified>45000</lastmodified><created>45000</created>"
               "<lastaccessed>45000</lastaccessed>" +
               std::string(inner) + "</item>";
    };
    const auto group = [&n](std::string_view content) {
        const std::string id = std::to_string(n++);
        return "<group name=\"G" + id + "\" fingerprint=\"F" + id + "\" lastmod=\"45000\">" +
               std::string(content) + "</group>";
    };
    const std::string history =
        "<hitems><hitem><description>old</description><lastmodified>44000</lastmodified>"
        "<created>44000</created><lastaccessed>44000</lastaccessed></hitem></hitems>";
    std::string deep;
    // 300 levels exceed the group limit, and the loop after it does the same with plain elements
    // to exceed the parser's own limit. The outcomes differ: too many groups are an error, while
    // too deep an element just ends the document there.
    for (int i = 0; i < 300; ++i) {
        deep = group(deep);
    }
    std::string deepEntry = "x";
    for (int i = 0; i < 300; ++i) {
        deepEntry = "<n>" + deepEntry + "</n>";
    }
    const std::string nested = item() + group(item(history) + group(item() + item()) + item());
    // Each text is read in both ways below. What matters is that the two agree, including on texts
    // that are cut short, so no expected result is written down here.
    const std::string cases[] = {
        "<encrypted><passwords>" + nested + "</passwords><recyclebin>" + item() +
            "</recyclebin><infotemplates>" + item() +
            "</infotemplates><favorites>F1</favorites>"
            "</encrypted>",
        // The first element of each name holds its tree; others are not read.
        "<encrypted><RecycleBin>" + item() + "</RecycleBin><PASSWORDS>" + nested +
            "</PASSWORDS><passwords>" + item() + "</passwords></encrypted>",
        // Empty elements, text between items, items under any element name.
        "<encrypted><passwords><item/>text<group name=\"e\"/><x>" + item() + "</x>" +
            group("<y/>") + "tail</passwords></encrypted>",
        // A document that ends inside an entry, inside a group, or before any.
        "<encrypted><passwords>" + group(item() + "<item><description>cut</description><fin"),
        "<encrypted><passwords>" + group(item() + item("<comment>half")),
        "<encrypted><passwords><item><description>lone",
        // Elements nested past the parser's limit end the document there.
        "<encrypted><passwords>" + item("<urls>" + deepEntry + "</urls>") + item() +
            "</passwords></encrypted>",
        // Groups nested past the limit are refused.
        "<encrypted><passwords>" + deep + "</passwords></encrypted>",
        // A second document element ends the document.
        "<encrypted><passwords>" + item() + "</passwords></encrypted><more>" + item() + "</more>",
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body.substr(0, 120));
        TPassFile whole;
        whole.FingerPrint = kDbFinger;
        TPassFile streamed;
        streamed.FingerPrint = kDbFinger;
        TXmlParser parser;
        // Stands outside the try blocks, so texts that are cut off must not raise here; they count
        // as documents that end early.
        parser.LoadText(body);
        std::string wholeError;
        std::string streamedError;
        try {
            ReadPassFileBody(whole, parser.Root(), true);
        } catch (const Exception& e) {
            wholeError = e.what();
        }
        try {
            ReadPassFileBody(streamed, SecureString(body));
        } catch (const Exception& e) {
            streamedError = e.what();
        }
        // Both messages are empty when both readers succeed, so this also catches one failing
        // where the other does not.
        EXPECT_EQ(streamedError, wholeError);
        // Items without a fingerprint in the text get fresh ones, and
        // without times the time of reading.
        static const std::regex kFresh(
            "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}|[0-9]+,[0-9]+",
            std::regex::icase);
        // After an error a database may be partly filled, so only complete reads are compared. The
        // pattern blanks generated fingerprints and numbers with a decimal comma; given ones such
        // as F1, and whole times such as 45000, are still compared.
        if (wholeError.empty()) {
            EXPECT_EQ(
                FirstDifference(
                    std::regex_replace(WithoutWritingTime(Save(streamed, false)), kFresh, "*"),
                    std::regex_replace(WithoutWritingTime(Save(whole, false)), kFresh, "*")),
                "");
        }
    }
    // Items without a fingerprint get a fresh one each.
    TPassFile db;
    ReadPassFileBody(db,
                     SecureString("<encrypted><passwords><item/><item/></passwords></encrypted>"));
    ASSERT_EQ(db.Passwords().Count(), 2u);
    EXPECT_EQ(db.Passwords()[0].FingerPrint.size(), 36u);
    // Two empty items must not share a fingerprint, since lookups and links go by it.
    EXPECT_NE(db.Passwords()[0].FingerPrint, db.Passwords()[1].FingerPrint);
    // No body: a wrong key.
    EXPECT_THROW(ReadPassFileBody(db, SecureString("<encrypted><entries/></encrypted>")),
                 EInvalidPassword);
    // Text that is not XML at all is what a wrong key tends to produce, so it is reported as a
    // wrong password too.
    EXPECT_THROW(ReadPassFileBody(db, SecureString("garbage")), EInvalidPassword);
}

class PassFileFiles : public ::testing::Test {
  protected:
    // Must stay above dir_: members are initialised in the order they are declared, and dir_ asks
    // this one for its path.
    test::TempFolder folder_{"cv_passfile"};
    const fs::path dir_ = folder_.Path();
};

TEST_F(PassFileFiles, FilesAndContainers) {
    TPassFile db;
    FillEveryElement(db);
    const TKey256 key = TestKey(8);
    const fs::path file = dir_ / "_database.crvf";
    db.SaveToFile(file, true, key);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits. What remains lets the owner alone read and write the
    // file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto fromFile = LoadPassFileFromFile(file, key);
    EXPECT_EQ(fromFile->FindItem(kEntryFinger)->ID, "Mail <main>");
    // The mail entry, the link and the card. Groups, old versions, templates and the recycle bin
    // are not counted.
    EXPECT_EQ(fromFile->PasswordsCount(), 3);

    const fs::path container = dir_ / "db.crvx";
    int code = 0;
    zip_t* archive = zip_open(container.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    const std::string bytes = ReadFile(file);
    // libzip reads bytes only in zip_close, and the last argument 0 leaves ownership here, so the
    // string must live until after that call.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(archive, "_database.crvf", source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    auto fromZip = LoadPassFileFromZip(container, key);
    EXPECT_EQ(fromZip->FingerPrint, kDbFinger);
    // A valid database that is not a zip archive is refused with the zip error, not read as a
    // plain file.
    EXPECT_THROW(LoadPassFileFromZip(file, key), EZipError);
}

}  // namespace
}  // namespace cv::passfile_file_test
