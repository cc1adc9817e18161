#pragma once
// Published properties. The settings container, the binary object stream and
// the legacy database reader store objects as their properties, by name, in
// declaration order (ancestors first), each with its kind code, declared type
// name, declared default and stored flag. C++ has no such reflection, so every
// class that these formats carry declares its properties once, next to its
// code, and the serialisers walk the descriptors:
//
//   const TClassInfo& TMySettings::StaticClassInfo() {
//       static const TClassInfo info =
//           TClassBuilder<TMySettings>("TMySettings", TCustomSettingsContainer::StaticClassInfo())
//               .Bool("UseCredentials", &TMySettings::FUseCredentials).Default(true)
//               .Integer("FailedLogins", &TMySettings::FFailedLogins).Default(10)
//               .String("JWTSecret", &TMySettings::GetSecret, &TMySettings::SetSecret)
//               .Enum("EncType", kEncryptionTypeInfo, &TMySettings::FEncType)
//               .Strings("Servers", &TMySettings::FServers)
//               .Collection("Users", &TMySettings::FUsers)
//               .Object("SMTPSettings", &TMySettings::FSMTP)
//               .DefineBinary("Key", &TMySettings::KeyBytes, &TMySettings::SetKeyBytes)
//               .Build();
//       return info;
//   }
//
// A property is reached through a field pointer or a getter and setter (member
// functions or callables); `Default`, `Stored` and `TypeName` modify the
// property declared just before them.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/passfile/variant.h"
#include "platform/exceptions.h"
#include "platform/secure.h"

namespace cv {

class TClassInfo;

// Base of every class whose properties the formats store.
class TPersistent {
  public:
    virtual ~TPersistent() = default;
    virtual const TClassInfo& ClassInfo() const noexcept = 0;

  protected:
    TPersistent() = default;
    TPersistent(const TPersistent&) = default;
    TPersistent& operator=(const TPersistent&) = default;
};

// A stored value that does not fit its property: an identifier that is not in
// the enumeration, a malformed set, a number out of the property's range.
class EPropertyConvertError : public Exception {
  public:
    explicit EPropertyConvertError(const std::string& message) : Exception(message) {}
};

// Kind codes of property types, as the files write them.
enum TTypeKind : int {
    tkUnknown = 0,
    tkInteger = 1,
    tkChar = 2,
    tkEnumeration = 3,
    tkFloat = 4,
    tkString = 5,
    tkSet = 6,
    tkClass = 7,
    tkMethod = 8,
    tkWChar = 9,
    tkLString = 10,
    tkWString = 11,
    tkVariant = 12,
    tkArray = 13,
    tkRecord = 14,
    tkInterface = 15,
    tkInt64 = 16,
    tkDynArray = 17,
    tkUString = 18,
};

// The four text kinds are read alike.
constexpr bool IsTextKind(int kind) noexcept {
    return kind == tkString || kind == tkLString || kind == tkWString || kind == tkUString;
}

// How a property's value is reached. Ordinal: integers, enumerations (Boolean
// included) and sets, as one 64-bit number; Int64: 64-bit integers; Variant:
// a TVariant, which is always stored (null included).
enum class TPropCategory { Ordinal, Int64, Float, Text, Variant, Strings, Collection, Object };

// Identifiers of an enumeration in ordinal order; for a set type, the
// identifiers of its members (member i is bit i).
struct TEnumInfo {
    std::string_view typeName;
    std::span<const std::string_view> names;
};

inline constexpr std::string_view kBooleanNames[] = {"False", "True"};
inline constexpr TEnumInfo kBooleanInfo{"Boolean", kBooleanNames};

// The identifier of an ordinal, or nothing when it is out of range.
std::optional<std::string_view> EnumToIdent(const TEnumInfo& info, std::int64_t value) noexcept;
// The ordinal of an identifier (A to Z in any case), or nothing.
std::optional<std::int64_t> IdentToEnum(const TEnumInfo& info, std::string_view ident) noexcept;
// Member identifiers separated by ","; bits without a member are left out.
std::string SetToText(const TEnumInfo& info, std::uint64_t value);
// Identifiers separated by "," with optional blanks and surrounding brackets;
// nothing when an identifier is unknown.
std::optional<std::uint64_t> TextToSet(const TEnumInfo& info, std::string_view text);

class TPropInfo;

// Brackets changes of a collection in its begin-update / end-update pair;
// the end is also reached when the changes fail.
class TUpdateScope {
  public:
    TUpdateScope(const TPropInfo& prop, TPersistent& object);
    ~TUpdateScope();
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

