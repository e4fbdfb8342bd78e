#include <shell/command/binder.hpp>
#include <shell/command/local_binder.hpp>

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace zv;
using namespace zv::shell;

namespace {

struct Peek {
    std::string project_path;
};
auto json_record(json::Tag<Peek>)
{
    return json::record<Peek>("PeekArgs", json::field("project_path", &Peek::project_path));
}

struct Reply2 {
    std::string removed;
    uint64_t kept { 0 };
    std::optional<std::string> note;
};
auto json_record(json::Tag<Reply2>)
{
    return json::record<Reply2>("Reply2", json::field("removed", &Reply2::removed), json::field("kept", &Reply2::kept), json::field("note", &Reply2::note));
}

// Collects answers; waits for asynchronous ones.
struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    int count { 0 };
    bool ok { false };
    std::string payload;

    Reply reply()
    {
        return Reply([this](bool is_ok, std::string text) {
            std::lock_guard lock(mutex);
            ++count;
            ok = is_ok;
            payload = std::move(text);
            cv.notify_all();
        });
    }
    bool wait()
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count > 0; });
    }
};

class MapBinder final : public CommandBinder {
public:
    void attach(std::string_view name, CommandKind kind, Launch launch) override
    {
        kinds[std::string(name)] = kind;
        launchers[std::string(name)] = std::move(launch);
    }
    // Calls `name` with `body` (JSON, or raw bytes) and returns the answer once it came.
    std::string call(std::string name, std::string body, bool raw = false)
    {
        Answers answers;
        Invoke invoke;
        invoke.command = name;
        invoke.body = { raw, std::move(body) };
        invoke.reply = answers.reply();
        launchers.at(name)(std::move(invoke));
        EXPECT_TRUE(answers.wait());
        // A second answer is impossible: give one more chance for a stray answer to land.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(answers.mutex);
        EXPECT_EQ(answers.count, 1);
        return (answers.ok ? "OK " : "ERR ") + answers.payload;
    }

    std::map<std::string, CommandKind> kinds;
    std::map<std::string, Launch> launchers;
};

} // namespace

