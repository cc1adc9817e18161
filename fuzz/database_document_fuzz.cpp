// Feeds arbitrary text to the reading of a database document, as a console
// sends it with a new database and a server answers the view of a database
// with it. What must hold: a text that is no such document is refused with
// the system's exception, and an object read from one, written by either
// side and read into a fresh object, is written again the very same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/model/database_document.h"
#include "common/model/file_objects.h"
#include "common/wire/packet.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cv::TCRVFileObject first;
    try {
        cv::DecodeDatabaseDocument({reinterpret_cast<const char*>(data), size}, first);
    } catch (const cv::Exception&) {
        return 0;
    }
    for (const auto writer :
         {cv::DatabaseDocumentWriter::Console, cv::DatabaseDocumentWriter::Server}) {
        const std::string text = cv::EncodeDatabaseDocument(first, writer);
        // Escaping may carry a text near the limit past it.
        if (text.size() > cv::kMaxPacketData2) {
            return 0;
        }
        cv::TCRVFileObject second;
        cv::DecodeDatabaseDocument(text, second);
        if (cv::EncodeDatabaseDocument(second, writer) != text) {
            __builtin_trap();
        }
    }
    return 0;
}
