// Feeds arbitrary bytes to the XML reader in both modes, then walks and writes
// the tree it built.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/passfile/xmlparser.h"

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
    }
    return 0;
}
