/*
 * Checks how a permission is created, dated, looked up, copied and exchanged as XML and JSON.
 * Fields is a flat picture of a permission: Set writes one into a TCRVAccessRights and Of takes
 * one out, so whole permissions compare in one step. Load and Save pass a permission through text
 * in either form. The readers mostly start from kPreset, which shows the main difference between
 * them: the XML reader resets what the input lacks, while the JSON reader leaves it alone.
 */
#include "common/passfile/access_rights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "common/passfile/gen_templates.h"
#include "platform/syserror.h"

namespace cv::access_rights_test {
namespace {

using Lines = std::vector<std::string>;

// Every property of a permission, comparable and printable.
struct Fields {
    // The order of the members matters, because Of, kPreset and the tests fill this struct by
    // position.
    std::string id, userId;
    std::uint32_t attr = 0, attrDeny = 0;
    std::string issuer;
    double validFrom = 0, expiryDate = 0;
    // Wider than the permission's own 8-bit field, so that a failed check prints a number and not
    // a character.
    int sealStatus = 0;
    Lines allow, deny, approvers;
    // A member added here is compared without further work, but Of, Set and the printer have to be
    // extended by hand.
    bool operator==(const Fields&) const = default;
};

// Lines is an alias of a standard type, so argument-dependent lookup does not search this
// namespace for it. The operator therefore has to stand before the Fields printer that calls it.
std::ostream& operator<<(std::ostream& os, const Lines& lines) {
    os << '[';
    for (const auto& l : lines) {
        os << '"' << l << "\" ";
    }
    return os << ']';
}

std::ostream& operator<<(std::ostream& os, const Fields& f) {
    // The rights words are printed in hex to make single bits readable. The switch back to decimal
    // keeps the seal status from being printed in hex as well.
    return os << "{id=" << f.id << " userId=" << f.userId << " attr=" << std::hex << f.attr
              << " attrDeny=" << f.attrDeny << std::dec << " issuer=" << f.issuer
              << " validFrom=" << f.validFrom << " expiry=" << f.expiryDate
              << " seal=" << f.sealStatus << " allow=" << f.allow << " deny=" << f.deny
              << " approvers=" << f.approvers << '}';
}

Fields Of(const TCRVAccessRights& p) {
    return {p.ID,        p.UserID,     p.Attr,       p.AttrDeny,        p.Issuer,
            p.ValidFrom, p.ExpiryDate, p.SealStatus, p.ItemAllowRights, p.ItemDenyRights,
            p.Approvers};
}

void Set(TCRVAccessRights& p, const Fields& f) {
    p.ID = f.id;
    p.UserID = f.userId;
    p.Attr = f.attr;
    p.AttrDeny = f.attrDeny;
    p.Issuer = f.issuer;
    p.ValidFrom = f.validFrom;
    p.ExpiryDate = f.expiryDate;
    // The cast would wrap a value above 255; the tests pass 0 to 4.
    p.SealStatus = static_cast<std::uint8_t>(f.sealStatus);
    p.ItemAllowRights = f.allow;
    p.ItemDenyRights = f.deny;
    p.Approvers = f.approvers;
}

// What a JSON reader starts from, so that values left alone are seen.
const Fields kPreset{"P-ID", "P-USER", 7, 8, "P-ISSUER", 44000, 46000, 1, {"a=1"}, {"b=2"}, {"x"}};

enum class Form { Xml, Json };

void Load(TCRVAccessRights& p, Form form, const std::string& text) {
    if (form == Form::Xml) {
        pugi::xml_document doc;
        // A fatal assertion needs a function that returns void, and it leaves Load but not the
        // calling test. Exceptions from the JSON reader pass through to the caller.
        ASSERT_TRUE(doc.load_string(text.c_str())) << text;
        p.LoadFromXML(doc.document_element());
    } else {
        p.LoadFromJSON(nlohmann::ordered_json::parse(text));
    }
}

std::string Save(const TCRVAccessRights& p, Form form) {
    if (form == Form::Xml) {
        pugi::xml_document doc;
        // The caller creates and names the element; SaveToXML fills it in.
        p.SaveToXML(doc.append_child("Client"));
        std::ostringstream out;
        // Without indentation or a declaration, the output can be compared as one exact string.
        doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
        return out.str();
    }
    // An ordered object keeps the keys in the order they were written, which the writer test
    // compares.
    nlohmann::ordered_json object;
    p.SaveToJSON(object);
    return object.dump();
}

// A permission made on its own has no rights, while one made by the collection's Add starts with a
// broad set. Code that builds permissions directly has to grant rights itself.
TEST(AccessRights, NewPermissions) {
    const TCRVAccessRights created;
    EXPECT_EQ(created.ID.size(), 36u);
    EXPECT_EQ(created.Issuer, "E42CE4C5-6444-420D-B078-19F2ECFF1542");
    EXPECT_EQ(created.Attr, 0u);
    EXPECT_EQ(created.AttrDeny, 0u);
    EXPECT_EQ(created.SealStatus, 0);
    EXPECT_EQ(created.ValidFrom, 0);

    TCRVAccessUsers users;
    const TCRVAccessRights& added = users.Add();
    // Everything but print, export, grant, share, seal and second password.
    EXPECT_EQ(added.Attr,
              ~std::uint32_t{arPrint | arExport | arGrant | arShare | arSeal | arSecondPass});
    // The six excluded rights together are 0x000E1300, and the complement of that is 0xFFF1ECFF.
    EXPECT_EQ(added.Attr, 0xFFF1ECFFu);
    EXPECT_EQ(added.Issuer, AdminUserID);
    // The reference from the first Add is read again after a second one, so this relies on the
    // collection not moving its items when it grows.
    EXPECT_NE(added.ID, users.Add().ID);
}

TEST(AccessRights, IsActiveKeepsTheLimitsInside) {
    // Both limits belong to the active span: 45000.0 is active from and until exactly 45000.0. A
    // limit of 0 or 1.0 counts as none, so an expiry of 1.0 is still active at 1e6.
    const struct {
        double validFrom, expiry, t;
        bool active;
    } cases[] = {
        {45000.0, 0, 45000.0, true}, {45000.0, 0, 44999.9, false},
        {0, 45000.0, 45000.0, true}, {0, 45000.0, 45000.5, false},
        {0, 0, 1e6, true},           {0, 0, -1e6, true},
        {0, 1.0, 1e6, true},         {1.0, 0, 0.5, true},
        {45000, 45010, 45005, true}, {45000, 45010, 45011, false},
    };
    for (const auto& c : cases) {
        TCRVAccessRights p;
        p.ValidFrom = c.validFrom;
        p.ExpiryDate = c.expiry;
        EXPECT_EQ(p.IsActive(c.t), c.active) << c.validFrom << " " << c.expiry << " " << c.t;
    }
}

// Both exchange forms: what a reader makes of an input (starting from
// kPreset), and that writing the result in the same form and reading it into
// a new permission gives it back (dates as whole days).
TEST(AccessRights, ExchangeFormsReadAndRoundTrip) {
    // The rights word 0xFFF1ECFF has two decimal spellings, -922369 as a signed number and
    // 4294044927 as an unsigned one. The cases below use both and expect this same value.
    const Fields full{"A",   "U", 0xFFF1ECFF,          14,       "I",   45000,
                      45100, 2,   {"F1=8193", "F2=1"}, {"F3=2"}, {"U7"}};
    // The XML reader clears what the element lacks, so nothing of kPreset remains, and the issuer
    // falls back to the administrator.
    Fields xmlMissing;
    xmlMissing.issuer = std::string(AdminUserID);
    Fields onlySeal = kPreset;
    onlySeal.sealStatus = 2;
    // XML dates may carry a time of day after a decimal comma: "45000,75" is read as 45000.75.
    Fields fraction = full;
    fraction.validFrom = 45000.75;
    // The XML reader does not refuse bad numbers. "x", "soon" and 4294967296 give 0, and a seal
    // status of 258 gives 2, which is 258 less 256.
    Fields unreadableXml = xmlMissing;
    unreadableXml.sealStatus = 2;
    // Texts and lists of the wrong JSON type leave the field as it was. Inside a list, the number
    // 5 becomes the text "5", while null and the object are dropped.
    Fields unreadableJson = kPreset;
    unreadableJson.allow = {"a=1", "5"};

    // In XML the line ends are written as character references so that the parser keeps the
    // carriage return. Lines may end in CR LF or in LF alone, and the last one may have no line
    // end.
    const struct {
        const char* name;
        Form form;
        std::string input;
        Fields expected;
    } cases[] = {
        {"xml signed Attr", Form::Xml,
         R"(<Client Id="A" UserId="U" Attr="-922369" AttrDeny="14" Issuer="I" ValidFrom="45000" )"
         R"(ExpiryDate="45100" SealStatus="2"><ItemsAllow>F1=8193&#13;&#10;F2=1&#13;&#10;</ItemsAllow>)"
         R"(<ItemsDeny>F3=2&#13;&#10;</ItemsDeny><Approvers>U7&#13;&#10;</Approvers></Client>)",
         full},
        {"xml unsigned Attr of another writer", Form::Xml,
         R"(<Client Id="A" UserId="U" Attr="4294044927" AttrDeny="14" Issuer="I" ValidFrom="45000" )"
         R"(ExpiryDate="45100" SealStatus="2"><ItemsAllow>F1=8193&#10;F2=1</ItemsAllow>)"
         R"(<ItemsDeny>F3=2</ItemsDeny><Approvers>U7</Approvers></Client>)",
         full},
        {"xml time of day kept on reading", Form::Xml,
         R"(<Client Id="A" UserId="U" Attr="-922369" AttrDeny="14" Issuer="I" ValidFrom="45000,75" )"
         R"(ExpiryDate="45100" SealStatus="2"><ItemsAllow>F1=8193&#10;F2=1</ItemsAllow>)"
         R"(<ItemsDeny>F3=2</ItemsDeny><Approvers>U7</Approvers></Client>)",
         fraction},
        {"xml missing keys", Form::Xml, "<Client/>", xmlMissing},
        {"xml unreadable values", Form::Xml,
         R"(<Client Attr="x" AttrDeny="4294967296" ValidFrom="soon" SealStatus="258"/>)",
         unreadableXml},
        {"json unsigned Attr", Form::Json,
         R"({"Id":"A","UserId":"U","Attr":"4294044927","AttrDeny":"14","Issuer":"I",)"
         R"("ValidFrom":"45000","ExpiryDate":"45100","SealStatus":"2",)"
         R"("ItemAllowRights":["F1=8193","F2=1"],"ItemDenyRights":["F3=2"],"Approvers":["U7"]})",
         full},
        {"json signed Attr and numbers", Form::Json,
         R"({"Id":"A","UserId":"U","Attr":-922369,"AttrDeny":14,"Issuer":"I",)"
         R"("ValidFrom":45000,"ExpiryDate":"45100","SealStatus":2,)"
         R"("ItemAllowRights":["F1=8193","F2=1"],"ItemDenyRights":["F3=2"],"Approvers":["U7"]})",
         full},
        {"json missing keys leave values", Form::Json, "{}", kPreset},
        {"json only SealStatus", Form::Json, R"({"SealStatus":" 2 "})", onlySeal},
        {"json unreadable values", Form::Json,
         R"({"UserId":true,"Issuer":null,)"
         R"("Approvers":"U9","ItemAllowRights":["a=1",5,null,{}]})",
         unreadableJson},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCRVAccessRights read;
        Set(read, kPreset);
        Load(read, c.form, c.input);
        EXPECT_EQ(Of(read), c.expected);

        // Writing drops the time of day, so the expected dates are cut too: 45000.75 comes back as
        // 45000.
        Fields whole = c.expected;
        whole.validFrom = std::trunc(whole.validFrom);
        whole.expiryDate = std::trunc(whole.expiryDate);
        // This one starts without kPreset. The JSON reader keeps what the text lacks, so a preset
        // value could hide a field that the writer forgot.
        TCRVAccessRights back;
        Load(back, c.form, Save(read, c.form));
        EXPECT_EQ(Of(back), whole);
    }

    // An empty issuer is written too, so it comes back empty; only an absent
    // one is the built-in administrator.
    TCRVAccessRights noIssuer;
    Load(noIssuer, Form::Xml, R"(<Client Issuer=""/>)");
    EXPECT_EQ(noIssuer.Issuer, "");
    // Reading into the same object works because the XML reader overwrites the issuer each time,
    // whether or not the attribute is there.
    Load(noIssuer, Form::Xml, Save(noIssuer, Form::Xml));
    EXPECT_EQ(noIssuer.Issuer, "");
    Load(noIssuer, Form::Xml, R"(<Client/>)");
    EXPECT_EQ(noIssuer.Issuer, AdminUserID);
}

// A number past its field's range, or a value that is no decimal number,
// would be read as another value: a seal
// status of 257 as 1, a rights word of 2^32 as none. It is refused, and the
// permission stays as it was.
TEST(AccessRights, JsonNumbersOutsideTheirFieldsAreRefused) {
    // Rights words accept both spellings, so their range runs from -2147483648 to 4294967295.
    // Dates are limited to signed 32 bits and the seal status to 0 through 255. The input with the
    // id "changed" fails on its last key, which shows that the values are checked before the first
    // one is stored.
    for (const std::string input : {
             R"({"SealStatus":"257"})",
             R"({"SealStatus":256})",
             R"({"SealStatus":"-1"})",
             R"({"Attr":"4294967296"})",
             R"({"AttrDeny":"-2147483649"})",
             R"({"Attr":"99999999999999999999"})",
             R"({"ValidFrom":"2147483648"})",
             R"({"ExpiryDate":-2147483649})",
             R"({"Id":"changed","Attr":"1","SealStatus":"300"})",
             // No decimal number: read as 0 it would drop a deny.
             R"({"AttrDeny":"0xFFFFFFFF"})",
             R"({"AttrDeny":"4.2e9"})",
             R"({"AttrDeny":4.2e9})",
             R"({"Attr":"1e3"})",
             R"({"Attr":"0x10"})",
             R"({"Attr":1.5})",
             R"({"Attr":"x"})",
             R"({"Attr":""})",
             R"({"AttrDeny":true})",
             R"({"AttrDeny":null})",
             R"({"AttrDeny":[1]})",
             R"({"ValidFrom":"45000.75"})",
             R"({"SealStatus":"2s"})",
         }) {
        SCOPED_TRACE(input);
        TCRVAccessRights read;
        Set(read, kPreset);
        // A catch block is used instead of EXPECT_THROW because the error's code is checked as
        // well as its type.
        try {
            Load(read, Form::Json, input);
            ADD_FAILURE() << "read";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Code(), 13u);
        }
        // Runs after the catch and compares the whole permission, so a field stored before the
        // failure would be noticed.
        EXPECT_EQ(Of(read), kPreset);
    }
    // The edges of each range are read.
    TCRVAccessRights edges;
    Load(edges, Form::Json,
         R"({"SealStatus":"255","Attr":"4294967295","AttrDeny":"-2147483648",)"
         R"("ValidFrom":"2147483647","ExpiryDate":"-2147483648"})");
    EXPECT_EQ(edges.SealStatus, 255);
    EXPECT_EQ(edges.Attr, 0xFFFFFFFFu);
    // -2147483648 and 0x80000000 are the same 32 bits, so the signed spelling sets just the top
    // bit.
    EXPECT_EQ(edges.AttrDeny, 0x80000000u);
    EXPECT_EQ(edges.ValidFrom, 2147483647.0);
}

// A date of the calendar's first day is still a date after any number of
// writes and reads: an expiry there keeps the permission expired.
TEST(AccessRights, ADateOnTheFirstDaySurvivesWritesAndReads) {
    for (const Form form : {Form::Xml, Form::Json}) {
        SCOPED_TRACE(form == Form::Xml ? "xml" : "json");
        TCRVAccessRights p;
        // The start values come in through XML for both forms, because the JSON reader refuses
        // dates with a fraction.
        Load(p, Form::Xml, R"(<Client ValidFrom="1,5" ExpiryDate="1,25"/>)");
        ASSERT_EQ(p.ValidFrom, 1.5);
        ASSERT_EQ(p.ExpiryDate, 1.25);
        ASSERT_FALSE(p.IsActive(45000));
        for (int round = 0; round < 2; ++round) {
            TCRVAccessRights back;
            Load(back, form, Save(p, form));
            // Cutting 1.5 or 1.25 to whole days would give 1, which IsActive takes as no limit,
            // and the expired permission would become active again. The writers go up to 2
            // instead.
            EXPECT_EQ(back.ValidFrom, 2.0);
            EXPECT_EQ(back.ExpiryDate, 2.0);
            EXPECT_FALSE(back.IsActive(45000));
            // The second round starts from 2.0 and has to give 2.0 again, so the date does not
            // creep forward with each write.
            p.ValidFrom = back.ValidFrom;
            p.ExpiryDate = back.ExpiryDate;
        }
    }
}

TEST(AccessRights, XmlWriterOmitsEmptyValuesButTheIssuer) {
    TCRVAccessRights p;
    // Zero rights words, a zero seal status and an empty user id leave no attribute. The expiry of
    // 0.5 lies before the first day and is left out as well, while empty lists still get their
    // empty elements.
    Set(p, {"ID1", "", 0xFFF1ECFF, 0, "", 45000.75, 0.5, 0, {"F1=1", "F2=8193"}, {}, {}});
    EXPECT_EQ(Save(p, Form::Xml),
              R"(<Client Id="ID1" Attr="-922369" Issuer="" ValidFrom="45000">)"
              "<ItemsAllow>F1=1\r\nF2=8193\r\n</ItemsAllow><ItemsDeny/><Approvers/></Client>");

    // 2 and 3 are written as they are, since they lie past the first day. The deny word 0x80000000
    // comes out signed, as -2147483648.
    Set(p, {"ID2", "U", 1, 0x80000000, "I", 2, 3, 4, {}, {}, {"A"}});
    EXPECT_EQ(Save(p, Form::Xml),
              R"(<Client Id="ID2" UserId="U" Attr="1" AttrDeny="-2147483648" Issuer="I" )"
              R"(ValidFrom="2" ExpiryDate="3" SealStatus="4"><ItemsAllow/><ItemsDeny/>)"
              "<Approvers>A\r\n</Approvers></Client>");
}

TEST(AccessRights, JsonWriterGivesTextsInOrder) {
    TCRVAccessRights p;
    // Unlike the XML writer, this one writes zeros and empty lists too. The JSON reader keeps what
    // is absent, so a missing "0" could not clear an older value. The rights word is written
    // unsigned here.
    Set(p, {"ID1", "U", 0xFFF1ECFF, 0, "I", 45000.75, 0, 3, {"F1=1"}, {}, {"A", "B"}});
    EXPECT_EQ(Save(p, Form::Json),
              R"({"Id":"ID1","UserId":"U","Attr":"4294044927","AttrDeny":"0","Issuer":"I",)"
              R"("ValidFrom":"45000","ExpiryDate":"0","SealStatus":"3",)"
              R"("ItemAllowRights":["F1=1"],"ItemDenyRights":[],"Approvers":["A","B"]})");
}

TEST(AccessRights, AssignCopiesEverythingToPermissionsOnly) {
    TCRVAccessRights source;
    Set(source, {"A", "U", 5, 6, "I", 45000, 45100, 3, {"F=1"}, {"G=2"}, {"X"}});
    TCRVAccessRights target;
    source.AssignTo(target);
    EXPECT_EQ(Of(target), Of(source));

    TGenTemplate other;
    other.TemplateName = "kept";
    // A target of another type is left unchanged, and no exception is raised.
    source.AssignTo(other);
    EXPECT_EQ(other.TemplateName, "kept");
}

TEST(AccessRights, CollectionLookUpsIgnoreCase) {
    TCRVAccessUsers users;
    users.Add().UserID = "user-a";
    TCRVAccessRights& b = users.Add();
    b.UserID = "User-B";
    b.ID = "abcdef";
    users.Add().UserID = "USER-B";

    // FindByID searches the UserID field and FindByFingerPrint searches ID. Two entries match
    // "USER-b" without regard to case, and the earlier one is returned.
    EXPECT_EQ(users.FindByID("USER-b"), &b);
    EXPECT_EQ(users.FindByID("user-c"), nullptr);
    EXPECT_EQ(users.FindByFingerPrint("ABCDEF"), &b);
    // The whole value has to match; a leading part is not enough.
    EXPECT_EQ(users.FindByFingerPrint("abcde"), nullptr);

    TCRVAccessRights value;
    value.UserID = "user-z";
    // Copies the value over the item in place, its ID included, and later lookups go by the new
    // user id.
    users.SetItem(0, value);
    EXPECT_EQ(users[0].ID, value.ID);
    EXPECT_EQ(users.FindByID("USER-Z"), &users[0]);
}

}  // namespace
}  // namespace cv::access_rights_test
