/*
 * Turns enumeration ordinals and bit sets into text and back, and gives uniform access to an
 * object's members through property descriptors. A descriptor checks its category, then runs the
 * stored accessor for it; lists, collections and nested objects are reached as an untyped pointer
 * from the holder, which may be null. Class descriptors look up properties by name, and
 * AssignProperties builds on all of this to copy one object into another whose class may differ.
 * Using a property as the wrong category raises std::logic_error, while an ordinal outside its
 * range raises EPropertyConvertError.
 */
#include "common/passfile/properties.h"

#include "common/passfile/utils.h"
#include "platform/text.h"

namespace cv {

// ---- enumerations and sets ----

std::optional<std::string_view> EnumToIdent(const TEnumInfo& info, std::int64_t value) noexcept {
    // The range is tested while the value is still signed; a negative one cast to size_t would
    // become a huge index.
    if (value < 0 || value >= std::ssize(info.names)) {
        return std::nullopt;
    }
    return info.names[static_cast<std::size_t>(value)];
}

// The ordinal is the position of the name in the table, so reordering names changes what existing
// text means. If a name occurs twice, the lower ordinal is returned.
std::optional<std::int64_t> IdentToEnum(const TEnumInfo& info, std::string_view ident) noexcept {
    for (std::size_t i = 0; i < info.names.size(); ++i) {
        if (SameText(info.names[i], ident)) {
            return static_cast<std::int64_t>(i);
        }
    }
    return std::nullopt;
}

// Bit i stands for names[i]: with names A, B, C the value 5 (bits 0 and 2) gives "A,C", and 0
// gives an empty string. Bits beyond the last name are dropped silently. The limit of 64 keeps the
// shift within the width of the value.
std::string SetToText(const TEnumInfo& info, std::uint64_t value) {
    std::string out;
    for (std::size_t i = 0; i < info.names.size() && i < 64; ++i) {
        if (value & (std::uint64_t{1} << i)) {
            if (!out.empty()) {
                out += ',';
            }
            out += info.names[i];
        }
    }
    return out;
}

// Reads what SetToText writes, also with brackets and with blanks around the names: "[A, C]" gives
// 1 | 4 = 5. Empty text and "[]" are the empty set. One unknown name refuses the whole text rather
// than returning a partial set.
std::optional<std::uint64_t> TextToSet(const TEnumInfo& info, std::string_view text) {
    text = TrimText(text);
    if (!text.empty() && text.front() == '[') {
        // A lone "[" is refused here because its last character is not "]". From here on the text
        // has at least two characters, so size() - 2 below cannot wrap.
        if (text.back() != ']') {
            return std::nullopt;
        }
        text = TrimText(text.substr(1, text.size() - 2));
    }
    std::uint64_t value = 0;
    if (text.empty()) {
        return value;
    }
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a further comma, comma is npos and substr takes the whole rest, which is then
        // the last name.
        const std::string_view ident = TrimText(text.substr(0, comma));
        const auto ordinal = IdentToEnum(info, ident);
        // An ordinal of 64 or more has no bit in the result, and shifting by it would be
        // undefined.
        if (!ordinal || *ordinal >= 64) {
            return std::nullopt;
        }
        value |= std::uint64_t{1} << *ordinal;
        if (comma == std::string_view::npos) {
            return value;
        }
        text.remove_prefix(comma + 1);
    }
}

// ---- TUpdateScope ----

TUpdateScope::TUpdateScope(const TPropInfo& prop, TPersistent& object)
    : prop_(prop), object_(object) {
    // If this throws, the object was never constructed and its destructor does not run, so no
    // EndUpdate follows a failed BeginUpdate.
    prop_.BeginUpdate(object_);
}

TUpdateScope::~TUpdateScope() {
    // Destructors are noexcept by default: an exception leaving this one would terminate the
    // process.
    try {
        prop_.EndUpdate(object_);
    } catch (...) {
        // Ending an update only resumes notifications; a failure there must
        // not replace the error that may be on its way out.
    }
}

// ---- TPropInfo ----

void TPropInfo::Require(TPropCategory category) const {
    if (category_ != category) {
        throw std::logic_error("property " + name_ + " is of another category");
    }
}

void TPropInfo::Require(TPropCategory a, TPropCategory b) const {
    if (category_ != a && category_ != b) {
        throw std::logic_error("property " + name_ + " is of another category");
    }
}

void TPropInfo::RaiseConvert() const {
    throw EPropertyConvertError("Invalid value for property " + name_);
}

bool TPropInfo::IsStored(const TPersistent& object) const {
    // A predicate, when set, decides per object and takes precedence over the constant.
    return stored_ ? stored_(object) : storedConst_;
}

