// Custom icons drawn by the console: what goes in as a picture comes back as
// the same pixels, and anything but a BMP or PNG file gives no picture.

#include "console/widgets/common/icon_images.h"

#include <gtest/gtest.h>

#include <QColor>
#include <cstdint>
#include <string_view>

#include "common/passfile/icons.h"

namespace cv::icon_images_test {
namespace {

// Stores pictures in an icon item, reads them back with GetBitmap and checks pixels, alpha and
// checksum. Sample() feeds the round trips, and StoreRaw() stores arbitrary bytes that must give a
// null image. The flag passed when storing picks the small image (true) or the large one (false).
QImage Sample() {
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 255));
    // The transparent pixel lies away from (0, 0) and (2, 2), where the tests read colours.
    image.setPixelColor(1, 1, QColor(200, 100, 50, 0));
    return image;
}

void StoreRaw(TIconItem& icon, std::string_view bytes) {
    icon.SetImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                  false);
}

TEST(IconImages, BitmapKeepsItsPixelsAndSetsTheChecksum) {
    TIconItem icon;
    SetBitmap(icon, Sample(), true);
    SetBitmap(icon, Sample(), false);

    const SecureBytes small = icon.GetImage(true);
    ASSERT_GT(small.size(), 2U);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(small.data()), 2), "BM");
    // The checksum covers the stored file bytes, and storing the large image afterwards leaves it
    // unchanged.
    EXPECT_EQ(icon.CRC, IconChecksum(small));

    const QImage back = GetBitmap(icon);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(4, 3));
    EXPECT_EQ(back.pixelColor(0, 0), QColor(10, 20, 30, 255));
    EXPECT_EQ(back.pixelColor(2, 2), QColor(10, 20, 30, 255));
}

TEST(IconImages, PngIsDrawnOpaque) {
    TIconItem icon;
    SetIcon(icon, Sample(), false);
    EXPECT_EQ(icon.CRC, 0U);  // only the small image sets the checksum

    const QImage back = GetBitmap(icon);
    ASSERT_FALSE(back.isNull());
    EXPECT_FALSE(back.hasAlphaChannel());
    EXPECT_EQ(back.pixelColor(0, 0), QColor(10, 20, 30));
}

TEST(IconImages, OtherKindsAndDamagedFilesGiveNoPicture) {
    const struct {
        const char* what;
        // A view made from a plain literal ends at the first zero byte: the cut BMP is 3 bytes
        // long, the cut PNG 8.
        std::string_view bytes;
    } cases[] = {
        {"nothing", ""},
        {"a GIF", "GIF89a\x01\x00\x01\x00"},
        {"a JPEG", "\xFF\xD8\xFF\xE0 JFIF"},
        {"a cut BMP", "BM\x10\x00\x00"},
        {"a cut PNG", "\x89PNG\r\n\x1A\n\x00\x00"},
    };
    for (const auto& c : cases) {
        TIconItem icon;
        StoreRaw(icon, c.bytes);
        EXPECT_TRUE(GetBitmap(icon).isNull()) << c.what;
    }

    TIconItem damaged;
    const std::uint8_t notDeflated[] = {1, 2, 3, 4, 5};
    // Written directly into the stored data, past SetImage. These bytes do not decompress, and
    // GetBitmap must answer with a null image, not an exception.
    damaged.LargeData().Write(notDeflated);
    EXPECT_TRUE(GetBitmap(damaged).isNull());
}

}  // namespace
}  // namespace cv::icon_images_test
