/*
 * Checks the XML parser: the tree it builds, lookups and edits in that tree, decoding of streams,
 * and writing to text, stream and file. Dump flattens a tree into one line, so the tables can
 * state a whole expected tree as a string. Two tables drive the parser, one through LoadText and
 * one through LoadFromStream, in both the Full and the Reduced mode. Malformed documents are not
 * reported by exceptions: the parse stops and leaves what it had built, so an empty dump means no
 * root was found.
 */
#include "common/passfile/xmlparser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace cv::xmlparser_test {
namespace {

// name[attr=value;...]"text"(children...), parts left out when empty.
std::string Dump(const TXmlNode& node) {
    std::string out = node.NodeName();
    if (node.Attributes().Count() > 0) {
        out += '[';
        for (std::size_t i = 0; i < node.Attributes().Count(); ++i) {
            out += (i ? ";" : "") + node.Attributes()[i].Name + "=" + node.Attributes()[i].Value;
        }
        out += ']';
    }
    // Text is printed as stored, without escaping, so the tables show whether entities were
    // decoded. It comes before the children wherever it stood in the document.
    if (!node.Text().empty()) {
        out += '"' + node.Text() + '"';
    }
    if (node.HasChildNodes()) {
        out += '(';
        bool first = true;
        for (const TXmlNode& child : node.ChildNodes()) {
            out += (first ? "" : " ") + Dump(child);
            first = false;
        }
        out += ')';
    }
    return out;
}

// An empty root expects the parser to hold only a node without name, attributes, text or children.
struct ParseCase {
    const char* what;
    TXmlParserMode mode;
    std::string input;
    std::string root;  // Dump of Root
};

class XmlParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(XmlParseTable, BuildsTheExpectedTree) {
    const ParseCase& c = GetParam();
    TXmlParser parser(c.mode);
    parser.LoadText(c.input);
    EXPECT_EQ(Dump(parser.Root()), c.root) << c.what;
}

constexpr auto kFull = TXmlParserMode::Full;
constexpr auto kReduced = TXmlParserMode::Reduced;

// A node holds one text. In "<r>a<e/>b</r>" the run after the empty child replaces "a" with "b",
// and in "<r>a<e/></r>" the empty run replaces it with nothing; after a child with an end tag, the
// run is ignored and "a" stays. Decoding "&amp;" last keeps "&amp;lt;" as "&lt;" instead of
// turning it into "<". With several top-level elements, Full keeps the first and Reduced the last.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlParseTable,
    testing::Values(
        ParseCase{"children keep document order", kFull, "<a><b>1</b><B>2</B></a>",
                  R"(a(b"1" B"2"))"},
        ParseCase{"empty element, blanks around =", kFull, R"(<e x="1" y = "2"/>)", "e[x=1;y=2]"},
        ParseCase{"entities and trimming", kFull, R"(<a v="a&amp;b">  x  </a>)", R"(a[v=a&b]"x")"},
        ParseCase{"&amp; is decoded last", kFull, "<r>&amp;lt;&lt;&gt;&quot;&apos;&#65;</r>",
                  R"(r"&lt;<>"'&#65;")"},
        ParseCase{"declaration then root", kFull, R"(<?xml version="1.0"?><r>t</r>)", R"(r"t")"},
        ParseCase{"second top-level element ends the parse", kFull, "<r>1</r><s>2</s><t/>",
                  R"(r"1")"},
        ParseCase{"text after an empty child replaces", kFull, "<r>a<e/>b</r>", R"(r"b"(e))"},
        ParseCase{"even by the empty text", kFull, "<r>a<e/></r>", "r(e)"},
        ParseCase{"text after a closed child is ignored", kFull, "<r>a<e>x</e>b</r>",
                  R"(r"a"(e"x"))"},
        ParseCase{"leading space gives no root", kFull, " <r/>", ""},
        ParseCase{"leading byte-order mark gives no root", kFull, "\xEF\xBB\xBF<r/>", ""},
        ParseCase{"end tag names are not compared", kFull, "<r><a></b><c/></r>", "r(a c)"},
        ParseCase{"end tag with nothing open stops", kFull, "</x><r/>", ""},
        ParseCase{"tags after an empty root stop", kFull, "<r/>text</x><s/>", "r"},
        ParseCase{"text after an empty root is dropped", kFull, "<r/>text<s/>", "r"},
        ParseCase{"single quotes are not understood", kFull, "<r a='1'/>", "r"},
        ParseCase{"a quoted > stays in the tag", kFull, R"(<r a="x>y">t</r>)", R"(r[a=x>y]"t")"},
        ParseCase{"unfinished tag is dropped", kFull, "<r><c x=\"1", "r"},
        ParseCase{"unfinished text is dropped", kFull, "<r>text", "r"},
        ParseCase{"attribute value unescaped, name not", kFull, R"(<r a&amp;b="&lt;"/>)",
                  "r[a&amp;b=<]"},
        ParseCase{"declaration inside an element is a child", kFull, R"(<r><?xml v="1"?></r>)",
                  "r(?xml[v=1])"},
        ParseCase{"quote in text ends at <", kFull, R"(<r>say "a<b" ok</r>)", R"(r"say "a")"},
        ParseCase{"reduced: quotes hide < in text", kReduced, R"(<r>say "a<b" ok</r>)",
                  R"(r"say "a<b" ok")"},
        ParseCase{"reduced: last top-level element is the root", kReduced,
                  R"(<a x="1"/><b y="2"/>)", "b[y=2]"},
        ParseCase{"reduced: attribute names unescaped", kReduced, R"(<r a&amp;b="1"/>)",
                  "r[a&b=1]"}),
    [](const testing::TestParamInfo<ParseCase>& param) {
        // Test names may hold only letters, digits and underscores, so the index is used here and
        // the description goes into the failure message.
        return "Case" + std::to_string(param.index);
    });

