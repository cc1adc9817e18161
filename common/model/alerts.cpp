/*
 * Copies, searches and stores alert definitions as XML, and separately builds an entry tree from a
 * database's XML form. The collection gives each definition its own element; the definition keeps
 * single values as attributes and its lists as child elements, and loading looks them up by the
 * same names. For the entry tree the stream is parsed, its shape is checked, and the nodes below
 * "passwords" are copied recursively into a new TPassFile.
 */
#include "common/model/alerts.h"

#include "common/model/object_xml.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "common/passfile/xmlparser.h"
#include "platform/text.h"

namespace cv {

// ---- TCRVAlertEntry ----

const TClassInfo& TCRVAlertEntry::StaticClassInfo() {
    static const TClassInfo info = TClassBuilder<TCRVAlertEntry>("TCRVAlertEntry")
                                       .String("ID", &TCRVAlertEntry::FID)
                                       .String("name", &TCRVAlertEntry::FName)
                                       .Bool("IsGroup", &TCRVAlertEntry::FIsGroup)
                                       .String("DB", &TCRVAlertEntry::FDB)
                                       .Build();
    return info;
}

void TCRVAlertEntry::Assign(const TCRVAlertEntry& source) {
    FID = source.FID;
    FName = source.FName;
    FIsGroup = source.FIsGroup;
    FDB = source.FDB;
}

std::int32_t TCRVAlertEntries::FindEntry(std::string_view id) const {
    // With the IDs "A1", "b2" and "B2", a search for "B2" gives 1.
    for (std::size_t i = 0; i < items_.Count(); ++i) {
        if (SameText(items_[i].ID(), id)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

// ---- TCRVAlertObject ----

const TClassInfo& TCRVAlertObject::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TCRVAlertObject>("TCRVAlertObject", TCRVItem::StaticClassInfo())
            .Integer("AlertType", &TCRVAlertObject::FAlertType)
            .String("Params", &TCRVAlertObject::FParams)
            .Strings("Recipients", &TCRVAlertObject::FRecipients)
            .Bool("WriteJournal", &TCRVAlertObject::FWriteJournal)
            .Bool("UseSelFiles", &TCRVAlertObject::FUseSelFiles)
            .Strings("SelectedFiles", &TCRVAlertObject::FSelectedFiles)
            .Bool("UseSelUsers", &TCRVAlertObject::FUseSelUsers)
            .Strings("SelectedUsers", &TCRVAlertObject::FSelectedUsers)
            .Bool("UseSelEntries", &TCRVAlertObject::FUseSelEntries)
            .Collection("SelectedEntries", &TCRVAlertObject::FSelectedEntries)
            .TypeName("TCRVAlertEntries")
            .Build();
    return info;
}

void TCRVAlertObject::AssignTo(TCRVItem& dest) const {
    TCRVItem::AssignTo(dest);
    auto* alert = dynamic_cast<TCRVAlertObject*>(&dest);
    // A destination of another type gets the base copy only. Copying onto itself must stop here
    // too, because the Clear below would empty the very list that is then read.
    if (alert == nullptr || alert == this) {
        return;
    }
    alert->FAlertType = FAlertType;
    alert->FParams = FParams;
    alert->FWriteJournal = FWriteJournal;
    alert->FUseSelFiles = FUseSelFiles;
    alert->FUseSelUsers = FUseSelUsers;
    alert->FUseSelEntries = FUseSelEntries;
    alert->FRecipients = FRecipients;
    alert->FSelectedFiles = FSelectedFiles;
    alert->FSelectedUsers = FSelectedUsers;
    // Emptied first and rebuilt with Add, so each copy belongs to the destination and none of its
    // former entries survives.
    alert->FSelectedEntries.Clear();
    for (const TCRVAlertEntry& entry : FSelectedEntries) {
        alert->FSelectedEntries.Add().Assign(entry);
    }
}

void TCRVAlertObject::SaveToXML(pugi::xml_node node) const {
    TCRVItem::SaveToXML(node);
    SetXmlAttr(node, "AlertType", std::to_string(FAlertType));
    SetXmlAttr(node, "Params", FParams);
    SetXmlBool(node, "WriteJournal", FWriteJournal);
    // An empty list leaves no element behind. The lists do not depend on their flags: with
    // UseSelFiles off and two files chosen, both are still stored.
    if (!FRecipients.empty()) {
        WriteXmlLines(node, "Recipients", "Recipient", "Email", FRecipients, false);
    }
    SetXmlBool(node, "UseSelFiles", FUseSelFiles);
    if (!FSelectedFiles.empty()) {
        WriteXmlLines(node, "SelectedFiles", "SelFile", "Id", FSelectedFiles, false);
    }
    SetXmlBool(node, "UseSelUsers", FUseSelUsers);
    if (!FSelectedUsers.empty()) {
        WriteXmlLines(node, "SelectedUsers", "SelUser", "Id", FSelectedUsers, false);
    }
    SetXmlBool(node, "UseSelEntries", FUseSelEntries);
    if (!FSelectedEntries.Empty()) {
        pugi::xml_node entries = node.append_child("SelectedEntries");
        for (const TCRVAlertEntry& entry : FSelectedEntries) {
            pugi::xml_node child = entries.append_child("SelEntry");
            SetXmlAttr(child, "Id", entry.ID());
            SetXmlAttr(child, "Name", entry.Name());
            SetXmlBool(child, "IsGroup", entry.IsGroup());
            SetXmlAttr(child, "DB", entry.DB());
        }
    }
}

void TCRVAlertObject::LoadFromXML(const pugi::xml_node& node) {
    TCRVItem::LoadFromXML(node);
    try {
        // Each current value is passed as the default, so a missing attribute changes nothing. The
        // order decides what a failed conversion leaves: an AlertType of "x" stops before any
        // field here is set, while a failure further down comes after the values above it were
        // replaced.
        FAlertType = VarAsInteger(XmlAttr(node, "AlertType"), FAlertType);
        FParams = VarAsString(XmlAttr(node, "Params"), FParams);
        FWriteJournal = VarAsBoolean(XmlAttr(node, "WriteJournal"), FWriteJournal);
        FRecipients = ReadXmlLines(node, "Recipients", "Email", true);
        FUseSelFiles = VarAsBoolean(XmlAttr(node, "UseSelFiles"), FUseSelFiles);
        FSelectedFiles = ReadXmlLines(node, "SelectedFiles", "Id", true);
        FUseSelUsers = VarAsBoolean(XmlAttr(node, "UseSelUsers"), FUseSelUsers);
        FSelectedUsers = ReadXmlLines(node, "SelectedUsers", "Id", true);
        FUseSelEntries = VarAsBoolean(XmlAttr(node, "UseSelEntries"), FUseSelEntries);
        // Reached only when everything above was read, so an earlier failure keeps the old
        // entries. A failure inside the loop leaves those added so far.
        FSelectedEntries.Clear();
        for (const pugi::xml_node& child : XmlElements(node.child("SelectedEntries"))) {
            TCRVAlertEntry& entry = FSelectedEntries.Add();
            entry.SetID(VarAsString(XmlAttr(child, "Id"), ""));
            entry.SetName(VarAsString(XmlAttr(child, "Name"), ""));
            entry.SetDB(VarAsString(XmlAttr(child, "DB"), ""));
            entry.SetIsGroup(VarAsBoolean(XmlAttr(child, "IsGroup"), false));
        }
    } catch (const Exception&) {
        // A definition the console cannot read in full still keeps its base
        // attributes; the rest stays as it was.
    }
}

// ---- TCRVAlertObjects ----

void TCRVAlertObjects::SaveToXML(pugi::xml_node node) const {
    pugi::xml_node alerts = node.append_child("Alerts");
    for (const TCRVAlertObject& alert : *this) {
        alert.SaveToXML(alerts.append_child("Alert"));
    }
}

void TCRVAlertObjects::LoadFromXML(const pugi::xml_node& node) {
    // Loading replaces and does not merge. A definition that fails in its own attributes stays in
    // the list with what it got, and the loop goes on.
    Clear();
    for (const pugi::xml_node& child : XmlElements(node.child("Alerts"))) {
        Add().LoadFromXML(child);
    }
}

// ---- PassFileFromEntryXml ----

namespace {

// Only numbers from icPassword to icPasskey are cast, so a kind added after icPasskey shows as a
// password until the bound here moves with it. Text that is no number counts as 0 and takes the
// same range check.
TInfoClass EntryKind(std::string_view text) {
    std::int32_t kind = 0;
    try {
        kind = VarAsInteger(text, 0);
    } catch (const EConvertError&) {
        kind = 0;
    }
    // A kind this program does not know is listed as a password entry.
    return kind >= icPassword && kind <= icPasskey ? static_cast<TInfoClass>(kind) : icPassword;
}

void ReadEntryTreeNodes(const TXmlNode& parent, TInfo2Items& items) {
    for (const TXmlNode& node : parent.ChildNodes()) {
        // The recursion below adds to this item's own SubItems and not to items, so the reference
        // stays usable for the whole pass.
        TInfo2Item& item = items.Add();
        // The attribute tells two layouts apart: a group carries its values in attributes, an
        // entry in child elements, with its title in "description".
        if (node.HasAttribute("name")) {
            item.IsGroup = true;
            item.ID = node.GetAttribute("name");
            item.FingerPrint = node.GetAttribute("fingerprint");
            if (node.HasChildNodes()) {
                ReadEntryTreeNodes(node, item.SubItems());
            }
            continue;
        }
        item.ID = node.GetChildValue("description");
        item.SetInfoClass(EntryKind(node.GetChildValue("type")));
        item.SetLogin(node.GetChildValue("username"));
        item.SetURL(node.GetChildValue("url"));
        item.FingerPrint = node.GetChildValue("fingerprint");
    }
}

}  // namespace

std::unique_ptr<TPassFile> PassFileFromEntryXml(Stream& stream) {
    try {
        auto database = std::make_unique<TPassFile>();
        TXmlParser parser;
        parser.LoadFromStream(stream);
        const TXmlNode& root = parser.Root();
        // The exceptions thrown here do not leave the function: the handler below turns them into
        // the null result, and the unfinished database is freed on the way.
        if (root.NodeName().empty() || !root.HasChildNodes()) {
            throw EInvalidFileFormat();
        }
        const TXmlNode* data = root.GetChildNode("data");
        const TXmlNode* passwords = data != nullptr ? data->GetChildNode("passwords") : nullptr;
        // A "passwords" element without children passes and gives a database with no entries, not
        // null.
        if (passwords == nullptr) {
            throw EInvalidFileFormat();
        }
        ReadEntryTreeNodes(*passwords, database->Passwords());
        return database;
    } catch (const Exception&) {
        return nullptr;
    }
}

}  // namespace cv
