// The entry skeleton of the database tree reply: what it reads, and what it
// refuses before the permission screens walk it.

#include <gtest/gtest.h>

#include <string>

#include "console/client/entry_tree.h"
#include "platform/exceptions.h"

namespace cv::entry_tree_test {
namespace {

// Reads one small tree and checks its nodes, then feeds the reader three texts it must refuse with
// EInvalidFileFormat. The good document has one folder holding Router and, beside it, the entry
// Bank: two nodes at the top, three in all.
TEST(EntryTree, ReadsFoldersAndEntriesAndRefusesWhatIsNoTree) {
    const EntryTree tree = EntryTree::Read(
        "<passwordfile xmlns=\"x\"><data><passwords>"
        "<group name=\"Team &amp; Co\" fingerprint=\"F1\"><item><description>Router"
        "</description><type>3</type><username>root</username><url>https://r</url>"
        "<fingerprint>E1</fingerprint></item></group>"
        "<item><description>Bank</description><type>x</type><fingerprint>E2</fingerprint></item>"
        "</passwords></data></passwordfile>");
    ASSERT_EQ(tree.Top().size(), 2u);
    EXPECT_EQ(tree.Count(), 3u);
    // The document says E1, so the lookup ignores the case of letters.
    const EntryNode* router = tree.Find("e1");
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->name, "Router");
    EXPECT_EQ(router->kind, 3);
    EXPECT_EQ(router->user, "root");
    ASSERT_NE(router->parent, nullptr);
    EXPECT_EQ(router->parent->name, "Team & Co");
    EXPECT_TRUE(router->parent->folder);
    EXPECT_EQ(tree.Find("E2")->kind, 0);  // no number
    EXPECT_EQ(tree.Find(""), nullptr);

    std::string deep;
    // The loop runs from 0 through kMaxDepth + 1, which nests kMaxDepth + 2 folders, more than the
    // limit by two.
    for (int i = 0; i <= EntryTree::kMaxDepth + 1; ++i) {
        deep += "<group name=\"g\" fingerprint=\"f\">";
    }
    for (int i = 0; i <= EntryTree::kMaxDepth + 1; ++i) {
        deep += "</group>";
    }
    for (const std::string& text :
         {std::string("not xml"), std::string("<ROZazavaInfo/>"),
          "<passwordfile><data><passwords>" + deep + "</passwords></data></passwordfile>"}) {
        // The message is cut to 40 characters because the nested text is very long.
        EXPECT_THROW(EntryTree::Read(text), EInvalidFileFormat) << text.substr(0, 40);
    }
}

}  // namespace
}  // namespace cv::entry_tree_test