TEST(XmlParser, LookupsMatchNamesIgnoringAsciiCaseOnly) {
    TXmlParser parser;
    parser.LoadText("<a X=\"1\" x=\"2\"><b>1</b><B>2</B><\xC3\x89>3</\xC3\x89></a>");
    const TXmlNode& a = parser.Root();
    // Both "b" and "B" match, and the first in document order wins; the attribute lookup below
    // follows the same rule.
    EXPECT_EQ(a.GetChildValue("B"), "1");
    EXPECT_EQ(a.GetAttribute("x"), "1");
    EXPECT_TRUE(a.HasAttribute("X"));
    EXPECT_FALSE(a.HasAttribute("y"));
    EXPECT_EQ(a.GetChildValue("\xC3\x89"), "3");
    EXPECT_EQ(a.GetChildNode("\xC3\xA9"), nullptr);  // É and é differ beyond ASCII
    // A missing child and an empty one look alike here; GetChildNode tells them apart by returning
    // null.
    EXPECT_EQ(a.GetChildValue("missing"), "");
    EXPECT_EQ(a.ChildNodes().Count(), 3u);
}

TEST(XmlParser, DeclarationBecomesHeader) {
    TXmlParser parser;
    // A parser that has loaded nothing already has a default header.
    EXPECT_EQ(Dump(parser.Header()), "?xml[version=1.0]");
    parser.LoadText(R"(<?xml version="1.0" encoding="utf-8"?><r>t</r>)");
    EXPECT_EQ(Dump(parser.Header()), "?xml[version=1.0;encoding=utf-8]");
    EXPECT_EQ(parser.Root().Parent(), nullptr);
}

// The elements are never closed, so each start tag goes one level deeper. Reaching the limit
// throws nothing and keeps the levels built so far.
TEST(XmlParser, NestingBeyondTheLimitEndsTheParse) {
    std::string doc;
    for (int i = 0; i < kMaxXmlDepth + 50; ++i) {
        doc += "<n>";
    }
    TXmlParser parser;
    parser.LoadText(doc);
    int depth = 0;
    // Each node here has at most one child, so following the first child visits the whole tree.
    // The root counts as level 1.
    for (const TXmlNode* n = &parser.Root(); n != nullptr;
         n = n->HasChildNodes() ? &n->ChildNodes()[0] : nullptr) {
        ++depth;
    }
    EXPECT_EQ(depth, kMaxXmlDepth);
}

