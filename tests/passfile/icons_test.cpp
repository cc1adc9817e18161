/*
 * Checks icons that carry a small and a large image, a name and a checksum. SetImage compresses an
 * image and GetImage expands it again; the small image also sets the checksum by which FindIcon
 * looks icons up. Icons are stored in two XML forms, one for the whole list and one for a single
 * icon, and hidden icons lose their images in both. Loading a list also repairs its names, so that
 * no two are equal when case is ignored.
 */
#include "common/passfile/icons.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "common/passfile/encodings.h"
#include "common/passfile/xmlparser.h"
#include "platform/exceptions.h"

namespace cv::icons_test {
namespace {

// The span refers to the caller's characters without copying them, so the text must outlive it.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string Save(const TIconItems& icons) {
    MemoryStream stream;
    icons.SaveToXml(stream);
    return std::string(stream.Text());
}

void Load(TIconItems& icons, std::string_view xml) {
    TXmlParser parser;
    parser.LoadText(xml);
    icons.LoadFromXml(&parser.Root());
}

std::vector<std::string> Names(const TIconItems& icons) {
    std::vector<std::string> names;
    for (const TIconItem& icon : icons) {
        names.push_back(icon.Name);
    }
    return names;
}

// The checksum is CRC-32 without its final inversion, with bits 24 to 30 cleared. For abc the
// standard value is 352441C2; inverted it is CADBBE3D, and the mask leaves 80DBBE3D. Empty input
// leaves the starting value FFFFFFFF, which is masked to 80FFFFFF.
TEST(Icons, ChecksumIsTheUninvertedMaskedCrc32) {
    EXPECT_EQ(IconChecksum(Bytes("abc")), 0x80DBBE3Du);
    EXPECT_EQ(IconChecksum({}), 0x80FFFFFFu);
    const std::string file(100000, 'x');
    const auto standard = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(file.data()), static_cast<uInt>(file.size())));
    EXPECT_EQ(IconChecksum(Bytes(file)), ~standard & 0x80FFFFFF);

    MemoryStream stream(file);
    stream.SetPosition(500);  // the stream is read from its start
    EXPECT_EQ(CRC32UpdateStream(stream), IconChecksum(Bytes(file)));
}

TEST(Icons, ImagesAreStoredDeflatedAndTheSmallOneSetsTheChecksum) {
    TIconItem icon;
    icon.SetImage(Bytes("BMsmall"), true);
    // Set after the small image, so a checksum taken from the large one would show below.
    icon.SetImage(Bytes("\x89PNG large"), false);
    EXPECT_EQ(icon.CRC, IconChecksum(Bytes("BMsmall")));
    EXPECT_EQ(Text(icon.GetImage(true)), "BMsmall");
    EXPECT_EQ(Text(icon.GetImage(false)), "\x89PNG large");
    // A zlib stream (RFC 1950) at the fastest level.
    ASSERT_GE(icon.SmallData().Size(), 2);
    // 78 means deflate with a 32 KB window. The second byte holds the level, 0 for fastest, and
    // check bits that make 7801 hex, or 30721, a multiple of 31.
    EXPECT_EQ(icon.SmallData().Bytes()[0], 0x78);
    EXPECT_EQ(icon.SmallData().Bytes()[1], 0x01);

    // An empty image clears the data instead of storing a compressed stream of no bytes.
    icon.SetImage({}, false);
    EXPECT_EQ(icon.LargeData().Size(), 0);

    // A bomb stops at the largest image an icon may have.
    const std::string huge(kMaxIconImageSize + 1, '\0');
    MemoryStream source(huge);
    // Compressing straight into LargeData bypasses SetImage, so the size limit has to act while
    // GetImage expands the data.
    CompressStream(source, icon.LargeData(), {}, clFastest);
    EXPECT_THROW(icon.GetImage(false), EOutOfMemory);
}