  private:
    const TPropInfo& prop_;
    TPersistent& object_;
};

// One published property. Accessors for another category than the
// property's raise std::logic_error: that is a fault of the caller.
class TPropInfo {
  public:
    const std::string& Name() const noexcept { return name_; }
    TTypeKind Kind() const noexcept { return kind_; }
    const std::string& TypeName() const noexcept { return typeName_; }
    TPropCategory Category() const noexcept { return category_; }
    // Declared default of an ordinal property; none means "always stored".
    const std::optional<std::int64_t>& Default() const noexcept { return default_; }
    // Declared default of a text property; none means the empty text.
    const std::optional<std::string>& TextDefault() const noexcept { return textDefault_; }
    // Identifiers of an enumeration (kBooleanInfo for Boolean) or set property.
    const TEnumInfo* EnumInfo() const noexcept { return enumInfo_; }
    bool IsBoolean() const noexcept { return enumInfo_ == &kBooleanInfo; }
    bool IsDateTime() const noexcept { return dateTime_; }

    // The stored flag (constant or computed from the object).
    bool IsStored(const TPersistent& object) const;
    // The value is the declared default of an ordinal, 0 for floats and 64-bit
    // integers, the declared default of a text (else the empty text), or no
    // object.
    bool IsDefault(const TPersistent& object) const;
    // What every writer stores: stored and not default.
    bool ShouldStore(const TPersistent& object) const {
        return IsStored(object) && !IsDefault(object);
    }

    // Ordinal and Int64 properties. Unsigned 32-bit integers are given as signed
    // 32-bit numbers with the same bits, the form the files write; setting takes
    // either form. Setting checks the range of the field (and of the enumeration
    // or set) and raises EPropertyConvertError.
    std::int64_t GetOrd(const TPersistent& object) const;
    void SetOrd(TPersistent& object, std::int64_t value) const;
    double GetFloat(const TPersistent& object) const;
    void SetFloat(TPersistent& object, double value) const;
    std::string GetText(const TPersistent& object) const;
    void SetText(TPersistent& object, std::string_view value) const;
    TVariant GetVariant(const TPersistent& object) const;
    void SetVariant(TPersistent& object, const TVariant& value) const;

    // Strings, Collection and Object properties: whether one is held.
    bool HasObject(const TPersistent& object) const;
    // Strings: the lines.
    const std::vector<std::string>& Lines(const TPersistent& object) const;
    std::vector<std::string>& Lines(TPersistent& object) const;
    // Collection: the items, and a new item of the collection's item class.
    std::size_t Count(const TPersistent& object) const;
    const TPersistent& Item(const TPersistent& object, std::size_t index) const;
    TPersistent& Item(TPersistent& object, std::size_t index) const;
    void ClearItems(TPersistent& object) const;
    TPersistent& AddItem(TPersistent& object) const;
    void BeginUpdate(TPersistent& object) const;
    void EndUpdate(TPersistent& object) const;
    // Object: the nested object, or none.
    const TPersistent* Object(const TPersistent& object) const;
    TPersistent* Object(TPersistent& object) const;

  private:
    template <class>
    friend class TClassBuilder;
    void Require(TPropCategory category) const;
    void Require(TPropCategory a, TPropCategory b) const;
    [[noreturn]] void RaiseConvert() const;

    std::string name_;
    TTypeKind kind_ = tkUnknown;
    std::string typeName_;
    TPropCategory category_ = TPropCategory::Ordinal;
    std::optional<std::int64_t> default_;
    std::optional<std::string> textDefault_;
    const TEnumInfo* enumInfo_ = nullptr;
    bool dateTime_ = false;
    bool storedConst_ = true;
    std::function<bool(const TPersistent&)> stored_;
    // Lowest and highest ordinal the field holds.
    std::int64_t min_ = 0;
    std::int64_t max_ = 0;
    bool wrap32_ = false;  // an unsigned 32-bit integer, given as signed

