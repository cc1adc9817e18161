/*
 * Holds the custom fields of an entry, each a named value kept in protected form. GetValue and
 * SetValue are the two places here where a value turns into plain text or back. Both look the key
 * up anew through the field's list and that list's entry, so the result depends on where the field
 * sits at the time of the call. Copying and the XML methods pass the protected text along
 * unchanged and need no key. A list can also carry file paths, with the file name as field name
 * and the folder as protected value.
 */
#include "common/passfile/fields.h"

#include <charconv>
#include <optional>

#include "common/passfile/encodings.h"
#include "common/passfile/entry.h"
#include "common/passfile/textcipher.h"
#include "common/passfile/utils.h"
#include "common/passfile/xmlparser.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr std::string_view kFieldKindNames[] = {
    "fkCustom",     "fkUser",       "fkPass",     "fkURL",  "fkComments",
    "fkImportance", "fkExpiryDate", "fkCategory", "fkTags",
};
constexpr std::string_view kFieldTypeNames[] = {
    "ftText",    "ftPassword", "ftMemo", "ftDate", "ftNumber",     "ftBoolean",
    "ftDecimal", "ftEmail",    "ftURL",  "ftIBAN", "ftCardNumber", "ftProtected",
};

// The key of the field's value: the owner entry's cached second key, if any.
std::optional<TKey128> FieldKey(const TCrwField& field) {
    // A field outside any list, or in a list without an entry, has no key of its own; GetValue and
    // SetValue then pass a null key to the cipher.
    const TCrwFields* fields = field.Owner();
    if (fields == nullptr || fields->OwnerEntry() == nullptr) {
        return std::nullopt;
    }
    return fields->OwnerEntry()->FieldKey();
}

