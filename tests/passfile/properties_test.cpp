/*
 * Checks the run-time property registry, through which code can read, write, filter and copy an
 * object without knowing its class. Small sample classes describe their members once with
 * TClassBuilder; the tests then take the TClassInfo of an object, look up a descriptor by name and
 * pass the object to it. A descriptor belongs to the class, so the object has to be given with
 * each access. TSample extends TBase and holds TItem and TMail objects, which gives inheritance,
 * collections and nested objects to work on. Walk() puts these together as a small serialiser.
 */
#include "common/passfile/properties.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/owned_collection.h"

namespace cv::properties_test {
namespace {

// The ordinals index kColorNames, so names and enumerators must stay in the same order.
enum TColor : std::uint8_t { clRed, clGreen, clBlue };
constexpr std::string_view kColorNames[] = {"clRed", "clGreen", "clBlue"};
constexpr TEnumInfo kColorInfo{"TColor", kColorNames};

// The position of a name is its bit number: opA is bit 0 and opC bit 2, so the value 0b101 reads
// "opA,opC".
constexpr std::string_view kOptionNames[] = {"opA", "opB", "opC"};
constexpr TEnumInfo kOptionsInfo{"TOptions", kOptionNames};

// TItem names TSample as its owner type before TSample can be defined, because TSample holds a
// collection of TItem.
class TSample;

class TBase : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    // The virtual call gives the description of the object's actual class even through a
    // TPersistent reference, while StaticClassInfo() needs no object.
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::int32_t FCount = 3;
    std::string FName;
};

// The description is a local static, built once on the first call. Handing out a reference keeps
// its address stable, and the tests compare these addresses to identify a class.
const TClassInfo& TBase::StaticClassInfo() {
    // Default() applies to the property declared just before it. It must agree with the member's
    // initialiser: a value equal to the default is not stored, so a reader relies on a new object
    // already holding it.
    static const TClassInfo info = TClassBuilder<TBase>("TBase")
                                       .Integer("Count", &TBase::FCount)
                                       .Default(3)
                                       .String("Name", &TBase::FName)
                                       .Build();
    return info;
}

// The first base ties the item to its owner, the second makes it describable; items of a
// collection need both roles here.
class TItem : public TCollectionItem<TSample>, public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::string FTitle;
    // No default is declared for this property, so it is written even when it is 0.
    std::int32_t FRank = 0;
};

const TClassInfo& TItem::StaticClassInfo() {
    static const TClassInfo info = TClassBuilder<TItem>("TItem")
                                       .String("Title", &TItem::FTitle)
                                       .Integer("Rank", &TItem::FRank)
                                       .Build();
    return info;
}

class TMail : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::string FServer;
    // Kept equal to the declared default of 25, so that an untouched port is left out when
    // storing.
    std::uint16_t FPort = 25;
};

const TClassInfo& TMail::StaticClassInfo() {
    static const TClassInfo info = TClassBuilder<TMail>("TMail")
                                       .String("Server", &TMail::FServer)
                                       .Integer("Port", &TMail::FPort)
                                       .Default(25)
                                       .Build();
    return info;
}

// Holds a member for nearly every way a property can be bound: plain fields, a getter and setter
// pair, a condition for storing, lists, owned objects and properties that are defined but not
// published.
class TSample : public TBase {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    const std::string& Secret() const { return FSecret; }
    // Counting the calls lets a test prove that a write by name went through the setter and not
    // straight to the field.
    void SetSecret(std::string_view value) {
        FSecret = value;
        ++secretWrites;
    }
    // Serves as the storing condition of Color, so one object can switch it on and off through its
    // name.
    bool StoreColor() const { return FName != "nocolor"; }
    TKey256 Key() const { return FKey; }
    // The length is checked first because first<32>() requires at least 32 bytes. A refused length
    // leaves the old key in place.
    void SetKey(std::span<const std::uint8_t> bytes) {
        if (bytes.size() != FKey.size()) {
            throw Exception("bad key length");
        }
        FKey = TKey256(bytes.first<32>());
    }
    // Judges by the first byte alone, so the tests set byte 0 when they need the key to count as
    // present.
    bool HasKey() const { return FKey[0] != 0; }