TEST(XmlParser, GetTextWritesTheTreeEscaped) {
    TXmlParser parser;
    parser.LoadText(R"(<r a="&lt;">x</r>)");
    EXPECT_EQ(parser.GetText(), "<?xml version=\"1.0\"?>\r\n<r a=\"&lt;\">x</r>");
    parser.Root().AddChild("e");
    // AddChild returns the new node and SetAttribute the node it was called on, so the text lands
    // on "c". The outer blanks of both values are gone in the output, and the inner special
    // characters are escaped.
    parser.Root().AddChild("c").SetAttribute("q", " 'a\" ").SetText(" b&c ");
    EXPECT_EQ(
        parser.GetText(),
        "<?xml version=\"1.0\"?>\r\n<r a=\"&lt;\">x<e></e><c q=\"&apos;a&quot;\">b&amp;c</c></r>");
}

// Saving writes the loaded source, trailing text included, and not the tree. Edits such as this
// SetText show up in GetText but not in the saved bytes.
TEST(XmlParser, SaveToStreamWritesTheLoadedText) {
    const std::string doc = "<r>t</r>  trailing";
    TXmlParser parser;
    parser.LoadText(doc);
    parser.Root().SetText("changed");
    MemoryStream out;
    parser.SaveToStream(out);
    EXPECT_EQ(out.Text(), doc);
}

TEST(XmlParser, SetAttributeReplacesTheFirstMatchAndItsName) {
    TXmlNode node(nullptr, "n");
    node.SetAttribute("a", "1").SetAttribute("b", "2");
    // "A" matches "a" without regard to case; the entry keeps its first place but takes the new
    // spelling and value.
    node.SetAttr("A", "3");
    EXPECT_EQ(Dump(node), "n[A=3;b=2]");
    TXmlNode& child = node.AddChild("c");
    EXPECT_EQ(child.Parent(), &node);
    EXPECT_EQ(node.Find("C"), &child);
}

struct StreamCase {
    const char* what;
    TXmlParserMode mode;
    std::vector<std::uint8_t> bytes;
    std::string text;  // loaded text afterwards
    std::string root;
};

