/*
 * Moves pictures between QImage and the image file bytes an icon holds. Both setters encode in
 * memory through StoreAs and differ in the file format; GetBitmap goes the other way and picks the
 * decoder from the file's first bytes.
 */
#include "console/widgets/common/icon_images.h"

#include <QBuffer>
#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>

#include "common/passfile/file_kinds.h"
#include "common/passfile/icons.h"
#include "platform/stream.h"

namespace cv {

namespace {

// A null picture, or one Qt fails to encode, reaches SetImage as an empty span, so a half-written
// file is not stored.
void StoreAs(TIconItem& icon, const QImage& picture, const char* format, bool small) noexcept {
    try {
        QByteArray file;
        QBuffer buffer(&file);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.isNull() && !picture.save(&buffer, format)) {
            file.clear();
        }
        icon.SetImage(std::span(reinterpret_cast<const std::uint8_t*>(file.constData()),
                                static_cast<std::size_t>(file.size())),
                      small);
    } catch (const std::exception&) {
        // A picture that cannot be saved leaves the icon as it was.
    }
}

}  // namespace

void SetBitmap(TIconItem& icon, const QImage& bitmap, bool small) noexcept {
    StoreAs(icon, bitmap, "BMP", small);
}

void SetIcon(TIconItem& icon, const QImage& picture, bool small) noexcept {
    StoreAs(icon, picture, "PNG", small);
}

QImage GetBitmap(const TIconItem& icon) noexcept {
    try {
        const SecureBytes file = icon.GetImage(false);
        MemoryStream head;
        // The signature test gets at most 8 bytes, the length of a PNG signature; the min keeps
        // first() within a shorter or empty file.
        head.Write(std::span(file).first(std::min<std::size_t>(file.size(), 8)));
        const TImageType kind = GetImageType(head);
        if (kind != itBMP && kind != itPNG) {
            return {};
        }
        QImage image;
        if (!image.loadFromData(reinterpret_cast<const uchar*>(file.data()),
                                static_cast<int>(file.size()), kind == itBMP ? "BMP" : "PNG")) {
            return {};
        }
        // ARGB32 keeps the BMP's alpha, while RGB32 makes the PNG opaque.
        return image.convertToFormat(kind == itBMP ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace cv
