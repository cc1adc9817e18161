/*
 * Stores the server's tenants as XML attributes, one element per tenant below a list element, and
 * reads them back. The list passes each element to a tenant, which fills itself. Lookups hand out
 * shared ownership, so a tenant found earlier outlives a reload that empties the list.
 */
#include "common/model/azure_tenants.h"

#include "common/model/object_xml.h"
#include "platform/text.h"

namespace cv {

const TClassInfo& TAzureTenant::StaticClassInfo() {
    // The three secrets are bound through accessor pairs, as their fields are SecureString; the
    // other texts are bound as fields.
    static const TClassInfo info =
        TClassBuilder<TAzureTenant>("TAzureTenant")
            .String("TenantId", &TAzureTenant::FTenantId)
            .String("ClientId", &TAzureTenant::FClientId)
            .String("ClientSecret", &TAzureTenant::ClientSecret, &TAzureTenant::SetClientSecret)
            .String("AccessToken", &TAzureTenant::AccessToken, &TAzureTenant::SetAccessToken)
            .String("RefreshToken", &TAzureTenant::RefreshToken, &TAzureTenant::SetRefreshToken)
            .String("DisplayName", &TAzureTenant::FDisplayName)
            .DateTime("LastAccessed", &TAzureTenant::FLastAccessed)
            .Build();
    return info;
}

void TAzureTenant::SaveToXML(pugi::xml_node node) const {
    // Empty texts are not written, so without this a node saved before would keep the old value of
    // a text emptied since, such as a token.
    node.remove_attributes();
    SetXmlText(node, "TenantId", FTenantId);
    SetXmlText(node, "ClientId", FClientId);
    SetXmlText(node, "ClientSecret", ClientSecret());
    SetXmlText(node, "AccessToken", AccessToken());
    SetXmlText(node, "RefreshToken", RefreshToken());
    SetXmlText(node, "DisplayName", FDisplayName);
    SetXmlDate(node, "LastAccessed", FLastAccessed);
}

void TAzureTenant::LoadFromXML(const pugi::xml_node& node) {
    FTenantId = VarAsString(XmlAttr(node, "TenantId"), "");
    FClientId = VarAsString(XmlAttr(node, "ClientId"), "");
    SetClientSecret(XmlAttr(node, "ClientSecret").value_or(""));
    SetAccessToken(XmlAttr(node, "AccessToken").value_or(""));
    SetRefreshToken(XmlAttr(node, "RefreshToken").value_or(""));
    FDisplayName = VarAsString(XmlAttr(node, "DisplayName"), "");
    // A value of 1 or less is not written on saving, so 0.5 comes back as 0.
    FLastAccessed = VarAsFloat(XmlAttr(node, "LastAccessed"), 0);
}

std::shared_ptr<TAzureTenant> TAzureTenants::FindByTenantId(std::string_view tenantId) const {
    for (std::size_t i = 0; i < Count(); ++i) {
        if (SameText((*this)[i].TenantId(), tenantId)) {
            return Item(i);
        }
    }
    return nullptr;
}

void TAzureTenants::SaveToXML(pugi::xml_node node) const {
    pugi::xml_node tenants = node.append_child(kTenantListElement);
    for (const TAzureTenant& tenant : *this) {
        tenant.SaveToXML(tenants.append_child(kTenantElement));
    }
}

void TAzureTenants::LoadFromXML(const pugi::xml_node& node) {
    Clear();
    for (const pugi::xml_node& child : XmlElements(node.child(kTenantListElement))) {
        Add().LoadFromXML(child);
    }
}

}  // namespace cv
