// Feeds arbitrary bytes to the XML reader in both modes, then walks and writes
// the tree it built; then reads it as the documents clients send (an icon, a
// generator template) and as a database's icon list.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/passfile/gen_templates.h"
#include "common/passfile/icons.h"
#include "common/passfile/xmlparser.h"
#include "platform/exceptions.h"

namespace {

std::size_t Walk(const cv::TXmlNode& node) {
    std::size_t count = 1 + node.Attributes().Count() + node.Text().size();
    for (const cv::TXmlNode& child : node.ChildNodes()) {
        count += Walk(child);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto mode : {cv::TXmlParserMode::Full, cv::TXmlParserMode::Reduced}) {
        cv::MemoryStream input(std::span(data, size));
        cv::TXmlParser parser(mode);
        parser.LoadFromStream(input);
        volatile std::size_t sink = Walk(parser.Root()) + Walk(parser.Header());
        sink = sink + parser.GetText().size();
        (void)sink;
        if (mode == cv::TXmlParserMode::Full) {
            cv::TGenTemplate genTemplate;
            genTemplate.LoadFromXml(parser.Root());
            cv::TIconItems icons;
            try {
                icons.LoadFromXml(&parser.Root());
            } catch (const cv::Exception&) {
                // Bad Base64 in an image refuses the list.
            }
        }
    }
    cv::MemoryStream input(std::span(data, size));
    cv::TIconItem icon;
    try {
        icon.LoadFromStream(input);
    } catch (const cv::Exception&) {
        // Bad Base64 in an image refuses the document.
    }
    return 0;
}