// A whole day number; anything else counts as 0.
std::int64_t DayNumber(std::string_view text) {
    // std::from_chars takes a minus sign but no leading plus, so one plus is dropped first. The
    // whole text must be used up: "+45000" gives 45000, while "45000.5", an empty text or a number
    // too large for 64 bits gives 0.
    text = TrimText(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    return value;
}

// An attribute that does not convert counts the same as a missing one, so a damaged number falls
// back to the caller's default and loading goes on.
std::optional<std::int32_t> OptionalInteger(const TXmlNode& node, std::string_view attrName) {
    if (!node.HasAttribute(attrName)) {
        return std::nullopt;
    }
    try {
        return VarAsInteger(node.GetAttribute(attrName), 0);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

bool IsDelimiter(char c) noexcept {
    return c == '/' || c == '\\';
}

}  // namespace

const TEnumInfo kFieldKindInfo{"TFieldKind", kFieldKindNames};
const TEnumInfo kFieldTypeInfo{"TFieldType", kFieldTypeNames};

const TClassInfo& TCrwField::StaticClassInfo() {
    // The stream property is bound to the Value member itself, not to GetValue, so object streams
    // carry the protected form.
    static const TClassInfo info = TClassBuilder<TCrwField>("TCrwField")
                                       .String("name", &TCrwField::name)
                                       .String("Value", &TCrwField::Value)
                                       .Bool("Visible", &TCrwField::Visible)
                                       .Default(true)
                                       .String("InputId", &TCrwField::InputId)
                                       .Enum("Kind", kFieldKindInfo, &TCrwField::Kind)
                                       .Default(fkCustom)
                                       .Enum("Type_", kFieldTypeInfo, &TCrwField::Type_)
                                       .Default(ftText)
                                       .Build();
    return info;
}

std::string TCrwField::GetValue() const {
    const std::optional<TKey128> key = FieldKey(*this);
    return DecryptTextKey(Value, key ? &*key : nullptr);
}

// The field must already be in its entry's list, because the key is found through the owner. The
// value can be read back only while the entry answers the same key.
void TCrwField::SetValue(std::string_view text) {
    const std::optional<TKey128> key = FieldKey(*this);
    Value = EncryptTextKey(text, key ? &*key : nullptr);
}

// Gives the value as shown to the user. A date is stored as a whole day number; zero, negative or
// unreadable numbers and 2147483647, the day of kNoExpiry, all show as an empty text.
std::string TCrwField::AsString() const {
    std::string value = GetValue();
    switch (Type_) {
        case ftDate: {
            const std::int64_t day = DayNumber(value);
            WipeString(value);
            if (day <= 0 || day == 2147483647) {
                return {};
            }
            return DateToStr(static_cast<TDateTime>(day));
        }
        case ftIBAN:
            return FormatIBAN(value);
        case ftCardNumber:
            return FormatCardNumber(value);
        default:
            return value;
    }
}

bool TCrwField::IsThisNameExists(std::string_view otherName) const {
    const TCrwFields* fields = Owner();
    if (fields == nullptr) {
        return false;
    }
    for (const TCrwField& f : *fields) {
        if (&f != this && SameText(f.name, otherName)) {
            return true;
        }
    }
    return false;
}

void TCrwField::SetKind(TFieldKind kind) {
    Kind = kind;
    struct Fixed {
        const char* name;
        TFieldType type;
    };
    // Indexed by the distance from fkUser, so the rows must keep the order of the kinds: fkPass
    // lies one after fkUser and picks "PASS" with ftPassword. fkCustom lies outside the range and
    // leaves name and type as they were.
    static constexpr Fixed kFixed[] = {
        {"USER", ftText},         {"PASS", ftPassword}, {"URL", ftURL},       {"COMMENTS", ftMemo},
        {"IMPORTANCE", ftNumber}, {"EDATE", ftDate},    {"CATEGORY", ftText}, {"TAGS", ftText},
    };
    if (kind >= fkUser && kind <= fkTags) {
        name = kFixed[kind - fkUser].name;
        Type_ = kFixed[kind - fkUser].type;
    }
}

// Value is copied still protected and is not encrypted anew, so the copy reads correctly only if
// its own entry answers the same key as the source's.
void TCrwField::AssignTo(TCrwField& dest) const {
    if (&dest == this) {
        return;
    }
    dest.name = name;
    dest.Value = Value;
    dest.Visible = Visible;
    dest.InputId = InputId;
    dest.Kind = Kind;
    dest.Type_ = Type_;
}

void TCrwFields::Assign(const TCrwFields& source) {
    // Without this check Clear would empty the very list that is about to be copied.
    if (&source == this) {
        return;
    }
    Clear();
    for (const TCrwField& f : source) {
        f.AssignTo(Add());
    }
}

// The first match wins when several fields share a name. The pointer refers to the list's own
// field, so it must not be used after Clear.
TCrwField* TCrwFields::Find(std::string_view fieldName) noexcept {
    for (TCrwField& f : items_) {
        if (SameText(f.name, fieldName)) {
            return &f;
        }
    }
    return nullptr;
}

const TCrwField* TCrwFields::Find(std::string_view fieldName) const noexcept {
    return const_cast<TCrwFields*>(this)->Find(fieldName);
}

TCrwField* TCrwFields::FindByInputId(std::string_view inputId) noexcept {
    // Fields without an input id hold an empty one, so an empty search text would match the first
    // of them.
    if (inputId.empty()) {
        return nullptr;
    }
    for (TCrwField& f : items_) {
        if (SameText(f.InputId, inputId)) {
            return &f;
        }
    }
    return nullptr;
}

std::ptrdiff_t TCrwFields::IndexOf(std::string_view fieldName) const noexcept {
    const TCrwField* f = Find(fieldName);
    return f != nullptr ? static_cast<std::ptrdiff_t>(f->Index()) : -1;
}

TCrwField& TCrwFields::GetField(std::string_view fieldName) {
    TCrwField* f = Find(fieldName);
    if (f == nullptr) {
        throw Exception("Field \"" + std::string(fieldName) + "\" not found.");
    }
    return *f;
}

// Overwrites the found field completely, its name included, so afterwards it may answer to a
// different name than fieldName. Raises through GetField when no field has that name.
void TCrwFields::SetField(std::string_view fieldName, const TCrwField& field) {
    field.AssignTo(GetField(fieldName));
}

std::string TCrwFields::FieldNames() const {
    std::string names;
    for (const TCrwField& f : items_) {
        names += f.name;
        names += "\r\n";
    }
    return names;
}

// Numbering starts at 2: with "Note" and "Note (2)" present, "Note" gives "Note (3)".
std::string TCrwFields::GetUniqueItemName(std::string_view base) const {
    if (Find(base) == nullptr) {
        return std::string(base);
    }
    for (int n = 2;; ++n) {
        std::string candidate = std::string(base) + " (" + std::to_string(n) + ")";
        if (Find(candidate) == nullptr) {
            return candidate;
        }
    }
}

// Replaces the list with one field per non-empty line. "C:\Docs\a.txt" becomes the name "a.txt"
// with the value "C:\Docs\"; the delimiter stays with the folder, so GetFiles can simply join the
// two.
void TCrwFields::AddFiles(std::string_view text) {
    Clear();
    text = TrimText(text);
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
        // Removes one line break, be it CR, LF or CR LF. Blank lines come out as empty pieces and
        // are skipped below.
        if (!text.empty() && text.front() == '\r') {
            text.remove_prefix(1);
        }
        if (!text.empty() && text.front() == '\n') {
            text.remove_prefix(1);
        }
        if (line.empty()) {
            continue;
        }
        const std::size_t split = line.find_last_of("/\\");
        const std::size_t nameStart = split == std::string_view::npos ? 0 : split + 1;
        // The field is added before its value is set, since SetValue finds the key through the
        // list.
        TCrwField& f = Add();
        f.name = line.substr(nameStart);
        f.SetValue(line.substr(0, nameStart));
    }
}

std::string TCrwFields::GetFiles() const {
    std::string files;
    for (const TCrwField& f : items_) {
        std::string folder = f.GetValue();
        if (folder.empty() || !IsDelimiter(folder.back())) {
            // Keep to the delimiter the folder already uses.
            const bool windows =
                folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
            folder += windows ? '\\' : '/';
        }
        files += folder;
        files += f.name;
        files += "\r\n";
        WipeString(folder);
    }
    return files;
}

// Clears first, so an element without custom fields leaves an empty list. Values are taken over as
// stored, still protected.
void TCrwFields::LoadFromXml(const TXmlNode& element) {
    Clear();
    const TXmlNode* list = element.GetChildNode("customfields");
    if (list == nullptr) {
        return;
    }
    for (const TXmlNode& child : list->ChildNodes()) {
        TCrwField& f = Add();
        f.name = child.GetAttribute("name");
        f.Value = child.GetAttribute("value");
        f.InputId = child.GetAttribute("inputid");
        if (child.HasAttribute("visible")) {
            try {
                f.Visible = VarAsBoolean(child.GetAttribute("visible"), true);
            } catch (const EConvertError&) {
                f.Visible = true;
            }
        }
        // SaveToXml leaves out ftText and fkCustom, so a missing attribute has to read as 0 here.
        f.Type_ = static_cast<TFieldType>(OptionalInteger(child, "type").value_or(0));
        f.Kind = static_cast<TFieldKind>(OptionalInteger(child, "kind").value_or(0));
    }
}

// An empty list writes nothing at all, which LoadFromXml reads back as an empty list. Kind and
// type are written as numbers, so renumbering their enumerators would change the meaning of stored
// data.
void TCrwFields::SaveToXml(Stream& stream) const {
    if (items_.Empty()) {
        return;
    }
    std::string xml = "<customfields>";
    for (const TCrwField& f : items_) {
        xml += "<field name=\"" + EscapeXML(f.name) + "\" ";
        if (!f.Value.empty()) {
            xml += "value=\"" + EscapeXML(f.Value) + "\" ";
        }
        if (!f.InputId.empty()) {
            xml += "inputid=\"" + EscapeXML(f.InputId) + "\" ";
        }
        if (!f.Visible) {
            xml += "visible=\"0\" ";
        }
        if (f.Kind != fkCustom) {
            xml += "kind=\"" + std::to_string(f.Kind) + "\" ";
        }
        if (f.Type_ != ftText) {
            xml += "type=\"" + std::to_string(f.Type_) + "\" ";
        }
        xml += "/>";
    }
    xml += "</customfields>";
    stream.WriteText(xml);
}

}  // namespace cv
