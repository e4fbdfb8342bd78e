#include <shell/app.hpp>
#include <shell/capabilities.hpp>
#include <shell/testing/test_host.hpp>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace zv::shell;

namespace {

using NullHost = zv::shell::testing::RecordingHost;

struct Answer {
    int count { 0 };
    bool ok { false };
    std::string payload;
};

Invoke call_to(std::string name, Answer& answer)
{
    Invoke call;
    call.command = std::move(name);
    call.window_label = "main";
    call.reply = Reply([&answer](bool ok, std::string payload) {
        ++answer.count;
        answer.ok = ok;
        answer.payload = std::move(payload);
    });
    return call;
}

class ShellCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("zv-shell-test-" + std::to_string(::getpid()));
        ::setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
        ::unsetenv("APPDATA");
        Context context;
        context.config.identifier = "com.example.test";
        auto caps = Capabilities::parse(R"({"scopes":{},"globalScopes":{},"capabilities":[
            {"windows":["main","conv-*"],"commands":{"store|get":null}}]})",
            {});
        ASSERT_TRUE(caps) << caps.error().message;
        context.capabilities = std::make_shared<Capabilities const>(std::move(*caps));
        AppBuilder builder;
        builder.plugin({ "store", [this](App&, Invoke&& call, std::string_view command) {
                            m_plugin_command = std::string(command);
                            call.reply.resolve("null");
                        } });
        builder.invoke_handler([](Invoke&& call) {
            if (call.command != "known_cmd")
                return false;
            call.reply.resolve("1");
            return true;
        });
        auto built = builder.build(std::move(context), std::make_unique<NullHost>());
        ASSERT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
    std::unique_ptr<App> m_app;
    std::string m_plugin_command;
};

} // namespace

TEST_F(ShellCore, CallsWithAWrongKeyAreDroppedUnanswered)
{
    Answer answer;
    auto last_byte_changed = m_app->invoke_key();
    last_byte_changed.back() ^= 1;
    auto first_byte_changed = m_app->invoke_key();
    first_byte_changed.front() ^= 1;
    for (std::string key : { std::string(), std::string("short"), std::string(m_app->invoke_key().size(), '0'),
             last_byte_changed, first_byte_changed, m_app->invoke_key() + "0" }) {
        EXPECT_FALSE(m_app->accept_call(key, call_to("known_cmd", answer)));
        EXPECT_EQ(answer.count, 0);
    }
    EXPECT_TRUE(m_app->accept_call(m_app->invoke_key(), call_to("known_cmd", answer)));
    EXPECT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.ok);
}

TEST_F(ShellCore, RoutesPluginNamesToServicesAndAnswersUnknownNames)
{
    Answer answer;
    m_app->accept_call(m_app->invoke_key(), call_to("plugin:store|get", answer));
    EXPECT_EQ(m_plugin_command, "get");
    EXPECT_TRUE(answer.ok);

    // Grants go by window label; a window outside the patterns has none.
    for (auto [label, allowed] : { std::pair { "conv-12", true }, { "conv", false }, { "dictation", false } }) {
        Answer by_label;
        auto call = call_to("plugin:store|get", by_label);
        call.window_label = label;
        m_app->accept_call(m_app->invoke_key(), std::move(call));
        EXPECT_EQ(by_label.ok, allowed) << label;
        if (!allowed) {
            EXPECT_EQ(by_label.payload, "Command plugin:store|get not allowed by ACL");
        }
    }

    // A plugin name never reaches the command handler, even when unknown.
    Answer plugin_unknown;
    m_app->accept_call(m_app->invoke_key(), call_to("plugin:known_cmd|x", plugin_unknown));
    EXPECT_FALSE(plugin_unknown.ok);
    EXPECT_EQ(plugin_unknown.payload, "Command plugin:known_cmd|x not allowed by ACL");

    Answer unknown;
    m_app->accept_call(m_app->invoke_key(), call_to("Known_cmd ", unknown));
    EXPECT_EQ(unknown.count, 1);
    EXPECT_EQ(unknown.payload, "Command Known_cmd  not found");
}

TEST(Reply, AnswersExactlyOnce)
{
    int count = 0;
    Reply reply([&](bool, std::string) { ++count; });
    Reply copy = reply;
    EXPECT_TRUE(copy.resolve("1"));
    EXPECT_FALSE(reply.reject("late"));
    EXPECT_TRUE(reply.answered());
    EXPECT_EQ(count, 1);
}
