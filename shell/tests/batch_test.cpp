// Several page calls in one request: each is answered as if it had come alone, and the request
// itself is bounded and keyed like any call.
#include <shell/app.hpp>
#include <shell/batch.hpp>
#include <shell/capabilities.hpp>
#include <shell/command/binder.hpp>
#include <shell/headless_host.hpp>
#include <shell/testing/test_host.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace zv;
using namespace zv::shell;
using namespace zv::shell::testing;
using Json = nlohmann::json;

namespace {

constexpr char const* k_caps = R"({"scopes":{},"globalScopes":{},"capabilities":[
    {"windows":["main"],"commands":{"store|get":null}}]})";

// The outcome of one call as the page sees it, alone or inside a batch.
struct Outcome {
    bool ok;
    Json value; // the result, or the error text
    bool operator==(Outcome const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Outcome const& o)
{
    return out << (o.ok ? "ok " : "error ") << o.value.dump();
}

std::vector<Outcome> batch_outcomes(std::string const& text)
{
    std::vector<Outcome> out;
    for (auto const& entry : Json::parse(text)) {
        if (entry.at("ok").get<bool>())
            out.push_back({ true, entry.at("value") });
        else
            out.push_back({ false, entry.at("error") });
    }
    return out;
}

std::string batch_of(std::vector<std::pair<std::string, std::string>> const& calls)
{
    std::string body = "[";
    for (auto const& [cmd, args] : calls) {
        if (body.size() > 1)
            body += ',';
        body += R"({"cmd":)" + Json(cmd).dump() + (args.empty() ? std::string() : R"(,"args":)" + args) + "}";
    }
    return body + "]";
}

// Commands of both kinds, bound as the real table binds them, and one shell service.
void bind_test_commands(
    TableBinder& b, std::shared_future<void> gate, std::atomic<int>& runs, std::atomic<bool>& sync_ran)
{
    b.sync("echo_body", [&runs](CommandCall& call) -> Result<json::Value> {
        ++runs;
        return call.body() ? *call.body() : json::Value {};
    });
    b.sync("needs_key", [&runs](CommandCall& call) -> Result<std::string> {
        ++runs;
        return TRY(call.arg<std::string>("convId"));
    });
    b.sync("who_calls", [&runs, &sync_ran](CommandCall& call) -> Result<std::string> {
        ++runs;
        sync_ran = true;
        return call.window_label();
    });
    b.async("fails_later", [&runs](CommandCall&) -> Result<void> {
        ++runs;
        return make_error("échec « voulu »");
    });
    b.async("gated", [&runs, gate](CommandCall&) -> Result<uint64_t> {
        ++runs;
        gate.wait();
        return 7u;
    });
    b.sync("drops_reply", [&runs](CommandCall& call) {
        ++runs;
        // A body that loses its reply channel: it goes without an answer.
        Reply lost = std::move(call.reply());
        (void)lost;
    });
}

} // namespace

class Batch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("zv-batch-test-" + std::to_string(::getpid()));
        ::setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
        ::unsetenv("APPDATA");
        m_gate = m_gate_open.get_future().share();
        bind_test_commands(m_binder, m_gate, m_runs, m_sync_ran);
        m_app = build(std::make_unique<RecordingHost>());
    }
    void TearDown() override
    {
        open_gate();
        m_app.reset();
        std::filesystem::remove_all(m_dir);
    }

    std::unique_ptr<App> build(std::unique_ptr<Host> host)
    {
        Context context;
        context.config.identifier = "com.example.batch-test";
        auto caps = Capabilities::parse(k_caps, {});
        EXPECT_TRUE(caps) << caps.error().message;
        context.capabilities = std::make_shared<Capabilities const>(std::move(*caps));
        AppBuilder builder;
        builder.plugin({ "store", [](App&, Invoke&& call, std::string_view command) {
                            call.reply.resolve(Json({ { "service", "store" }, { "command", command } }).dump());
                        } });
        builder.invoke_handler([this](Invoke&& call) {
            auto it = m_binder.launchers.find(call.command);
            if (it == m_binder.launchers.end())
                return false;
            it->second(std::move(call));
            return true;
        });
        auto built = builder.build(std::move(context), std::move(host));
        EXPECT_TRUE(built) << built.error().message;
        return built ? std::move(*built) : nullptr;
    }

    Outcome alone(std::string const& cmd, std::string const& args, std::string const& label)
    {
        auto future = start_call(*m_app, cmd, args.empty() ? "{}" : args, label);
        auto answer = wait_answer(future);
        return { answer.ok, answer.ok ? Json::parse(answer.payload) : Json(answer.payload) };
    }

    void open_gate()
    {
        if (!m_gate_opened.exchange(true))
            m_gate_open.set_value();
    }

    std::filesystem::path m_dir;
    TableBinder m_binder;
    std::promise<void> m_gate_open;
    std::shared_future<void> m_gate;
    std::atomic<bool> m_gate_opened { false };
    std::atomic<int> m_runs { 0 };
    std::atomic<bool> m_sync_ran { false };
    std::unique_ptr<App> m_app;
};

