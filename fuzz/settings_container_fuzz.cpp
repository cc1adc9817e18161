// Feeds arbitrary bytes to the settings container loader twice: as a whole
// file (header, cipher, the older headerless form) and, enciphered behind a
// header, as the document itself, so the property reader sees the fuzzer's
// text. A load may only fail with the system's own exceptions; an object
// loaded from the fuzzer's document must save and load again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/kdf.h"
#include "common/passfile/settings_container.h"
#include "platform/owned_collection.h"

namespace {

constexpr std::string_view kModeNames[] = {"mdOff", "mdOn", "mdAuto"};
constexpr cv::TEnumInfo kModeInfo{"TMode", kModeNames};

class TFuzzSettings;

class TFuzzItem : public cv::TCollectionItem<TFuzzSettings>, public cv::TPersistent {
  public:
    static const cv::TClassInfo& StaticClassInfo() {
        static const cv::TClassInfo info = cv::TClassBuilder<TFuzzItem>("TFuzzItem")
                                               .String("Title", &TFuzzItem::FTitle)
                                               .Set("Flags", kModeInfo, &TFuzzItem::FFlags)
                                               .Build();
        return info;
    }
    const cv::TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    std::string FTitle;
    std::uint8_t FFlags = 0;
};

class TFuzzNested : public cv::TPersistent {
  public:
    static const cv::TClassInfo& StaticClassInfo() {
        static const cv::TClassInfo info = cv::TClassBuilder<TFuzzNested>("TFuzzNested")
                                               .Integer("Port", &TFuzzNested::FPort)
                                               .Default(25)
                                               .DateTime("When", &TFuzzNested::FWhen)
                                               .Build();
        return info;
    }
    const cv::TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    std::uint16_t FPort = 25;
    double FWhen = 0;
};

class TFuzzSettings : public cv::TCustomSettingsContainer {
  public:
    static const cv::TClassInfo& StaticClassInfo() {
        static const cv::TClassInfo info =
            cv::TClassBuilder<TFuzzSettings>("TFuzzSettings",
                                             cv::TCustomSettingsContainer::StaticClassInfo())
                .Integer("Count", &TFuzzSettings::FCount)
                .Integer("Rights", &TFuzzSettings::FRights)
                .Bool("Enabled", &TFuzzSettings::FEnabled)
                .Enum("Mode", kModeInfo, &TFuzzSettings::FMode)
                .Int64("Big", &TFuzzSettings::FBig)
                .Float("Ratio", &TFuzzSettings::FRatio)
                .String("Name", &TFuzzSettings::FName)
                .Strings("Lines", &TFuzzSettings::FLines)
                .Collection("Items", &TFuzzSettings::FItems)
                .Object("Nested", &TFuzzSettings::FNested)
                .Build();
        return info;
    }
    const cv::TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::int32_t FCount = 0;
    std::uint32_t FRights = 0;
    bool FEnabled = false;
    std::uint8_t FMode = 0;
    std::int64_t FBig = 0;
    double FRatio = 0;
    std::string FName;
    std::vector<std::string> FLines;
    cv::TOwnedCollection<TFuzzSettings, TFuzzItem> FItems{this};
    TFuzzNested FNested;
};

// PBKDF2 costs tens of milliseconds a run; the fuzzer keeps to the headers
// that use the built-in key directly.
bool NeedsDerivation(std::span<const std::uint8_t> data) {
    if (data.size() < cv::TEncryptHeader::kSize) {
        return false;
    }
    const auto header = cv::TEncryptHeader::FromBytes(data.first<cv::TEncryptHeader::kSize>());
    return header.HasSignature() && header.KDFType == cv::kdfPBKDF2;
}

bool Load(cv::Stream& input, TFuzzSettings& settings) {
    try {
        settings.LoadFromStream(input);
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (!NeedsDerivation(bytes)) {
        cv::MemoryStream file(bytes);
        TFuzzSettings settings;
        Load(file, settings);
    }

    // The input as the document, behind a header that keeps the key derivation
    // out of loading, saving and loading again.
    cv::TEncryptHeader header;
    header.Signature = cv::kEncryptHeaderSignature;
    header.EncType = cv::etAES_ECB;
    header.KDFType = cv::kdfLMD;
    cv::MemoryStream document(bytes);
    cv::MemoryStream file;
    file.WriteBuffer(header.ToBytes());
    cv::CryptStreamECB(document, file, cv::BuiltinKey().span(), true);
    file.SetPosition(0);
    TFuzzSettings settings;
    if (Load(file, settings)) {
        cv::MemoryStream saved;
        settings.SaveToStream(saved);
        saved.SetPosition(0);
        TFuzzSettings again;
        again.LoadFromStream(saved);
    }
    return 0;
}
