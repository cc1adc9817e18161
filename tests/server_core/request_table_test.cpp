#include "common/wire/request_codes.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "common/wire/packet.h"
#include "platform/stream.h"
#include "server/core/request_frame.h"
#include "support/temp_folder.h"

namespace cv::request_table_test {
namespace {

// Every request constant of request_codes.h, read from the header itself, so
// that a new code without a row fails here.
std::map<std::string, std::uint32_t> DeclaredRequestCodes() {
    const std::string header =
        test::ReadTextFile(std::string(CV_TEST_DATA) + "/../../common/wire/request_codes.h");
    const std::regex declaration(R"(inline constexpr std::uint32_t (rq\w+) = (0x[0-9A-Fa-f]+);)");
    std::map<std::string, std::uint32_t> codes;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it) {
        if ((*it)[1] != "rqOfflineFlag") {
            codes.emplace((*it)[1], static_cast<std::uint32_t>(std::stoul((*it)[2], nullptr, 16)));
        }
    }
    return codes;
}

TEST(RequestTable, EveryRequestCodeHasExactlyOneRowUnderItsName) {
    const auto declared = DeclaredRequestCodes();
    ASSERT_GT(declared.size(), 100u);
    EXPECT_EQ(kRequestTable.size(), declared.size());
    for (const auto& [name, code] : declared) {
        const RequestRow* row = FindRequestRow(code);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->name, name);
        EXPECT_EQ(FindRequestRow(code | rqOfflineFlag), nullptr) << name;
    }
    EXPECT_EQ(FindRequestRow(0x18004), nullptr);
    EXPECT_EQ(FindRequestRow(0), nullptr);
    EXPECT_EQ(FindRequestRow(0xFFFFFFFF), nullptr);
}

TEST(RequestTable, OnlySignInsAndTheHandshakeComeBeforeSignInAndTakeNoLock) {
    std::set<std::uint32_t> expected = {0x18000, 0x18001, 0x18023, 0x1802F, 0x18601, 0x18602,
                                        0x18630,
                                        // A sign-in that downloads too.
                                        rqLoginDownloadDatabase};
    for (std::uint32_t code = 0x1802A; code <= 0x1802E; ++code) {
        expected.insert(code);
    }
    for (std::uint32_t code = 0x18611; code <= 0x18616; ++code) {
        expected.insert(code);
    }
    for (std::uint32_t code = 0x18621; code <= 0x18625; ++code) {
        expected.insert(code);
    }
    for (std::uint32_t code = 0x18631; code <= 0x18633; ++code) {
        expected.insert(code);
    }
    std::set<std::uint32_t> actual;
    for (const RequestRow& row : kRequestTable) {
        if (row.gate == RequestGate::BeforeSignIn) {
            actual.insert(row.code);
            EXPECT_EQ(row.lock, StorageLock::None) << row.name;
            EXPECT_EQ(row.roles, 0u) << row.name;
        }
    }
    EXPECT_EQ(actual, expected);
}

// The I/O thread answers only what can never wait: no gate (it reads the
// account under its monitor), no storage lock, no sign-in.
TEST(RequestTable, OnlyTheHandshakeAndTheServerQueryRunWhereTheyArrive) {
    const std::set<std::uint32_t> expected = {rqServerQuery, rqNegotiateTransport, rqExchangeKey};
    std::set<std::uint32_t> actual;
    for (const RequestRow& row : kRequestTable) {
        if (row.runs == RunsOn::Arrival) {
            actual.insert(row.code);
            EXPECT_EQ(row.gate, RequestGate::BeforeSignIn) << row.name;
            EXPECT_EQ(row.lock, StorageLock::None) << row.name;
        } else {
            EXPECT_EQ(row.runs, RunsOn::Pool) << row.name;
        }
    }
    EXPECT_EQ(actual, expected);
}

TEST(RequestTable, OnlyAccessEntryGoesUnanswered) {
    for (const RequestRow& row : kRequestTable) {
        EXPECT_EQ(row.answered, row.code != rqAccessEntry) << row.name;
    }
}

TEST(RequestTable, CodesThatShareAHandlerShareTheirRow) {
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
        {rqAddEntry, rqInsertEntry},
        {rqGetDatabaseTree, rqGetDatabaseProperties},
        {rqGetLocalPolicy, rqGetLocalPolicyAdmin},
        {rqCreateDatabase, rqCreatePrivateDatabase},
        {rqAddUser, rqModifyUser},
        {rqAddGroup, rqModifyGroup},
        {rqAddAlert, rqModifyAlert},
        {rqAddPermission, rqModifyPermission},
        {rqAddTenant, rqModifyTenant},
        {rqAddOidcProvider, rqModifyOidcProvider},
    };
    for (const auto& [first, second] : pairs) {
        RequestRow a = *FindRequestRow(first);
        RequestRow b = *FindRequestRow(second);
        SCOPED_TRACE(std::string(a.name) + " / " + std::string(b.name));
        EXPECT_EQ(a.gate, b.gate);
        EXPECT_EQ(a.roles, b.roles);
        EXPECT_EQ(a.limits.text, b.limits.text);
        EXPECT_EQ(a.limits.data, b.limits.data);
        EXPECT_EQ(a.limits.data2, b.limits.data2);
        EXPECT_EQ(a.refusedOnMirror, b.refusedOnMirror);
        EXPECT_EQ(a.lock, b.lock);
        EXPECT_EQ(a.event, b.event);
        EXPECT_EQ(a.audit, b.audit);
        EXPECT_EQ(a.facility, b.facility);
        EXPECT_EQ(a.failureFacility, b.failureFacility);
        EXPECT_EQ(a.changesSettings, b.changesSettings);
        EXPECT_EQ(a.answeredBy, b.answeredBy);
        EXPECT_EQ(a.reread, b.reread);
    }
}

