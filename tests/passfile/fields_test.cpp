/*
 * Checks the fields attached to an entry: names and types set by a kind, display text, lookups,
 * file lists, XML and the protection of values. SetValue and GetValue go through encryption, while
 * Value is the protected text itself, which the XML carries as it stands. Which key applies
 * depends on the entry owning the field and on the second keys cached at that moment. The last two
 * tests cover TTANItems, a list that numbers its own items and picks the one to use next.
 */
#include "common/passfile/fields.h"

#include <gtest/gtest.h>

#include <string>

#include "common/passfile/entry.h"
#include "common/passfile/kdf.h"
#include "common/passfile/second_key_cache.h"
#include "common/passfile/tanlist.h"
#include "common/passfile/textcipher.h"
#include "common/passfile/xmlparser.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"

namespace cv::fields_test {
namespace {

std::string SaveXml(const TCrwFields& fields) {
    MemoryStream stream;
    fields.SaveToXml(stream);
    return std::string(stream.Text());
}

TEST(CrwField, SetKindNamesAndTypesTheFixedKinds) {
    const struct {
        TFieldKind kind;
        const char* name;
        TFieldType type;
    } cases[] = {
        {fkUser, "USER", ftText},
        {fkPass, "PASS", ftPassword},
        {fkURL, "URL", ftURL},
        {fkComments, "COMMENTS", ftMemo},
        {fkImportance, "IMPORTANCE", ftNumber},
        {fkExpiryDate, "EDATE", ftDate},
        {fkCategory, "CATEGORY", ftText},
        {fkTags, "TAGS", ftText},
    };
    for (const auto& c : cases) {
        TCrwFields fields;
        TCrwField& f = fields.Add();
        f.name = "anything";
        // No row expects ftIBAN, so a type left over from before SetKind cannot pass.
        f.Type_ = ftIBAN;
        f.SetKind(c.kind);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.Type_, c.type);
        EXPECT_EQ(f.Kind, c.kind);
        f.SetKind(fkCustom);  // keeps the name and type
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.Type_, c.type);
    }
}

// Dates are day counts: 45000 is 15 March 2023, while 0, a number too large for a date and plain
// words show as nothing. IBANs and card numbers are cut into groups of four, where the last may be
// shorter; the longer card number stays ungrouped.
TEST(CrwField, AsStringShapesDatesIbansAndCardNumbers) {
    TCrwFields fields;
    TCrwField& f = fields.Add();
    const struct {
        TFieldType type;
        const char* value;
        std::string shown;
    } cases[] = {
        {ftDate, "45000", DateToStr(EncodeDate(2023, 3, 15))},
        {ftDate, "0", ""},
        {ftDate, "2147483647", ""},
        {ftDate, "soon", ""},
        {ftIBAN, "DE89 3704 0044 0532 0130 00", "DE89 3704 0044 0532 0130 00"},
        {ftIBAN, "DE8937040044053201300", "DE89 3704 0044 0532 0130 0"},
        {ftCardNumber, "4111111111111111", "4111 1111 1111 1111"},
        {ftCardNumber, "41111111111111111111", "41111111111111111111"},
        {ftText, " as is ", " as is "},
    };
    for (const auto& c : cases) {
        f.Type_ = c.type;
        f.SetValue(c.value);
        EXPECT_EQ(f.AsString(), c.shown) << c.value;
    }
}

TEST(CrwFields, LookupsIgnoreAsciiCase) {
    TCrwFields fields;
    fields.Add().name = "Card";
    // This reference is used after another Add, so the list must not move its fields when it
    // grows.
    TCrwField& pin = fields.Add();
    pin.name = "PIN";
    pin.InputId = "pin-input";
    fields.Add().name = "pin";

    EXPECT_EQ(fields.Find("card"), &fields[0]);
    EXPECT_EQ(fields.IndexOf("Pin"), 1);
    EXPECT_EQ(fields.IndexOf("none"), -1);
    EXPECT_EQ(fields.FindByInputId("PIN-INPUT"), &pin);
    EXPECT_EQ(fields.FindByInputId(""), nullptr);
    EXPECT_TRUE(pin.IsThisNameExists("PIN"));  // the third field
    // A field does not count itself, and no other field is called Card.
    EXPECT_FALSE(fields[0].IsThisNameExists("card"));
    EXPECT_EQ(fields.FieldNames(), "Card\r\nPIN\r\npin\r\n");

    TCrwField copy;
    copy.name = "x";
    copy.Value = "stored";
    copy.Visible = false;
    // The target is found by its old name and then overwritten, name included, so Card is called x
    // afterwards.
    fields.SetField("CARD", copy);
    EXPECT_EQ(fields[0].name, "x");
    EXPECT_EQ(fields[0].Value, "stored");
    EXPECT_FALSE(fields[0].Visible);
    try {
        fields.GetField("Missing");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Field \"Missing\" not found.");
    }
    EXPECT_THROW(fields.SetField("Missing", copy), Exception);
}

