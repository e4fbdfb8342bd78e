// Whole save, delta save of one appended message, and load of a conversation of 2,000 messages,
// each through the command layer as the page calls it.
#include "command_fixture.hpp"

#include <benchmark/benchmark.h>
#include <conversations/commands.hpp>

using namespace zv::conversations;
namespace json = zv::json;
namespace shell = zv::shell;

namespace {

// One running application with its commands bound. Members are destroyed in reverse order, so the
// temporary folder, declared first, outlives the application that uses it.
struct Store {
    test_support::TempDir temp;
    std::unique_ptr<shell::App> app;
    test_support::TableBinder binder;

    Store()
    {
        ::setenv("XDG_DATA_HOME", (temp.path / "data").c_str(), 1);
        ::setenv("HOME", temp.path.c_str(), 1);
        // The data folder variables are set before the application is built, so that paths taken
        // from them fall inside the temporary folder.
        shell::Context context;
        context.config.identifier = "com.example.bench";
        app = std::move(*shell::AppBuilder().build(std::move(context), std::make_unique<shell::testing::RecordingHost>()));
        bind_commands(binder);
        set_coalesce_ms(3600000);
    }

    test_support::Answer call(std::string const& name, std::string body)
    {
        // Shared ownership lets the reply callback keep the promise alive on whichever thread it
        // runs. The get() below blocks until the command answers, so a timed call covers the whole
        // round trip.
        auto promise = std::make_shared<std::promise<test_support::Answer>>();
        auto future = promise->get_future();
        shell::Invoke invoke;
        invoke.command = name;
        invoke.body.bytes = std::move(body);
        invoke.app = app.get();
        invoke.reply = shell::Reply([promise](bool ok, std::string p) { promise->set_value({ ok, std::move(p) }); });
        binder.launchers.at(name)(std::move(invoke));
        return future.get();
    }
};

json::Value message(int64_t id)
{
    json::Object m;
    m["id"] = static_cast<long long>(id);
    m["type"] = id % 2 ? "assistant" : "user";
    m["receivedAt"] = static_cast<long long>(1700000000000 + id);
    std::string text;
    // Whole lines are added until 1,900 bytes are reached, so the content ends slightly above
    // that. The quotes in the text give the JSON escaping real work.
    while (text.size() < 1900)
        text += "Ligne de conversation n°" + std::to_string(id) + " avec des \"guillemets\" et du texte. ";
    m["content"] = text;
    return m;
}

std::string conversation_text(int messages)
{
    json::Object doc;
    doc["version"] = 4;
    doc["convId"] = "bench";
    doc["title"] = "Banc d'essai";
    json::Array list;
    for (int i = 0; i < messages; ++i)
        list.push_back(message(i));
    doc["messages"] = std::move(list);
    return json::write(doc);
}

// The document travels as a string inside the command body, so its JSON text is escaped a second
// time here.
std::string quoted(std::string const& s)
{
    std::string out;
    json::append_quoted(out, s);
    return out;
}

// Created on first use and shared by the three benchmarks, which all work on the same
// conversation.
Store& store()
{
    static Store s;
    return s;
}

std::string const& whole_body()
{
    static std::string body = R"({"convId":"bench","meta":null,"payload":)" + quoted(conversation_text(2000)) + "}";
    return body;
}

void BM_whole_save(benchmark::State& state)
{
    auto& s = store();
    for (auto _ : state) {
        auto a = s.call("conv_save", whole_body());
        if (!a.ok)
            state.SkipWithError(a.payload.c_str());
    }
    state.counters["doc_MB"] = static_cast<double>(whole_body().size()) / 1e6;
}

void BM_delta_save_append(benchmark::State& state)
{
    auto& s = store();
    (void)s.call("conv_save", whole_body());
    // A whole save drops the in-memory state, so the first delta must be based on 0 and each one
    // written moves the base up by one.
    uint64_t seq = 0;
    // The saved document uses ids 0 to 1999, so 2000 is the first free one and each "set" appends.
    int64_t id = 2000;
    for (auto _ : state) {
        json::Object op;
        op["msgId"] = static_cast<long long>(id);
        op["op"] = "set";
        // The id advances only here, after msgId has been filled, so both carry the same number.
        op["message"] = message(id++);
        json::Object delta;
        delta["baseSeq"] = seq;
        delta["messageDeltas"] = json::Array { json::Value(std::move(op)) };
        auto body = R"({"convId":"bench","meta":null,"delta":)" + quoted(json::write(delta)) + "}";
        auto a = s.call("conv_save_delta", body);
        if (!a.ok)
            state.SkipWithError(a.payload.c_str());
        ++seq;
    }
}

void BM_load_one(benchmark::State& state)
{
    auto& s = store();
    (void)s.call("conv_save", whole_body());
    for (auto _ : state) {
        auto a = s.call("conv_load_one", R"({"convId":"bench"})");
        benchmark::DoNotOptimize(a.payload.data());
    }
}

} // namespace

// Real time is reported because the calling thread may just wait while a command runs elsewhere,
// which its own CPU time would miss.
BENCHMARK(BM_whole_save)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
// The fixed count bounds the growth: forty appends take the document from 2,000 to 2,040 messages.
BENCHMARK(BM_delta_save_append)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_load_one)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK_MAIN();
