#include "common/passfile/access_rights.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "common/passfile/utils.h"
#include "platform/error_codes.h"
#include "platform/numformat.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr const char* kItemsAllow = "ItemsAllow";
constexpr const char* kItemsDeny = "ItemsDeny";
constexpr const char* kApprovers = "Approvers";

// Only the day is exchanged; the time of day is dropped. Day 1 reads back as
// no date at all (see IsActive), so a date within it is written as day 2, the
// first that reads back as a date: it keeps meaning "long ago".
std::string WholeDayText(TDateTime value) {
    const TDateTime day = std::trunc(value) + 0.0;  // + 0.0 turns -0 into 0
    return FloatToStr(value > 1.0 && day <= 1.0 ? 2.0 : day);
}

std::string SignedText(std::uint32_t value) {
    return std::to_string(static_cast<std::int32_t>(value));
}

// Rights words are written signed; the unsigned form of other writers reads
// back to the same bits. Anything else gives 0.
std::uint32_t XmlRightsWord(const pugi::xml_attribute& attr) {
    std::int64_t value = 0;
    if (!attr || !TryStrToInt64(attr.value(), value) ||
        value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::uint32_t>::max()) {
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::int64_t Int64Or0(std::string_view text) {
    std::int64_t value = 0;
    return TryStrToInt64(text, value) ? value : 0;
}

// A number of the JSON form: a whole decimal number in the field's range.
// Anything else (hexadecimal, a fraction, an exponent, other text, or digits
// past the range) would be read as another value, a deny as none, and raises
// EOSError 13 instead.
std::int64_t JsonInteger(std::string_view text, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    if (!TryStrToInt64(text, value) || value < low || value > high) {
        RaiseOSError(kErrInvalidData);
    }
    return value;
}

void SetAttribute(pugi::xml_node element, const char* name, const std::string& value) {
    pugi::xml_attribute attr = element.attribute(name);
    if (!attr) {
        attr = element.append_attribute(name);
    }
    attr.set_value(value.c_str());
}

void AddLinesChild(pugi::xml_node element, const char* name,
                   const std::vector<std::string>& lines) {
    pugi::xml_node child = element.append_child(name);
    if (!lines.empty()) {
        child.text().set(LinesToText(lines).c_str());
    }
}

// A JSON string, or the text of a number; nothing for other values.
std::optional<std::string> JsonText(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number()) {
        return value.dump();
    }
    return std::nullopt;
}

std::optional<std::string> JsonMember(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? std::nullopt : JsonText(*it);
}

void ReadJsonLines(const nlohmann::ordered_json& object, const char* key,
                   std::vector<std::string>& lines) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return;
    }
    lines.clear();
    for (const auto& element : *it) {
        if (auto text = JsonText(element)) {
            lines.push_back(std::move(*text));
        }
    }
}

}  // namespace

TCRVAccessRights::TCRVAccessRights() : ID(GenerateGUID()), Issuer(AdminUserID) {}

const TClassInfo& TCRVAccessRights::StaticClassInfo() {
    using T = TCRVAccessRights;
    static const TClassInfo info = TClassBuilder<T>("TCRVAccessRights")
                                       .String("ID", &T::ID)
                                       .String("UserID", &T::UserID)
                                       .Integer("Attr", &T::Attr)
                                       .Integer("AttrDeny", &T::AttrDeny)
                                       .Strings("ItemAllowRights", &T::ItemAllowRights)
                                       .Strings("ItemDenyRights", &T::ItemDenyRights)
                                       .String("Issuer", &T::Issuer)
                                       // An empty issuer is stored, not taken
                                       // for the built-in administrator.
                                       .Default(AdminUserID)
                                       .DateTime("ValidFrom", &T::ValidFrom)
                                       .DateTime("ExpiryDate", &T::ExpiryDate)
                                       .Integer("SealStatus", &T::SealStatus)
                                       .Strings("Approvers", &T::Approvers)
                                       .Build();
    return info;
}

void TCRVAccessRights::AssignTo(TPersistent& dest) const {
    auto* target = dynamic_cast<TCRVAccessRights*>(&dest);
    if (target == nullptr || target == this) {
        return;
    }
    target->ID = ID;
    target->UserID = UserID;
    target->Attr = Attr;
    target->AttrDeny = AttrDeny;
    target->ItemAllowRights = ItemAllowRights;
    target->ItemDenyRights = ItemDenyRights;
    target->Issuer = Issuer;
    target->ValidFrom = ValidFrom;
    target->ExpiryDate = ExpiryDate;
    target->SealStatus = SealStatus;
    target->Approvers = Approvers;
}

bool TCRVAccessRights::IsActive(TDateTime t) const noexcept {
    if (ExpiryDate > 1.0 && t > ExpiryDate) {
        return false;
    }
    return !(ValidFrom > 1.0 && t < ValidFrom);
}

void TCRVAccessRights::SaveToXML(pugi::xml_node element) const {
    SetAttribute(element, "Id", ID);
    if (!UserID.empty()) {
        SetAttribute(element, "UserId", UserID);
    }
    if (Attr != 0) {
        SetAttribute(element, "Attr", SignedText(Attr));
    }
    if (AttrDeny != 0) {
        SetAttribute(element, "AttrDeny", SignedText(AttrDeny));
    }
    // Always written: an absent issuer reads as the built-in administrator,
    // who could then change the permission's seal.
    SetAttribute(element, "Issuer", Issuer);
    if (ValidFrom > 1.0) {
        SetAttribute(element, "ValidFrom", WholeDayText(ValidFrom));
    }
    if (ExpiryDate > 1.0) {
        SetAttribute(element, "ExpiryDate", WholeDayText(ExpiryDate));
    }
    if (SealStatus != 0) {
        SetAttribute(element, "SealStatus", std::to_string(SealStatus));
    }
    AddLinesChild(element, kItemsAllow, ItemAllowRights);
    AddLinesChild(element, kItemsDeny, ItemDenyRights);
    AddLinesChild(element, kApprovers, Approvers);
}