TEST_F(Batch, AnswersEachCallAsItWouldBeAnsweredAlone)
{
    std::vector<std::pair<std::string, std::string>> const calls = {
        { "echo_body", R"({"b":[1,2,{"c":null}],"a":"é","big":18446744073709551615})" },
        { "echo_body", "" },
        { "needs_key", R"({"convId":"c-1"})" },
        { "needs_key", R"({"convid":"c-1"})" },
        { "needs_key", R"({"convId":3})" },
        { "who_calls", "{}" },
        { "fails_later", "{}" },
        { "Echo_body", "{}" },
        { "plugin:store|get", R"({"key":"k"})" },
        { "plugin:store|set", R"({"key":"k"})" },
        { "plugin:nosuch", "{}" },
    };
    // The window decides what a service call may do, in a batch as alone.
    for (std::string label : { "main", "dictation" }) {
        std::vector<Outcome> expected;
        for (auto const& [cmd, args] : calls)
            expected.push_back(alone(cmd, args, label));
        auto future = start_call(*m_app, std::string(k_batch_command), batch_of(calls), label);
        auto answer = wait_answer(future);
        ASSERT_TRUE(answer.ok) << answer.payload;
        EXPECT_EQ(batch_outcomes(answer.payload), expected) << label;
    }
    // What the two windows may and may not do, so that the comparison above means something.
    EXPECT_EQ(alone("plugin:store|get", "{}", "main"),
        (Outcome { true, Json({ { "service", "store" }, { "command", "get" } }) }));
    EXPECT_EQ(alone("plugin:store|get", "{}", "dictation"),
        (Outcome { false, "Command plugin:store|get not allowed by ACL" }));

    // A batch inside a batch is not run: it is no command.
    auto nested
        = start_call(*m_app, std::string(k_batch_command), batch_of({ { "__batch", R"([{"cmd":"who_calls"}])" } }));
    auto answer = wait_answer(nested);
    EXPECT_EQ(batch_outcomes(answer.payload), (std::vector<Outcome> { { false, "Command __batch not found" } }));
}

TEST_F(Batch, RunsSynchronousCallsAtOnceAndWaitsForTheLastAsynchronousOne)
{
    auto future = start_call(*m_app, std::string(k_batch_command),
        batch_of({ { "gated", "{}" }, { "who_calls", "{}" }, { "fails_later", "{}" } }));
    // The synchronous call ran before the host got its hands back; the batch waits for the gate.
    EXPECT_TRUE(m_sync_ran.load());
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    open_gate();
    auto answer = wait_answer(future);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(batch_outcomes(answer.payload),
        (std::vector<Outcome> { { true, 7 }, { true, "main" }, { false, "échec « voulu »" } }));
}

TEST_F(Batch, ACallThatLosesItsReplyIsAnsweredAsFailedAndTheOthersStillAre)
{
    auto future = start_call(*m_app, std::string(k_batch_command),
        batch_of({ { "drops_reply", "{}" }, { "needs_key", R"({"convId":"x"})" } }));
    auto answer = wait_answer(future);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(batch_outcomes(answer.payload),
        (std::vector<Outcome> { { false, "command drops_reply was dropped without an answer" }, { true, "x" } }));
}

TEST_F(Batch, AWrongKeyDropsTheWholeBatchUnansweredAndRunsNothing)
{
    int answers = 0;
    for (std::string key : { std::string(), m_app->invoke_key().substr(1) + "0" }) {
        Invoke call;
        call.command = std::string(k_batch_command);
        call.body.bytes = batch_of({ { "who_calls", "{}" }, { "plugin:store|get", "{}" } });
        call.window_label = "main";
        call.reply = Reply([&](bool, std::string) { ++answers; });
        EXPECT_FALSE(m_app->accept_call(key, std::move(call)));
    }
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(m_runs.load(), 0);
}