    std::function<std::int64_t(const TPersistent&)> getOrd_;
    std::function<void(TPersistent&, std::int64_t)> setOrd_;
    std::function<double(const TPersistent&)> getFloat_;
    std::function<void(TPersistent&, double)> setFloat_;
    std::function<std::string(const TPersistent&)> getText_;
    std::function<void(TPersistent&, std::string_view)> setText_;
    std::function<TVariant(const TPersistent&)> getVariant_;
    std::function<void(TPersistent&, const TVariant&)> setVariant_;
    // Object-like properties are reached through one accessor that gives the
    // held object (or null); constness is restored by the public accessors.
    std::function<void*(TPersistent&)> holder_;
    // A collection its object makes on first use: the holder gives an empty
    // one shared by every object that has none, the maker the object's own.
    std::function<void*(TPersistent&)> maker_;
    std::function<std::size_t(void*)> count_;
    std::function<TPersistent&(void*, std::size_t)> item_;
    std::function<void(void*)> clear_;
    std::function<TPersistent&(void*)> add_;
    std::function<void(void*)> beginUpdate_;
    std::function<void(void*)> endUpdate_;
};

// A property that a class stores besides its published ones (after them, in
// the binary object stream): binary data or one text.
class TDefinedProp {
  public:
    enum class Kind { Binary, Text };

    const std::string& Name() const noexcept { return name_; }
    Kind DataKind() const noexcept { return kind_; }
    // Whether there is anything to write.
    bool HasData(const TPersistent& object) const;
    SecureBytes GetBinary(const TPersistent& object) const;
    void SetBinary(TPersistent& object, std::span<const std::uint8_t> data) const;
    std::string GetText(const TPersistent& object) const;
    void SetText(TPersistent& object, std::string_view text) const;

  private:
    template <class>
    friend class TClassBuilder;
    void Require(Kind kind) const;

    std::string name_;
    Kind kind_ = Kind::Binary;
    std::function<bool(const TPersistent&)> hasData_;
    std::function<SecureBytes(const TPersistent&)> getBinary_;
    std::function<void(TPersistent&, std::span<const std::uint8_t>)> setBinary_;
    std::function<std::string(const TPersistent&)> getText_;
    std::function<void(TPersistent&, std::string_view)> setText_;
};

// The descriptors of one class. Built once (a function-local static) and never
// changed; it must not be copied since the flattened lists point into it and
// into its ancestors.
class TClassInfo {
  public:
    TClassInfo(TClassInfo&&) noexcept = default;
    TClassInfo(const TClassInfo&) = delete;
    TClassInfo& operator=(const TClassInfo&) = delete;
    TClassInfo& operator=(TClassInfo&&) = delete;

    const std::string& Name() const noexcept { return name_; }
    const TClassInfo* Parent() const noexcept { return parent_; }
    bool InheritsFrom(const TClassInfo& other) const noexcept;

    // Published properties, ancestors first, each in declaration order.
    std::span<const TPropInfo* const> Properties() const noexcept { return all_; }
    std::span<const TDefinedProp* const> DefinedProperties() const noexcept { return allDefined_; }
    // By name, without regard to the case of A to Z.
    const TPropInfo* FindProperty(std::string_view name) const noexcept;
    const TDefinedProp* FindDefinedProperty(std::string_view name) const noexcept;

    // A new object of the class, when it has a default constructor.
    bool CanCreate() const noexcept { return static_cast<bool>(factory_); }
    std::unique_ptr<TPersistent> CreateInstance() const;

  private:
    template <class>
    friend class TClassBuilder;
    TClassInfo(std::string_view name, const TClassInfo* parent) : name_(name), parent_(parent) {}

