#pragma once
// Two administrators at once: an editor works on the copy of an object the
// console read when it opened; before its changes are sent, the flow reads
// the server's copy again and compares the two on the fields the editor
// shows. A difference means another change came in meanwhile, and the
// administrator decides, seeing what changed, whether to reload or to save
// over it; nothing is overwritten unseen.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
}

namespace cv {

class TCRVGroupObject;
class TCRVUserObject;
class TCRVAlertObject;
class TCRVFileObject;

// What the server holds now that differs from what the editor started from.
struct EditConflict {
    // The object's name as the list shows it.
    std::string objectName;
    // The captions of what changed, in the editor's words and order.
    std::vector<std::string> changes;
};

enum class ConflictAnswer { Reload, Overwrite };

class EditConflictPrompt {
  public:
    virtual ~EditConflictPrompt() = default;
    // Reload: the edit is dropped and the view shows the server's copy;
    // Overwrite: the edit is sent as it is. A prompt that cannot ask keeps
    // the other administrator's change.
    virtual ConflictAnswer AnswerConflict(const EditConflict& /*conflict*/) {
        return ConflictAnswer::Reload;
    }
    // True when the editor just closed because the connection was lost and
    // the administrator chose to keep the changes for after the next
    // sign-in; the working copy then holds them. A prompt that cannot ask
    // keeps nothing.
    virtual bool KeptLostEdit() { return false; }
};

// One field of an object document the editor shows: an attribute or a child
// element of that name, named to the administrator by the catalogue key.
struct ConflictField {
    std::string_view xmlName;
    std::string_view captionKey;
};

// The captions of the fields whose values differ between the two documents,
// each caption once, in the table's order; fields not in the table (the
// server's bookkeeping: connection, last access, sizes) are not compared.
std::vector<std::string> ChangedFields(pugi::xml_node before, pugi::xml_node now,
                                       std::span<const ConflictField> fields);

// What changed on the server for each kind of object the console edits.
std::vector<std::string> UserChanges(const TCRVUserObject& before, const TCRVUserObject& now);
// The members too, which the server keeps on the accounts.
std::vector<std::string> GroupChanges(const TCRVGroupObject& before, const TCRVGroupObject& now);
std::vector<std::string> AlertChanges(const TCRVAlertObject& before, const TCRVAlertObject& now);
std::vector<std::string> FileObjectChanges(const TCRVFileObject& before, const TCRVFileObject& now);

// The pieces the areas' comparisons share: a form's label as a name (no
// colon), a change named once, identifiers in one case and order.
std::string FieldCaption(std::string_view key);
void AddChange(std::vector<std::string>& changes, std::string caption);
std::vector<std::string> SortedIds(std::vector<std::string> ids);

// True when the edit may be sent: nothing changed on the server meanwhile, or
// the administrator, told what changed, chose to save over it.
bool MaySave(EditConflictPrompt& prompt, std::string_view objectName,
             std::vector<std::string> changes);
// What stands for the changes when the object is no longer on the server.
std::vector<std::string> GoneFromServer();

// The question's text: the object and the list of what changed.
std::string ConflictQuestion(const EditConflict& conflict);

}  // namespace cv