// A free name comes back unchanged. Otherwise numbers are tried, ignoring case: Note is taken by
// NOTE and Note (2) by note (2), which leaves Note (3).
TEST(CrwFields, UniqueNamesCountOnFromTwo) {
    TCrwFields fields;
    EXPECT_EQ(fields.GetUniqueItemName("Note"), "Note");
    fields.Add().name = "NOTE";
    fields.Add().name = "note (2)";
    EXPECT_EQ(fields.GetUniqueItemName("Note"), "Note (3)");
}

TEST(CrwFields, FileListsSplitIntoFolderAndName) {
    TCrwFields fields;
    // Lines may end in CR LF or LF, and the empty line adds no field. Each path is cut after its
    // last slash or backslash, so the folder keeps its delimiter.
    fields.AddFiles("  /home/a/report.pdf\r\nC:\\Data\\key.txt\n\nplain.txt\n");
    ASSERT_EQ(fields.Count(), 3u);
    EXPECT_EQ(fields[0].name, "report.pdf");
    EXPECT_EQ(fields[0].GetValue(), "/home/a/");
    EXPECT_NE(fields[0].Value, "/home/a/");  // held protected
    EXPECT_EQ(fields[1].name, "key.txt");
    EXPECT_EQ(fields[1].GetValue(), "C:\\Data\\");
    EXPECT_EQ(fields[2].GetValue(), "");
    fields[1].SetValue("C:\\Data");  // a folder without its delimiter
    // GetFiles supplies a missing delimiter: C:\Data gets its backslash back, and an empty folder
    // becomes a single slash.
    EXPECT_EQ(fields.GetFiles(), "/home/a/report.pdf\r\nC:\\Data\\key.txt\r\n/plain.txt\r\n");
}

// An empty list writes no element, and a field leaves out attributes still at their defaults. Kind
// and type are written as numbers, so the values of those enums are part of the stored format.
TEST(CrwFields, XmlFormIsExact) {
    TCrwFields fields;
    EXPECT_EQ(SaveXml(fields), "");

    TCrwField& plain = fields.Add();
    plain.name = " Plain ";
    EXPECT_EQ(SaveXml(fields), "<customfields><field name=\"Plain\" /></customfields>");

    TCrwField& full = fields.Add();
    full.name = "a<b";
    full.Value = "c2VjcmV0";
    full.InputId = "in\"put";
    full.Visible = false;
    full.Kind = fkPass;
    full.Type_ = ftPassword;
    EXPECT_EQ(SaveXml(fields),
              "<customfields><field name=\"Plain\" />"
              "<field name=\"a&lt;b\" value=\"c2VjcmV0\" inputid=\"in&quot;put\" visible=\"0\" "
              "kind=\"2\" type=\"1\" /></customfields>");

    TXmlParser parser;
    // LoadFromXml looks for customfields below the node it is given, hence the element around the
    // saved text.
    parser.LoadText("<item>" + SaveXml(fields) + "</item>");
    TCrwFields loaded;
    loaded.Add().name = "dropped";
    loaded.LoadFromXml(parser.Root());
    ASSERT_EQ(loaded.Count(), 2u);
    EXPECT_EQ(SaveXml(loaded), SaveXml(fields));
}

TEST(CrwFields, XmlReadingTakesDefaultsForBadAttributes) {
    const struct {
        const char* attributes;
        bool visible;
        int kind;
        int type;
    } cases[] = {
        {"", true, 0, 0},
        {"visible=\"FALSE\"", false, 0, 0},
        {"visible=\"True\"", true, 0, 0},
        {"visible=\"0\"", false, 0, 0},
        {"visible=\"7\"", true, 0, 0},
        {"visible=\"maybe\"", true, 0, 0},
        {"kind=\"3\" type=\"8\"", true, 3, 8},
        {"kind=\"x\" type=\"\"", true, 0, 0},
    };
    for (const auto& c : cases) {
        TXmlParser parser;
        parser.LoadText(std::string("<i><customfields><any name=\"n\" ") + c.attributes +
                        "/></customfields></i>");
        TCrwFields fields;
        fields.LoadFromXml(parser.Root());
        ASSERT_EQ(fields.Count(), 1u) << c.attributes;
        EXPECT_EQ(fields[0].name, "n");
        EXPECT_EQ(fields[0].Visible, c.visible) << c.attributes;
        EXPECT_EQ(fields[0].Kind, c.kind) << c.attributes;
        EXPECT_EQ(fields[0].Type_, c.type) << c.attributes;
    }

    // Without customfields the old fields are still dropped.
    TXmlParser none;
    none.LoadText("<i><other/></i>");
    TCrwFields fields;
    fields.Add();
    fields.LoadFromXml(none.Root());
    EXPECT_EQ(fields.Count(), 0u);
}

