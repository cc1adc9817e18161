// Loading the all-information reply of a large server into the console's
// model, beside a bare parse of the same document: the loaders' own cost is
// the difference.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
        const auto document = std::make_unique<pugi::xml_document>();
        pugi::xml_node root = document->append_child("ROZazavaInfo");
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

// Thread CPU time in milliseconds: fairer than wall time on a shared machine.
double CpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The bare parse, a refresh and a first load taken in turn, round after
// round, so that the machine's load weighs on all three alike; printed as
// "metric: ours X, peer Y, ratio Z".
void CompareWithBareParse() {
    constexpr int kRounds = 21;
    const std::string& text = AllInfoDocument();
    cv::TCSDataPacket packet = AllInfoReply();
    cv::NoViews views;
    cv::Clock clock;
    cv::ConsoleSession refreshed;
    cv::ReplyDispatcher refresher(refreshed, views, clock);
    refresher.ProcessDataPacket(packet);
    std::vector<double> parse, refresh, first;
    for (int round = 0; round < kRounds; ++round) {
        double start = CpuMs();
        {
            pugi::xml_document document;
            benchmark::DoNotOptimize(document.load_buffer(text.data(), text.size()));
        }
        parse.push_back(CpuMs() - start);

        start = CpuMs();
        refresher.ProcessDataPacket(packet);
        refresh.push_back(CpuMs() - start);

        auto session = std::make_unique<cv::ConsoleSession>();
        cv::ReplyDispatcher dispatcher(*session, views, clock);
        start = CpuMs();
        dispatcher.ProcessDataPacket(packet);
        first.push_back(CpuMs() - start);
    }
    const double peer = Median(parse);
    const auto row = [&](const char* metric, double ours) {
        std::printf("%s: ours %.2f ms, peer %.2f ms, ratio %.2f (CPU, median of %d rounds)\n",
                    metric, ours, peer, ours / peer, kRounds);
    };
    std::printf("\n");
    row("console refresh of 10,000 users, 1,000 groups, 2,000 databases vs bare parse",
        Median(refresh));
    row("console first load of the same view vs bare parse", Median(first));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CompareWithBareParse();
    return 0;
}
