/*
 * Copies mail server settings between an object and the "SMTPSettings" child of an XML node the
 * caller owns, and publishes the same fields by name in a class description. Saving leaves out the
 * values that loading would fill in by itself, so a missing attribute stands for an empty text, 0
 * or false. The port is the exception: its absence means "unchanged" on loading.
 */
#include "common/model/smtp_settings.h"

#include "common/model/object_xml.h"
#include "common/passfile/utils.h"

namespace cv {

namespace {

// Negative values are dropped like 0: an AuthenticationType of -1 writes no attribute and so loads
// again as 0.
void SetPositive(pugi::xml_node& node, const char* name, std::int32_t value) {
    if (value > 0) {
        SetXmlAttr(node, name, std::to_string(value));
    }
}

}  // namespace

const TClassInfo& TSMTPSettings::StaticClassInfo() {
    // Built once, on the first call. The password goes through its getter and setter because its
    // field is a SecureString, unlike the std::string fields of the other texts.
    static const TClassInfo info =
        TClassBuilder<TSMTPSettings>("TSMTPSettings")
            .String("SMTPServer", &TSMTPSettings::FSMTPServer)
            .Integer("SMTPPort", &TSMTPSettings::FSMTPPort)
            .String("SMTPAccount", &TSMTPSettings::FSMTPAccount)
            .String("SMTPPassword", &TSMTPSettings::SMTPPassword, &TSMTPSettings::SetSMTPPassword)
            .String("SenderEMail", &TSMTPSettings::FSenderEMail)
            .String("SenderName", &TSMTPSettings::FSenderName)
            .Integer("AuthenticationType", &TSMTPSettings::FAuthenticationType)
            .Bool("UseSSL", &TSMTPSettings::FUseSSL)
            .Integer("UseTLS", &TSMTPSettings::FUseTLS)
            .Integer("SSLVersion", &TSMTPSettings::FSSLVersion)
            .Build();
    return info;
}

void TSMTPSettings::SaveToXML(pugi::xml_node node) const {
    pugi::xml_node smtp = node.append_child("SMTPSettings");
    SetXmlText(smtp, "SMTPServer", FSMTPServer);
    SetPositive(smtp, "SMTPPort", FSMTPPort);
    SetXmlText(smtp, "SMTPAccount", FSMTPAccount);
    SetXmlText(smtp, "SMTPPassword", SMTPPassword());
    SetXmlText(smtp, "SenderEMail", FSenderEMail);
    SetXmlText(smtp, "SenderName", FSenderName);
    SetPositive(smtp, "AuthenticationType", FAuthenticationType);
    if (FUseSSL) {
        SetXmlAttr(smtp, "UseSSL", "true");
    }
    SetPositive(smtp, "UseTLS", FUseTLS);
    SetPositive(smtp, "SSLVersion", FSSLVersion);
}

void TSMTPSettings::LoadFromXML(const pugi::xml_node& node) {
    const pugi::xml_node smtp = node.child("SMTPSettings");
    if (!smtp) {
        return;
    }
    // The texts are assigned before any number is converted, so a port that raises EConvertError
    // leaves the new texts beside the old numbers.
    FSMTPServer = VarAsString(XmlAttr(smtp, "SMTPServer"), "");
    FSMTPAccount = VarAsString(XmlAttr(smtp, "SMTPAccount"), "");
    SetSMTPPassword(XmlAttr(smtp, "SMTPPassword").value_or(""));
    FSenderEMail = VarAsString(XmlAttr(smtp, "SenderEMail"), "");
    FSenderName = VarAsString(XmlAttr(smtp, "SenderName"), "");
    // Falling back on the current value means a saved port of 0 cannot reset one: an object
    // holding 587 still holds 587 after loading such an element.
    FSMTPPort = VarAsInteger(XmlAttr(smtp, "SMTPPort"), FSMTPPort);
    FAuthenticationType = VarAsInteger(XmlAttr(smtp, "AuthenticationType"), 0);
    FUseTLS = VarAsInteger(XmlAttr(smtp, "UseTLS"), 0);
    FSSLVersion = VarAsInteger(XmlAttr(smtp, "SSLVersion"), 0);
    FUseSSL = VarAsBoolean(XmlAttr(smtp, "UseSSL"), false);
}

}  // namespace cv
