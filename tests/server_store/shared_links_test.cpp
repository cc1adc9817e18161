// The shared links: their XML form, the file, the prune rule, the lookup,
// and an opening counted once however many ask at the same moment.

#include "server/store/shared_links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "support/temp_folder.h"

namespace cv::shared_links_test {
namespace {

// Every expiry test passes this moment in as the current time, so no result depends on the clock.
// TDateTime counts days: kNow + 1 is a day later, kNow - 0.001 about a minute and a half earlier.
constexpr TDateTime kNow = 46000.5;

// The UUID is set before loading so that a caller can tell an attribute that was read from one
// that was left alone. A parse failure is recorded but does not stop the helper, since ASSERT_TRUE
// cannot be used in a function that returns a value.
SharedLinkRecord FromXml(const char* xml) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml));
    SharedLinkRecord link;
    link.UUID = "kept";
    LoadSharedLinkFromXML(document.document_element(), link);
    return link;
}

TEST(SharedLinkXml, ReadsEveryAttributeAndGivesDefaultsForAbsentOnes) {
    const SharedLinkRecord full = FromXml(
        R"(<Link UUID="u1" Type="2" Author="a" DBID="d" EntryID="e" Created="45000,25"
                 Expires="45002,5" Data="x" AccessMax="3" AccessCount="1" IncludeTOTP="1"/>)");
    EXPECT_EQ(full.UUID, "u1");
    EXPECT_EQ(full.Type_, sltFile);
    EXPECT_EQ(full.Author, "a");
    EXPECT_EQ(full.DBID, "d");
    EXPECT_EQ(full.EntryID, "e");
    EXPECT_DOUBLE_EQ(full.Created, 45000.25);
    EXPECT_DOUBLE_EQ(full.Expires, 45002.5);
    EXPECT_EQ(full.Data, "x");
    EXPECT_EQ(full.AccessMax, 3);
    EXPECT_EQ(full.AccessCount, 1);
    EXPECT_TRUE(full.IncludeTOTP);

    // Without attributes the UUID keeps what the record held before, while AccessMax comes out as
    // 1: a link that names no limit opens once.
    const SharedLinkRecord bare = FromXml("<Link/>");
    EXPECT_EQ(bare.UUID, "kept");
    EXPECT_EQ(bare.Type_, sltEntry);
    EXPECT_EQ(bare.AccessMax, 1);
    EXPECT_EQ(bare.AccessCount, 0);
    EXPECT_EQ(bare.Expires, 0);
    EXPECT_FALSE(bare.IncludeTOTP);
    // The shared attributes write "," as the decimal separator; "." is no
    // number of theirs.
    EXPECT_EQ(FromXml(R"(<Link Expires="45000.5"/>)").Expires, 0);
}

TEST(SharedLinkXml, WritesOnlyWhatDiffersFromTheAbsentValue) {
    pugi::xml_document document;
    pugi::xml_node element = document.append_child("Link");
    SharedLinkRecord link;
    link.UUID = "u";
    link.AccessMax = 0;
    SaveSharedLinkToXML(link, element);
    EXPECT_EQ(std::distance(element.attributes_begin(), element.attributes_end()), 1);

    pugi::xml_node other = document.append_child("Link");
    link.Type_ = sltText;
    link.Author = "a";
    link.Expires = 45000.5;
    link.AccessMax = 2;
    link.IncludeTOTP = true;
    SaveSharedLinkToXML(link, other);
    EXPECT_STREQ(other.attribute("Type").value(), "1");
    EXPECT_STREQ(other.attribute("Expires").value(), "45000,5");
    EXPECT_STREQ(other.attribute("AccessMax").value(), "2");
    EXPECT_STREQ(other.attribute("IncludeTOTP").value(), "1");
    // Both fields still hold their initial values, so nothing is written for them. pugixml answers
    // a missing attribute with an empty handle, which tests as false.
    EXPECT_FALSE(other.attribute("Created"));
    EXPECT_FALSE(other.attribute("AccessCount"));
}

TEST(SharedLinkIds, AreFortyRandomHexDigitsAndNeverLoggedAsThemselves) {
    // A set drops duplicates, so its size equals the number of rounds only if no identifier came
    // up twice.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = NewSharedLinkId();
        ASSERT_TRUE(IsSharedLinkIdShaped(id)) << id;
        ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    const std::string id = *seen.begin();
    const std::string logged = SharedLinkLogId(id);
    EXPECT_EQ(logged.find(id.substr(0, 8)), std::string::npos);
    // The logged form ignores letter case, so one link can be followed through the log however its
    // identifier was typed.
    EXPECT_EQ(logged, SharedLinkLogId(UpperCaseAscii(id)));
    EXPECT_NE(logged, SharedLinkLogId(*seen.rbegin()));
    // First one digit short, then the full length again but with a last character that is no hex
    // digit.
    EXPECT_FALSE(IsSharedLinkIdShaped(id.substr(1)));
    EXPECT_FALSE(IsSharedLinkIdShaped(id.substr(1) + "g"));
}