// What the table marks as changing the settings changes them only behind
// the session gate and under the exclusive lock (or one of its own), or is
// refused on a mirror; the kit answers it once its record is on disk
// (handler_kit_test holds that for every row).
TEST(RequestTable, ASettingsChangeComesBehindTheGateAndUnderTheLock) {
    std::size_t changes = 0;
    for (const RequestRow& row : kRequestTable) {
        if (row.changesSettings) {
            ++changes;
            EXPECT_NE(row.gate, RequestGate::BeforeSignIn) << row.name;
            EXPECT_TRUE(row.lock != StorageLock::Shared || row.refusedOnMirror) << row.name;
        }
    }
    EXPECT_GE(changes, 30u);
}

// Each row leads to its code: every code a handler answers names the group
// that routes it (tdm_server_test holds that the running server's groups
// registered each code as its row says), and every row that changes a store
// says what a console reads again after it.
TEST(RequestTable, EveryRowNamesItsHandlerAndEveryChangeItsReread) {
    for (const RequestRow& row : kRequestTable) {
        SCOPED_TRACE(std::string(row.name));
        // The one code no handler answers: it stays unknown to the server.
        EXPECT_EQ(row.answeredBy == nullptr, row.code == rqGetServerOptions);
        const bool changesAStore =
            row.changesSettings || row.lock == StorageLock::Exclusive || row.refusedOnMirror;
        if (changesAStore) {
            EXPECT_NE(row.reread, Reread::Unsaid);
        }
        // A reply reads lists afresh or leaves them stale, never both.
        EXPECT_TRUE(row.reads == 0 || (row.stale == 0 && row.reread == Reread::Unsaid));
        EXPECT_TRUE(row.reread == Reread::Lists || row.stale == 0);
    }
    // The lists and what each read brings.
    EXPECT_EQ(FindRequestRow(rqGetAllInfo)->reads, object_kind::kAll);
    EXPECT_EQ(FindRequestRow(rqGetGroups)->reads, object_kind::kGroups);
    // Group members are derived from the users' member-of lists.
    EXPECT_EQ(FindRequestRow(rqModifyGroup)->stale, object_kind::kUsers | object_kind::kGroups);
}

// A mirror never writes its settings and takes its databases from the
// push: a change it answered would be gone after its next restart or push.
// The push itself is the one change it takes.
TEST(RequestTable, AMirrorRefusesEveryChangeOfWhatThePushBrings) {
    for (const RequestRow& row : kRequestTable) {
        if (row.code == rqMirrorPutObject) {
            EXPECT_FALSE(row.refusedOnMirror);
        } else if (row.changesSettings || row.lock == StorageLock::Exclusive) {
            EXPECT_TRUE(row.refusedOnMirror) << row.name;
        }
    }
    // An entry's lock is a change of the entry, which the next push undoes.
    for (const std::uint32_t code : {rqLockEntry, rqUnlockEntry}) {
        EXPECT_TRUE(FindRequestRow(code)->refusedOnMirror) << FindRequestRow(code)->name;
    }
}

TEST(RequestTable, TheLargestFrameOfARequestHoldsItsLargestPacketInAnyMode) {
    // Blocks at their limits, of data that does not shrink.
    TCSDataPacket packet;
    packet.dwRequestType = rqModifyEntry;
    packet.lpText.resize(255);
    packet.lpData.resize(0x20000);
    packet.lpData2.resize(255);
    std::uint32_t seed = 5;
    for (SecureBytes* block : {&packet.lpText, &packet.lpData, &packet.lpData2}) {
        for (std::uint8_t& byte : *block) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
    }
    const TKey256 key{};
    const std::uint64_t largest = LargestRequestFrame(rqModifyEntry);
    for (const std::uint32_t mode : {0u, pmCompress, pmEncryptCBC | pmCompress, pmEncryptECB}) {
        MemoryStream frame;
        packet.SaveToStream(frame, key, mode);
        EXPECT_LE(static_cast<std::uint64_t>(frame.Size()), largest) << mode;
        EXPECT_GT(static_cast<std::uint64_t>(frame.Size()) + 0x1000, largest) << mode;
    }
    // The offline mark routes to the same row; an unknown code carries a text at most.
    EXPECT_EQ(LargestRequestFrame(rqModifyEntry | rqOfflineFlag), largest);
    EXPECT_LT(LargestRequestFrame(0x18FFFF), 0x5000u);
    // No legal frame comes near the gigabyte a signed-in frame header may announce.
    for (const RequestRow& row : kRequestTable) {
        EXPECT_LT(LargestRequestFrame(row.code), 0x10400000u) << row.name;
    }
}

