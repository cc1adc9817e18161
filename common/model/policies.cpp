/*
 * Holds policies whose values may be set or unset, and turns them into bits of a rights mask. One
 * table gives each value its name, bit and start value, and is indexed by TPolicyValue, so both
 * must keep the same order. The methods treat an unset value differently: ModifyAttr leaves the
 * bit as it was, GetAttr counts it as not granted, IsPolicyEnabled counts it as allowed, and
 * BoolValue and IntValue fall back on the start value. The collection treats its first policy as
 * the default.
 */
#include "common/model/policies.h"

#include "common/model/object_xml.h"
#include "common/passfile/utils.h"

namespace cv {

namespace {

// Unset starts as null, which is not the same as false: in ModifyAttr a null leaves a right
// undecided, while a false takes it away.
enum class Start { Unset, Bool, Int };

struct ValueInfo {
    // Must view a string literal, since the XML methods pass its data() on as a zero-terminated
    // name.
    std::string_view name;
    // No two rights share a bit, which lets PolicyValueOfRight go back from a bit to its value. A
    // value with 0 has no place in kRights, as ModifyAttr could not change anything for it.
    std::uint32_t bit;  // the rights bit, 0 for none
    Start start;        // the value of a new policy
    std::int32_t startValue;
};

// In the order of TPolicyValue.
constexpr ValueInfo kValues[kPolicyValueCount] = {
    {"PolicyForce", 0, Start::Bool, 1},
    {"PolicyIncludeAtLeast", 0, Start::Bool, 1},
    {"PolicyMinLength", 0, Start::Int, 10},
    {"PolicySelectedGroups", 0, Start::Int, 15},
    {"PolicyMinGroups", 0, Start::Int, 3},
    {"DictionaryCheck", 0x10, Start::Bool, 1},
    {"AllowRead", 0x1, Start::Unset, 0},
    {"AllowModify", 0x2, Start::Unset, 0},
    {"AllowInsert", 0x4, Start::Unset, 0},
    {"AllowDelete", 0x8, Start::Unset, 0},
    {"AutoComplete", 0x20, Start::Bool, 1},
    {"AddonFill", 0x40, Start::Bool, 1},
    {"AddonSuggest", 0x80, Start::Bool, 1},
    {"AllowPrint", 0x100, Start::Bool, 1},
    {"AllowExport", 0x200, Start::Bool, 1},
    {"AllowSaveAs", 0x400, Start::Bool, 1},
    {"AllowPolicy", 0x800, Start::Bool, 1},
    {"AllowGrant", 0x1000, Start::Unset, 0},
    {"AllowSynchronize", 0x10000, Start::Bool, 1},
    {"AllowShare", 0x20000, Start::Unset, 0},
    {"AllowSeal", 0x40000, Start::Unset, 0},
    {"AllowSecondPass", 0x80000, Start::Unset, 0},
    {"MustUseSecondPass", 0, Start::Bool, 0},
};

using V = TPolicyValue;

// The rights values in the order ModifyAttr applies them.
constexpr TPolicyValue kRights[] = {
    V::AllowRead,    V::AllowModify,      V::AllowInsert,  V::AllowDelete, V::DictionaryCheck,
    V::AutoComplete, V::AddonFill,        V::AddonSuggest, V::AllowPrint,  V::AllowExport,
    V::AllowSaveAs,  V::AllowSynchronize, V::AllowPolicy,  V::AllowGrant,  V::AllowShare,
    V::AllowSeal,    V::AllowSecondPass,
};

// The order of the XML attributes.
constexpr TPolicyValue kXmlOrder[] = {
    V::PolicyForce,      V::PolicyMinLength,      V::PolicyIncludeAtLeast,
    V::PolicyMinGroups,  V::PolicySelectedGroups, V::AllowRead,
    V::AllowModify,      V::AllowInsert,          V::AllowDelete,
    V::DictionaryCheck,  V::AutoComplete,         V::AddonFill,
    V::AddonSuggest,     V::AllowPrint,           V::AllowExport,
    V::AllowSaveAs,      V::AllowPolicy,          V::AllowGrant,
    V::AllowSynchronize, V::AllowShare,           V::AllowSeal,
    V::AllowSecondPass,  V::MustUseSecondPass,
};

// There is no range check; the value must be a real enumerator.
const ValueInfo& Info(TPolicyValue value) noexcept {
    return kValues[static_cast<std::size_t>(value)];
}

// Keeps the kind of the value: Bool gives a boolean variant and Int a number, though the table
// stores both as integers.
TVariant StartValue(const ValueInfo& info) {
    switch (info.start) {
        case Start::Unset:
            return TVariant();
        case Start::Bool:
            return TVariant(info.startValue != 0);
        case Start::Int:
            return TVariant(info.startValue);
    }
    return TVariant();
}

}  // namespace

std::string_view PolicyValueName(TPolicyValue value) noexcept {
    return Info(value).name;
}

// Takes exactly one bit: 0x4 gives AllowInsert, while 0, an unknown bit or a combination such as
// 0x3 gives nothing.
std::optional<TPolicyValue> PolicyValueOfRight(std::uint32_t bit) noexcept {
    for (const TPolicyValue value : kRights) {
        if (Info(value).bit == bit) {
            return value;
        }
    }
    return std::nullopt;
}

// ---- TCRVPolicyObject ----

const TClassInfo& TCRVPolicyObject::StaticClassInfo() {
    // The lambda runs once, on the first call. Each accessor captures its own copy of i, so it
    // still reaches the right value after the loop has ended.
    static const TClassInfo info = [] {
        TClassBuilder<TCRVPolicyObject> builder("TCRVPolicyObject", TCRVItem::StaticClassInfo());
        for (std::size_t i = 0; i < kPolicyValueCount; ++i) {
            builder.Variant(
                kValues[i].name,
                [i](const TCRVPolicyObject& p) -> const TVariant& { return p.FValues[i]; },
                [i](TCRVPolicyObject& p, const TVariant& v) { p.FValues[i] = v; });
        }
        return builder.Integer("InfoClasses", &TCRVPolicyObject::FInfoClasses)
            .String("TimeServer", &TCRVPolicyObject::FTimeServer)
            .Integer("AccessLimitHours", &TCRVPolicyObject::FAccessLimitHours)
            .Build();
    }();
    return info;
}

TCRVPolicyObject::TCRVPolicyObject() {
    for (std::size_t i = 0; i < kPolicyValueCount; ++i) {
        FValues[i] = StartValue(kValues[i]);
    }
}

void TCRVPolicyObject::AssignTo(TCRVItem& dest) const {
    TCRVItem::AssignTo(dest);
    // The destination may be another kind of item; then only the base part is copied. Assigning a
    // policy to itself also stops here.
    auto* policy = dynamic_cast<TCRVPolicyObject*>(&dest);
    if (policy == nullptr || policy == this) {
        return;
    }
    policy->FValues = FValues;
    policy->FInfoClasses = FInfoClasses;
    policy->FTimeServer = FTimeServer;
    policy->FAccessLimitHours = FAccessLimitHours;
}

void TCRVPolicyObject::SaveToXML(pugi::xml_node node) const {
    TCRVItem::SaveToXML(node);
    for (const TPolicyValue value : kXmlOrder) {
        const TVariant& v = Value(value);
        // An unset value writes no attribute, and LoadFromXML reads the absence back as unset.
        // Writing false instead would turn an undecided right into a refused one.
        if (!v.IsNull()) {
            SetXmlAttr(node, Info(value).name.data(), v.AsText());
        }
    }
    SetXmlAttr(node, "InfoClasses", std::to_string(FInfoClasses));
    SetXmlAttr(node, "TimeServer", FTimeServer);
    SetXmlAttr(node, "AccessLimitHours", std::to_string(FAccessLimitHours));
}

void TCRVPolicyObject::LoadFromXML(const pugi::xml_node& node) {
    TCRVItem::LoadFromXML(node);
    for (std::size_t i = 0; i < kPolicyValueCount; ++i) {
        const TOptionalValue text = XmlAttr(node, kValues[i].name.data());
        // An absent attribute resets the value to null, not to its start value, so nothing set by
        // the constructor survives here. The text is stored as it stands and converted only when a
        // method asks for a boolean or a number.
        FValues[i] = text ? TVariant(*text) : TVariant();
    }
    // Unlike the other fields here, this one keeps its current value when the attribute is absent.
    // It is read as 64 bits because the upper half of the unsigned range, such as 4294967295, does
    // not fit a signed 32-bit integer.
    if (const TOptionalValue infoClasses = XmlAttr(node, "InfoClasses")) {
        FInfoClasses = static_cast<std::uint32_t>(XmlInt64(*infoClasses));
    }
    FTimeServer = VarAsString(XmlAttr(node, "TimeServer"), "");
    // A text that cannot be converted counts as 0, just like an absent one, and does not stop the
    // policy from loading.
    try {
        FAccessLimitHours = VarAsInteger(XmlAttr(node, "AccessLimitHours"), 0);
    } catch (const EConvertError&) {
        FAccessLimitHours = 0;
    }
}

const TVariant& TCRVPolicyObject::Value(TPolicyValue value) const noexcept {
    return FValues[static_cast<std::size_t>(value)];
}

void TCRVPolicyObject::SetValue(TPolicyValue value, TVariant v) {
    FValues[static_cast<std::size_t>(value)] = std::move(v);
}

// When unset, DictionaryCheck gives true from its start value, while AllowRead, which has none,
// gives false.
bool TCRVPolicyObject::BoolValue(TPolicyValue value) const {
    const TVariant& v = Value(value);
    if (!v.IsNull()) {
        return v.AsBoolean();
    }
    const TVariant start = StartValue(Info(value));
    return !start.IsNull() && start.AsBoolean();
}

// An unset PolicyMinLength gives 10; a value without a start value gives 0.
std::int32_t TCRVPolicyObject::IntValue(TPolicyValue value) const {
    const TVariant& v = Value(value);
    if (!v.IsNull()) {
        return v.AsInteger();
    }
    const TVariant start = StartValue(Info(value));
    return start.IsNull() ? 0 : start.AsInteger();
}

// Lays the policy over existing rights. With base 0x3, AllowRead unset, AllowModify false,
// AllowInsert true and the rest unset, the result is 0x5. Bits that belong to no entry of kRights
// pass through unchanged.
std::uint32_t TCRVPolicyObject::ModifyAttr(std::uint32_t base) const {
    for (const TPolicyValue value : kRights) {
        const TVariant& v = Value(value);
        if (v.IsNull()) {
            continue;
        }
        if (v.AsBoolean()) {
            base |= Info(value).bit;
        } else {
            base &= ~Info(value).bit;
        }
    }
    return base;
}

// Collects only what the policy itself grants, leaving out DictionaryCheck and AllowPolicy even
// when they are true. A new policy gives 0x107E0 here, whereas ModifyAttr(0) gives 0x10FF0.
std::uint32_t TCRVPolicyObject::GetAttr() const {
    std::uint32_t attr = 0;
    for (const TPolicyValue value : kRights) {
        if (value == V::DictionaryCheck || value == V::AllowPolicy) {
            continue;
        }
        const TVariant& v = Value(value);
        if (!v.IsNull() && v.AsBoolean()) {
            attr |= Info(value).bit;
        }
    }
    return attr;
}

// Expects a single bit. Only an explicit false gives false: in a new policy AllowRead is unset, so
// 0x1 counts as enabled here although GetAttr lacks that bit. The bits of DictionaryCheck and
// AllowPolicy, combined bits and unknown ones fall through to true.
bool TCRVPolicyObject::IsPolicyEnabled(std::uint32_t flag) const {
    for (const TPolicyValue value : kRights) {
        if (value == V::DictionaryCheck || value == V::AllowPolicy || Info(value).bit != flag) {
            continue;
        }
        const TVariant& v = Value(value);
        return v.IsNull() || v.AsBoolean();
    }
    return true;
}

// ---- TCRVPolicyObjects ----

std::shared_ptr<TCRVPolicyObject> TCRVPolicyObjects::DefaultPolicy() {
    // An empty collection gets a policy with the start values, so this call can change the
    // collection.
    if (Empty()) {
        Add();
    }
    return Item(0);
}

void TCRVPolicyObjects::SaveToXML(pugi::xml_node node) const {
    pugi::xml_node policies = node.append_child(kPolicyListElement);
    for (const TCRVPolicyObject& policy : *this) {
        policy.SaveToXML(policies.append_child("Policy"));
    }
}

void TCRVPolicyObjects::LoadFromXML(const pugi::xml_node& node) {
    Clear();
    for (const pugi::xml_node& child : XmlElements(node.child(kPolicyListElement))) {
        // Add creates a policy with start values, which loading then overwrites. The first element
        // read becomes item 0 and thus the one DefaultPolicy returns.
        Add().LoadFromXML(child);
    }
}

}  // namespace cv
