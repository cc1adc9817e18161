// One entry change answered only once it is on disk, through the handler
// kit as a client's request runs, in a hosted database of 1,000 and of
// 10,000 entries (bench/bench_database.h): the change, the append of its
// record to the database's journal and its sync. With several threads
// changing the same database at once, the changes queued behind a sync share
// the next one.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

#include "bench/bench_database.h"
#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/passfile.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/user_session.h"
#include "server/handlers/entries.h"
#include "server/handlers/handler_kit.h"
#include "server/store/commit/database_storage.h"
#include "server/store/server_data.h"
#include "support/handler_test_env.h"
#include "support/recording_channel.h"

namespace cv::bench {
namespace {

// The server side of one database, shared by the benchmark's threads.
struct Host {
    explicit Host(int entries) {
        TCRVUserObject& added = env.Storage().Users().Add();
        added.SetName("owner");
        added.SetConnected(true);
        owner = env.Storage().Users().FindByID(added.ID());
        file = std::make_shared<TCRVFileObject>();
        file->SetName("Bench.crvx");
        auto db = MakeDatabase(entries);
        db->Loaded();
        file->SetFileData(std::move(db));
        TCRVAccessRights& rights = file->AccessUsers().Add();
        rights.UserID = owner->ID();
        rights.Attr = arOpenDatabase | arRead | arModify | arInsert;
        env.Storage().FileObjects().Append(file);
        // Written whole once, as a server's database is when it is loaded:
        // the changes measured find its file and journal in place.
        const std::lock_guard saving(env.data.Databases().SavingFiles());
        env.data.Databases().SaveFileObject(*file);
        handlers.RegisterRoutes(dispatcher);
        entryId = file->FileData()->Passwords()[0].SubItems()[0].FingerPrint;
    }

    test::HandlerTestEnv env;
    HandlerKit kit{env.env};
    EntryHandlers handlers{env.env, kit};
    TRequestDispatcher dispatcher{env.state, env.texts, &env.log};
    std::shared_ptr<TCRVUserObject> owner;
    std::shared_ptr<TCRVFileObject> file;
    std::string entryId;
};

std::unique_ptr<Host> g_host;
std::mutex g_hostMutex;

std::string PackedEntry(const std::string& name) {
    TPassFile pack;
    pack.Passwords().Add().ID = name;
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

void BM_DurableEntryChange(benchmark::State& state) {
    if (state.thread_index() == 0) {
        const std::lock_guard lock(g_hostMutex);
        g_host = std::make_unique<Host>(static_cast<int>(state.range(0)));
    }
    // Every thread waits at the first iteration for the set-up above.
    test::RecordingChannel channel;
    TCVContext context{&channel};
    std::int64_t n = 0;
    for (auto _ : state) {
        Host& host = *g_host;
        if (n == 0) {
            context.SetClient(std::make_shared<TUserSession>(host.owner), rqLoginWindows, "s");
        }
        TCSDataPacket request;
        request.dwRequestType = rqModifyEntry;
        request.SetText("Bench.crvx");
        request.SetDataText(PackedEntry("Changed " + std::to_string(state.thread_index()) + "-" +
                                        std::to_string(n++)));
        request.SetData2Text(host.entryId);
        channel.frames.clear();
        host.dispatcher.DispatchRequest(context, request);
        if (channel.frames.empty() || channel.LastReply().dwResult != rcOK) {
            state.SkipWithError("the change was refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        const std::lock_guard lock(g_hostMutex);
        g_host.reset();
    }
}
BENCHMARK(BM_DurableEntryChange)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DurableEntryChange)
    ->Arg(10000)
    ->Threads(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace cv::bench

BENCHMARK_MAIN();
