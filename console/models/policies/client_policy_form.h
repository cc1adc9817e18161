#pragma once
// The client security policies dialog and its value editor without widgets.
// A policy is addressed by its id, group << 16 | item (groups 1 and 2 the
// action policy, 3 the master-password rules, 4 the allowed locations, 5 the
// program options); the tables here give each id its caption, value text
// and editor.
//
// The editor writes its one value back only when the administrator changed
// it, so a value its controls cannot show (an option byte of 7, a maximum
// age beyond the spin's range, a default domain with blanks around it)
// stays as it was.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/policy_container.h"

namespace cv {

// ---- The dialog's tree and list.

enum class ClientPolicyPart { MasterPassword, AllowedLocations, ActionPolicy, OptionsPolicy };
inline constexpr std::size_t kClientPolicyPartCount = 4;

// The part's tree text and its description in the overview.
std::string ClientPolicyPartName(ClientPolicyPart part);
std::string ClientPolicyPartDescription(ClientPolicyPart part);
// The list's column heads for the part.
std::string ClientPolicyNameHead(ClientPolicyPart part);
std::string ClientPolicyValueHead(ClientPolicyPart part);
// The ids the part's list shows, in its order.
std::span<const std::uint32_t> ClientPolicyRows(ClientPolicyPart part);
// The group name of an id's part (the editor's page caption).
std::string ClientPolicyGroupName(std::uint32_t id);

// Caption and value text of a policy row; empty for an unknown id.
std::string ClientPolicyCaption(std::uint32_t id);
std::string ClientPolicyValueText(const TPolicyContainer& container, std::uint32_t id);

// One sort column and direction for the whole console run. A click on the
// sort column turns the direction; on another column it sorts by that one,
// ascending.
struct ClientPolicySort {
    int column = 0;
    bool ascending = true;
    void Click(int clicked) noexcept;
};
ClientPolicySort& ClientPolicySortState() noexcept;

// The working copy of the dialog: the container passed in is written only
// by Store (on OK).
class ClientPolicyDialogLogic {
  public:
    explicit ClientPolicyDialogLogic(const TPolicyContainer& container);

    TPolicyContainer& Working() noexcept { return working_; }
    bool Active() const noexcept { return working_.Active; }
    void SetActive(bool active) noexcept { working_.Active = active; }
    // A new container's values: switched off, no token, no time stamp.
    void Reset();
    void Store(TPolicyContainer& container) const;

  private:
    TPolicyContainer working_;
};

// Copies every value of the container, IncludeAll of the master-password
// rules among them, which the container's assignment leaves out.
void CopyClientPolicy(const TPolicyContainer& from, TPolicyContainer& to);

// ---- The value editor.

enum class PolicyEditorKind {
    None,          // an id without an editor: nothing shown, nothing written
    Boolean,       // enabled / disabled
    EnabledOnly,   // enabled; disabled cannot be chosen
    Integer,       // a number within a range
    Complexity,    // the master-password complexity rules
    OptionByte,    // undefined / enabled / disabled
    List,          // "undefined" and the listed values; stored as index - 1
    EditableText,  // a text with suggestions
    CheckInteger,  // three-state box and a number: grey -1, unchecked 0
};

struct PolicyEditorFields {
    bool enabled = false;  // Boolean
    int number = 0;        // Integer, CheckInteger
    int index = -1;        // OptionByte, List: the drop-down's item
    std::string text;      // EditableText
    enum class Check { Unchecked, Grey, Checked } check = Check::Unchecked;
    // Complexity.
    bool meetComplexity = false;
    bool includeAll = false;
    bool includeAtLeast = false;
    std::uint32_t selectedGroups = 0;
    int minGroups = 1;

    bool operator==(const PolicyEditorFields&) const = default;
};

class PolicyValueEditor {
  public:
    PolicyValueEditor(const TPolicyContainer& container, std::uint32_t id);

    PolicyEditorKind Kind() const noexcept { return kind_; }
    std::uint32_t Id() const noexcept { return id_; }
    PolicyEditorFields& Fields() noexcept { return fields_; }
    const PolicyEditorFields& Fields() const noexcept { return fields_; }

    // Integer and CheckInteger: the spin's range and step, the text before
    // the number (the check box's for CheckInteger) and the unit after it.
    int Minimum() const noexcept { return minimum_; }
    int Maximum() const noexcept { return maximum_; }
    int Step() const noexcept { return step_; }
    std::string Label() const;
    std::string Unit() const;
    // OptionByte and List: the drop-down's texts; EditableText: its
    // suggestions.
    std::vector<std::string> Items() const;

    // CheckInteger: the number and its unit only while checked.
    bool NumberEnabled() const noexcept {
        return fields_.check == PolicyEditorFields::Check::Checked;
    }
    // Complexity: the rules below the box only while it is checked.
    bool ComplexityRulesEnabled() const noexcept { return fields_.meetComplexity; }
    // A symbol box clicked; the last checked one stays checked.
    void ToggleSymbol(std::uint32_t group, bool checked);

    // Writes the value into the container when it was changed.
    void Store(TPolicyContainer& container) const;

  private:
    std::uint32_t id_;
    PolicyEditorKind kind_ = PolicyEditorKind::None;
    int minimum_ = 0;
    int maximum_ = 0;
    int step_ = 1;
    PolicyEditorFields fields_;
    PolicyEditorFields loaded_;
};

}  // namespace cv
