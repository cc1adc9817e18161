#pragma once
// Named settings for the password generator of the clients. The server and
// the console only store, copy and pass them on; generating passwords is the
// clients' business. A database keeps them in the element "gentemplates" of
// its body; the console's settings file carries them as a published collection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/passfile/properties.h"
#include "platform/owned_collection.h"
#include "platform/stream.h"

namespace cv {

class TXmlNode;
class TGenTemplates;

// o O 0 L l I 1 , acute accent (U+00B4) ` ' "
inline constexpr std::string_view kDefaultExcludeChars = "oO0LlI1,\xC2\xB4`'\"";

class TGenTemplate : public TCollectionItem<TGenTemplates>, public TPersistent {
  public:
    TGenTemplate() = default;

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // Copies every setting but the identity when dest is a template; any
    // other destination is left alone.
    void AssignTo(TPersistent& dest) const;

    // Fills the template from one element. Settings without a readable child
    // keep their values, except the three texts, which are always replaced;
    // a template without an identity gets a new one.
    void LoadFromXml(const TXmlNode& node);
    // Appends the element; only settings that differ from a new template's
    // are written.
    void SaveToXml(std::string& builder) const;

    std::string ID;
    std::string TemplateName;
    bool UseOnlyChars = false;
    std::string UseOnlyText;
    bool Lower = true;
    std::int32_t LowerPos = 20;
    bool Upper = true;
    std::int32_t UpperPos = 20;
    bool Numbers = true;
    std::int32_t NumbersPos = 20;
    bool Special = true;
    std::int32_t SpecialPos = 20;
    bool Additional = false;
    std::int32_t AdditionalPos = 20;
    std::string AdditionalText;
    bool ForcePwd = false;
    bool Exclude2 = false;
    std::string ExcludeChars{kDefaultExcludeChars};
    bool NoConsecutive = false;
    std::int32_t MaxLength = 0;
    std::int32_t Rounds = 10;
    bool CheckDictionary = true;
};

class TGenTemplates : public CollectionFacade<TGenTemplates, TGenTemplate> {
  public:
    TGenTemplates() : CollectionFacade(this) {}

    // Assigns value to the template at index (its identity stays).
    void SetItems(std::size_t index, const TGenTemplate& value);

    // By name, without regard to letter case in any script.
    TGenTemplate* Find(std::string_view name);
    // By identity, without regard to ASCII letter case.
    TGenTemplate* FindById(std::string_view id) noexcept;

    // Empties the collection, then reads every child element of node (of any
    // name) as one template. A missing node leaves the collection empty.
    void LoadFromXml(const TXmlNode* node);
    // Writes "gentemplates" as UTF-8; nothing at all when there are no templates.
    void SaveToXml(Stream& stream) const;
};

}  // namespace cv