// The UUID stays unset here; tests use the identifier that AddLink returns.
SharedLinkRecord Link(TDateTime expires, std::int32_t max, std::int32_t count) {
    SharedLinkRecord link;
    link.EntryID = "e";
    link.Expires = expires;
    link.AccessMax = max;
    link.AccessCount = count;
    return link;
}

TEST(SharedLinkContainer, PruneDropsExpiredAndUsedUpLinksOnly) {
    TSharedLinkContainer links;
    // Two of three openings are used and a day is left, so this is the one link that must survive.
    const std::string live = links.AddLink(Link(kNow + 1, 3, 2));
    links.AddLink(Link(kNow - 0.001, 3, 0));  // expired
    links.AddLink(Link(kNow + 1, 1, 1));      // used up
    // A limit of 0 is already reached by a count of 0; it does not mean unlimited.
    links.AddLink(Link(kNow + 1, 0, 0));      // never opens
    {
        // The container is its own mutex. These tests hold it around PruneExpired and the list
        // from SharedLinks(), but call AddLink, Get and ClaimOpening without it.
        const std::lock_guard lock(links);
        links.PruneExpired(kNow);
        ASSERT_EQ(links.SharedLinks().Count(), 1u);
        // Found with its identifier in either case.
        EXPECT_NE(links.SharedLinks().Find(UpperCaseAscii(live)), nullptr);
    }
    EXPECT_TRUE(links.Get(live).has_value());
    EXPECT_FALSE(links.Get(NewSharedLinkId()).has_value());
}

TEST(SharedLinkContainer, FileKeepsEveryValue) {
    test::TempFolder folder;
    const auto file = folder / "shared_links.cfg";
    std::string id;
    {
        TSharedLinkContainer links;
        SharedLinkRecord link = Link(kNow + 1, 5, 2);
        link.Type_ = sltText;
        link.Author = "author";
        link.DBID = "db";
        link.Created = kNow;
        // Markup characters show that the text is escaped on writing and restored on reading.
        link.Data = "<data & more>";
        link.IncludeTOTP = true;
        id = links.AddLink(link);
        EXPECT_TRUE(links.Modified());
        links.SaveToFile(file);
        EXPECT_FALSE(links.Modified());
    }
    // A second container, so the values can only have come from the file.
    TSharedLinkContainer read;
    ASSERT_TRUE(read.LoadFromFile(file));
    const auto link = read.Get(id);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->Type_, sltText);
    EXPECT_EQ(link->Author, "author");
    EXPECT_EQ(link->DBID, "db");
    EXPECT_EQ(link->EntryID, "e");
    EXPECT_DOUBLE_EQ(link->Created, kNow);
    EXPECT_DOUBLE_EQ(link->Expires, kNow + 1);
    EXPECT_EQ(link->AccessMax, 5);
    EXPECT_EQ(link->AccessCount, 2);
    EXPECT_EQ(link->Data, "<data & more>");
    EXPECT_TRUE(link->IncludeTOTP);
}

TEST(SharedLinkContainer, ClaimsTestAndCountInOneStep) {
    TSharedLinkContainer links;
    const std::string id = links.AddLink(Link(kNow + 1, 2, 0));
    SharedLinkRecord opened;
    // The record handed out already includes this opening: the count goes from 0 to 1.
    EXPECT_EQ(links.ClaimOpening(id, kNow, &opened), SharedLinkClaim::Opened);
    EXPECT_EQ(opened.AccessCount, 1);
    // Two days on, the link is past its expiry. The refused claim must not use up an opening: the
    // next one still succeeds as the second of two, and only the one after it finds the link used
    // up.
    EXPECT_EQ(links.ClaimOpening(id, kNow + 2, nullptr), SharedLinkClaim::Expired);
    EXPECT_EQ(links.ClaimOpening(id, kNow, nullptr), SharedLinkClaim::Opened);
    EXPECT_EQ(links.ClaimOpening(id, kNow, nullptr), SharedLinkClaim::UsedUp);
    EXPECT_EQ(links.ClaimOpening(NewSharedLinkId(), kNow, nullptr), SharedLinkClaim::NotFound);

    // Many at once on a link with one opening left, while prunes run: one
    // opens it.
    const std::string once = links.AddLink(Link(kNow + 1, 1, 0));
    std::atomic<int> openedCount{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // The threads wait here until all eight exist; otherwise the first could claim and
            // finish before the others start.
            while (!go) {
                std::this_thread::yield();
            }
            // Losers are not told apart: depending on whether a prune came first, they may get
            // UsedUp or NotFound.
            if (links.ClaimOpening(once, kNow, nullptr) == SharedLinkClaim::Opened) {
                ++openedCount;
            }
            const std::lock_guard lock(links);
            links.PruneExpired(kNow);
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        // All threads must end before the count is read, and before the locals they hold by
        // reference go away.
        thread.join();
    }
    EXPECT_EQ(openedCount, 1);
    EXPECT_FALSE(links.Get(once).has_value());
}

}  // namespace
}  // namespace cv::shared_links_test