    bool FEnabled = true;
    TColor FColor = clGreen;
    std::uint8_t FOptions = 0;
    std::int64_t FBig = 0;
    double FRatio = 0;
    TDateTime FWhen = 0;
    std::uint32_t FRights = 0;
    bool FInternal = false;
    std::string FSecret;
    int secretWrites = 0;
    std::vector<std::string> FLines;
    // The collection is given its owner here and passes it on, which is why Owner() of an added
    // item is this object.
    TOwnedCollection<TSample, TItem> FItems{this};
    TMail FMail;
    // May be null, unlike FMail; a null object is not stored and is left null by a copy.
    std::unique_ptr<TMail> FBackupMail;
    TKey256 FKey;
    std::string FHint;
};

// Asking for the ancestor's description first makes sure it exists before this one is built on it.
// Default, Stored and TypeName refine the property named just before them, so moving a line
// changes what they apply to. The order of the calls is the order in which the properties are
// listed and written.
const TClassInfo& TSample::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TSample>("TSample", TBase::StaticClassInfo())
            .Bool("Enabled", &TSample::FEnabled)
            .Default(true)
            .Enum("Color", kColorInfo, &TSample::FColor)
            .Default(clGreen)
            .Stored(&TSample::StoreColor)
            .Set("Options", kOptionsInfo, &TSample::FOptions)
            .Default(0)
            .Int64("Big", &TSample::FBig)
            .Float("Ratio", &TSample::FRatio)
            .DateTime("When", &TSample::FWhen)
            .Integer("Rights", &TSample::FRights)
            .Bool("Internal", &TSample::FInternal)
            .Stored(false)
            .String("Secret", &TSample::Secret, &TSample::SetSecret)
            .Strings("Lines", &TSample::FLines)
            .Collection("Items", &TSample::FItems)
            .TypeName("TItems")
            .Object("Mail", &TSample::FMail)
            .Object("BackupMail", &TSample::FBackupMail)
            .DefineBinary("Key", &TSample::Key, &TSample::SetKey, &TSample::HasKey)
            .DefineText(
                "Hint", [](const TSample& s) { return s.FHint; },
                [](TSample& s, const std::string& v) { s.FHint = v; },
                [](const TSample& s) { return !s.FHint.empty(); })
            .Build();
    return info;
}

TEST(Properties, DescriptorsInDeclarationOrderAncestorsFirst) {
    // Defaults are compared as ordinals: true is 1 and clGreen is 1. An empty optional means that
    // none was declared, which differs from a default of 0 as on Options.
    const struct {
        std::string_view name;
        TTypeKind kind;
        std::string_view typeName;
        std::optional<std::int64_t> def;
    } expected[] = {
        {"Count", tkInteger, "Integer", 3},
        {"Name", tkUString, "string", std::nullopt},
        {"Enabled", tkEnumeration, "Boolean", 1},
        {"Color", tkEnumeration, "TColor", 1},
        {"Options", tkSet, "TOptions", 0},
        {"Big", tkInt64, "Int64", std::nullopt},
        {"Ratio", tkFloat, "Double", std::nullopt},
        {"When", tkFloat, "TDateTime", std::nullopt},
        {"Rights", tkInteger, "Cardinal", std::nullopt},
        {"Internal", tkEnumeration, "Boolean", std::nullopt},
        {"Secret", tkUString, "string", std::nullopt},
        {"Lines", tkClass, "TStrings", std::nullopt},
        {"Items", tkClass, "TItems", std::nullopt},
        {"Mail", tkClass, "TMail", std::nullopt},
        {"BackupMail", tkClass, "TMail", std::nullopt},
    };
    const TClassInfo& info = TSample::StaticClassInfo();
    ASSERT_EQ(info.Properties().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const TPropInfo& p = *info.Properties()[i];
        EXPECT_EQ(p.Name(), expected[i].name);
        EXPECT_EQ(p.Kind(), expected[i].kind) << p.Name();
        EXPECT_EQ(p.TypeName(), expected[i].typeName) << p.Name();
        EXPECT_EQ(p.Default(), expected[i].def) << p.Name();
    }
    EXPECT_TRUE(info.FindProperty("enabled")->IsBoolean());
    EXPECT_TRUE(info.FindProperty("WHEN")->IsDateTime());
    // An inherited property is the ancestor's own descriptor and not a copy, and the lookup
    // ignores case.
    EXPECT_EQ(info.FindProperty("count"), TBase::StaticClassInfo().FindProperty("Count"));
    EXPECT_EQ(info.FindProperty("Key"), nullptr);  // defined, not published
    ASSERT_EQ(info.DefinedProperties().size(), 2u);
    EXPECT_EQ(info.FindDefinedProperty("hint")->DataKind(), TDefinedProp::Kind::Text);
    EXPECT_TRUE(info.InheritsFrom(TBase::StaticClassInfo()));
    EXPECT_FALSE(TBase::StaticClassInfo().InheritsFrom(info));
    // Describing a descendant must not add to the ancestor's list, which still has its own two
    // properties.
    EXPECT_EQ(TBase::StaticClassInfo().Properties().size(), 2u);
}

