#include <stt_adapter/commands.hpp>
#include <stt_adapter/helper.hpp>

#include "fake_helper.hpp"

#include <shell/app.hpp>
#include <shell/testing/test_host.hpp>

#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

using namespace zv;
using namespace zv::stt_adapter;
namespace fs = std::filesystem;
namespace st = zv::shell::testing;

extern char** environ;

namespace {

// The eight commands bound on an application whose windows' events are recorded, answering
// from the fake helper.
class SttCommands : public fake::FakeHelper {
protected:
    void SetUp() override
    {
        FakeHelper::SetUp();
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        shell::Context context;
        context.config.identifier = "com.example.stt";
        auto owned = std::make_unique<st::RecordingHost>();
        m_host = owned.get();
        auto built = shell::AppBuilder().build(std::move(context), std::move(owned));
        ASSERT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
        bind_commands(m_binder);
    }

    st::Answer call(std::string const& name, std::string body = "{}") { return st::call_bound(m_binder, *m_app, name, std::move(body)); }
    std::string outcome(std::string const& name, std::string body = "{}")
    {
        auto answer = call(name, std::move(body));
        return answer.ok ? answer.payload : "ERR " + answer.payload;
    }
    // The payload the helper received with its n-th request (1-based).
    nlohmann::json sent_payload(size_t n)
    {
        auto lines = requests();
        if (lines.size() < n)
            return "missing";
        return nlohmann::json::parse(lines[n - 1])["payload"];
    }
    // Starts a call from the window "main" and returns as soon as its launcher does.
    std::future<st::Answer> launch(std::string const& name)
    {
        auto promise = std::make_shared<std::promise<st::Answer>>();
        auto future = promise->get_future();
        shell::Invoke invoke;
        invoke.command = name;
        invoke.body = { false, "{}" };
        invoke.app = m_app.get();
        invoke.window_label = "main";
        invoke.reply = shell::Reply([promise](bool ok, std::string payload) { promise->set_value({ ok, std::move(payload) }); });
        m_binder.launchers.at(name)(std::move(invoke));
        return future;
    }
    std::vector<std::string> page_events()
    {
        std::lock_guard lock(m_host->mutex);
        std::vector<std::string> out;
        for (auto const& sent : m_host->events)
            out.push_back(sent.event + " " + sent.payload);
        return out;
    }

    st::RecordingHost* m_host { nullptr };
    std::unique_ptr<shell::App> m_app;
    st::TableBinder m_binder;
};

} // namespace

TEST_F(SttCommands, EachCommandSendsItsOpAndPayloadOnItsSlot)
{
    answer_op("status", "{\"ok\":true,\"payload\":{\"dir\":\"/m\",\"ready\":true,\"files\":[]}}\n");
    answer_op("delete", "{\"ok\":true,\"payload\":{\"dir\":\"/m\",\"ready\":false,\"files\":[],\"helper\":\"v2\"}}\n");
    answer_op("transcribe", "{\"ok\":true,\"payload\":{\"text\":\"bonjour\",\"load_ms\":5,\"infer_ms\":7}}\n");
    answer_op("stream_start", "{\"ok\":true,\"payload\":{\"whatever\":[1]}}\n");
    answer_op("stream_push", "{\"ok\":true,\"payload\":{\"text\":\" le\"}}\n");
    answer_op("stream_finish", "{\"ok\":true,\"payload\":[\" monde\"]}\n");
    struct Row {
        std::string command;
        std::string args;
        std::string answer;
        std::string op;
        std::string payload;
    };
    std::vector<Row> const rows {
        { "stt_local_status", "{}", R"({"dir":"/m","ready":true,"files":[]})", "status", R"({"model":"parakeet-tdt"})" },
        { "stt_local_delete", "{}", R"({"dir":"/m","ready":false,"files":[],"helper":"v2"})", "delete", R"({"model":"parakeet-tdt"})" },
        { "stt_local_transcribe", R"({"samples":[1,-2,32767,-32768],"sampleRate":16000})", R"({"text":"bonjour","load_ms":5,"infer_ms":7})",
            "transcribe", R"({"sample_rate":16000,"samples":[1,-2,32767,-32768]})" },
        { "stt_local_transcribe", R"({"samples":[],"sampleRate":8000})", R"({"text":"bonjour","load_ms":5,"infer_ms":7})", "transcribe",
            R"({"sample_rate":8000,"samples":[]})" },
        { "stt_local_stream_start", "{}", "null", "stream_start", R"({"lang":"fr-FR"})" },
        { "stt_local_stream_start", R"({"lang":null})", "null", "stream_start", R"({"lang":"fr-FR"})" },
        { "stt_local_stream_start", R"({"lang":"en-US"})", "null", "stream_start", R"({"lang":"en-US"})" },
        { "stt_local_stream_push", R"({"samples":[3]})", R"({"text":" le"})", "stream_push", R"({"samples":[3]})" },
        { "stt_local_stream_finish", "{}", R"({"text":" monde"})", "stream_finish", "{}" },
    };
    size_t n = 0;
    for (auto const& row : rows) {
        EXPECT_EQ(outcome(row.command, row.args), row.answer) << row.command << " " << row.args;
        auto line = nlohmann::json::parse(requests().at(n++));
        EXPECT_EQ(line["op"], row.op);
        EXPECT_EQ(line["payload"].dump(), row.payload) << row.command;
    }
    // Batch operations shared one helper, stream operations another.
    EXPECT_EQ(pids().size(), 2u);
    EXPECT_EQ(outcome("stt_local_set_idle_unload", R"({"enabled":false})"), "false");
    EXPECT_FALSE(idle_unload_enabled());
    EXPECT_EQ(outcome("stt_local_set_idle_unload", R"({"enabled":true})"), "true");
}