TEST(RequestTable, TranscribedRows) {
    using G = RequestGate;
    using A = AuditWhen;
    struct Expected {
        std::uint32_t code;
        G gate;
        std::uint32_t roles;
        BlockLimits limits;
        bool mirror;
        StorageLock lock;
        std::uint16_t event;
        A audit;
        AuditSource source;
        int facility;
        int failureFacility;
        int failureSeverity;
    };
    const auto S = StorageLock::Shared;
    const auto X = StorageLock::Exclusive;
    const auto N = StorageLock::None;
    const auto acct = AuditSource::AccountAndSocket;
    const auto names = AuditSource::SessionNames;
    const Expected cases[] = {
        {rqGetMirrorSettings,
         G::ServerManager,
         kRoleSA,
         {0, 0, 0},
         false,
         S,
         635,
         A::FailureOnly,
         acct,
         1,
         1,
         3},
        {rqGetUsers,
         G::ServerManager,
         kRoleSA | kRoleDA | kRoleUA | kRoleGA,
         {},
         false,
         S,
         625,
         A::FailureOnly,
         names,
         1,
         1,
         3},
        {rqAddGroup,
         G::ServerManager,
         kRoleSA | kRoleUA | kRoleGA,
         {255, 0xFFFF, 0xFFFF},
         true,
         X,
         606,
         A::Always,
         acct,
         1,
         1,
         3},
        {rqDeleteUser,
         G::ServerManager,
         kRoleSA | kRoleUA,
         {255, kNoLimit, 0},
         true,
         X,
         610,
         A::Always,
         acct,
         1,
         1,
         3},
        {rqAddUser,
         G::ServerManager,
         kRoleSA | kRoleUA | kRoleGA,
         {255, 0xFFFF, 0},
         true,
         N,
         608,
         A::Always,
         acct,
         1,
         1,
         3},
        {rqSetLocalPolicy,
         G::ServerManager,
         kRoleSA,
         {255, 0xFFFF, 0xFFFF},
         true,
         X,
         604,
         A::Always,
         acct,
         1,
         1,
         3},
        {rqContinueServer,
         G::ServerManager,
         kRoleSA,
         {0, 0, 0},
         false,
         N,
         615,
         A::Always,
         acct,
         5,
         1,
         2},
        {rqAddAlert,
         G::ServerManager,
         kRoleSA,
         {255, 0xFFFF, 0},
         true,
         X,
         607,
         A::Always,
         acct,
         1,
         5,
         3},
        {rqChangePassword, G::Session, 0, {1024, 0, 0}, true, X, 104, A::Always, acct, 1, 1, 3},
        {rqBreakSeal, G::Session, 0, {255, 255, 255}, true, X, 309, A::Always, acct, 1, 1, 3},
        {rqGetLocalPolicy, G::Session, 0, {255, 255, 0}, false, S, 0, A::Never, acct, 1, 1, 3},
        {rqAccessEntry, G::Session, 0, {255, 255, 255}, false, S, 305, A::Always, acct, 1, 1, 3},
        {rqDeleteGenTemplate, G::Session, 0, {255, 0, 255}, true, S, 0, A::Never, acct, 1, 1, 3},
        {rqGetServerOptions, G::Session, 0, {}, false, S, 0, A::Never, acct, 1, 1, 3},
        {rqSetMirrorSettings,
         G::ServerManager,
         kRoleSA,
         {kNoLimit, 0xFFFF, 0},
         false,
         N,
         636,
         A::Always,
         acct,
         1,
         1,
         3},
        {rqMirrorPutObject, G::Session, 0, {}, false, X, 802, A::Always, names, 5, 5, 3},
        {rqServerQuery,
         G::BeforeSignIn,
         0,
         {},
         false,
         N,
         100,
         A::FailureOnly,
         AuditSource::PeerOnly,
         1,
         1,
         3},
    };
    for (const Expected& e : cases) {
        const RequestRow& row = *FindRequestRow(e.code);
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(row.gate, e.gate);
        EXPECT_EQ(row.roles, e.roles);
        EXPECT_EQ(row.limits.text, e.limits.text);
        EXPECT_EQ(row.limits.data, e.limits.data);
        EXPECT_EQ(row.limits.data2, e.limits.data2);
        EXPECT_EQ(row.refusedOnMirror, e.mirror);
        EXPECT_EQ(row.lock, e.lock);
        EXPECT_EQ(row.event, e.event);
        EXPECT_EQ(row.audit, e.audit);
        EXPECT_EQ(row.auditSource, e.source);
        EXPECT_EQ(row.facility, e.facility);
        EXPECT_EQ(row.failureFacility, e.failureFacility);
        EXPECT_EQ(row.failureSeverity, e.failureSeverity);
    }
}

}  // namespace
}  // namespace cv::request_table_test