TEST(CommandCall, ArgumentErrorsAreWrappedWithKeyAndCommand)
{
    MapBinder b;
    b.sync("fts_set_coalesce_ms", [](CommandCall& call) -> Result<uint64_t> { return TRY(call.arg<uint64_t>("ms")); });
    b.sync("park_events_recent", [](CommandCall& call) -> Result<uint64_t> { return TRY(call.arg<std::optional<uint64_t>>("limit")).value_or(100); });
    b.sync("conv_delete", [](CommandCall& call) -> Result<void> { (void)TRY(call.arg<std::string>("convId")); return {}; });
    b.sync("peek_project", [](CommandCall& call) -> Result<std::string> { return TRY(call.arg<Peek>("args")).project_path; });
    b.sync("list_files_glob", [](CommandCall& call) -> Result<uint64_t> { return TRY(call.arg<std::optional<uint64_t>>("limit", "usize")).value_or(7); });
    b.sync("stt_local_transcribe", [](CommandCall& call) -> Result<size_t> {
        auto samples = TRY(call.arg<std::vector<int16_t>>("samples"));
        (void)TRY(call.arg<uint32_t>("sampleRate"));
        return samples.size();
    });

    struct Case {
        char const* name;
        char const* body;
        char const* answer;
    } cases[] = {
        { "fts_set_coalesce_ms", R"({"ms":0})", "OK 0" },
        { "fts_set_coalesce_ms", R"({"ms":-1})", "ERR invalid args `ms` for command `fts_set_coalesce_ms`: invalid value: integer `-1`, expected u64" },
        { "fts_set_coalesce_ms", R"({"ms":2.5})", "ERR invalid args `ms` for command `fts_set_coalesce_ms`: invalid type: floating point `2.5`, expected u64" },
        { "fts_set_coalesce_ms", R"({"ms":null})", "ERR invalid args `ms` for command `fts_set_coalesce_ms`: invalid type: null, expected u64" },
        { "park_events_recent", R"({"limit":null})", "OK 100" },
        { "park_events_recent", R"({})", "OK 100" },
        { "park_events_recent", R"({"limit":3,"other":[1]})", "OK 3" },
        { "conv_delete", R"({})", "ERR invalid args `convId` for command `conv_delete`: command conv_delete missing required key convId" },
        { "conv_delete", R"({"convid":"a"})", "ERR invalid args `convId` for command `conv_delete`: command conv_delete missing required key convId" },
        { "conv_delete", R"([1])", "ERR invalid args `convId` for command `conv_delete`: command conv_delete missing required key convId" },
        // A body that is not JSON is refused as such before the command runs, not read as a call without keys.
        { "conv_delete", R"({"convId":"a")", "ERR invalid args for command `conv_delete`: invalid JSON body: EOF while parsing an object at line 1 column 13" },
        { "park_events_recent", R"({"limit":1e400})", "ERR invalid args for command `park_events_recent`: invalid JSON body: number out of range at line 1 column 10" },
        { "park_events_recent", R"({"limit":3} x)", "ERR invalid args for command `park_events_recent`: invalid JSON body: trailing characters at line 1 column 13" },
        { "peek_project", R"({})", "ERR invalid args `args` for command `peek_project`: command peek_project missing required key args" },
        { "peek_project", R"({"args":{}})", "ERR invalid args `args` for command `peek_project`: missing field `project_path`" },
        { "peek_project", R"({"args":[]})", "ERR invalid args `args` for command `peek_project`: invalid length 0, expected struct PeekArgs with 1 element" },
        { "peek_project", R"({"args":["/p"]})", "OK \"/p\"" },
        { "list_files_glob", R"({"limit":-1})", "ERR invalid args `limit` for command `list_files_glob`: invalid value: integer `-1`, expected usize" },
        { "list_files_glob", R"({"limit":null})", "OK 7" },
        { "stt_local_transcribe", R"({"samples":[1,-32768,32767],"sampleRate":16000})", "OK 3" },
        { "stt_local_transcribe", R"({"samples":[40000],"sampleRate":16000})", "ERR invalid args `samples` for command `stt_local_transcribe`: samples[0]: invalid value: integer `40000`, expected i16" },
        { "stt_local_transcribe", R"({"samples":[],"sampleRate":4294967296})", "ERR invalid args `sampleRate` for command `stt_local_transcribe`: invalid value: integer `4294967296`, expected u32" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(b.call(c.name, c.body), c.answer) << c.name << " " << c.body;

    EXPECT_EQ(b.call("conv_delete", "%PDF", true), "ERR invalid args `convId` for command `conv_delete`: command conv_delete expected a value for key convId but the IPC call used a bytes payload");
}

TEST(CommandCall, RawBodyReachesACommandThatTakesIt)
{
    MapBinder b;
    b.async("pdf_extract_text_bytes", [](CommandCall& call) -> Result<uint64_t> {
        if (!call.has_raw_body())
            return make_error("PDFX-002: octets attendus (Uint8Array en corps brut)");
        return call.raw_body().size();
    });
    EXPECT_EQ(b.call("pdf_extract_text_bytes", std::string("%PDF\0x", 6), true), "OK 6");
    EXPECT_EQ(b.call("pdf_extract_text_bytes", "{}"), "ERR PDFX-002: octets attendus (Uint8Array en corps brut)");
}

TEST(CommandCall, RespondersAnswerOnceOnEveryPath)
{
    MapBinder b;
    b.sync("tts_stop", [](CommandCall&) -> Result<void> { return {}; });
    b.sync("webview_take_recovery_flag", [](CommandCall&) -> Result<bool> { return false; });
    b.sync("shared_api_key_read", [](CommandCall& call) -> Result<std::optional<std::string>> {
        if (TRY(call.arg<bool>("present")))
            return std::optional<std::string>("k\"1\n");
        return std::nullopt;
    });
    b.sync("vs_remove_worktrees", [](CommandCall&) -> Result<Reply2> { return Reply2 { "a", 2, std::nullopt }; });
    b.sync("tts_play", [](CommandCall&) -> Result<void> { return make_error("échec \"voix\"\nligne"); });
    b.sync("tts_voices", [](CommandCall&) -> Result<void> { throw std::runtime_error("boom"); });
    b.async("conv_search", [](CommandCall&) -> Result<json::Value> { throw 5; });
    b.async("conv_load_all", [](CommandCall& call) -> Result<json::Value> {
        json::Object o;
        o["z"] = 1;
        o["a"] = call.command();
        return json::Value(std::move(o));
    });
    b.blocking("peek_project", "peek_project join error: {}", [](CommandCall& call) -> Result<std::string> {
        if (TRY(call.arg<bool>("fail")))
            throw std::runtime_error("disk");
        return std::string("fine");
    });

    b.blocking("search_files_grep", [](CommandCall&) -> Result<void> { throw std::runtime_error("walk"); });

    EXPECT_EQ(b.kinds["tts_stop"], CommandKind::Sync);
    EXPECT_EQ(b.call("search_files_grep", "{}"), "ERR task join error : panicked with message \"walk\"");
    EXPECT_EQ(b.kinds["peek_project"], CommandKind::Async);
    EXPECT_EQ(b.call("tts_stop", "{}"), "OK null");
    EXPECT_EQ(b.call("webview_take_recovery_flag", "{}"), "OK false");
    EXPECT_EQ(b.call("shared_api_key_read", R"({"present":false})"), "OK null");
    EXPECT_EQ(b.call("shared_api_key_read", R"({"present":true})"), "OK \"k\\\"1\\n\"");
    EXPECT_EQ(b.call("vs_remove_worktrees", "{}"), R"(OK {"removed":"a","kept":2,"note":null})");
    EXPECT_EQ(b.call("tts_play", "{}"), "ERR échec \"voix\"\nligne");
    EXPECT_EQ(b.call("tts_voices", "{}"), "ERR command tts_voices panicked with message \"boom\"");
    EXPECT_EQ(b.call("conv_search", "{}"), "ERR command conv_search panicked");
    EXPECT_EQ(b.call("conv_load_all", "{}"), R"(OK {"a":"conv_load_all","z":1})");
    EXPECT_EQ(b.call("peek_project", R"({"fail":true})"), "ERR peek_project join error: panicked with message \"disk\"");
    EXPECT_EQ(b.call("peek_project", R"({"fail":false})"), "OK \"fine\"");
    EXPECT_EQ(b.call("peek_project", R"({})"), "ERR invalid args `fail` for command `peek_project`: command peek_project missing required key fail");
}

TEST(CommandCall, SynchronousAnswersBeforeReturningAndAsynchronousLater)
{
    MapBinder b;
    std::mutex gate;
    b.sync("js_boot_probe", [](CommandCall&) -> Result<uint32_t> { return 0u; });
    b.async("conv_save", [&gate](CommandCall&) -> Result<void> {
        std::lock_guard lock(gate);
        return {};
    });

    Answers sync_answers;
    Invoke sync_call;
    sync_call.command = "js_boot_probe";
    sync_call.reply = sync_answers.reply();
    b.launchers.at("js_boot_probe")(std::move(sync_call));
    EXPECT_EQ(sync_answers.count, 1);

    Answers async_answers;
    Invoke async_call;
    async_call.command = "conv_save";
    async_call.body.bytes = "{}";
    async_call.reply = async_answers.reply();
    {
        std::lock_guard lock(gate);
        b.launchers.at("conv_save")(std::move(async_call));
        // The launcher returned while the body is still held at the gate.
        std::lock_guard answers_lock(async_answers.mutex);
        EXPECT_EQ(async_answers.count, 0);
    }
    EXPECT_TRUE(async_answers.wait());
    EXPECT_EQ(async_answers.count, 1);
    EXPECT_EQ(async_answers.payload, "null");
}

TEST(CommandCall, MissingStateAndWindowAreErrors)
{
    struct Unregistered { };
    MapBinder b;
    b.sync("lifecycle_init", [](CommandCall& call) -> Result<void> { (void)TRY(call.state<Unregistered>()); return {}; });
    b.async("webview_heartbeat", [](CommandCall& call) -> Result<void> { (void)TRY(call.window()); return {}; });
    EXPECT_EQ(b.call("lifecycle_init", "{}"), "ERR state not managed for field `state` on command `lifecycle_init`");
    EXPECT_EQ(b.call("webview_heartbeat", "{}"), "ERR command webview_heartbeat was called from a web view that is not one of its windows");
}

TEST(LocalBinder, RunsBoundCommandsAndWaitsForAsynchronousAnswers)
{
    LocalBinder b;
    b.async("conv_is_migrated", [](CommandCall& call) -> Result<bool> { return TRY(call.arg<bool>("x")); });
    b.sync("tts_stop", [](CommandCall&) -> Result<void> { return {}; });
    EXPECT_EQ(b.kind("conv_is_migrated"), CommandKind::Async);
    auto yes = b.invoke("conv_is_migrated", R"({"x":true})");
    EXPECT_TRUE(yes.ok);
    EXPECT_EQ(yes.payload, "true");
    EXPECT_EQ(b.invoke("tts_stop").payload, "null");
    EXPECT_EQ(b.invoke("unbound_cmd").payload, "Command unbound_cmd not found");
}