TEST_F(SttCommands, RefusedPayloadsAndArgumentsNameTheirCommand)
{
    struct Row {
        std::string command;
        std::string args;
        std::string reply;
        std::string expected;
    };
    std::string const status_ok = "{\"ok\":true,\"payload\":{\"dir\":\"/m\",\"ready\":true,\"files\":[{\"name\":\"a\",\"present\":true,\"size\":";
    std::vector<Row> const rows {
        { "stt_local_status", "{}", status_ok + "-1}]}}\n", "ERR status payload: invalid value: integer `-1`, expected u64" },
        { "stt_local_status", "{}", status_ok + "1.5}]}}\n", "ERR status payload: invalid type: floating point `1.5`, expected u64" },
        { "stt_local_status", "{}", "{\"ok\":true,\"payload\":{\"dir\":\"/m\",\"ready\":true,\"files\":[],\"helper\":null}}\n",
            R"({"dir":"/m","ready":true,"files":[]})" },
        { "stt_local_status", "{}", "{\"ok\":true,\"payload\":{\"dir\":\"/m\",\"ready\":true,\"files\":[],\"helper\":7}}\n",
            "ERR status payload: invalid type: integer `7`, expected a string" },
        { "stt_local_delete", "{}", "{\"ok\":true}\n", "ERR delete payload: invalid type: null, expected struct SttLocalStatus" },
        { "stt_local_transcribe", R"({"samples":[1],"sampleRate":16000})", "{\"ok\":true,\"payload\":{\"text\":\"x\",\"infer_ms\":1}}\n",
            "ERR transcribe payload: missing field `load_ms`" },
        { "stt_local_stream_push", R"({"samples":[1]})", "{\"ok\":true,\"payload\":null}\n",
            "ERR stream_push payload: invalid type: null, expected struct SttStreamResult" },
        { "stt_local_transcribe", R"({"samples":[40000],"sampleRate":16000})", "",
            "ERR invalid args `samples` for command `stt_local_transcribe`: samples[0]: invalid value: integer `40000`, expected i16" },
        { "stt_local_transcribe", R"({"samples":[1.5],"sampleRate":16000})", "",
            "ERR invalid args `samples` for command `stt_local_transcribe`: samples[0]: invalid type: floating point `1.5`, expected i16" },
        { "stt_local_transcribe", R"({"samples":[1]})", "", "ERR invalid args `sampleRate` for command `stt_local_transcribe`: command stt_local_transcribe missing required key sampleRate" },
        { "stt_local_set_idle_unload", R"({"enabled":"yes"})", "",
            "ERR invalid args `enabled` for command `stt_local_set_idle_unload`: invalid type: string \"yes\", expected a boolean" },
    };
    for (auto const& row : rows) {
        auto before = requests().size();
        auto op = row.command.substr(std::string("stt_local_").size());
        if (!row.reply.empty())
            answer_op(op, row.reply);
        EXPECT_EQ(outcome(row.command, row.args), row.expected) << row.command << " " << row.reply;
        // A refused argument reaches no helper.
        EXPECT_EQ(requests().size() - before, row.reply.empty() ? 0u : 1u) << row.command << " " << row.args;
    }
}

TEST_F(SttCommands, StreamOpenFollowsStartAndEveryFinish)
{
    answer_op("stream_start", "{\"ok\":false,\"error\":{\"code\":\"busy\",\"message\":\"occupé\"}}\n");
    EXPECT_EQ(outcome("stt_local_stream_start"), "ERR busy: occupé");
    EXPECT_FALSE(stream_open()) << "a failed start leaves it as it was";
    answer_op("stream_start", "{\"ok\":true}\n");
    EXPECT_EQ(outcome("stt_local_stream_start"), "null");
    EXPECT_TRUE(stream_open());
    answer_op("stream_finish", "{\"ok\":false,\"error\":{\"code\":\"stream_error\",\"message\":\"pas de flux\"}}\n");
    EXPECT_EQ(outcome("stt_local_stream_finish"), "ERR stream_error: pas de flux");
    EXPECT_FALSE(stream_open());
    ASSERT_EQ(outcome("stt_local_stream_start"), "null");
    answer_op("stream_finish", "{\"ok\":true,\"payload\":{}}\n");
    EXPECT_EQ(outcome("stt_local_stream_finish"), "ERR stream_finish payload: missing field `text`");
    EXPECT_FALSE(stream_open());
    // A stream helper that dies mid-stream takes the open stream with it.
    ASSERT_EQ(outcome("stt_local_stream_start"), "null");
    answer_op("stream_push", "");
    EXPECT_EQ(outcome("stt_local_stream_push", R"({"samples":[]})"), "ERR helper closed stdout");
    EXPECT_FALSE(stream_open());
}