TEST(Properties, ValuesGoThroughFieldsAndAccessorsWithRangeChecks) {
    TSample s;
    const TClassInfo& info = s.ClassInfo();
    // FindProperty() returns null for a name that is not published, so the names used through this
    // helper must exist.
    const auto& prop = [&](std::string_view name) -> const TPropInfo& {
        return *info.FindProperty(name);
    };

    prop("Color").SetOrd(s, clBlue);
    EXPECT_EQ(s.FColor, clBlue);
    prop("Secret").SetText(s, "pw");
    EXPECT_EQ(s.secretWrites, 1);
    EXPECT_EQ(prop("Secret").GetText(s), "pw");
    prop("When").SetFloat(s, 45000.5);
    EXPECT_EQ(s.FWhen, 45000.5);
    // 2^40 does not fit 32 bits, so this would show any narrowing on the way in or out.
    prop("Big").SetOrd(s, -(std::int64_t{1} << 40));
    EXPECT_EQ(s.FBig, -(std::int64_t{1} << 40));

    // Unsigned 32-bit words are given as signed numbers and take either form.
    prop("Rights").SetOrd(s, -1);
    EXPECT_EQ(s.FRights, 0xFFFFFFFFu);
    EXPECT_EQ(prop("Rights").GetOrd(s), -1);
    // The upper half of the unsigned range comes back negative: 0x80000001 - 2^32 = -0x7FFFFFFF.
    prop("Rights").SetOrd(s, 0x80000001LL);
    EXPECT_EQ(prop("Rights").GetOrd(s), -0x7FFFFFFFLL);

    // Values just outside what the type can hold. TColor ends at 2; three set members use bits 0
    // to 2, so 7 is the largest set and 8 is refused; Rights takes -2^31 up to 2^32 - 1, and the
    // two entries lie one step beyond either end.
    const struct {
        std::string_view name;
        std::int64_t value;
    } refused[] = {{"Color", 3},
                   {"Color", -1},
                   {"Enabled", 2},
                   {"Options", 8},
                   {"Count", 1LL << 31},
                   {"Rights", 1LL << 32},
                   {"Rights", -(1LL << 31) - 1}};
    for (const auto& r : refused) {
        EXPECT_THROW(prop(r.name).SetOrd(s, r.value), EPropertyConvertError)
            << r.name << " " << r.value;
    }
    // A refused value leaves the property as it was.
    EXPECT_EQ(s.FColor, clBlue);
    // Using the accessor of another kind is an error in the calling code and raises
    // std::logic_error, whereas an unsuitable value raises EPropertyConvertError.
    EXPECT_THROW(prop("Color").SetText(s, "x"), std::logic_error);
    EXPECT_THROW(prop("Mail").Lines(s), std::logic_error);
}

TEST(Properties, ShouldStoreFollowsDefaultsAndStoredFlags) {
    TSample s;
    const TClassInfo& info = s.ClassInfo();
    const auto stored = [&] {
        std::string names;
        for (const TPropInfo* p : info.Properties()) {
            if (p->ShouldStore(s)) {
                names += p->Name() + " ";
            }
        }
        return names;
    };
    // Ordinals without a declared default and objects are always written.
    EXPECT_EQ(stored(), "Rights Lines Items Mail ");
    s.FCount = 4;
    s.FName = "x";
    s.FEnabled = false;
    s.FColor = clRed;
    s.FOptions = 5;
    s.FBig = 1;
    s.FRatio = 0.5;
    s.FWhen = 1;
    s.FInternal = true;
    s.FSecret = "s";
    s.FBackupMail = std::make_unique<TMail>();
    // Internal is missing although it was changed, because it is declared with Stored(false).
    EXPECT_EQ(stored(),
              "Count Name Enabled Color Options Big Ratio When Rights Secret Lines Items Mail "
              "BackupMail ");
    // The condition outranks the value: Color is clRed and not its default, yet it is not stored.
    s.FName = "nocolor";
    EXPECT_FALSE(info.FindProperty("Color")->ShouldStore(s));
}

