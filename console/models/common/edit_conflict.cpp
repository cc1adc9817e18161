/*
 * Finds the fields in which two copies of an object differ and lets a prompt decide whether a save
 * may go ahead. The functions for users, groups, alerts and databases each give Compare their own
 * field table; it writes both copies to temporary XML documents, and ChangedFields compares them
 * field by field. The result is a list of captions in table order without repeats. MaySave takes
 * such a list, and ConflictQuestion puts it into words.
 */
#include "console/models/common/edit_conflict.h"

#include <algorithm>
#include <pugixml.hpp>
#include <sstream>

#include "common/model/alerts.h"
#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/users.h"
#include "console/models/common/console_texts.h"
#include "platform/text.h"

namespace cv {
namespace {

// The fields of each editor, in the order its pages show them; the first of
// each pair is the object document's name of the field.
// not translated: field names of the object documents
constexpr ConflictField kUserFields[] = {
    {"FullName", "upFullName"},
    {"Email", "upEmail"},
    {"Department", "upDepartment"},
    {"Description", "upDescription"},
    {"TelephoneMobile", "upPhone"},
    {"AuthMode", "upAuthentication"},
    {"WinAuth", "upAuthentication"},
    {"Name", "upUserName"},
    {"Disabled", "upDisabled"},
    {"CannotChangePass", "upCannotChangePassword"},
    {"MustChangePass", "upMustChangePassword"},
    {"TwoFactorMode", "upTwoFactorMode"},
    {"ServerRoles", "upServerRoles"},
    {"IsAdmin", "upServerRoles"},
    {"MemberOfGroups", "upMemberOf"},
    {"Upn", "upUpn"},
    {"DN", "upDN"},
    {"Sam", "upSam"},
    {"NeedVerifyIP", "upVerifyIPGroup"},
    {"IP", "upVerifyIPGroup"},
    {"IPRangeLow", "upVerifyIPGroup"},
    {"IPRangeHigh", "upVerifyIPGroup"},
};

// not translated: field names of the object documents
constexpr ConflictField kGroupFields[] = {
    {"Name", "gpName"},        {"Email", "gpEmail"},       {"Description", "gpDescription"},
    {"AuthMode", "gpType"},    {"Disabled", "gpDisabled"}, {"MemberOfGroups", "gpTabMemberOf"},
    {"Admins", "gpTabAdmins"},
};

// not translated: field names of the object documents
constexpr ConflictField kAlertFields[] = {
    {"AlertType", "alEventLabel"},
    {"Recipients", "alRecipients"},
    {"Description", "alNotes"},
    {"Params", "alParameters"},
    {"WriteJournal", "alParameters"},
    {"UseSelFiles", "alSelectedDatabases"},
    {"SelectedFiles", "alSelectedDatabases"},
    {"UseSelUsers", "alSelectedUsers"},
    {"SelectedUsers", "alSelectedUsers"},
    {"UseSelEntries", "alSelectedEntries"},
    {"SelectedEntries", "alSelectedEntries"},
};

// not translated: field names of the object documents
constexpr ConflictField kDatabaseFields[] = {
    {"Name", "colName"},          {"Description", "DbComments"},
    {"LogAccess", "DbLogAccess"}, {"ReasonDelete", "DbReasonDelete"},
    {"KeyType", "DbEncryptWith"},
};

}  // namespace

std::string FieldCaption(std::string_view key) {
    std::string text = ConsoleText(key);
    // Cuts trailing blanks and colons in any mix, so "Name : " becomes "Name". A text of nothing
    // else becomes empty.
    const auto kept = text.find_last_not_of(" :");
    text.erase(kept == std::string::npos ? 0 : kept + 1);
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

namespace {

// Raw format adds no indentation or line breaks, so the text depends on the content alone. A
// missing element prints as nothing and so differs from one that is present but empty.
std::string ElementText(pugi::xml_node node) {
    std::ostringstream text;
    node.print(text, "", pugi::format_raw);
    return text.str();
}

template <class Object>
std::vector<std::string> Compare(const Object& before, const Object& now,
                                 std::span<const ConflictField> fields) {
    pugi::xml_document first;
    pugi::xml_document second;
    // Both roots carry the same name and are filled by the same SaveToXML, so differences come
    // from the objects. The documents may go at the end of the call because the captions returned
    // are copies.
    before.SaveToXML(first.append_child("Object"));
    now.SaveToXML(second.append_child("Object"));
    return ChangedFields(first.first_child(), second.first_child(), fields);
}

}  // namespace

void AddChange(std::vector<std::string>& changes, std::string caption) {
    // Several fields can share a caption: IP, IPRangeLow and IPRangeHigh all lead to
    // "upVerifyIPGroup". It is listed once, at the place of the first field that differs.
    if (std::find(changes.begin(), changes.end(), caption) == changes.end()) {
        changes.push_back(std::move(caption));
    }
}

// Brings lists to a common form for comparison: {"b", "A"} and {"a", "B"} both become {"A", "B"}.
// Repeats are kept, so a list with an identifier twice differs from one with it once. Works on its
// own copy, leaving the caller's order alone.
std::vector<std::string> SortedIds(std::vector<std::string> ids) {
    for (std::string& id : ids) {
        id = UpperCaseAscii(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> ChangedFields(pugi::xml_node before, pugi::xml_node now,
                                       std::span<const ConflictField> fields) {
    std::vector<std::string> changes;
    for (const ConflictField& field : fields) {
        // Copied because pugixml wants a terminated string, which a string_view does not promise.
        const std::string name(field.xmlName);
        // A missing attribute reads as an empty string, so missing and empty count as equal here.
        // The views make this compare characters, not pointers.
        const bool attributeDiffers = std::string_view(before.attribute(name.c_str()).value()) !=
                                      std::string_view(now.attribute(name.c_str()).value());
        // A field may be stored as an attribute or as a child element, so both are looked at and
        // either one is enough. The whole element is compared as text, so children in another
        // order count as a change.
        const bool elementDiffers =
            ElementText(before.child(name.c_str())) != ElementText(now.child(name.c_str()));
        if (attributeDiffers || elementDiffers) {
            AddChange(changes, FieldCaption(field.captionKey));
        }
    }
    return changes;
}

std::vector<std::string> UserChanges(const TCRVUserObject& before, const TCRVUserObject& now) {
    return Compare(before, now, kUserFields);
}

std::vector<std::string> GroupChanges(const TCRVGroupObject& before, const TCRVGroupObject& now) {
    std::vector<std::string> changes = Compare(before, now, kGroupFields);
    // Members are compared apart from the field table, as sorted identifiers, so another order or
    // letter case alone is no change.
    if (SortedIds(before.Members()) != SortedIds(now.Members())) {
        AddChange(changes, FieldCaption("IDS_403"));
    }
    return changes;
}

std::vector<std::string> AlertChanges(const TCRVAlertObject& before, const TCRVAlertObject& now) {
    return Compare(before, now, kAlertFields);
}

std::vector<std::string> FileObjectChanges(const TCRVFileObject& before,
                                           const TCRVFileObject& now) {
    return Compare(before, now, kDatabaseFields);
}

bool MaySave(EditConflictPrompt& prompt, std::string_view objectName,
             std::vector<std::string> changes) {
    // With no changes the prompt is never shown and the save goes ahead.
    if (changes.empty()) {
        return true;
    }
    // Any answer other than Overwrite refuses the save.
    return prompt.AnswerConflict({std::string(objectName), std::move(changes)}) ==
           ConflictAnswer::Overwrite;
}

// Stands in for a list of changed fields when the object itself is gone. It is never empty, so
// MaySave asks instead of saving at once.
std::vector<std::string> GoneFromServer() {
    return {ConsoleText("ecDeleted")};
}

std::string ConflictQuestion(const EditConflict& conflict) {
    std::string list;
    for (const std::string& change : conflict.changes) {
        // The line break comes first, so the list starts on a line of its own below the question's
        // words: Name and Email give "\n- Name\n- Email".
        list += "\n- " + change;
    }
    // The object's name fills "%1" and the list "%2".
    return ConsoleTextArgs("ecQuestion", {conflict.objectName, list});
}

}  // namespace cv
