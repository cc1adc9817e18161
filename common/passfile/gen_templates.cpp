/*
 * Keeps named generator settings and converts them to and from XML and the published property
 * list. Saving builds the text of the whole collection in one string, leaving out most settings
 * that still have their initial value, and writes it to the stream once. Loading therefore starts
 * from fresh templates and changes only what an element supplies, apart from the texts. The
 * writer's conditions, the reader's fallbacks and the member initialisers in the header have to
 * agree, or a saved template comes back different.
 */
#include "common/passfile/gen_templates.h"

#include "common/passfile/encodings.h"
#include "common/passfile/utils.h"
#include "common/passfile/xmlparser.h"
#include "platform/text.h"

namespace cv {

namespace {

// The text goes in as it stands, so callers escape it first; flags and numbers contain nothing
// that needs escaping.
void AddElement(std::string& out, std::string_view tag, std::string_view escapedText) {
    out += '<';
    out += tag;
    out += '>';
    out += escapedText;
    out += "</";
    out += tag;
    out += '>';
}

void AddBool(std::string& out, std::string_view tag, bool value) {
    AddElement(out, tag, value ? "1" : "0");
}

void AddInt(std::string& out, std::string_view tag, std::int32_t value) {
    AddElement(out, tag, std::to_string(value));
}

void AddText(std::string& out, std::string_view tag, const std::string& value) {
    if (!value.empty()) {
        AddElement(out, tag, EscapeXML(value));
    }
}

// Keeps a missing child (no value) distinct from one that is present but empty (an empty text), so
// that the conversion can fall back to the current setting for the missing one.
TOptionalValue Child(const TXmlNode& node, std::string_view tag) {
    const TXmlNode* child = node.GetChildNode(tag);
    return child != nullptr ? TOptionalValue(child->Text()) : std::nullopt;
}

// An unreadable value leaves the setting as it was.
void ReadBool(const TXmlNode& node, std::string_view tag, bool& value) {
    try {
        // The current value doubles as the default for a missing child. The assignment happens
        // only after the conversion has returned, so an exception leaves the setting untouched.
        value = VarAsBoolean(Child(node, tag), value);
    } catch (const EConvertError&) {
    }
}

void ReadInt(const TXmlNode& node, std::string_view tag, std::int32_t& value) {
    try {
        value = VarAsInteger(Child(node, tag), value);
    } catch (const EConvertError&) {
    }
}

}  // namespace

const TClassInfo& TGenTemplate::StaticClassInfo() {
    using T = TGenTemplate;
    // Built once, on the first call, and shared by all templates. The strings are the published
    // names and are independent of the members' names, so a member can be renamed without changing
    // its string.
    static const TClassInfo info = TClassBuilder<T>("TGenTemplate")
                                       .String("ID", &T::ID)
                                       .String("TemplateName", &T::TemplateName)
                                       .Bool("UseOnlyChars", &T::UseOnlyChars)
                                       .String("UseOnlyText", &T::UseOnlyText)
                                       .Bool("Lower", &T::Lower)
                                       .Integer("LowerPos", &T::LowerPos)
                                       .Bool("Upper", &T::Upper)
                                       .Integer("UpperPos", &T::UpperPos)
                                       .Bool("Numbers", &T::Numbers)
                                       .Integer("NumbersPos", &T::NumbersPos)
                                       .Bool("Special", &T::Special)
                                       .Integer("SpecialPos", &T::SpecialPos)
                                       .Bool("Additional", &T::Additional)
                                       .Integer("AdditionalPos", &T::AdditionalPos)
                                       .String("AdditionalText", &T::AdditionalText)
                                       .Bool("ForcePwd", &T::ForcePwd)
                                       .Bool("Exclude2", &T::Exclude2)
                                       .String("ExcludeChars", &T::ExcludeChars)
                                       .Bool("NoConsecutive", &T::NoConsecutive)
                                       .Integer("MaxLength", &T::MaxLength)
                                       .Integer("Rounds", &T::Rounds)
                                       .Bool("CheckDictionary", &T::CheckDictionary)
                                       .Build();
    return info;
}

// ID is left out on purpose: a copy that took it over would make FindById ambiguous between the
// two templates. A new setting has to be added here as well as in the class info, LoadFromXml and
// SaveToXml.
void TGenTemplate::AssignTo(TPersistent& dest) const {
    auto* t = dynamic_cast<TGenTemplate*>(&dest);
    if (t == nullptr || t == this) {
        return;
    }
    t->TemplateName = TemplateName;
    t->UseOnlyChars = UseOnlyChars;
    t->UseOnlyText = UseOnlyText;
    t->Lower = Lower;
    t->LowerPos = LowerPos;
    t->Upper = Upper;
    t->UpperPos = UpperPos;
    t->Numbers = Numbers;
    t->NumbersPos = NumbersPos;
    t->Special = Special;
    t->SpecialPos = SpecialPos;
    t->Additional = Additional;
    t->AdditionalPos = AdditionalPos;
    t->AdditionalText = AdditionalText;
    t->ForcePwd = ForcePwd;
    t->Exclude2 = Exclude2;
    t->ExcludeChars = ExcludeChars;
    t->NoConsecutive = NoConsecutive;
    t->MaxLength = MaxLength;
    t->Rounds = Rounds;
    t->CheckDictionary = CheckDictionary;
}

void TGenTemplate::LoadFromXml(const TXmlNode& node) {
    TemplateName = node.GetAttribute("name");
    ID = node.GetAttribute("id");
    // Only an empty identity is replaced. SaveToXml writes the new one out, so it stays the same
    // on later loads.
    if (ID.empty()) {
        ID = GenerateGUID();
    }
    ReadBool(node, "useonlychars", UseOnlyChars);
    UseOnlyText = node.GetChildValue("useonlytext");
    ReadBool(node, "lower", Lower);
    ReadInt(node, "lowerpos", LowerPos);
    ReadBool(node, "upper", Upper);
    ReadInt(node, "upperpos", UpperPos);
    ReadBool(node, "numbers", Numbers);
    ReadInt(node, "numberspos", NumbersPos);
    ReadBool(node, "special", Special);
    ReadInt(node, "specialpos", SpecialPos);
    ReadBool(node, "additional", Additional);
    ReadInt(node, "additionalpos", AdditionalPos);
    AdditionalText = node.GetChildValue("additionaltext");
    ReadBool(node, "forcepwd", ForcePwd);
    ReadBool(node, "exclude2", Exclude2);
    // Written whenever it is not empty, so a missing child means empty.
    ExcludeChars = node.GetChildValue("excludechars");
    ReadBool(node, "noconsecutive", NoConsecutive);
    ReadInt(node, "maxlength", MaxLength);
    ReadInt(node, "rounds", Rounds);
    ReadBool(node, "checkdictionary", CheckDictionary);
}

// The constants tested here repeat the member initialisers in the header. With LowerPos at 20 no
// child is written and a fresh template reads back as 20; at 35 the output has
// <lowerpos>35</lowerpos>. Changing an initial value also changes what files already written mean
// wherever the child was left out.
void TGenTemplate::SaveToXml(std::string& out) const {
    out += "<gentemplate name=\"";
    out += EscapeXML(TemplateName);
    out += "\" id=\"";
    out += ID;
    out += "\">";
    if (UseOnlyChars) {
        AddBool(out, "useonlychars", UseOnlyChars);
    }
    AddText(out, "useonlytext", UseOnlyText);
    if (!Lower) {
        AddBool(out, "lower", Lower);
    }
    if (LowerPos != 20) {
        AddInt(out, "lowerpos", LowerPos);
    }
    if (!Upper) {
        AddBool(out, "upper", Upper);
    }
    if (UpperPos != 20) {
        AddInt(out, "upperpos", UpperPos);
    }
    if (!Numbers) {
        AddBool(out, "numbers", Numbers);
    }
    if (NumbersPos != 20) {
        AddInt(out, "numberspos", NumbersPos);
    }
    if (!Special) {
        AddBool(out, "special", Special);
    }
    if (SpecialPos != 20) {
        AddInt(out, "specialpos", SpecialPos);
    }
    if (Additional) {
        AddBool(out, "additional", Additional);
    }
    if (AdditionalPos != 20) {
        AddInt(out, "additionalpos", AdditionalPos);
    }
    AddText(out, "additionaltext", AdditionalText);
    if (ForcePwd) {
        AddBool(out, "forcepwd", ForcePwd);
    }
    if (Exclude2) {
        AddBool(out, "exclude2", Exclude2);
    }
    // Tested for being empty, not for being the default: the initial exclusion list is not empty
    // and so is written out. Skipping it at its default would make it load as an empty list.
    AddText(out, "excludechars", ExcludeChars);
    if (NoConsecutive) {
        AddBool(out, "noconsecutive", NoConsecutive);
    }
    // Zero is the initial value; a negative length is left out as well and loads as 0.
    if (MaxLength > 0) {
        AddInt(out, "maxlength", MaxLength);
    }
    if (Rounds != 10) {
        AddInt(out, "rounds", Rounds);
    }
    if (!CheckDictionary) {
        AddBool(out, "checkdictionary", CheckDictionary);
    }
    out += "</gentemplate>";
}

void TGenTemplates::SetItems(std::size_t index, const TGenTemplate& value) {
    // The index is not checked here, so the caller must pass one below Count().
    value.AssignTo(items_[index]);
}

// Names need not be unique: the first match in collection order is returned, or null when there is
// none. The pointer refers to the collection's own item, so changes through it change the template
// itself.
TGenTemplate* TGenTemplates::Find(std::string_view name) {
    for (TGenTemplate& item : items_) {
        if (AnsiSameText(item.TemplateName, name)) {
            return &item;
        }
    }
    return nullptr;
}

TGenTemplate* TGenTemplates::FindById(std::string_view id) noexcept {
    for (TGenTemplate& item : items_) {
        if (SameText(item.ID, id)) {
            return &item;
        }
    }
    return nullptr;
}

void TGenTemplates::LoadFromXml(const TXmlNode* node) {
    Clear();
    if (node == nullptr) {
        return;
    }
    for (const TXmlNode& child : node->ChildNodes()) {
        // Add supplies a template with initial values, which loading relies on: settings missing
        // from the element are not reset there.
        Add().LoadFromXml(child);
    }
}

void TGenTemplates::SaveToXml(Stream& stream) const {
    if (Empty()) {
        return;
    }
    std::string out;
    // Only an estimate to save reallocations; the string still grows when templates need more than
    // 1024 bytes each.
    out.reserve(1024 * Count());
    out += "<gentemplates>";
    for (const TGenTemplate& item : items_) {
        item.SaveToXml(out);
    }
    out += "</gentemplates>";
    WriteUTF8(stream, out);
}

}  // namespace cv