TEST(Properties, EnumerationAndSetTexts) {
    EXPECT_EQ(EnumToIdent(kColorInfo, 2), "clBlue");
    EXPECT_EQ(EnumToIdent(kColorInfo, 3), std::nullopt);
    EXPECT_EQ(EnumToIdent(kBooleanInfo, 1), "True");
    EXPECT_EQ(IdentToEnum(kColorInfo, "CLGREEN"), 1);
    // The full identifier is required, prefix included; only its case is free.
    EXPECT_EQ(IdentToEnum(kColorInfo, "green"), std::nullopt);

    EXPECT_EQ(SetToText(kOptionsInfo, 0b101), "opA,opC");
    EXPECT_EQ(SetToText(kOptionsInfo, 0), "");
    EXPECT_EQ(SetToText(kOptionsInfo, 0b1010), "opB");  // bit 3 has no member
    // Brackets, spaces and case are optional in the text, and empty text is the empty set. A
    // trailing comma, an unknown name, an open bracket or another separator gives no value at all
    // instead of a partial set.
    const struct {
        std::string_view text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"opA,opC", 0b101},     {"[opb, OPC]", 0b110},     {"", 0},
        {" [ ] ", 0},           {"opA,", std::nullopt},    {"opD", std::nullopt},
        {"[opA", std::nullopt}, {"opA;opB", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToSet(kOptionsInfo, c.text), c.value) << c.text;
    }
}

TEST(Properties, CollectionsStringListsAndNestedObjects) {
    TSample s;
    const TClassInfo& info = s.ClassInfo();
    const TPropInfo& items = *info.FindProperty("Items");
    TPersistent& added = items.AddItem(s);
    // Comparing addresses is enough, since a class has a single description.
    ASSERT_EQ(&added.ClassInfo(), &TItem::StaticClassInfo());
    added.ClassInfo().FindProperty("Title")->SetText(added, "first");
    items.AddItem(s);
    EXPECT_EQ(items.Count(s), 2u);
    EXPECT_EQ(s.FItems[0].FTitle, "first");
    EXPECT_EQ(s.FItems[1].Owner(), &s);
    // Both sides are compared as TPersistent pointers, because that base need not begin at the
    // address of the TItem itself.
    EXPECT_EQ(&items.Item(s, 1), static_cast<TPersistent*>(&s.FItems[1]));
    EXPECT_THROW(items.Item(s, 2), std::out_of_range);
    items.ClearItems(s);
    EXPECT_EQ(items.Count(s), 0u);

    // Lines() hands out the list itself, so changes made through it land in the object.
    info.FindProperty("Lines")->Lines(s).push_back("l1");
    EXPECT_EQ(s.FLines, std::vector<std::string>{"l1"});

    EXPECT_EQ(info.FindProperty("Mail")->Object(s), &s.FMail);
    // An object property may be empty, so callers must test the pointer before using it.
    EXPECT_EQ(info.FindProperty("BackupMail")->Object(s), nullptr);
}

TEST(Properties, DefinedPropertiesCarryBinaryAndText) {
    TSample s;
    const TDefinedProp& key = *s.ClassInfo().FindDefinedProperty("Key");
    EXPECT_FALSE(key.HasData(s));
    std::vector<std::uint8_t> bytes(32);
    // A non-zero first byte makes HasData() true, and the marked last byte shows that all 32 bytes
    // arrive.
    bytes[0] = 9;
    bytes[31] = 7;
    key.SetBinary(s, bytes);
    EXPECT_TRUE(key.HasData(s));
    const SecureBytes back = key.GetBinary(s);
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), bytes);
    // The length check of SetKey() is felt through the registry: five bytes raise its exception.
    EXPECT_THROW(key.SetBinary(s, std::span(bytes).first(5)), Exception);
    EXPECT_THROW(key.SetText(s, "x"), std::logic_error);
}