bool TPropInfo::IsDefault(const TPersistent& object) const {
    // An ordinal without a declared default never counts as default, not even at 0, whereas Int64
    // and Float compare with zero. A variant is never default. For the last three categories only
    // the absence of the held object counts: a list that exists but is empty is not default.
    switch (category_) {
        case TPropCategory::Ordinal:
            return default_.has_value() && getOrd_(object) == *default_;
        case TPropCategory::Int64:
            return getOrd_(object) == 0;
        case TPropCategory::Float:
            return getFloat_(object) == 0.0;
        case TPropCategory::Text:
            return textDefault_ ? getText_(object) == *textDefault_ : getText_(object).empty();
        case TPropCategory::Variant:
            return false;
        case TPropCategory::Strings:
        case TPropCategory::Collection:
        case TPropCategory::Object:
            return !HasObject(object);
    }
    return false;
}

std::int64_t TPropInfo::GetOrd(const TPersistent& object) const {
    Require(TPropCategory::Ordinal, TPropCategory::Int64);
    return getOrd_(object);
}

void TPropInfo::SetOrd(TPersistent& object, std::int64_t value) const {
    Require(TPropCategory::Ordinal, TPropCategory::Int64);
    // Both bounds are inclusive, and the check comes before the setter, so a refused value leaves
    // the object unchanged.
    if (value < min_ || value > max_) {
        RaiseConvert();
    }
    setOrd_(object, value);
}

double TPropInfo::GetFloat(const TPersistent& object) const {
    Require(TPropCategory::Float);
    return getFloat_(object);
}

void TPropInfo::SetFloat(TPersistent& object, double value) const {
    Require(TPropCategory::Float);
    setFloat_(object, value);
}

std::string TPropInfo::GetText(const TPersistent& object) const {
    Require(TPropCategory::Text);
    return getText_(object);
}

void TPropInfo::SetText(TPersistent& object, std::string_view value) const {
    Require(TPropCategory::Text);
    setText_(object, value);
}

TVariant TPropInfo::GetVariant(const TPersistent& object) const {
    Require(TPropCategory::Variant);
    return getVariant_(object);
}

void TPropInfo::SetVariant(TPersistent& object, const TVariant& value) const {
    Require(TPropCategory::Variant);
    setVariant_(object, value);
}

bool TPropInfo::HasObject(const TPersistent& object) const {
    if (!holder_) {
        throw std::logic_error("property " + name_ + " holds no object");
    }
    // The holder takes a mutable object, so the const is cast away here and in the other const
    // readers; they only look at what it returns.
    return holder_(const_cast<TPersistent&>(object)) != nullptr;
}

const std::vector<std::string>& TPropInfo::Lines(const TPersistent& object) const {
    return Lines(const_cast<TPersistent&>(object));
}

std::vector<std::string>& TPropInfo::Lines(TPersistent& object) const {
    Require(TPropCategory::Strings);
    void* held = holder_(object);
    if (held == nullptr) {
        throw std::logic_error("property " + name_ + " holds no list");
    }
    // The pointer carries no type. The category check above is what makes this cast valid, so it
    // has to stay ahead of it.
    return *static_cast<std::vector<std::string>*>(held);
}

std::size_t TPropInfo::Count(const TPersistent& object) const {
    Require(TPropCategory::Collection);
    void* held = holder_(const_cast<TPersistent&>(object));
    // A missing collection counts as empty, so callers can loop over it without asking HasObject
    // first.
    return held != nullptr ? count_(held) : 0;
}

const TPersistent& TPropInfo::Item(const TPersistent& object, std::size_t index) const {
    return Item(const_cast<TPersistent&>(object), index);
}

TPersistent& TPropInfo::Item(TPersistent& object, std::size_t index) const {
    Require(TPropCategory::Collection);
    void* held = holder_(object);
    if (held == nullptr || index >= count_(held)) {
        throw std::out_of_range("property " + name_ + ": item index out of range");
    }
    return item_(held, index);
}

void TPropInfo::ClearItems(TPersistent& object) const {
    Require(TPropCategory::Collection);
    // An empty collection shared while its objects have none stays as it is.
    if (void* held = holder_(object); held != nullptr && count_(held) > 0) {
        clear_(held);
    }
}

TPersistent& TPropInfo::AddItem(TPersistent& object) const {
    Require(TPropCategory::Collection);
    // A maker, when set, supplies the collection to add to in place of the holder. Count and Item
    // go through the holder alone, so reading never calls the maker.
    void* held = maker_ ? maker_(object) : holder_(object);
    if (held == nullptr) {
        throw std::logic_error("property " + name_ + " holds no collection");
    }
    return add_(held);
}

void TPropInfo::BeginUpdate(TPersistent& object) const {
    Require(TPropCategory::Collection);
    // The update hooks are optional, and an object without a collection is passed over quietly, so
    // TUpdateScope can be used on any collection property.
    if (beginUpdate_) {
        if (void* held = holder_(object)) {
            beginUpdate_(held);
        }
    }
}

void TPropInfo::EndUpdate(TPersistent& object) const {
    Require(TPropCategory::Collection);
    if (endUpdate_) {
        if (void* held = holder_(object)) {
            endUpdate_(held);
        }
    }
}

const TPersistent* TPropInfo::Object(const TPersistent& object) const {
    return Object(const_cast<TPersistent&>(object));
}

TPersistent* TPropInfo::Object(TPersistent& object) const {
    Require(TPropCategory::Object);
    // The cast back from void* adjusts nothing, so the holder must hand out the address of the
    // TPersistent part itself. Null passes through as "no object".
    return static_cast<TPersistent*>(holder_(object));
}

