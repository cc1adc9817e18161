#pragma once
// Server policies: optional overrides applied to every user's rights on a
// database, and the password rules and client limits written into every
// database the server hands out. Only the first policy of the collection, the
// default policy, is consulted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/model/crv_items.h"
#include "common/passfile/variant.h"

namespace cv {

// The optional values of a policy, in declaration order.
enum class TPolicyValue : std::size_t {
    PolicyForce,
    PolicyIncludeAtLeast,
    PolicyMinLength,
    PolicySelectedGroups,
    PolicyMinGroups,
    DictionaryCheck,
    AllowRead,
    AllowModify,
    AllowInsert,
    AllowDelete,
    AutoComplete,
    AddonFill,
    AddonSuggest,
    AllowPrint,
    AllowExport,
    AllowSaveAs,
    AllowPolicy,
    AllowGrant,
    AllowSynchronize,
    AllowShare,
    AllowSeal,
    AllowSecondPass,
    MustUseSecondPass,
};
inline constexpr std::size_t kPolicyValueCount = 23;

// The property and attribute name of a value.
std::string_view PolicyValueName(TPolicyValue value) noexcept;
// The value that sets or clears the rights bit in ModifyAttr; none for a bit
// no value governs (database access).
std::optional<TPolicyValue> PolicyValueOfRight(std::uint32_t bit) noexcept;

class TCRVPolicyObject : public TCRVItem {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // The values of a new policy (some set, some unset), InfoClasses
    // 0x7FFFFFFF, no time server, no access limit.
    TCRVPolicyObject();

    // The base copy, then every value of the policy.
    void AssignTo(TCRVItem& dest) const override;
    // The base form, each set value as its text ("true"/"false", decimal, or
    // the text that was read), then always InfoClasses, TimeServer and
    // AccessLimitHours.
    void SaveToXML(pugi::xml_node node) const override;
    // Every optional value becomes the attribute's text, or unset when the
    // attribute is missing. A missing InfoClasses keeps the current value;
    // one that is no number raises EConvertError.
    void LoadFromXML(const pugi::xml_node& node) override;

    // The value as it is held: unset, or what was assigned or read.
    const TVariant& Value(TPolicyValue value) const noexcept;
    void SetValue(TPolicyValue value, TVariant v);
    // The value converted; an unset value gives the value of a new policy
    // (false or 0 for one that a new policy leaves unset). A set value that
    // does not convert raises EConvertError.
    bool BoolValue(TPolicyValue value) const;
    std::int32_t IntValue(TPolicyValue value) const;

    // The rights word with the policy applied: each of the 17 rights values
    // that is set sets (true) or clears (false) its bit; the other bits,
    // 0x2000 among them, pass unchanged. Unset values are never converted.
    std::uint32_t ModifyAttr(std::uint32_t base) const;
    // The bits of the rights values that are set and true, except the
    // dictionary check (0x10) and the policy bit (0x800).
    std::uint32_t GetAttr() const;
    // For one of the 15 rights bits of GetAttr, the value as a Boolean (true
    // when unset); true for any other flag.
    bool IsPolicyEnabled(std::uint32_t flag) const;

    std::uint32_t InfoClasses() const noexcept { return FInfoClasses; }
    void SetInfoClasses(std::uint32_t value) noexcept { FInfoClasses = value; }
    const std::string& TimeServer() const noexcept { return FTimeServer; }
    void SetTimeServer(std::string_view value) { FTimeServer = value; }
    std::int32_t AccessLimitHours() const noexcept { return FAccessLimitHours; }
    void SetAccessLimitHours(std::int32_t value) noexcept { FAccessLimitHours = value; }

  private:
    std::array<TVariant, kPolicyValueCount> FValues;
    std::uint32_t FInfoClasses = 0x7FFFFFFF;
    std::string FTimeServer;
    std::int32_t FAccessLimitHours = 0;
};

// The policies' list element, in the settings file and in the server's replies.
inline constexpr char kPolicyListElement[] = "Policies";

class TCRVPolicyObjects : public TCRVItemsOf<TCRVPolicyObject> {
  public:
    // The first policy; on an empty collection a new one is added first.
    std::shared_ptr<TCRVPolicyObject> DefaultPolicy();

    // Adds the child "Policies" with one "Policy" per policy.
    void SaveToXML(pugi::xml_node node) const;
    // Empties the collection and reads one policy per element below
    // "Policies". An error stops the reading at that policy; the ones read
    // before it (and it, as far as it was read) stay.
    void LoadFromXML(const pugi::xml_node& node);
};

}  // namespace cv