TEST(Properties, AssignPropertiesCopiesIntoAFreshObject) {
    TSample source;
    source.FCount = 9;
    source.FColor = clRed;
    source.FOptions = 3;
    source.FRights = 0xF0000000u;
    source.FSecret = "s";
    source.FLines = {"a", "b"};
    source.FItems.Add().FTitle = "one";
    source.FItems.Add().FRank = 2;
    source.FMail.FServer = "mx";
    source.FKey[0] = 1;
    source.FHint = "h";

    // The instance is made from the description alone; the cast to a reference throws
    // std::bad_cast if it were of another class.
    const std::unique_ptr<TPersistent> created = TSample::StaticClassInfo().CreateInstance();
    auto& target = dynamic_cast<TSample&>(*created);
    // This item must vanish: a collection is replaced by the copy and not extended, so two items
    // remain and not three.
    target.FItems.Add().FTitle = "stale";
    AssignProperties(source, target);
    EXPECT_EQ(target.FCount, 9);
    EXPECT_EQ(target.FColor, clRed);
    EXPECT_EQ(target.FOptions, 3);
    EXPECT_EQ(target.FRights, 0xF0000000u);
    EXPECT_EQ(target.FSecret, "s");
    EXPECT_EQ(target.FLines, source.FLines);
    ASSERT_EQ(target.FItems.Count(), 2u);
    EXPECT_EQ(target.FItems[0].FTitle, "one");
    EXPECT_EQ(target.FItems[1].FRank, 2);
    EXPECT_EQ(target.FMail.FServer, "mx");
    EXPECT_EQ(target.FBackupMail, nullptr);
    // Defined properties are copied along with the published ones.
    EXPECT_EQ(target.FKey[0], 1);
    EXPECT_EQ(target.FHint, "h");
}

// A writer that knows no class: what any serialiser does with the registry.
void Walk(const TPersistent& object, const std::string& prefix, std::string& out) {
    for (const TPropInfo* p : object.ClassInfo().Properties()) {
        // Besides leaving out defaults, this keeps a null object from reaching the dereference in
        // the Object case below.
        if (!p->ShouldStore(object)) {
            continue;
        }
        const std::string name = prefix + p->Name();
        switch (p->Category()) {
            case TPropCategory::Ordinal:
                // Enumerations, sets and plain numbers share one category, so the kind decides how
                // the ordinal becomes text.
                if (p->Kind() == tkEnumeration) {
                    out +=
                        name + "=" + std::string(*EnumToIdent(*p->EnumInfo(), p->GetOrd(object)));
                } else if (p->Kind() == tkSet) {
                    out += name + "=" +
                           SetToText(*p->EnumInfo(), static_cast<std::uint64_t>(p->GetOrd(object)));
                } else {
                    out += name + "=" + std::to_string(p->GetOrd(object));
                }
                break;
            case TPropCategory::Int64:
                out += name + "=" + std::to_string(p->GetOrd(object));
                break;
            case TPropCategory::Float:
                out += name + "=" + std::to_string(p->GetFloat(object));
                break;
            case TPropCategory::Text:
                out += name + "=" + p->GetText(object);
                break;
            case TPropCategory::Variant:
                out += name + "=" + p->GetVariant(object).AsText();
                break;
            case TPropCategory::Strings:
                out += name + "=" + std::to_string(p->Lines(object).size()) + " lines";
                break;
            case TPropCategory::Collection:
                for (std::size_t i = 0; i < p->Count(object); ++i) {
                    Walk(p->Item(object, i), name + "[" + std::to_string(i) + "].", out);
                }
                // The nested calls have already ended their values with "; ", so the separator
                // below is skipped. An empty collection therefore leaves no trace in the text.
                continue;
            case TPropCategory::Object:
                Walk(*p->Object(object), name + ".", out);
                continue;
        }
        out += "; ";
    }
}

TEST(Properties, AGenericWalkReachesEveryLevel) {
    TSample s;
    s.FColor = clBlue;
    s.FOptions = 6;
    s.FItems.Add().FTitle = "t";
    s.FMail.FPort = 587;
    std::string out;
    Walk(s, "", out);
    // Options is 6, bits 1 and 2, hence opB and opC. Rights and Rank appear as 0 because they
    // declare no default, while the empty Mail.Server is left out.
    EXPECT_EQ(out,
              "Color=clBlue; Options=opB,opC; Rights=0; Lines=0 lines; Items[0].Title=t; "
              "Items[0].Rank=0; Mail.Port=587; ");
}

}  // namespace
}  // namespace cv::properties_test