    std::string name_;
    const TClassInfo* parent_;
    std::vector<TPropInfo> own_;
    std::vector<TDefinedProp> ownDefined_;
    std::vector<const TPropInfo*> all_;
    std::vector<const TDefinedProp*> allDefined_;
    std::function<std::unique_ptr<TPersistent>()> factory_;
};

// Copies every property of source to the property of the same name and
// category of target: values, lines, collection items (target's items are
// replaced by new ones assigned recursively) and nested objects; defined
// properties where the source has data.
void AssignProperties(const TPersistent& source, TPersistent& target);

namespace props_detail {

template <class T, class Getter>
using GetterResult = std::invoke_result_t<const Getter&, const T&>;
template <class T, class Getter>
using GetterValue = std::remove_cvref_t<GetterResult<T, Getter>>;

template <class P>
struct IsSmartPtr : std::false_type {};
template <class E, class D>
struct IsSmartPtr<std::unique_ptr<E, D>> : std::true_type {};
template <class E>
struct IsSmartPtr<std::shared_ptr<E>> : std::true_type {};

// A field, a reference, a pointer or an owning pointer, as a plain pointer.
template <class R>
auto* AsPointer(R&& r) noexcept {
    using Value = std::remove_cvref_t<R>;
    if constexpr (std::is_pointer_v<Value>) {
        return r;
    } else if constexpr (IsSmartPtr<Value>::value) {
        return r.get();
    } else {
        return &r;
    }
}

template <class T, class Getter>
using HeldType = std::remove_cvref_t<decltype(*AsPointer(
    std::invoke(std::declval<const Getter&>(), std::declval<T&>())))>;

template <class C>
concept CollectionLike = requires(C& c, const C& cc, std::size_t i) {
    { cc.Count() } -> std::convertible_to<std::size_t>;
    {c.Clear()};
    { c.Add() } -> std::convertible_to<TPersistent&>;
    { c[i] } -> std::convertible_to<TPersistent&>;
};

template <class C>
std::string_view ClassNameOf(std::string_view fallback) {
    if constexpr (requires { C::StaticClassInfo(); }) {
        return C::StaticClassInfo().Name();
    } else {
        return fallback;
    }
}

template <class V>
std::int64_t ToOrd(V v) noexcept {
    if constexpr (std::is_enum_v<V>) {
        return static_cast<std::int64_t>(static_cast<std::underlying_type_t<V>>(v));
    } else {
        return static_cast<std::int64_t>(v);
    }
}

template <class V>
constexpr std::pair<std::int64_t, std::int64_t> OrdRange() noexcept {
    if constexpr (std::is_same_v<V, bool>) {
        return {0, 1};
    } else if constexpr (std::is_enum_v<V>) {
        return OrdRange<std::underlying_type_t<V>>();
    } else if constexpr (std::is_same_v<V, std::uint32_t>) {
        // Unsigned 32-bit words travel as signed decimals too; same bits.
        return {std::numeric_limits<std::int32_t>::min(),
                std::numeric_limits<std::uint32_t>::max()};
    } else {
        return {static_cast<std::int64_t>(std::numeric_limits<V>::min()),
                static_cast<std::int64_t>(std::numeric_limits<V>::max())};
    }
}

template <class V>
V FromOrd(std::int64_t v) noexcept {
    if constexpr (std::is_same_v<V, bool>) {
        return v != 0;
    } else if constexpr (std::is_enum_v<V>) {
        return static_cast<V>(static_cast<std::underlying_type_t<V>>(v));
    } else {
        return static_cast<V>(v);
    }
}

template <class V>
constexpr std::string_view IntegerTypeName() noexcept {
    if constexpr (std::is_same_v<V, std::int8_t>) {
        return "ShortInt";
    } else if constexpr (std::is_same_v<V, std::uint8_t>) {
        return "Byte";
    } else if constexpr (std::is_same_v<V, std::int16_t>) {
        return "SmallInt";
    } else if constexpr (std::is_same_v<V, std::uint16_t>) {
        return "Word";
    } else if constexpr (std::is_same_v<V, std::uint32_t>) {
        return "Cardinal";
    } else {
        return "Integer";
    }
}

}  // namespace props_detail

template <class T>
class TClassBuilder {
  public:
    explicit TClassBuilder(std::string_view name) : info_(name, nullptr) {}
    TClassBuilder(std::string_view name, const TClassInfo& parent) : info_(name, &parent) {}

