/*
 * Checks how generator templates are written to XML, read back, copied and searched. One helper
 * gives a template distinctive settings, Save and Load take the list through its XML form, and
 * Describe turns a template into one string, so that two can be compared in full. The excluded
 * characters follow a rule of their own: a new template has some, but a template read without that
 * element has none.
 */
#include "common/passfile/gen_templates.h"

#include <gtest/gtest.h>

#include <string>

#include "common/passfile/xmlparser.h"

namespace cv::gen_templates_test {
namespace {

// Every published setting as "name=value;", in declaration order.
std::string Describe(const TGenTemplate& t) {
    std::string out;
    // Walking the class information means that a newly published setting is compared without a
    // change here.
    for (const TPropInfo* p : t.ClassInfo().Properties()) {
        out +=
            p->Name() + "=" +
            (p->Category() == TPropCategory::Text ? p->GetText(t) : std::to_string(p->GetOrd(t))) +
            ";";
    }
    return out;
}

std::string Save(const TGenTemplates& templates) {
    MemoryStream stream;
    templates.SaveToXml(stream);
    return std::string(stream.Text());
}

void Load(TGenTemplates& templates, std::string_view xml) {
    TXmlParser parser;
    parser.LoadText(xml);
    templates.LoadFromXml(&parser.Root());
}

// Each setting gets a value other than its default, and the positions all differ, so a mix-up
// between two of them shows. A new setting needs a line here, or the exact XML below will not
// cover it.
void ChangeEverything(TGenTemplate& t) {
    t.ID = "ID2";
    t.TemplateName = R"(A & <B> "q")";
    t.UseOnlyChars = true;
    t.UseOnlyText = "abc";
    t.Lower = false;
    t.LowerPos = 1;
    t.Upper = false;
    t.UpperPos = 2;
    t.Numbers = false;
    t.NumbersPos = 3;
    t.Special = false;
    t.SpecialPos = 4;
    t.Additional = true;
    t.AdditionalPos = 5;
    t.AdditionalText = "#$";
    t.ForcePwd = true;
    t.Exclude2 = true;
    t.ExcludeChars = "";
    t.NoConsecutive = true;
    t.MaxLength = 32;
    t.Rounds = 3;
    t.CheckDictionary = false;
}

// The first template writes its excluded characters although they are the default, because a
// missing element reads as empty. The second has none and so leaves the element out.
TEST(GenTemplates, WritesOnlyWhatDiffersFromANewTemplate) {
    TGenTemplates templates;
    EXPECT_EQ(Save(templates), "");

    templates.Add().ID = "ID1";
    ChangeEverything(templates.Add());
    EXPECT_EQ(Save(templates),
              R"(<gentemplates><gentemplate name="" id="ID1">)"
              "<excludechars>oO0LlI1,\xC2\xB4`&apos;&quot;</excludechars></gentemplate>"
              R"(<gentemplate name="A &amp; &lt;B&gt; &quot;q&quot;" id="ID2">)"
              "<useonlychars>1</useonlychars><useonlytext>abc</useonlytext><lower>0</lower>"
              "<lowerpos>1</lowerpos><upper>0</upper><upperpos>2</upperpos><numbers>0</numbers>"
              "<numberspos>3</numberspos><special>0</special><specialpos>4</specialpos>"
              "<additional>1</additional><additionalpos>5</additionalpos>"
              "<additionaltext>#$</additionaltext><forcepwd>1</forcepwd><exclude2>1</exclude2>"
              "<noconsecutive>1</noconsecutive><maxlength>32</maxlength><rounds>3</rounds>"
              "<checkdictionary>0</checkdictionary></gentemplate></gentemplates>");

    TGenTemplates back;
    // Loading must replace this template, not add to it.
    back.Add();
    Load(back, Save(templates));
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(Describe(back[0]), Describe(templates[0]));
    EXPECT_EQ(Describe(back[1]), Describe(templates[1]));
}

TEST(GenTemplates, ReadingKeepsDefaultsButNotTheExcludedCharacters) {
    TGenTemplates templates;
    // Template elements are accepted under other tags, and setting names match in either case.
    // Blanks around 12 are ignored, while x and maybe cannot be read and leave the defaults, 20
    // and true.
    Load(templates,
         "<gentemplates><GenTemplate name=\"plain\"/>"
         "<x id=\"ID3\"><LOWER>0</LOWER><lowerpos>x</lowerpos><upper>maybe</upper>"
         "<rounds> 12 </rounds><excludechars>&lt;&gt;</excludechars></x></gentemplates>");
    ASSERT_EQ(templates.Count(), 2u);

    const TGenTemplate& plain = templates[0];
    EXPECT_EQ(plain.TemplateName, "plain");
    EXPECT_EQ(plain.ID.size(), 36u);  // a new identity
    EXPECT_EQ(plain.ExcludeChars, "");
    TGenTemplate fresh;
    fresh.ID = plain.ID;
    fresh.TemplateName = plain.TemplateName;
    fresh.ExcludeChars = "";
    EXPECT_EQ(Describe(plain), Describe(fresh));

    const TGenTemplate& other = templates[1];
    EXPECT_EQ(other.ID, "ID3");
    EXPECT_FALSE(other.Lower);
    EXPECT_EQ(other.LowerPos, 20);
    EXPECT_TRUE(other.Upper);
    EXPECT_EQ(other.Rounds, 12);
    EXPECT_EQ(other.ExcludeChars, "<>");

    templates.LoadFromXml(nullptr);
    EXPECT_TRUE(templates.Empty());
}

TEST(GenTemplates, AssignKeepsTheIdentityAndLookUpsIgnoreCase) {
    TGenTemplates templates;
    TGenTemplate& first = templates.Add();
    first.ID = "id-first";
    first.TemplateName = "Strong";
    TGenTemplate source;
    ChangeEverything(source);
    // Copies every published setting except ID, which is why the source takes over the ID before
    // the two are compared.
    templates.SetItems(0, source);
    EXPECT_EQ(first.ID, "id-first");
    source.ID = first.ID;
    EXPECT_EQ(Describe(first), Describe(source));

    templates.Add().TemplateName = "\xC3\x84rger";  // Ärger
    EXPECT_EQ(templates.Find(R"(a & <b> "Q")"), &first);
    // Case is ignored beyond ASCII too: C3 84 and C3 A4 are the UTF-8 forms of the capital and
    // small letter.
    EXPECT_EQ(templates.Find("\xC3\xA4RGER"), &templates[1]);
    EXPECT_EQ(templates.Find("other"), nullptr);
    EXPECT_EQ(templates.FindById("ID-FIRST"), &first);
    EXPECT_EQ(templates.FindById("id"), nullptr);
}

}  // namespace
}  // namespace cv::gen_templates_test
