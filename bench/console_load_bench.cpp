// Loading the all-information reply of a large server into the console's
// model, beside a bare parse of the same document: the loaders' own cost is
// the difference.

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/reply_dispatcher.h"
#include "console/client/reply_loaders.h"

namespace {

// 10,000 users in one or two of 1,000 groups, a tenth of the groups nested,
// and 2,000 databases.
const std::string& AllInfoDocument() {
    static const std::string text = [] {
        cv::TCRVGroupObjects groups;
        for (int i = 0; i < 1000; ++i) {
            groups.Add().SetName("group " + std::to_string(i));
        }
        for (int i = 0; i < 1000; i += 10) {
            groups[static_cast<std::size_t>(i)].AddMemberOf(groups[(i + 1) % 1000].ID());
        }
        cv::TCRVUserObjects users;
        for (int i = 0; i < 10000; ++i) {
            cv::TCRVUserObject& user = users.Add();
            user.SetName("user" + std::to_string(i));
            user.SetEmail("user" + std::to_string(i) + "@corp.example");
            user.AddMemberOf(groups[static_cast<std::size_t>(i % 1000)].ID());
            if (i % 3 == 0) {
                user.AddMemberOf(groups[static_cast<std::size_t>((i * 7) % 1000)].ID());
            }
        }
        cv::TCRVFileObjects databases;
        for (int i = 0; i < 2000; ++i) {
            databases.Add().SetName("Database " + std::to_string(i) + ".crvf");
        }
        const auto document = cv::GetXmlDocument();
        pugi::xml_node root = document->document_element();
        databases.SaveToXML(root);
        users.SaveToXML(root);
        groups.SaveToXML(root);
        std::ostringstream out;
        document->save(out, "", pugi::format_raw);
        return out.str();
    }();
    return text;
}

void BareParse(benchmark::State& state) {
    const std::string& text = AllInfoDocument();
    for (auto _ : state) {
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer(text.data(), text.size()));
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BareParse)->Unit(benchmark::kMillisecond);

// The reply as it arrives: the packet holding the bytes is there before the
// load starts, as the document's bytes are before the bare parse.
cv::TCSDataPacket AllInfoReply() {
    cv::TCSDataPacket packet;
    packet.dwRequestType = cv::rqGetAllInfo;
    packet.SetDataText(AllInfoDocument());
    return packet;
}

// A refresh: every load replaces the model the previous one made, so the old
// model's release is part of the time, as it is for the console.
void LoadAllInfo(benchmark::State& state) {
    cv::TCSDataPacket packet = AllInfoReply();
    cv::ConsoleSession session;
    cv::NoViews views;
    cv::Clock clock;
    cv::ReplyDispatcher dispatcher(session, views, clock);
    for (auto _ : state) {
        dispatcher.ProcessDataPacket(packet);
    }
    state.counters["users"] = static_cast<double>(session.users.Count());
}
BENCHMARK(LoadAllInfo)->Unit(benchmark::kMillisecond);

// The first load after sign-in: into an empty model. The model is released
// outside the timed part, which shows what the release costs a refresh.
void LoadAllInfoFirst(benchmark::State& state) {
    cv::TCSDataPacket packet = AllInfoReply();
    cv::NoViews views;
    cv::Clock clock;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto session = std::make_unique<cv::ConsoleSession>();
            cv::ReplyDispatcher dispatcher(*session, views, clock);
            state.ResumeTiming();
            dispatcher.ProcessDataPacket(packet);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(LoadAllInfoFirst)->Unit(benchmark::kMillisecond);

// The floor the object model sets: as many empty objects as the document
// holds, made and dropped (each new object draws its identifier).
void EmptyObjects(benchmark::State& state) {
    for (auto _ : state) {
        cv::TCRVUserObjects users;
        cv::TCRVGroupObjects groups;
        cv::TCRVFileObjects databases;
        for (int i = 0; i < 10000; ++i) {
            users.Add();
        }
        for (int i = 0; i < 1000; ++i) {
            groups.Add();
        }
        for (int i = 0; i < 2000; ++i) {
            databases.Add();
        }
        benchmark::DoNotOptimize(users.Count());
    }
}
BENCHMARK(EmptyObjects)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