void TCRVAccessRights::LoadFromXML(pugi::xml_node element) {
    const auto text = [&](const char* name) -> TOptionalValue {
        const pugi::xml_attribute attr = element.attribute(name);
        return attr ? TOptionalValue(attr.value()) : std::nullopt;
    };
    ID = VarAsString(text("Id"), "");
    UserID = VarAsString(text("UserId"), "");
    Attr = XmlRightsWord(element.attribute("Attr"));
    AttrDeny = XmlRightsWord(element.attribute("AttrDeny"));
    Issuer = VarAsString(text("Issuer"), AdminUserID);
    ValidFrom = VarAsFloat(text("ValidFrom"), 0);
    ExpiryDate = VarAsFloat(text("ExpiryDate"), 0);
    SealStatus = static_cast<std::uint8_t>(Int64Or0(element.attribute("SealStatus").value()));
    ItemAllowRights = TextToLines(element.child(kItemsAllow).text().get());
    ItemDenyRights = TextToLines(element.child(kItemsDeny).text().get());
    Approvers = TextToLines(element.child(kApprovers).text().get());
}

void TCRVAccessRights::SaveToJSON(nlohmann::ordered_json& object) const {
    object["Id"] = ID;
    object["UserId"] = UserID;
    object["Attr"] = std::to_string(Attr);
    object["AttrDeny"] = std::to_string(AttrDeny);
    object["Issuer"] = Issuer;
    object["ValidFrom"] = WholeDayText(ValidFrom);
    object["ExpiryDate"] = WholeDayText(ExpiryDate);
    object["SealStatus"] = std::to_string(SealStatus);
    object["ItemAllowRights"] = ItemAllowRights;
    object["ItemDenyRights"] = ItemDenyRights;
    object["Approvers"] = Approvers;
}

void TCRVAccessRights::LoadFromJSON(const nlohmann::ordered_json& object) {
    // Every number is read before anything changes: a refused document
    // leaves the permission as it was.
    const auto number = [&](const char* key, std::int64_t low,
                            std::int64_t high) -> std::optional<std::int64_t> {
        if (!object.contains(key)) {
            return std::nullopt;
        }
        // A value of another kind is no number either.
        const std::optional<std::string> text = JsonMember(object, key);
        return JsonInteger(text.value_or(std::string()), low, high);
    };
    constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
    // Rights words in either form: signed as stored, or unsigned as written.
    constexpr std::int64_t kWordMax = std::numeric_limits<std::uint32_t>::max();
    const std::optional<std::int64_t> attr = number("Attr", kInt32Min, kWordMax);
    const std::optional<std::int64_t> attrDeny = number("AttrDeny", kInt32Min, kWordMax);
    const std::optional<std::int64_t> validFrom = number("ValidFrom", kInt32Min, kInt32Max);
    const std::optional<std::int64_t> expiryDate = number("ExpiryDate", kInt32Min, kInt32Max);
    const std::optional<std::int64_t> sealStatus =
        number("SealStatus", 0, std::numeric_limits<std::uint8_t>::max());
    if (auto v = JsonMember(object, "Id")) {
        ID = std::move(*v);
    }
    if (auto v = JsonMember(object, "UserId")) {
        UserID = std::move(*v);
    }
    if (attr) {
        Attr = static_cast<std::uint32_t>(*attr);
    }
    if (attrDeny) {
        AttrDeny = static_cast<std::uint32_t>(*attrDeny);
    }
    if (auto v = JsonMember(object, "Issuer")) {
        Issuer = std::move(*v);
    }
    if (validFrom) {
        ValidFrom = static_cast<double>(*validFrom);
    }
    if (expiryDate) {
        ExpiryDate = static_cast<double>(*expiryDate);
    }
    if (sealStatus) {
        SealStatus = static_cast<std::uint8_t>(*sealStatus);
    }
    ReadJsonLines(object, "ItemAllowRights", ItemAllowRights);
    ReadJsonLines(object, "ItemDenyRights", ItemDenyRights);
    ReadJsonLines(object, "Approvers", Approvers);
}

TCRVAccessRights& TCRVAccessUsers::Add() {
    TCRVAccessRights& item = items_.Add();
    item.Attr = kNewPermissionRights;
    return item;
}

void TCRVAccessUsers::SetItem(std::size_t index, const TCRVAccessRights& value) {
    value.AssignTo(items_[index]);
}

TCRVAccessRights* TCRVAccessUsers::FindByID(std::string_view userID) noexcept {
    for (TCRVAccessRights& item : items_) {
        if (SameText(item.UserID, userID)) {
            return &item;
        }
    }
    return nullptr;
}

const TCRVAccessRights* TCRVAccessUsers::FindByID(std::string_view userID) const noexcept {
    return const_cast<TCRVAccessUsers*>(this)->FindByID(userID);
}

TCRVAccessRights* TCRVAccessUsers::FindByFingerPrint(std::string_view id) noexcept {
    for (TCRVAccessRights& item : items_) {
        if (SameText(item.ID, id)) {
            return &item;
        }
    }
    return nullptr;
}

const TCRVAccessRights* TCRVAccessUsers::FindByFingerPrint(std::string_view id) const noexcept {
    return const_cast<TCRVAccessUsers*>(this)->FindByFingerPrint(id);
}

}  // namespace cv