    // 8- to 32-bit integers (kind 1).
    template <class Getter, class Setter = std::nullptr_t>
    TClassBuilder& Integer(std::string_view name, Getter get, Setter set = nullptr) {
        using Value = props_detail::GetterValue<T, Getter>;
        static_assert(
            std::is_integral_v<Value> && !std::is_same_v<Value, bool> && sizeof(Value) <= 4,
            "Integer properties are 8- to 32-bit integers");
        return Ordinal<Value>(name, tkInteger, props_detail::IntegerTypeName<Value>(), nullptr, get,
                              set);
    }
    // Boolean (kind 3, identifiers False and True).
    template <class Getter, class Setter = std::nullptr_t>
    TClassBuilder& Bool(std::string_view name, Getter get, Setter set = nullptr) {
        using Value = props_detail::GetterValue<T, Getter>;
        static_assert(std::is_same_v<Value, bool>, "Bool properties are bool");
        return Ordinal<Value>(name, tkEnumeration, kBooleanInfo.typeName, &kBooleanInfo, get, set);
    }
    // An enumeration whose values are 0 .. n-1 (kind 3).
    template <class Getter, class Setter = std::nullptr_t>
    TClassBuilder& Enum(std::string_view name, const TEnumInfo& type, Getter get,
                        Setter set = nullptr) {
        using Value = props_detail::GetterValue<T, Getter>;
        static_assert(
            std::is_enum_v<Value> || (std::is_integral_v<Value> && !std::is_same_v<Value, bool>),
            "Enum properties are enumerations or integers");
        return Ordinal<Value>(name, tkEnumeration, type.typeName, &type, get, set);
    }
    // A set of up to 32 members held as a bit mask (kind 6).
    template <class Getter, class Setter = std::nullptr_t>
    TClassBuilder& Set(std::string_view name, const TEnumInfo& type, Getter get,
                       Setter set = nullptr) {
        using Value = props_detail::GetterValue<T, Getter>;
        static_assert(
            std::is_unsigned_v<Value> && !std::is_same_v<Value, bool> && sizeof(Value) <= 4,
            "Set properties are unsigned bit masks of up to 32 bits");
        if (type.names.size() > 32) {
            throw std::logic_error("a set has at most 32 members");
        }
        return Ordinal<Value>(name, tkSet, type.typeName, &type, get, set);
    }
    // 64-bit integers (kind 16).
    template <class Getter, class Setter = std::nullptr_t>
    TClassBuilder& Int64(std::string_view name, Getter get, Setter set = nullptr) {
        using Value = props_detail::GetterValue<T, Getter>;
        static_assert(std::is_same_v<Value, std::int64_t>, "Int64 properties are std::int64_t");
        Ordinal<Value>(name, tkInt64, "Int64", nullptr, get, set);
        Last().category_ = TPropCategory::Int64;
        return *this;
    }
    // Floating point (kind 4), and date-times as day numbers.
    template <class Getter, class Setter = std::nullptr_t>
    TClassBuilder& Float(std::string_view name, Getter get, Setter set = nullptr) {
        return FloatProp(name, "Double", false, get, set);
    }
    template <class Getter, class Setter = std::nullptr_t>
    TClassBuilder& DateTime(std::string_view name, Getter get, Setter set = nullptr) {
        return FloatProp(name, "TDateTime", true, get, set);
    }
    // Text (kind 18, type "string").
    template <class Getter, class Setter = std::nullptr_t>
    TClassBuilder& String(std::string_view name, Getter get, Setter set = nullptr) {
        using Value = props_detail::GetterValue<T, Getter>;
        static_assert(std::is_convertible_v<const Value&, std::string_view>,
                      "String properties give text");
        TPropInfo& p = Add(name, tkUString, "string", TPropCategory::Text);
        p.getText_ = [get](const TPersistent& o) {
            return std::string(std::string_view(std::invoke(get, Self(o))));
        };
        p.setText_ = MakeSetter<Value>(get, set, [](std::string_view v) { return std::string(v); });
        return *this;
    }
    // A TVariant (kind 12, "Variant").
    template <class Getter, class Setter = std::nullptr_t>
    TClassBuilder& Variant(std::string_view name, Getter get, Setter set = nullptr) {
        using Value = props_detail::GetterValue<T, Getter>;
        static_assert(std::is_same_v<Value, TVariant>, "Variant properties give a TVariant");
        TPropInfo& p = Add(name, tkVariant, "Variant", TPropCategory::Variant);
        p.getVariant_ = [get](const TPersistent& o) { return TVariant(std::invoke(get, Self(o))); };
        p.setVariant_ = MakeSetter<Value>(get, set, [](const TVariant& v) { return v; });
        return *this;
    }
    // A text list held as std::vector<std::string> (kind 7, "TStrings").
    template <class Getter>
    TClassBuilder& Strings(std::string_view name, Getter get) {
        using Held = props_detail::HeldType<T, Getter>;
        static_assert(std::is_same_v<Held, std::vector<std::string>>,
                      "Strings properties hold std::vector<std::string>");
        TPropInfo& p = Add(name, tkClass, "TStrings", TPropCategory::Strings);
        p.holder_ = Holder(get);
        return *this;
    }
    // A collection: Count(), operator[], Clear() and Add() of items derived
    // from TPersistent; BeginUpdate()/EndUpdate() when it has them (kind 7).
    template <class Getter>
    TClassBuilder& Collection(std::string_view name, Getter get) {
        using CollectionType = props_detail::HeldType<T, Getter>;
        static_assert(props_detail::CollectionLike<CollectionType>,
                      "not a collection of TPersistent items");
        TPropInfo& p = Add(name, tkClass, props_detail::ClassNameOf<CollectionType>("TCollection"),
                           TPropCategory::Collection);
        p.holder_ = Holder(get);
        p.count_ = [](void* c) {
            return static_cast<std::size_t>(static_cast<CollectionType*>(c)->Count());
        };
        p.item_ = [](void* c, std::size_t i) -> TPersistent& {
            return (*static_cast<CollectionType*>(c))[i];
        };
        p.clear_ = [](void* c) { static_cast<CollectionType*>(c)->Clear(); };
        p.add_ = [](void* c) -> TPersistent& { return static_cast<CollectionType*>(c)->Add(); };
        if constexpr (requires(CollectionType & c) {
                          c.BeginUpdate();
                          c.EndUpdate();
                      }) {
            p.beginUpdate_ = [](void* c) { static_cast<CollectionType*>(c)->BeginUpdate(); };
            p.endUpdate_ = [](void* c) { static_cast<CollectionType*>(c)->EndUpdate(); };
        }
        return *this;
    }
    // The same for a collection the object makes on first use: get gives the
    // object's own or an empty one it shares while it has none, make gives
    // its own, made now. Only adding an item makes it.
    template <class Getter, class Maker>
    TClassBuilder& Collection(std::string_view name, Getter get, Maker make) {
        static_assert(
            std::is_same_v<props_detail::HeldType<T, Getter>, props_detail::HeldType<T, Maker>>,
            "the shared and the own collection differ in type");
        // An update begun on the shared collection would end on the own.
        static_assert(
            !requires(props_detail::HeldType<T, Getter> & c) { c.BeginUpdate(); },
            "a collection made on first use brackets no updates");
        Collection(name, get);
        Last().maker_ = Holder(make);
        return *this;
    }
    // A nested object derived from TPersistent (kind 7).
    template <class Getter>
    TClassBuilder& Object(std::string_view name, Getter get) {
        using O = props_detail::HeldType<T, Getter>;
        static_assert(std::is_base_of_v<TPersistent, O>, "Object properties hold a TPersistent");
        TPropInfo& p =
            Add(name, tkClass, props_detail::ClassNameOf<O>("TPersistent"), TPropCategory::Object);
        p.holder_ = [get](TPersistent& o) -> void* {
            return static_cast<TPersistent*>(props_detail::AsPointer(std::invoke(get, Self(o))));
        };
        return *this;
    }

