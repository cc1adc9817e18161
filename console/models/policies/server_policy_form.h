#pragma once
// The server policies dialog without widgets: the default policy's rights
// defaults, second-password rule, offline limit and its clock, entry types
// and generated-password rules as fields, the rules that enable controls,
// and the store back into the policy.
//
// Only what the administrator changed is written back: a value the controls
// cannot show (an offline limit of 1001 hours, entry-type bits beyond the
// fourteen boxes, a rights value that is no Boolean) stays as the server
// sent it unless its control was changed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cv {

class TCRVPolicyObject;

// The value of one rights row.
enum class PolicySetting { NotDefined, Enabled, Disabled };

inline constexpr std::size_t kPolicyRightRows = 15;
inline constexpr std::size_t kEntryTypeBoxes = 14;
inline constexpr int kOfflineLimitMax = 999;
inline constexpr int kMinPassLengthMax = 255;

struct ServerPolicyFields {
    std::array<PolicySetting, kPolicyRightRows> rights{};
    bool mustUseSecondPass = false;
    bool limitOffline = false;
    int limitNumber = 7;  // 1 to 999
    bool limitInDays = true;
    bool useTimeServer = false;
    std::string timeServer;
    std::array<bool, kEntryTypeBoxes> entryTypes{};  // by bit of InfoClasses
    bool policyForce = false;
    int minLength = 1;  // 1 to 255
    bool includeAtLeast = false;
    std::uint32_t selectedGroups = 0;  // 1 lower, 2 upper, 4 digits, 8 specials
    int minGroups = 1;                 // 1 to 4
    bool dictionary = false;

    bool operator==(const ServerPolicyFields&) const = default;
};

class ServerPolicyForm {
  public:
    explicit ServerPolicyForm(const TCRVPolicyObject& policy);

    ServerPolicyFields& Fields() noexcept { return fields_; }
    const ServerPolicyFields& Fields() const noexcept { return fields_; }

    // ---- Enabling.
    bool LimitControlsEnabled() const noexcept { return fields_.limitOffline; }
    bool TimeServerEnabled() const noexcept { return fields_.useTimeServer; }
    bool TestEnabled() const noexcept;
    // Every control of the password rules but the switch and the dictionary
    // check.
    bool PasswordRulesEnabled() const noexcept { return fields_.policyForce; }

    // A symbol box clicked to the state checked. The last checked type
    // cannot be cleared: it stays checked and the result is true (the
    // dialog says so). The least number of types follows the count down.
    bool ToggleSymbol(std::uint32_t group, bool checked);

    // The defaults of the rights, the password rules, the second password
    // and the entry types; the offline limit and the clock stay.
    void RestoreDefaults();

    // Writes the changed values into the policy.
    void Store(TCRVPolicyObject& policy) const;

    // The rights row's caption key and the setting texts of its drop-down.
    static std::string_view RightCaptionKey(std::size_t row);
    static std::string SettingText(PolicySetting setting);
    // The entry type of a bit of InfoClasses, as its box says it.
    static std::string EntryTypeCaption(std::size_t bit);

  private:
    ServerPolicyFields fields_;
    ServerPolicyFields loaded_;
};

}  // namespace cv