// Writes each code unit byte by byte, so the result does not depend on the byte order of the host.
// For U+00E4, little-endian gives E4 00 and big-endian 00 E4. The byte-order mark goes first
// unless bom is false.
std::vector<std::uint8_t> Utf16(std::u16string_view s, bool bigEndian, bool bom = true) {
    std::vector<std::uint8_t> out;
    if (bom) {
        out = bigEndian ? std::vector<std::uint8_t>{0xFE, 0xFF}
                        : std::vector<std::uint8_t>{0xFF, 0xFE};
    }
    for (const char16_t c : s) {
        const auto hi = static_cast<std::uint8_t>(c >> 8);
        const auto lo = static_cast<std::uint8_t>(c & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

// A literal passed here ends at its first zero byte, because the view measures it as a C string.
std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

class XmlStreamTable : public testing::TestWithParam<StreamCase> {};

TEST_P(XmlStreamTable, DecodesByByteOrderMark) {
    const StreamCase& c = GetParam();
    MemoryStream in(c.bytes);
    TXmlParser parser(c.mode);
    parser.LoadFromStream(in);
    EXPECT_EQ(parser.Text(), c.text) << c.what;
    EXPECT_EQ(Dump(parser.Root()), c.root) << c.what;
    // The stream is read to its end even when decoding fails and the document stays empty.
    EXPECT_EQ(in.Position(), in.Size());
}

// In Full mode the mark selects the encoding and is then dropped, and any decoding error empties
// the document. Reduced mode ignores marks: the UTF-8 mark stays in the text, so the document does
// not begin with "<" and gets no root, while the bytes FF FE of the UTF-16 mark are not valid
// UTF-8 and leave nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlStreamTable,
    testing::Values(
        StreamCase{"no mark: UTF-8", kFull, Bytes("<r>\xC3\xA4</r>"), "<r>\xC3\xA4</r>",
                   "r\"\xC3\xA4\""},
        StreamCase{"UTF-8 mark dropped", kFull, Bytes("\xEF\xBB\xBF<r>t</r>"), "<r>t</r>",
                   R"(r"t")"},
        StreamCase{"UTF-16LE", kFull, Utf16(u"<r>\u00E4\U0001F600</r>", false),
                   "<r>\xC3\xA4\xF0\x9F\x98\x80</r>", "r\"\xC3\xA4\xF0\x9F\x98\x80\""},
        StreamCase{"UTF-16BE", kFull, Utf16(u"<r>t</r>", true), "<r>t</r>", R"(r"t")"},
        StreamCase{"invalid UTF-8 gives an empty document", kFull, Bytes("<r>\xC3</r>"), "", ""},
        StreamCase{"odd UTF-16 length", kFull,
                   [] {
                       // The mark, four units of two bytes and one extra byte make 11 bytes, so
                       // the last unit is incomplete.
                       auto b = Utf16(u"<r/>", false);
                       b.push_back('x');
                       return b;
                   }(),
                   "", ""},
        StreamCase{"unpaired surrogate", kFull, Utf16(u"<r>\xD800</r>", false), "", ""},
        StreamCase{"reduced keeps the UTF-8 mark", kReduced, Bytes("\xEF\xBB\xBF<r/>"),
                   "\xEF\xBB\xBF<r/>", ""},
        StreamCase{"reduced reads UTF-16 as UTF-8", kReduced, Utf16(u"<r/>", false), "", ""}),
    [](const testing::TestParamInfo<StreamCase>& param) {
        return "Case" + std::to_string(param.index);
    });

TEST(XmlParser, LoadFromStreamReadsTheGivenSizeFromThePosition) {
    MemoryStream in(std::string_view("xx<a/><b/>"));
    in.SetPosition(2);
    TXmlParser parser;
    parser.LoadFromStream(in, 4);
    EXPECT_EQ(parser.Text(), "<a/>");
    // Four bytes from position 2 end at 6, so the next load starts exactly at "<b/>".
    EXPECT_EQ(in.Position(), 6);
    parser.LoadFromStream(in, 1000);  // more than is left: the rest
    EXPECT_EQ(parser.Text(), "<b/>");
}

TEST(XmlParser, ASecondLoadKeepsNothingOfTheFirst) {
    TXmlParser parser;
    parser.LoadText(R"(<?xml version="2" encoding="x"?><r a="1">t<c/></r>)");
    // The leading space prevents a root, so anything found in the tree now would be left over from
    // the first load.
    parser.LoadText(" not a document");
    EXPECT_EQ(Dump(parser.Root()), "");
    // The header falls back to the default, losing both the version "2" and the encoding.
    EXPECT_EQ(Dump(parser.Header()), "?xml[version=1.0]");
    parser.SecureClear();
    EXPECT_EQ(parser.Text(), "");
}

// In Reduced mode Clear drops the tree only; the source text stays readable.
TEST(XmlParser, ReducedClearKeepsTheText) {
    TXmlParser parser(kReduced);
    parser.LoadText("<r/>");
    parser.Clear();
    EXPECT_EQ(parser.Text(), "<r/>");
    EXPECT_EQ(Dump(parser.Root()), "");
}

TEST(XmlParser, FileRoundTrip) {
    // The process id keeps test processes that run at the same time from sharing the file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("xmlparser_test_" + std::to_string(::getpid()) + ".xml");
    {
        TXmlParser parser;
        parser.LoadText("<r>t</r>");
        parser.SaveToFile(path);
    }
    // A second parser does the reading, so the tree can only come from the file.
    TXmlParser parser;
    parser.LoadFromFile(path);
    EXPECT_EQ(Dump(parser.Root()), R"(r"t")");
    std::filesystem::remove(path);
    // The file has just been removed, so this load covers the missing file, which throws where a
    // malformed document would not.
    EXPECT_THROW(parser.LoadFromFile(path), Exception);
}

}  // namespace
}  // namespace cv::xmlparser_test