    // Binary data stored after the published properties: get gives bytes
    // (anything with data() and size()), set takes std::span<const uint8_t>.
    template <class Getter, class Setter, class Has = std::nullptr_t>
    TClassBuilder& DefineBinary(std::string_view name, Getter get, Setter set,
                                Has hasData = nullptr) {
        TDefinedProp& d = Define(name, TDefinedProp::Kind::Binary, hasData);
        d.getBinary_ = [get](const TPersistent& o) {
            const auto& bytes = std::invoke(get, Self(o));
            const auto* data = reinterpret_cast<const std::uint8_t*>(std::data(bytes));
            return SecureBytes(data, data + std::size(bytes));
        };
        d.setBinary_ = [set](TPersistent& o, std::span<const std::uint8_t> data) {
            std::invoke(set, Self(o), data);
        };
        return *this;
    }
    template <class Getter, class Setter, class Has = std::nullptr_t>
    TClassBuilder& DefineText(std::string_view name, Getter get, Setter set,
                              Has hasData = nullptr) {
        TDefinedProp& d = Define(name, TDefinedProp::Kind::Text, hasData);
        d.getText_ = [get](const TPersistent& o) {
            return std::string(std::string_view(std::invoke(get, Self(o))));
        };
        d.setText_ = [set](TPersistent& o, std::string_view text) {
            std::invoke(set, Self(o), std::string(text));
        };
        return *this;
    }