TEST_F(SttCommands, EveryDownloadEventBecomesOnePageEventInOrder)
{
    answer_op("download",
        "{\"event\":\"progress\",\"payload\":{\"file\":\"a\",\"file_index\":0,\"file_count\":2,\"file_received\":1,\"overall_received\":1}}\n"
        "{\"event\":\"file_done\",\"payload\":{\"file\":\"a\"}}\n"
        "{\"event\":\"retry\"}\n"
        "{\"ok\":true,\"payload\":{\"dir\":\"/m\",\"ready\":true,\"files\":[{\"name\":\"a\",\"present\":true,\"size\":3}]}}\n");
    answer_op("status", "{\"event\":\"progress\",\"payload\":1}\n{\"ok\":true,\"payload\":{\"dir\":\"/m\",\"ready\":true,\"files\":[]}}\n");
    EXPECT_EQ(outcome("stt_local_download"), R"({"dir":"/m","ready":true,"files":[{"name":"a","present":true,"size":3}]})");
    EXPECT_EQ(page_events(),
        (std::vector<std::string> {
            R"(stt-local://download-progress {"file":"a","file_count":2,"file_index":0,"file_received":1,"overall_received":1})",
            R"(stt-local://download-progress {"file":"a"})",
            "stt-local://download-progress null",
        }));
    // Other operations' events reach no page.
    ASSERT_TRUE(call("stt_local_status").ok);
    EXPECT_EQ(page_events().size(), 3u);
}

TEST_F(SttCommands, StatusWaitsForTheDownloadWhileTheStreamSlotAnswers)
{
    answer_op("download", "{\"ok\":true,\"payload\":{\"dir\":\"/m\",\"ready\":true,\"files\":[]}}\n");
    put("download.hold");
    answer_op("status", "{\"ok\":true,\"payload\":{\"dir\":\"/m\",\"ready\":true,\"files\":[]}}\n");
    answer_op("stream_push", "{\"ok\":true,\"payload\":{\"text\":\"x\"}}\n");
    auto download = std::async(std::launch::async, [&] { return call("stt_local_download"); });
    ASSERT_TRUE(eventually([&] { return requests().size() == 1; }));
    // Synchronous in the table, yet its launcher returns while the slot is busy.
    auto launched = std::async(std::launch::async, [&] { return launch("stt_local_status"); });
    bool returned = launched.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the launcher waited for the busy slot";
    if (!returned)
        put("go");
    auto status = launched.get();
    EXPECT_EQ(outcome("stt_local_stream_push", R"({"samples":[1]})"), R"({"text":"x"})");
    EXPECT_EQ(status.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    put("go");
    auto downloaded = download.get();
    auto answered = status.get();
    EXPECT_TRUE(downloaded.ok) << downloaded.payload;
    EXPECT_TRUE(answered.ok) << answered.payload;
    auto lines = requests();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(lines[2])["op"], "status");
}

namespace {

std::string run_zv_invoke(std::vector<std::string> args)
{
    auto tool = fs::path(std::getenv("ZV_BINARY_DIR") ? std::getenv("ZV_BINARY_DIR") : "build") / "bin" / "zv-invoke";
    args.insert(args.begin(), tool.string());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    if (spawned != 0)
        return "cannot run " + tool.string();
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out.ends_with('\n'))
        out.pop_back();
    return out;
}

} // namespace

TEST_F(SttCommands, ProductTableReachesTheHelper)
{
    answer_op("status", "{\"ok\":true,\"payload\":{\"dir\":\"/m\",\"ready\":false,\"files\":[],\"helper\":\"fake\"}}\n");
    answer_op("transcribe", "{\"ok\":true,\"payload\":[\"salut\",1,2]}\n");
    answer_op("stream_start", "{\"ok\":true}\n");
    EXPECT_EQ(run_zv_invoke({ "stt_local_status" }), R"({"dir":"/m","ready":false,"files":[],"helper":"fake"})");
    EXPECT_EQ(run_zv_invoke({ "stt_local_transcribe", R"({"samples":[5],"sampleRate":16000})" }), R"({"text":"salut","load_ms":1,"infer_ms":2})");
    EXPECT_EQ(run_zv_invoke({ "stt_local_stream_start", "{}" }), "null");
    EXPECT_EQ(run_zv_invoke({ "stt_local_set_idle_unload", R"({"enabled":false})" }), "false");
    EXPECT_EQ(sent_payload(3).dump(), R"({"lang":"fr-FR"})");
    ::unsetenv("ZENTROVA_STT_LOCAL_BIN");
    EXPECT_EQ(run_zv_invoke({ "stt_local_download" }),
        "ERR local-stt helper unavailable: set ZENTROVA_STT_LOCAL_BIN or install zentrova-stt-local next to Zentrova");
}