TEST(CrwField, ValuesOfSecondPasswordEntriesUseTheCachedKey) {
    TSecondKeyCache cache;
    // Makes this cache the one that fields consult, since SetValue and GetValue take no key.
    // Declared after the cache, it is destroyed first.
    const TSecondKeyCacheScope scope(cache);
    const TSecondKey second = MakeSecondKey("second");

    for (const TInfoClass kind : {icPassword, icCustom, icCreditCard}) {
        TInfo2Item entry;
        entry.SetInfoClass(kind);
        entry.Hash = second.Verifier;
        TCrwField& before = entry.Fields().Add();
        before.SetValue("early");  // key not cached yet: built-in value key
        EXPECT_EQ(DecryptText(before.Value), "early");

        cache.Add(second.Verifier, second.Key);
        TCrwField& f = entry.Fields().Add();
        f.SetValue("1234");
        EXPECT_EQ(f.GetValue(), "1234");
        EXPECT_EQ(before.GetValue(), "early");  // falls back to the built-in key
        // Credit card entries keep the built-in key even when a second key is cached. DecryptText
        // is given no second key, so it yields empty text for the other two kinds.
        const bool ownKey = kind != icCreditCard;
        EXPECT_EQ(DecryptText(f.Value), ownKey ? "" : "1234") << kind;
        // Values stored under the second key cannot be read without it. The next round also needs
        // the empty cache, because it sets its first value before adding the key.
        cache.Clear();
        EXPECT_EQ(f.GetValue() == "1234", !ownKey) << kind;
    }

    // Global fields have no entry and always use the built-in key.
    cache.Add(second.Verifier, second.Key);
    TCrwFields global;
    global.Add().SetValue("g");
    EXPECT_EQ(DecryptText(global[0].Value), "g");
}

// GetLastNumber gives the number for the next item: one more than the larger of the item count and
// the highest number in use. Three items numbered 1 give 4, as the count wins; 5 and x give 6.
// Text counts for nothing, and -20 is not taken for 20.
TEST(TANItems, NumbersFollowTheCountAndTheHighestNumber) {
    const struct {
        std::vector<const char*> numbers;
        const char* next;
    } cases[] = {
        {{}, "1"}, {{"5", "x"}, "6"}, {{"1", "1", "1"}, "4"}, {{"007"}, "8"}, {{" 9", "-20"}, "10"},
    };
    for (const auto& c : cases) {
        TTANItems tans;
        for (const char* n : c.numbers) {
            tans.Add().sNumber = n;
        }
        EXPECT_EQ(tans.GetLastNumber(), c.next) << c.numbers.size();
    }
    TTANItems tans;
    EXPECT_EQ(tans.Add().sNumber, "1");
    EXPECT_EQ(tans.Add().sNumber, "2");
    tans[1].sNumber = "A7";
    EXPECT_EQ(tans.Find("a7"), &tans[1]);
}

TEST(TANItems, ValuesActiveAndFirstTans) {
    TTANItems tans;
    TTANItem& a = tans.Add();
    TTANItem& b = tans.Add();
    a.SetValue("111111");
    b.SetValue("222222");
    EXPECT_EQ(DecryptText(a.Value), "111111");  // always the built-in value key
    EXPECT_FALSE(tans.IsUnique(EncryptText("222222")));
    EXPECT_TRUE(tans.IsUnique(EncryptText("333333")));

    // Nothing has been chosen yet, so the first unused item is active.
    EXPECT_EQ(tans.GetActiveTAN(), &a);
    tans.SetActiveTAN(&b);
    EXPECT_EQ(tans.GetActiveTAN(), &b);
    b.Used = 1.0;  // not above 1.0: still active
    EXPECT_EQ(tans.GetActiveTAN(), &b);
    // Above 1.0, Used marks b as spent, and the choice falls back to a.
    b.Used = 45000;
    EXPECT_EQ(tans.GetActiveTAN(), &a);
    a.Used = 45000;
    EXPECT_EQ(tans.GetActiveTAN(), nullptr);
    EXPECT_EQ(tans.GetFirstTAN(), nullptr);
    // Item 1 is b, so that reference must not be used from here on.
    tans.Delete(1);  // the active one
    EXPECT_EQ(tans.GetActiveTAN(), nullptr);

    TTANItems other;
    EXPECT_THROW(other.SetActiveTAN(&a), Exception);
}

}  // namespace
}  // namespace cv::fields_test