    // The declared default of the last (ordinal or text) property. A text
    // that starts other than empty declares it, so that an empty value is
    // stored and reads back empty.
    template <class V>
    TClassBuilder& Default(V value) {
        TPropInfo& p = Last();
        if constexpr (std::is_convertible_v<V, std::string_view>) {
            if (p.category_ != TPropCategory::Text) {
                throw std::logic_error("only text properties declare a text default: " + p.name_);
            }
            p.textDefault_ = std::string(std::string_view(value));
        } else {
            if (p.category_ != TPropCategory::Ordinal) {
                throw std::logic_error("only ordinal properties declare a default: " + p.name_);
            }
            std::int64_t v = props_detail::ToOrd(value);
            if (p.wrap32_) {
                v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
            }
            p.default_ = v;
        }
        return *this;
    }
    // The last property is stored always (true), never (false), or when the
    // predicate (member function or callable on const T&) says so.
    TClassBuilder& Stored(bool stored) {
        Last().storedConst_ = stored;
        Last().stored_ = nullptr;
        return *this;
    }
    template <class Pred>
    TClassBuilder& Stored(Pred pred) {
        Last().stored_ = [pred](const TPersistent& o) {
            return static_cast<bool>(std::invoke(pred, Self(o)));
        };
        return *this;
    }
    // The declared type name written for the last property.
    TClassBuilder& TypeName(std::string_view typeName) {
        Last().typeName_ = typeName;
        return *this;
    }

    TClassInfo Build() {
        if (info_.parent_ != nullptr) {
            info_.all_.assign(info_.parent_->all_.begin(), info_.parent_->all_.end());
            info_.allDefined_.assign(info_.parent_->allDefined_.begin(),
                                     info_.parent_->allDefined_.end());
        }
        for (const TPropInfo& p : info_.own_) {
            info_.all_.push_back(&p);
        }
        for (const TDefinedProp& d : info_.ownDefined_) {
            info_.allDefined_.push_back(&d);
        }
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
            info_.factory_ = [] { return std::unique_ptr<TPersistent>(std::make_unique<T>()); };
        }
        return std::move(info_);
    }

  private:
    static const T& Self(const TPersistent& o) noexcept { return static_cast<const T&>(o); }
    static T& Self(TPersistent& o) noexcept { return static_cast<T&>(o); }

    TPropInfo& Add(std::string_view name, TTypeKind kind, std::string_view typeName,
                   TPropCategory category) {
        TPropInfo& p = info_.own_.emplace_back();
        p.name_ = name;
        p.kind_ = kind;
        p.typeName_ = typeName;
        p.category_ = category;
        return p;
    }
    TPropInfo& Last() {
        if (info_.own_.empty()) {
            throw std::logic_error("no property declared yet");
        }
        return info_.own_.back();
    }

