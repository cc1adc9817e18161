/*
 * Pins the behaviour of three stored settings types: device tokens renewed by value, tenants kept
 * in a collection, and mail settings. The XML tests save an object, compare the text with a fixed
 * string, load that string into a second object and save again, so that writer and reader are both
 * held to the same form. Further cases fix what is left out when writing and what the reader does
 * with missing or unreadable attributes.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/model/azure_tenants.h"
#include "common/model/device_tokens.h"
#include "common/model/smtp_settings.h"
#include "common/passfile/utils.h"
#include "support/model_test_util.h"

namespace cv::tokens_tenants_smtp_test {
namespace {

using testing_model::LoadXml;
using testing_model::ParseXml;
using testing_model::SavedXml;
using testing_model::XmlText;

TEST(DeviceTokens, AddTokenRenewsByValueInAnyCase) {
    TCRVTwoFactorDeviceTokens tokens;
    const auto first = tokens.AddToken("Token-1", "laptop");
    ASSERT_NE(first, nullptr);
    // A creation time of 1 is far in the past, so the later check shows that renewing stamps the
    // token again.
    first->SetCreated(1);
    // A value that differs only in case renews the existing token: the same object comes back with
    // the new spelling, description and time.
    const auto renewed = tokens.AddToken("TOKEN-1", "laptop, renamed");
    EXPECT_EQ(renewed, first);
    EXPECT_EQ(tokens.Count(), 1u);
    EXPECT_EQ(renewed->Value(), "TOKEN-1");
    EXPECT_EQ(renewed->Description(), "laptop, renamed");
    EXPECT_GT(renewed->Created(), 1);
    EXPECT_EQ(tokens.FindToken("token-1"), first);
    EXPECT_EQ(tokens.FindToken("other"), nullptr);
}

TEST(DeviceTokens, EmptyValueIsNeverAddedOrFound) {
    TCRVTwoFactorDeviceTokens tokens;
    tokens.Add();  // a token with an empty value, as an old file may hold
    EXPECT_EQ(tokens.AddToken("", "x"), nullptr);
    EXPECT_EQ(tokens.AddToken("", "x"), nullptr);
    EXPECT_EQ(tokens.Count(), 1u);
    // The list does hold a token with an empty value here, and even so a search for the empty
    // value must not return it.
    EXPECT_EQ(tokens.FindToken(""), nullptr);
}

TEST(AzureTenant, XmlFormIsPinned) {
    TAzureTenant tenant;
    tenant.SetTenantId("T-1");
    tenant.SetClientId("C-1");
    tenant.SetClientSecret("secret");
    tenant.SetAccessToken("at");
    tenant.SetRefreshToken("rt");
    tenant.SetDisplayName("Corp");
    tenant.SetLastAccessed(45678.25);
    // The order of the attributes is part of the pinned text, and the time has a comma as its
    // decimal mark.
    const std::string golden =
        R"(<Tenant TenantId="T-1" ClientId="C-1" ClientSecret="secret" AccessToken="at" )"
        R"(RefreshToken="rt" DisplayName="Corp" LastAccessed="45678,25"/>)";
    EXPECT_EQ(SavedXml(tenant, "Tenant"), golden);
    TAzureTenant copy;
    LoadXml(copy, golden);
    EXPECT_EQ(SavedXml(copy, "Tenant"), golden);

    TAzureTenant few;
    few.SetTenantId("T-2");
    EXPECT_EQ(SavedXml(few, "Tenant"), R"(<Tenant TenantId="T-2"/>)");
    // 0.5 is noon on day zero: the day part is 0, although the value itself is not.
    few.SetLastAccessed(0.5);  // a time on the base day: not written
    EXPECT_EQ(SavedXml(few, "Tenant"), R"(<Tenant TenantId="T-2"/>)");

    // The copy still holds the values of the first load. A missing attribute must clear its field,
    // and a time that cannot be read becomes 0 without an exception.
    LoadXml(copy, R"(<Tenant TenantId="T-3" LastAccessed="soon"/>)");
    EXPECT_EQ(copy.ClientSecret(), "");
    EXPECT_EQ(copy.LastAccessed(), 0);
}

TEST(AzureTenants, CollectionAndLookUp) {
    TAzureTenants tenants;
    tenants.Add().SetTenantId("T-1");
    tenants.Add().SetTenantId("T-2");
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("R");
    // Saving adds the AzureTenants element below the given node, and loading takes the same parent
    // node, not the element itself.
    tenants.SaveToXML(root);
    EXPECT_EQ(
        XmlText(root),
        R"(<R><AzureTenants><Tenant TenantId="T-1"/><Tenant TenantId="T-2"/></AzureTenants></R>)");
    TAzureTenants read;
    read.LoadFromXML(root);
    ASSERT_EQ(read.Count(), 2u);
    // Loading keeps the order, so the second tenant is Item(1); the look-up ignores case and
    // returns null for an unknown id.
    EXPECT_EQ(read.FindByTenantId("t-2"), read.Item(1));
    EXPECT_EQ(read.FindByTenantId("t-3"), nullptr);
}

TEST(SMTPSettings, XmlFormIsPinned) {
    TSMTPSettings smtp;
    smtp.SetSMTPServer("mail.example");
    smtp.SetSMTPPort(587);
    smtp.SetSMTPAccount("acc");
    smtp.SetSMTPPassword("pw");
    smtp.SetSenderEMail("srv@example");
    smtp.SetSenderName("Server");
    smtp.SetAuthenticationType(1);
    smtp.SetUseSSL(true);
    smtp.SetUseTLS(2);
    smtp.SetSSLVersion(3);
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("R");
    smtp.SaveToXML(root);
    const std::string golden =
        R"(<R><SMTPSettings SMTPServer="mail.example" SMTPPort="587" SMTPAccount="acc" )"
        R"(SMTPPassword="pw" SenderEMail="srv@example" SenderName="Server" )"
        R"(AuthenticationType="1" UseSSL="true" UseTLS="2" SSLVersion="3"/></R>)";
    EXPECT_EQ(XmlText(root), golden);

    TSMTPSettings copy;
    // The reader is handed the parent element R and looks for SMTPSettings below it.
    copy.LoadFromXML(ParseXml(golden).first_child());
    pugi::xml_document again;
    copy.SaveToXML(again.append_child("R"));
    EXPECT_EQ(XmlText(again.first_child()), golden);

    TSMTPSettings plain;
    plain.SetSenderName("S");
    pugi::xml_document few;
    plain.SaveToXML(few.append_child("R"));
    // Fields that were never set leave no attribute behind.
    EXPECT_EQ(XmlText(few.first_child()), R"(<R><SMTPSettings SenderName="S"/></R>)");
}

TEST(SMTPSettings, ReaderDefaults) {
    TSMTPSettings smtp;
    smtp.SetSMTPPort(25);
    smtp.SetSMTPServer("old");
    smtp.SetSSLVersion(3);
    smtp.LoadFromXML(ParseXml("<R/>").first_child());
    EXPECT_EQ(smtp.SMTPServer(), "old");  // no child: nothing changes

    // Once the element is present, a missing attribute resets its field to empty or 0, except the
    // port, which keeps its 25. UseSSL is written as "true" but is also read from "1".
    smtp.LoadFromXML(ParseXml(R"(<R><SMTPSettings UseSSL="1"/></R>)").first_child());
    EXPECT_EQ(smtp.SMTPPort(), 25);
    EXPECT_EQ(smtp.SMTPServer(), "");
    EXPECT_EQ(smtp.SSLVersion(), 0);
    EXPECT_TRUE(smtp.UseSSL());

    // A port that is not a number throws. The server is read before it and has already changed by
    // then, while the port keeps its old value.
    EXPECT_THROW(smtp.LoadFromXML(ParseXml(R"(<R><SMTPSettings SMTPServer="new" )"
                                           R"(SMTPPort="x" UseTLS="1"/></R>)")
                                      .first_child()),
                 EConvertError);
    EXPECT_EQ(smtp.SMTPServer(), "new");
    EXPECT_EQ(smtp.SMTPPort(), 25);
}

}  // namespace
}  // namespace cv::tokens_tenants_smtp_test