TEST_F(Batch, RefusesAMalformedOrOversizedBatchWholeAndRunsNothing)
{
    std::vector<std::pair<std::string, std::string>> many(k_batch_max_calls + 1, { "who_calls", "{}" });
    std::string const big
        = batch_of({ { "echo_body", R"({"pad":")" + std::string(k_batch_max_bytes, 'x') + R"("})" } });
    struct Case {
        std::string body;
        std::string error;
    };
    std::vector<Case> const cases = {
        { "", "invalid batch: expected an array of calls" },
        { R"({"cmd":"who_calls"})", "invalid batch: expected an array of calls" },
        { R"(["who_calls"])", "invalid batch: call 0 is not an object {cmd, args}" },
        { R"([{"cmd":"who_calls"},{"args":{}}])", "invalid batch: call 1 has no `cmd`" },
        { R"([{"cmd":7}])", "invalid batch: `cmd` of call 0 is not a text" },
        { R"([{"cmd":"who_calls","label":"main"}])", R"(invalid batch: unexpected key "label" in call 0)" },
        { R"([{"cmd":"who_calls","cmd":"echo_body"}])", R"(invalid batch: unexpected key "cmd" in call 0)" },
        { R"([{"cmd":"who_calls","args":{}])", "invalid batch: expected `,` or `}`" },
        { R"([{"cmd":"who_calls"}] [])", "invalid batch: trailing characters" },
        { batch_of(many), "invalid batch: more than 64 calls in one batch" },
        { big, "invalid batch: " + std::to_string(big.size()) + " bytes, at most 4194304 in one batch" },
    };
    for (auto const& c : cases) {
        auto future = start_call(*m_app, std::string(k_batch_command), c.body);
        auto answer = wait_answer(future);
        EXPECT_FALSE(answer.ok) << c.body.substr(0, 80);
        EXPECT_TRUE(answer.payload.starts_with(c.error)) << answer.payload;
    }
    EXPECT_EQ(m_runs.load(), 0);

    // A raw body is never a batch; exactly the bound of calls is.
    Invoke raw;
    raw.command = std::string(k_batch_command);
    raw.body = { true, batch_of({ { "who_calls", "{}" } }) };
    Answer raw_answer;
    raw.reply = Reply([&](bool ok, std::string payload) { raw_answer = { ok, std::move(payload) }; });
    m_app->accept_call(m_app->invoke_key(), std::move(raw));
    EXPECT_EQ(raw_answer.payload, "invalid batch: a batch is JSON text, not raw bytes");
    EXPECT_EQ(m_runs.load(), 0);

    many.pop_back();
    auto future = start_call(*m_app, std::string(k_batch_command), batch_of(many));
    auto answer = wait_answer(future);
    ASSERT_TRUE(answer.ok) << answer.payload.substr(0, 200);
    EXPECT_EQ(batch_outcomes(answer.payload), std::vector<Outcome>(k_batch_max_calls, Outcome { true, "main" }));
}

// The same over HTTP, through the headless host's own request handling.
class HeadlessBatch : public Batch {
protected:
    void SetUp() override
    {
        Batch::SetUp();
        m_app.reset();
        m_app = build(make_headless_host());
        ASSERT_TRUE(m_app);
        m_loop = std::thread([this] { m_app->host().run_loop(*m_app); });
        std::ifstream endpoint(m_app->app_data_dir() / "shell-endpoint.json");
        auto record = Json::parse(endpoint);
        m_port = record["port"].get<int>();
        m_key = record["key"].get<std::string>();
    }
    void TearDown() override
    {
        open_gate();
        if (m_app) {
            m_app->host().quit();
            m_loop.join();
        }
        Batch::TearDown();
    }

    httplib::Result post(std::string const& key, std::string const& label, std::string const& body)
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(20, 0);
        httplib::Headers headers { { "Host", "127.0.0.1:" + std::to_string(m_port) }, { "X-Zv-Key", key },
            { "X-Zv-Window", label } };
        return client.Post("/ipc/__batch", headers, body, "application/json");
    }

    std::thread m_loop;
    int m_port { 0 };
    std::string m_key;
};

TEST_F(HeadlessBatch, AnswersEveryCallOfOneRequestFromTheCallingWindow)
{
    std::string const body
        = batch_of({ { "who_calls", "" }, { "plugin:store|get", "{}" }, { "needs_key", "{}" }, { "gated", "{}" } });
    open_gate();
    for (auto [label, store] :
        { std::pair<std::string, Outcome> { "main", { true, Json({ { "service", "store" }, { "command", "get" } }) } },
            { "dictation", { false, "Command plugin:store|get not allowed by ACL" } } }) {
        auto res = post(m_key, label, body);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(batch_outcomes(res->body),
            (std::vector<Outcome> { { true, label }, store,
                { false,
                    "invalid args `convId` for command `needs_key`: command needs_key missing required key convId" },
                { true, 7 } }));
    }
}

TEST_F(HeadlessBatch, RefusesAWrongKeyAndAnOversizedBatchAsAWhole)
{
    auto wrong = post(m_key.substr(1) + "0", "main", batch_of({ { "who_calls", "{}" } }));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);

    std::vector<std::pair<std::string, std::string>> many(k_batch_max_calls + 1, { "who_calls", "{}" });
    auto over = post(m_key, "main", batch_of(many));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 400);
    EXPECT_EQ(Json::parse(over->body), "invalid batch: more than 64 calls in one batch");
    EXPECT_EQ(m_runs.load(), 0);
}
