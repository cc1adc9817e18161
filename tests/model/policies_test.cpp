/*
 * Pins how a policy object stores its values, turns them into rights bits and reads or writes them
 * as XML. Each policy value is a variant that may be unset, and text read from XML is converted at
 * the point of use. ModifyAttr applies the values to a base mask, while GetAttr and
 * IsPolicyEnabled report on the policy alone. The last test covers the collection, with its
 * default policy and a read that stops half way.
 */
#include "common/model/policies.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/passfile/utils.h"
#include "support/model_test_util.h"

namespace cv::policies_test {
namespace {

using testing_model::LoadXml;
using testing_model::SavedXml;
using V = TPolicyValue;

// Stores a null variant at every index below kPolicyValueCount. This removes the values a new
// policy starts with, so a test sees the effect of just the ones it sets afterwards.
void UnsetAll(TCRVPolicyObject& p) {
    for (std::size_t i = 0; i < kPolicyValueCount; ++i) {
        p.SetValue(static_cast<TPolicyValue>(i), TVariant());
    }
}

TEST(PolicyObject, XmlFormIsPinned) {
    TCRVPolicyObject policy;
    policy.SetName("Default");
    policy.SetID("P-1");
    policy.SetValue(V::AllowPrint, TVariant(false));
    // Values that a new policy leaves unset, such as AllowRead, have no attribute here, while an
    // empty TimeServer is still written. The attribute order is part of the expected text.
    const std::string golden =
        R"(<Policy Name="Default" Id="P-1" PolicyForce="true" PolicyMinLength="10" )"
        R"(PolicyIncludeAtLeast="true" PolicyMinGroups="3" PolicySelectedGroups="15" )"
        R"(DictionaryCheck="true" AutoComplete="true" AddonFill="true" AddonSuggest="true" )"
        R"(AllowPrint="false" AllowExport="true" AllowSaveAs="true" AllowPolicy="true" )"
        R"(AllowSynchronize="true" MustUseSecondPass="false" InfoClasses="2147483647" )"
        R"(TimeServer="" AccessLimitHours="0"/>)";
    EXPECT_EQ(SavedXml(policy, "Policy"), golden);

    TCRVPolicyObject copy;
    LoadXml(copy, golden);
    EXPECT_EQ(SavedXml(copy, "Policy"), golden);
    // Read values stay the text that was read; every use converts them.
    EXPECT_EQ(copy.Value(V::AllowPrint), TVariant("false"));
    // The text "false" has to clear the print bit 0x100 just as the Boolean false does.
    EXPECT_EQ(copy.ModifyAttr(0x100) & 0x100, 0u);
    EXPECT_EQ(copy.ModifyAttr(0), policy.ModifyAttr(0));

    TCRVPolicyObject numbers;
    numbers.SetID("P-2");
    UnsetAll(numbers);
    // The writer keeps each variant's own form: the integer 1 becomes "1" and the text "TRUE"
    // keeps its capitals. InfoClasses is written unsigned, AccessLimitHours with its sign.
    numbers.SetValue(V::AllowRead, TVariant(std::int32_t{1}));
    numbers.SetValue(V::AllowGrant, TVariant("TRUE"));
    numbers.SetInfoClasses(0xFFFFFFFF);
    numbers.SetTimeServer("time.example");
    numbers.SetAccessLimitHours(-24);
    EXPECT_EQ(SavedXml(numbers, "Policy"),
              R"(<Policy Name="" Id="P-2" AllowRead="1" AllowGrant="TRUE" )"
              R"(InfoClasses="4294967295" TimeServer="time.example" AccessLimitHours="-24"/>)");
}

TEST(PolicyObject, ModifyAttrTable) {
    // A true value sets its bit in the base mask, a false one clears it and an unset one leaves it
    // alone. In "text and numbers" the base 0x80000 loses its bit to AllowSecondPass "0", gains
    // 0x1 from AllowRead and 0x20000 from AllowShare, and ends as 0x20001.
    const struct {
        const char* what;
        std::function<void(TCRVPolicyObject&)> setup;
        std::uint32_t base;
        std::uint32_t expected;
    } cases[] = {
        {"new policy on 0", [](TCRVPolicyObject&) {}, 0, 0x10FF0},
        {"new policy on all bits", [](TCRVPolicyObject&) {}, 0xFFFFFFFF, 0xFFFFFFFF},
        {"read denied",
         [](TCRVPolicyObject& p) {
             UnsetAll(p);
             p.SetValue(V::AllowRead, TVariant(false));
         },
         0x2003, 0x2002},
        {"all unset", UnsetAll, 0x2003, 0x2003},
        {"text and numbers",
         [](TCRVPolicyObject& p) {
             UnsetAll(p);
             p.SetValue(V::AllowRead, TVariant("True"));
             p.SetValue(V::AllowShare, TVariant(std::int32_t{2}));
             p.SetValue(V::AllowSecondPass, TVariant("0"));
         },
         0x80000, 0x20001},
        {"policy bit and synchronise cleared",
         [](TCRVPolicyObject& p) {
             UnsetAll(p);
             p.SetValue(V::AllowPolicy, TVariant(false));
             p.SetValue(V::AllowSynchronize, TVariant(false));
             p.SetValue(V::MustUseSecondPass, TVariant(true));  // no rights bit
         },
         0xFFFFFFFF, 0xFFFEF7FF},
    };
    for (const auto& c : cases) {
        TCRVPolicyObject policy;
        c.setup(policy);
        EXPECT_EQ(policy.ModifyAttr(c.base), c.expected) << c.what;
    }
}

TEST(PolicyObject, GetAttrAndIsPolicyEnabled) {
    TCRVPolicyObject policy;
    // Narrower than ModifyAttr(0), which gives 0x10FF0 for a new policy: the bits 0x10 and 0x800
    // are not reported here.
    EXPECT_EQ(policy.GetAttr(), 0x107E0u);
    EXPECT_TRUE(policy.IsPolicyEnabled(0x1));  // unset
    policy.SetValue(V::AllowPrint, TVariant(false));
    policy.SetValue(V::DictionaryCheck, TVariant(false));
    policy.SetValue(V::AllowPolicy, TVariant(false));
    EXPECT_FALSE(policy.IsPolicyEnabled(0x100));
    // These flags stay enabled although DictionaryCheck and AllowPolicy are now false; 0x3
    // combines two bits and 0 has none. GetAttr below likewise loses just 0x100, from 0x107E0 to
    // 0x106E0.
    for (const std::uint32_t flag : {0x10u, 0x800u, 0x2000u, 0x3u, 0u}) {
        EXPECT_TRUE(policy.IsPolicyEnabled(flag)) << flag;
    }
    EXPECT_EQ(policy.GetAttr(), 0x106E0u);
}

TEST(PolicyObject, ValuesThatDoNotConvertFailWhenUsed) {
    TCRVPolicyObject policy;
    // Reading accepts "maybe" without complaint; the exception comes from the uses that need a
    // Boolean.
    LoadXml(policy, R"(<Policy AllowRead="maybe" InfoClasses="1"/>)");
    EXPECT_EQ(policy.Value(V::AllowRead), TVariant("maybe"));
    EXPECT_THROW(policy.ModifyAttr(0), EConvertError);
    EXPECT_THROW(policy.GetAttr(), EConvertError);
    EXPECT_THROW(policy.IsPolicyEnabled(0x1), EConvertError);
    EXPECT_THROW(policy.Value(V::PolicyForce).AsBoolean(), EConvertError);  // unset
}

TEST(PolicyObject, ReaderDefaults) {
    TCRVPolicyObject policy;
    policy.SetInfoClasses(5);
    policy.SetTimeServer("old");
    policy.SetAccessLimitHours(8);
    // The policy values lose their defaults, a missing TimeServer becomes empty, and the
    // unreadable AccessLimitHours becomes 0 without an exception.
    LoadXml(policy, R"(<Policy Name="p" AccessLimitHours="x"/>)");
    for (std::size_t i = 0; i < kPolicyValueCount; ++i) {
        EXPECT_TRUE(policy.Value(static_cast<TPolicyValue>(i)).IsNull())
            << PolicyValueName(static_cast<TPolicyValue>(i));
    }
    EXPECT_EQ(policy.InfoClasses(), 5u);  // missing: kept
    EXPECT_EQ(policy.TimeServer(), "");
    EXPECT_EQ(policy.AccessLimitHours(), 0);
    // Where a value is needed, an unset one is the value of a new policy.
    const struct {
        TPolicyValue value;
        std::int32_t expected;  // a Boolean as 1 or 0
    } needed[] = {
        {V::PolicyForce, 1},     {V::PolicyIncludeAtLeast, 1},
        {V::DictionaryCheck, 1}, {V::MustUseSecondPass, 0},
        {V::AllowRead, 0},
    };
    for (const auto& n : needed) {
        EXPECT_EQ(policy.BoolValue(n.value), n.expected != 0) << PolicyValueName(n.value);
    }
    EXPECT_EQ(policy.IntValue(V::PolicyMinLength), 10);
    EXPECT_EQ(policy.IntValue(V::PolicyMinGroups), 3);
    EXPECT_EQ(policy.IntValue(V::PolicySelectedGroups), 15);

    LoadXml(policy, R"(<Policy InfoClasses="-1" AccessLimitHours="48" TimeServer="t"/>)");
    EXPECT_EQ(policy.InfoClasses(), 0xFFFFFFFFu);
    EXPECT_EQ(policy.AccessLimitHours(), 48);
    LoadXml(policy, R"(<Policy InfoClasses="4294967296"/>)");  // truncated to 32 bits
    EXPECT_EQ(policy.InfoClasses(), 0u);
    // Unlike AccessLimitHours, InfoClasses throws on text that is not a number.
    EXPECT_THROW(LoadXml(policy, R"(<Policy InfoClasses="all"/>)"), EConvertError);
}

TEST(PolicyObject, AssignCopiesEveryValue) {
    TCRVPolicyObject source;
    source.SetValue(V::AllowRead, TVariant(true));
    // A new policy has PolicyForce set to true, so Assign must overwrite that value in dest with
    // the unset one.
    source.SetValue(V::PolicyForce, TVariant());
    source.SetInfoClasses(7);
    source.SetTimeServer("t");
    source.SetAccessLimitHours(3);
    TCRVPolicyObject dest;
    dest.Assign(source);
    EXPECT_EQ(SavedXml(dest), SavedXml(source));
}

TEST(PolicyObjects, DefaultPolicyAndCollectionXml) {
    TCRVPolicyObjects policies;
    // On an empty collection the first call creates a policy; the second returns that same one
    // without adding another.
    const auto first = policies.DefaultPolicy();
    EXPECT_EQ(policies.Count(), 1u);
    EXPECT_EQ(policies.DefaultPolicy(), first);

    policies.Add().SetName("second");
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("ROZazavaInfo");
    policies.SaveToXML(root);
    TCRVPolicyObjects read;
    read.LoadFromXML(root);
    ASSERT_EQ(read.Count(), 2u);
    EXPECT_EQ(read.DefaultPolicy()->ID(), first->ID());

    const pugi::xml_document empty = testing_model::ParseXml("<R><Policies/></R>");
    // Reading replaces what the collection held, so an empty element removes the two earlier
    // policies.
    read.LoadFromXML(empty.first_child());
    EXPECT_EQ(read.Count(), 0u);

    // A policy that fails stops the reading; what was read stays.
    const pugi::xml_document bad = testing_model::ParseXml(
        R"(<R><Policies><P Name="a"/><P Name="b" InfoClasses="x"/><P Name="c"/></Policies></R>)");
    EXPECT_THROW(read.LoadFromXML(bad.first_child()), EConvertError);
    // Policy "b" was added and its name read before InfoClasses failed, so it stays half read; "c"
    // is not reached.
    ASSERT_EQ(read.Count(), 2u);
    EXPECT_EQ(read[1].Name(), "b");
}

}  // namespace
}  // namespace cv::policies_test
