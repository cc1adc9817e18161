// Feeds arbitrary bytes to the object-stream reader over a class with a
// property of every category, nested objects, collections with collections
// inside and defined properties. A read may only fail with the system's own
// exceptions; an object read must write, and what it writes must read back and
// write again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/passfile/object_stream.h"
#include "platform/owned_collection.h"

namespace {

// The same names serve the Enum property Mode and the Set property Flags of TFuzzRoot.
constexpr std::string_view kModeNames[] = {"mdOff", "mdOn", "mdAuto"};
constexpr cv::TEnumInfo kModeInfo{"TMode", kModeNames};

// Each item class names its owner's type in its base, while the owner holds a collection of the
// items. The declarations break that circle, and the classes then follow from the innermost
// outwards.
class TFuzzRoot;
class TFuzzItem;

class TFuzzSubItem : public cv::TCollectionItem<TFuzzItem>, public cv::TPersistent {
  public:
    static const cv::TClassInfo& StaticClassInfo() {
        static const cv::TClassInfo info = cv::TClassBuilder<TFuzzSubItem>("TFuzzSubItem")
                                               .String("Value", &TFuzzSubItem::FValue)
                                               .DateTime("Created", &TFuzzSubItem::FCreated)
                                               .Build();
        return info;
    }
    const cv::TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    std::string FValue;
    double FCreated = 0;
};

class TFuzzItem : public cv::TCollectionItem<TFuzzRoot>, public cv::TPersistent {
  public:
    static const cv::TClassInfo& StaticClassInfo() {
        static const cv::TClassInfo info =
            cv::TClassBuilder<TFuzzItem>("TFuzzItem")
                .String("name", &TFuzzItem::FName)
                .Integer("Action", &TFuzzItem::FAction)
                .Integer("Rights", &TFuzzItem::FRights)
                .Strings("MemberOf", &TFuzzItem::FMemberOf)
                .Collection("Tokens", &TFuzzItem::FTokens)
                .DefineBinary(
                    "Key", [](const TFuzzItem& i) { return i.FKey; },
                    [](TFuzzItem& i, std::span<const std::uint8_t> d) {
                        // The assignment replaces the whole key, so setting it a second time
                        // leaves only the later bytes, not both joined.
                        i.FKey.assign(d.begin(), d.end());
                    },
                    [](const TFuzzItem& i) { return !i.FKey.empty(); })
                .Build();
        return info;
    }
    const cv::TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    std::string FName;
    std::uint8_t FAction = 0;
    std::uint32_t FRights = 0;
    std::vector<std::string> FMemberOf;
    // The collection is given the address of the item that owns it, so an item must stay where it
    // was built.
    cv::TOwnedCollection<TFuzzItem, TFuzzSubItem> FTokens{this};
    cv::SecureBytes FKey;
};

class TFuzzMail : public cv::TPersistent {
  public:
    static const cv::TClassInfo& StaticClassInfo() {
        // The default of 25 and the initial value of FPort must agree. If a port equal to the
        // default is left out of a stream, reading keeps what a new object holds; with an initial
        // value of 0, port 25 would come back as 0.
        static const cv::TClassInfo info = cv::TClassBuilder<TFuzzMail>("TFuzzMail")
                                               .String("Server", &TFuzzMail::FServer)
                                               .Integer("Port", &TFuzzMail::FPort)
                                               .Default(25)
                                               .Build();
        return info;
    }
    const cv::TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    std::string FServer;
    std::int32_t FPort = 25;
};

class TFuzzRoot : public cv::TPersistent {
  public:
    // Default belongs to the property named just before it, so the order of these calls matters: 3
    // goes with Count and true with Enabled. Both repeat the initial values of the fields below
    // and have to change together with them.
    static const cv::TClassInfo& StaticClassInfo() {
        static const cv::TClassInfo info =
            cv::TClassBuilder<TFuzzRoot>("TFuzzRoot")
                .Integer("Count", &TFuzzRoot::FCount)
                .Default(3)
                .Int64("Big", &TFuzzRoot::FBig)
                .Float("Ratio", &TFuzzRoot::FRatio)
                .DateTime("When", &TFuzzRoot::FWhen)
                .String("Name", &TFuzzRoot::FName)
                .Bool("Enabled", &TFuzzRoot::FEnabled)
                .Default(true)
                .Enum("Mode", kModeInfo, &TFuzzRoot::FMode)
                .Set("Flags", kModeInfo, &TFuzzRoot::FFlags)
                .Strings("Lines", &TFuzzRoot::FLines)
                .Collection("Items", &TFuzzRoot::FItems)
                .Object("Mail", &TFuzzRoot::FMail)
                .Variant("Option", &TFuzzRoot::FOption)
                .Variant("Unset", &TFuzzRoot::FUnset)
                .DefineText(
                    "Hint", [](const TFuzzRoot& r) { return r.FHint; },
                    [](TFuzzRoot& r, const std::string& v) { r.FHint = v; },
                    [](const TFuzzRoot& r) { return !r.FHint.empty(); })
                .Build();
        return info;
    }
    const cv::TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    std::int32_t FCount = 3;
    std::int64_t FBig = 0;
    double FRatio = 0;
    double FWhen = 0;
    std::string FName;
    bool FEnabled = true;
    std::uint8_t FMode = 0;
    std::uint8_t FFlags = 0;
    std::vector<std::string> FLines;
    cv::TOwnedCollection<TFuzzRoot, TFuzzItem> FItems{this};
    TFuzzMail FMail;
    // Starting as true makes a cleared Option matter: if the writer left it out, the second object
    // would keep true and its bytes would differ from the first output. FUnset covers the opposite
    // case, a variant that starts empty.
    cv::TVariant FOption{true};  // set in a new object
    cv::TVariant FUnset;
    std::string FHint;
};

std::vector<std::uint8_t> Write(const TFuzzRoot& root) {
    cv::MemoryStream out;
    cv::WriteObjectStream(out, root);
    return {out.Bytes().begin(), out.Bytes().end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cv::MemoryStream input(std::span<const std::uint8_t>(data, size));
    TFuzzRoot root;
    try {
        cv::ReadObjectStream(input, root);
    } catch (const cv::Exception&) {
        // Refused input is a normal end. The root may be partly filled by then, so it is dropped,
        // not compared.
        return 0;
    }
    const std::vector<std::uint8_t> first = Write(root);
    // The braces are needed: with round brackets this line would declare a function with a
    // parameter named first.
    cv::MemoryStream again{std::span<const std::uint8_t>(first)};
    TFuzzRoot second;
    // This read stands outside any try block on purpose of the check: an exception here means the
    // writer made a stream the reader refuses, and it ends the run as a failure.
    cv::ReadObjectStream(again, second);
    // The two outputs are compared with each other and not with the input, which may spell the
    // same object differently. Comparing bytes also works for a Ratio that is not a number, which
    // would never equal itself as a double.
    if (Write(second) != first) {
        std::abort();
    }
    return 0;
}