    // set(object, value): through the setter, or by assigning to the field
    // named by the setter or, without a setter, by the getter.
    template <class V, class Getter, class Setter, class Convert>
    static auto MakeSetter(Getter get, Setter set, Convert convert) {
        return [get, set, convert](TPersistent& o, auto value) {
            // Each branch uses one of the two; clang warns about the other.
            static_cast<void>(get);
            static_cast<void>(set);
            if constexpr (std::is_member_object_pointer_v<Setter>) {
                std::invoke(set, Self(o)) = convert(value);
            } else if constexpr (std::is_null_pointer_v<Setter>) {
                static_assert(std::is_member_object_pointer_v<Getter>,
                              "a property read through a getter needs a setter");
                std::invoke(get, Self(o)) = convert(value);
            } else {
                std::invoke(set, Self(o), convert(value));
            }
        };
    }

    template <class V, class Getter, class Setter>
    TClassBuilder& Ordinal(std::string_view name, TTypeKind kind, std::string_view typeName,
                           const TEnumInfo* type, Getter get, Setter set) {
        TPropInfo& p = Add(name, kind, typeName, TPropCategory::Ordinal);
        p.enumInfo_ = type;
        const auto [lo, hi] = props_detail::OrdRange<V>();
        p.min_ = lo;
        p.max_ = hi;
        if (kind == tkEnumeration) {
            p.min_ = std::max<std::int64_t>(p.min_, 0);
            p.max_ = std::min<std::int64_t>(p.max_, std::ssize(type->names) - 1);
        } else if (kind == tkSet) {
            p.min_ = 0;
            p.max_ = std::min<std::int64_t>(p.max_, (std::int64_t{1} << type->names.size()) - 1);
        }
        if constexpr (std::is_same_v<V, std::uint32_t>) {
            p.wrap32_ = kind == tkInteger;
        }
        if (p.wrap32_) {
            p.getOrd_ = [get](const TPersistent& o) -> std::int64_t {
                return static_cast<std::int32_t>(static_cast<V>(std::invoke(get, Self(o))));
            };
        } else {
            p.getOrd_ = [get](const TPersistent& o) {
                return props_detail::ToOrd(static_cast<V>(std::invoke(get, Self(o))));
            };
        }
        p.setOrd_ =
            MakeSetter<V>(get, set, [](std::int64_t v) { return props_detail::FromOrd<V>(v); });
        return *this;
    }

    template <class Getter, class Setter>
    TClassBuilder& FloatProp(std::string_view name, std::string_view typeName, bool dateTime,
                             Getter get, Setter set) {
        using Value = props_detail::GetterValue<T, Getter>;
        static_assert(std::is_floating_point_v<Value>, "Float properties are floating point");
        TPropInfo& p = Add(name, tkFloat, typeName, TPropCategory::Float);
        p.dateTime_ = dateTime;
        p.getFloat_ = [get](const TPersistent& o) {
            return static_cast<double>(std::invoke(get, Self(o)));
        };
        p.setFloat_ = MakeSetter<Value>(get, set, [](double v) { return static_cast<Value>(v); });
        return *this;
    }

    template <class Getter>
    static std::function<void*(TPersistent&)> Holder(Getter get) {
        return [get](TPersistent& o) -> void* {
            using Held = props_detail::HeldType<T, Getter>;
            return const_cast<Held*>(props_detail::AsPointer(std::invoke(get, Self(o))));
        };
    }

    template <class Has>
    TDefinedProp& Define(std::string_view name, TDefinedProp::Kind kind, Has hasData) {
        TDefinedProp& d = info_.ownDefined_.emplace_back();
        d.name_ = name;
        d.kind_ = kind;
        if constexpr (!std::is_null_pointer_v<Has>) {
            d.hasData_ = [hasData](const TPersistent& o) {
                return static_cast<bool>(std::invoke(hasData, Self(o)));
            };
        }
        return d;
    }

    TClassInfo info_;
};

}  // namespace cv
