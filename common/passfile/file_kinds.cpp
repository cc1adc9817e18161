/*
 * Tells database files and icon images apart by their leading bytes. The detectors share Peek,
 * which returns a short prefix and rewinds the stream, so a caller can go on to read it from the
 * start. The tests run in order and the first match decides; a failed read or rewind ends as the
 * unknown or other kind.
 */
#include "common/passfile/file_kinds.h"

#include <array>
#include <exception>
#include <string_view>

namespace cv {

namespace {

// Up to N bytes from position 0; the position goes back to 0 in any case.
template <std::size_t N>
std::string_view Peek(Stream& stream, std::array<std::uint8_t, N>& buffer) noexcept {
    std::size_t count = 0;
    try {
        stream.SetPosition(0);
        count = stream.ReadFull(buffer);
    } catch (const std::exception&) {
        count = 0;
    }
    try {
        stream.SetPosition(0);
    } catch (const std::exception&) {
        // If the rewind fails, the bytes already read are dropped too, and an empty prefix matches
        // no signature.
        return {};
    }
    return {reinterpret_cast<const char*>(buffer.data()), count};
}

}  // namespace

TFileType GetStreamFileType(Stream& stream) noexcept {
    std::array<std::uint8_t, 64> buffer{};
    const std::string_view head = Peek(stream, buffer);
    if (head.starts_with("PK")) {
        return ftCRVX;
    }
    // The literal is split because a hex escape takes in every hex digit that follows, and "C" is
    // one.
    if (head.starts_with("\x0E"
                         "C")) {
        return ftCRW;
    }
    if (head.find("<passwordfile") != std::string_view::npos) {
        return ftCRVF;
    }
    if (head.find("<PASSWORDFILE") != std::string_view::npos) {
        return ftCRVY;
    }
    return ftUnknown;
}

TFileType GetFileType(const std::filesystem::path& fileName) noexcept {
    try {
        FileStream file(fileName, FileStream::Mode::OpenRead);
        return GetStreamFileType(file);
    } catch (const std::exception&) {
        return ftUnknown;
    }
}

TImageType GetImageType(Stream& stream) noexcept {
    std::array<std::uint8_t, 8> buffer{};
    const std::string_view head = Peek(stream, buffer);
    using namespace std::string_view_literals;
    if (head.starts_with("BM"sv)) {
        return itBMP;
    }
    if (head.starts_with("\x89PNG\r\n\x1A\n"sv)) {
        return itPNG;
    }
    if (head.starts_with("GIF"sv)) {
        return itGIF;
    }
    if (head.starts_with("\xFF\xD8"sv)) {
        return itJPEG;
    }
    // The sv suffix keeps the zero bytes; a plain literal would end at the first one and match
    // everything.
    if (head.starts_with("\0\0\x01\0"sv)) {
        return itICO;
    }
    return itOther;
}

}  // namespace cv