// ---- TDefinedProp ----

void TDefinedProp::Require(Kind kind) const {
    if (kind_ != kind) {
        throw std::logic_error("defined property " + name_ + " is of another kind");
    }
}

bool TDefinedProp::HasData(const TPersistent& object) const {
    // Without a predicate the property counts as having data, so AssignProperties copies it every
    // time.
    return hasData_ ? hasData_(object) : true;
}

SecureBytes TDefinedProp::GetBinary(const TPersistent& object) const {
    Require(Kind::Binary);
    return getBinary_(object);
}

void TDefinedProp::SetBinary(TPersistent& object, std::span<const std::uint8_t> data) const {
    Require(Kind::Binary);
    setBinary_(object, data);
}

std::string TDefinedProp::GetText(const TPersistent& object) const {
    Require(Kind::Text);
    return getText_(object);
}

void TDefinedProp::SetText(TPersistent& object, std::string_view text) const {
    Require(Kind::Text);
    setText_(object, text);
}

// ---- TClassInfo ----

bool TClassInfo::InheritsFrom(const TClassInfo& other) const noexcept {
    // A class inherits from itself here. Descriptors are compared by address, so a class must be
    // described by a single TClassInfo object.
    for (const TClassInfo* c = this; c != nullptr; c = c->parent_) {
        if (c == &other) {
            return true;
        }
    }
    return false;
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const noexcept {
    for (const TPropInfo* p : all_) {
        if (SameText(p->Name(), name)) {
            return p;
        }
    }
    return nullptr;
}

const TDefinedProp* TClassInfo::FindDefinedProperty(std::string_view name) const noexcept {
    for (const TDefinedProp* d : allDefined_) {
        if (SameText(d->Name(), name)) {
            return d;
        }
    }
    return nullptr;
}

std::unique_ptr<TPersistent> TClassInfo::CreateInstance() const {
    // A class may be registered without a factory; it can then be described but not created by
    // this call.
    if (!factory_) {
        throw std::logic_error("class " + name_ + " cannot be created by the registry");
    }
    return factory_();
}

// ---- AssignProperties ----

void AssignProperties(const TPersistent& source, TPersistent& target) {
    // The target's property list drives the copy. Properties known only to the source are ignored,
    // and those without a counterpart of the same name and category keep their values. An
    // exception on the way leaves the target partly assigned.
    const TClassInfo& from = source.ClassInfo();
    for (const TPropInfo* to : target.ClassInfo().Properties()) {
        const TPropInfo* src = from.FindProperty(to->Name());
        if (src == nullptr || src->Category() != to->Category()) {
            continue;
        }
        switch (to->Category()) {
            case TPropCategory::Ordinal:
            case TPropCategory::Int64:
                // The value is checked against the target's range, which may be narrower than the
                // source's; one outside it raises EPropertyConvertError and ends the copy.
                to->SetOrd(target, src->GetOrd(source));
                break;
            case TPropCategory::Float:
                to->SetFloat(target, src->GetFloat(source));
                break;
            case TPropCategory::Text:
                to->SetText(target, src->GetText(source));
                break;
            case TPropCategory::Variant:
                to->SetVariant(target, src->GetVariant(source));
                break;
            case TPropCategory::Strings:
                if (src->HasObject(source) && to->HasObject(target)) {
                    to->Lines(target) = src->Lines(source);
                }
                break;
            case TPropCategory::Collection: {
                if (!to->HasObject(target)) {
                    break;
                }
                // The scope spans the clearing and all additions, and its destructor ends the
                // update even when copying an item throws.
                TUpdateScope scope(*to, target);
                to->ClearItems(target);
                const std::size_t count = src->Count(source);
                for (std::size_t i = 0; i < count; ++i) {
                    // Items are copied by content into newly added ones, in source order, and each
                    // pair again goes through its own class descriptors.
                    AssignProperties(src->Item(source, i), to->AddItem(target));
                }
                break;
            }
            case TPropCategory::Object: {
                const TPersistent* s = src->Object(source);
                TPersistent* t = to->Object(target);
                // Nested objects are filled in place and pointers are never exchanged, so each
                // side keeps its own object. If either is missing, the target stays as it is.
                if (s != nullptr && t != nullptr) {
                    AssignProperties(*s, *t);
                }
                break;
            }
        }
    }
    for (const TDefinedProp* to : target.ClassInfo().DefinedProperties()) {
        const TDefinedProp* src = from.FindDefinedProperty(to->Name());
        // When the source reports no data, the target's existing data is kept, not cleared.
        if (src == nullptr || src->DataKind() != to->DataKind() || !src->HasData(source)) {
            continue;
        }
        // The kinds were found equal above, so testing the target's kind settles both the getter
        // and the setter.
        if (to->DataKind() == TDefinedProp::Kind::Binary) {
            to->SetBinary(target, src->GetBinary(source));
        } else {
            to->SetText(target, src->GetText(source));
        }
    }
}

}  // namespace cv
