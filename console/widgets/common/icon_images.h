#pragma once
// Custom icons as the console draws them. An icon keeps the bytes of an image
// file; here a QImage goes in as such a file and the large image comes back
// as a QImage for the entry trees.

#include <QImage>

namespace cv {

class TIconItem;

// Stores the picture as a BMP file (24 bits, as Qt writes it) as the small
// or large image; the small one also sets the icon's checksum. Never raises:
// a failure leaves the image as far as it got.
void SetBitmap(TIconItem& icon, const QImage& bitmap, bool small) noexcept;
// The same for any picture in its own saved form, which for a QImage is PNG.
void SetIcon(TIconItem& icon, const QImage& picture, bool small) noexcept;
// The large image: a BMP is read with the alpha channel its file has, a PNG
// is drawn opaque. Any other kind of file, damaged data or a failure gives a
// null image.
QImage GetBitmap(const TIconItem& icon) noexcept;

}  // namespace cv
