#pragma once
// Custom fields of entries (and a database's global fields): a name, a value
// held in protected form, and the kind and type that clients use to show it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/passfile/properties.h"
#include "platform/owned_collection.h"
#include "platform/rare_text.h"
#include "platform/stream.h"

namespace cv {

class TInfo2Item;
class TCrwFields;
class TXmlNode;

// Which fixed property of the entry a field stands for (stored as its number).
enum TFieldKind : std::int32_t {
    fkCustom = 0,
    fkUser = 1,
    fkPass = 2,
    fkURL = 3,
    fkComments = 4,
    fkImportance = 5,
    fkExpiryDate = 6,
    fkCategory = 7,
    fkTags = 8,
};

extern const TEnumInfo kFieldKindInfo;

// The value's type (stored as its number).
enum TFieldType : std::int32_t {
    ftText = 0,
    ftPassword = 1,
    ftMemo = 2,
    ftDate = 3,
    ftNumber = 4,
    ftBoolean = 5,
    ftDecimal = 6,
    ftEmail = 7,
    ftURL = 8,
    ftIBAN = 9,
    ftCardNumber = 10,
    ftProtected = 11,
};

extern const TEnumInfo kFieldTypeInfo;

class TCrwField : public TCollectionItem<TCrwFields>, public TPersistent {
  public:
    TCrwField() = default;

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::string name;
    // The value in protected form; GetValue/SetValue give and take plain text.
    std::string Value;
    bool Visible = true;
    // The web-form input the field was learnt from.
    RareText InputId;
    // Numbers read from files are kept as they are, also when unknown here.
    TFieldKind Kind = fkCustom;
    TFieldType Type_ = ftText;
    std::int32_t TabOrder = 0;  // for clients, not copied

    // The plain value. Values of password and custom entries that have a
    // second password use its key while it is cached; all others the
    // built-in value key. Never fails (an unreadable value gives "").
    std::string GetValue() const;
    // Raises only when the value cannot be protected at all (text that is
    // not UTF-8): a value meant for a second password never falls back to
    // the built-in key.
    void SetValue(std::string_view text);
    // The plain value as shown: dates in the short date format, IBANs and
    // card numbers grouped.
    std::string AsString() const;
    // Another field of the same list has the name (ASCII letters in any case).
    bool IsThisNameExists(std::string_view otherName) const;
    // Sets the kind; the fixed kinds also set their name and type.
    void SetKind(TFieldKind kind);
    // Copies everything but TabOrder; the value in its protected form.
    void AssignTo(TCrwField& dest) const;
};

class TCrwFields : public CollectionFacade<TCrwFields, TCrwField> {
  public:
    // owner: the entry whose fields these are, or none for global fields.
    explicit TCrwFields(TInfo2Item* owner = nullptr) noexcept
        : CollectionFacade(this), owner_(owner) {}

    TInfo2Item* OwnerEntry() const noexcept { return owner_; }

    // Copies the field into the one at index.
    void SetItems(std::size_t index, const TCrwField& field) { field.AssignTo(items_[index]); }
    // Replaces the fields by copies of the source's.
    void Assign(const TCrwFields& source);

    // By name or input id, ASCII letters in any case; the first match.
    TCrwField* Find(std::string_view fieldName) noexcept;
    const TCrwField* Find(std::string_view fieldName) const noexcept;
    TCrwField* FindByInputId(std::string_view inputId) noexcept;
    std::ptrdiff_t IndexOf(std::string_view fieldName) const noexcept;
    // Raise Exception("Field \"<name>\" not found.") for a name no field has.
    TCrwField& GetField(std::string_view fieldName);
    void SetField(std::string_view fieldName, const TCrwField& field);

    // Every name followed by CR LF.
    std::string FieldNames() const;
    // The base, or the first "<base> (n)" for n = 2, 3, ... that no field has.
    std::string GetUniqueItemName(std::string_view base) const;

    // One field per line of file paths: the name is the file name, the value
    // the folder with its trailing delimiter. "/" and "\" both delimit, since
    // the lists also come from Windows clients.
    void AddFiles(std::string_view text);
    // One line per field: folder, delimiter when missing, name, CR LF.
    std::string GetFiles() const;

    // The "customfields" child of the element, one field per child element;
    // missing or unreadable attributes take their defaults.
    void LoadFromXml(const TXmlNode& element);
    // The "customfields" element as UTF-8 text; nothing for an empty list.
    void SaveToXml(Stream& stream) const;

  private:
    TInfo2Item* owner_;
};

}  // namespace cv