// A visible icon writes both image elements even when they are empty; a hidden one writes neither.
// The checksum goes out as a signed number, so 80000001 hex becomes -2147483647, and a checksum of
// zero is left out.
TEST(Icons, DatabaseFormWritesSignedChecksumsAndNoImagesOfHiddenIcons) {
    TIconItems icons;
    EXPECT_EQ(Save(icons), "");

    TIconItem& shown = icons.Add();
    shown.Name = " Logo & Co ";
    shown.SetImage(Bytes("BMsmall"), true);
    shown.SetImage(Bytes("BMlarge"), false);
    TIconItem& hidden = icons.Add();
    hidden.Name = "gone";
    hidden.CRC = 0x80000001;
    hidden.Hidden = true;
    // Stored as the large image, because a small one would replace the checksum set above.
    hidden.SetImage(Bytes("BMx"), false);
    icons.Add();  // no name, no checksum, no images

    const std::string small = EncodeBase64(shown.SmallData().Bytes());
    const std::string large = EncodeBase64(shown.LargeData().Bytes());
    EXPECT_EQ(Save(icons), "<iconitems><icon name=\"Logo &amp; Co\" crc=\"" +
                               std::to_string(static_cast<std::int32_t>(shown.CRC)) + "\"><small>" +
                               small + "</small><large>" + large +
                               "</large></icon><icon name=\"gone\" crc=\"-2147483647\" "
                               "hidden=\"1\"></icon><icon><small></small><large></large></icon>"
                               "</iconitems>");

    TIconItems back;
    Load(back, Save(icons));
    ASSERT_EQ(back.Count(), 3u);
    EXPECT_EQ(back[0].Name, "Logo & Co");
    EXPECT_EQ(back[0].CRC, shown.CRC);
    EXPECT_EQ(Text(back[0].GetImage(false)), "BMlarge");
    EXPECT_EQ(back[1].CRC, 0x80000001u);
    EXPECT_TRUE(back[1].Hidden);
    EXPECT_EQ(back[1].LargeData().Size(), 0);
    EXPECT_EQ(back[2].Name, "ico_3");
    EXPECT_EQ(back[2].CRC, 0u);
}

// Signed and unsigned spellings give the same 32 bits, and larger numbers keep just their low 32:
// 4294967296 is 2 to the 32nd and gives 0, while 12345678901 is 2DFDC1C35 hex and loses its
// leading 2. Text or a missing attribute gives 0.
TEST(Icons, DatabaseFormReadsChecksumsLeniently) {
    const struct {
        std::string_view attr;
        std::uint32_t crc;
    } cases[] = {
        {R"(crc="-2147483647")", 0x80000001},
        {R"(crc="2147483649")", 0x80000001},
        {R"(crc="4294967296")", 0},
        {R"(crc="12345678901")", 0xDFDC1C35},
        {R"(crc="x")", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        TIconItems icons;
        Load(icons, "<iconitems><icon " + std::string(c.attr) + "/></iconitems>");
        ASSERT_EQ(icons.Count(), 1u);
        EXPECT_EQ(icons[0].CRC, c.crc) << c.attr;
    }
}

// The first icon with a given name keeps it, and later ones get the next free number. Names
// further down count as well: A cannot become A (2), since the third icon holds a (2), so it
// becomes A (3). Icons with a blank name are called ico_ plus their position from 1, and such a
// name gives way even to a later icon's own.
TEST(Icons, NamesAreUniqueAfterLoading) {
    const struct {
        const char* xml;
        std::vector<std::string> names;
    } cases[] = {
        {R"(<i name="Logo"/><i name="logo"/><i name="LOGO"/>)", {"Logo", "logo (2)", "LOGO (3)"}},
        {R"(<i name="a"/><i name="b"/><i name="c"/><i/>)", {"a", "b", "c", "ico_4"}},
        {R"(<i name="x"/><i name="  "/>)", {"x", "ico_2"}},
        // Generated names are made unique too, against earlier and later icons.
        {R"(<i name="ico_2"/><i/>)", {"ico_2", "ico_2 (2)"}},
        {R"(<i/><i name="ICO_1"/>)", {"ico_1 (2)", "ICO_1"}},
        {R"x(<i name="a"/><i name="A"/><i name="a (2)"/>)x", {"a", "A (3)", "a (2)"}},
    };
    for (const auto& c : cases) {
        TIconItems icons;
        Load(icons, std::string("<iconitems>") + c.xml + "</iconitems>");
        EXPECT_EQ(Names(icons), c.names) << c.xml;
    }

    TIconItems many;
    std::string xml = "<iconitems>";
    for (int i = 0; i < 3000; ++i) {
        xml += R"(<i name="same"/>)";
    }
    Load(many, xml + "</iconitems>");
    EXPECT_EQ(many[2999].Name, "same (3000)");
    // A number already in the name is not counted on; a new one is appended to the whole name.
    EXPECT_EQ(many.GetUniqueName("SAME (3000)"), "SAME (3000) (2)");
    EXPECT_EQ(many.GetUniqueName("other"), "other");
}

TEST(Icons, StandaloneDocumentRoundTripsAndRefusesBadImages) {
    TIconItem icon;
    icon.Name = "a<b";
    icon.SetImage(Bytes("BMsmall"), true);
    icon.SetImage(Bytes("BMlarge"), false);
    MemoryStream doc;
    icon.SaveToStream(doc);
    EXPECT_EQ(std::string(doc.Text()),
              R"(<?xml version="1.0" encoding="utf-8"?><icon name="a&lt;b" crc=")" +
                  std::to_string(static_cast<std::int32_t>(icon.CRC)) + R"(" hidden="0"><small>)" +
                  EncodeBase64(icon.SmallData().Bytes()) + "</small><large>" +
                  EncodeBase64(icon.LargeData().Bytes()) + "</large></icon>");

    TIconItem back;
    // Writing has moved the position, so the stream is rewound before it is read.
    doc.SetPosition(0);
    back.LoadFromStream(doc);
    EXPECT_EQ(back.Name, "a<b");
    EXPECT_EQ(back.CRC, icon.CRC);
    EXPECT_FALSE(back.Hidden);
    EXPECT_EQ(Text(back.GetImage(true)), "BMsmall");
    EXPECT_EQ(Text(back.GetImage(false)), "BMlarge");

    // Refused or empty documents leave the icon as it was.
    const std::string before = EncodeBase64(back.SmallData().Bytes());
    // The first two hold invalid Base64, the second because of a surplus padding sign, and must
    // throw. The last two contain no element and are passed over without an error.
    for (const std::string_view bad :
         {R"(<icon name="x" crc="1"><small>%%%%</small></icon>)",
          R"(<icon name="x"><large>QUJD=</large></icon>)", "", "no element at all"}) {
        MemoryStream input(bad);
        if (bad.find('<') != std::string_view::npos) {
            EXPECT_THROW(back.LoadFromStream(input), Exception) << bad;
        } else {
            back.LoadFromStream(input);
        }
        // The refused documents name the icon x ahead of the bad image, so nothing may be assigned
        // until the images have been decoded.
        EXPECT_EQ(back.Name, "a<b") << bad;
        EXPECT_EQ(back.CRC, icon.CRC) << bad;
        EXPECT_EQ(EncodeBase64(back.SmallData().Bytes()), before) << bad;
    }

    // A hidden icon drops its images; the checksum is read as 64 bits.
    MemoryStream hidden(R"(<icon name="h" crc="-1" hidden="1"><small>QUJD</small></icon>)");
    back.LoadFromStream(hidden);
    EXPECT_TRUE(back.Hidden);
    EXPECT_EQ(back.CRC, 0xFFFFFFFFu);
    EXPECT_EQ(back.SmallData().Size(), 0);
    // The large image came from the earlier load; a hidden icon drops that too.
    EXPECT_EQ(back.LargeData().Size(), 0);
    MemoryStream out;
    back.SaveToStream(out);
    EXPECT_EQ(
        std::string(out.Text()),
        R"(<?xml version="1.0" encoding="utf-8"?><icon name="h" crc="-1" hidden="1"></icon>)");
}

TEST(Icons, CopiesAndLookUps) {
    TIconItems icons;
    TIconItem& a = icons.Add();
    a.Name = "Alpha";
    a.SetImage(Bytes("BMa"), true);
    TIconItem& b = icons.Add();
    b.Name = "Beta";
    b.CRC = 7;

    EXPECT_EQ(icons.FindIcon(7), 1);
    EXPECT_EQ(icons.FindIcon(a.CRC), 0);
    EXPECT_EQ(icons.FindIcon(8), -1);
    EXPECT_EQ(icons.FindByName("ALPHA"), &a);
    EXPECT_EQ(icons.FindByName("Gamma"), nullptr);

    // The copy goes into the existing object, so b still refers to the second icon and sees the
    // new values.
    icons.SetItems(1, a);
    EXPECT_EQ(b.Name, "Alpha");
    EXPECT_EQ(b.CRC, a.CRC);
    EXPECT_EQ(Text(b.GetImage(true)), "BMa");

    // The object-stream form: an 8-byte little-endian length, then the bytes.
    const TDefinedProp* small = TIconItem::StaticClassInfo().FindDefinedProperty("SmallData");
    ASSERT_NE(small, nullptr);
    const SecureBytes value = small->GetBinary(a);
    ASSERT_EQ(value.size(), 8 + a.SmallData().Bytes().size());
    // Comparing one byte with the whole size works because this compressed image is shorter than
    // 256 bytes.
    EXPECT_EQ(value[0], a.SmallData().Bytes().size());
    EXPECT_EQ(value[7], 0);
    TIconItem c;
    small->SetBinary(c, value);
    EXPECT_EQ(Text(c.GetImage(true)), "BMa");
    // The length says 9 but two bytes follow. The second call passes seven bytes, too few even for
    // the length itself.
    const std::uint8_t tooLong[] = {9, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_THROW(small->SetBinary(c, tooLong), EReadError);
    EXPECT_THROW(small->SetBinary(c, std::span(tooLong).first(7)), EReadError);
}

}  // namespace
}  // namespace cv::icons_test
