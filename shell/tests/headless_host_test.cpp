// The headless host's time limit per request, against raw sockets: a client that trickles its
// headers or body is cut off, while a slow command, a kept connection and an event stream are not;
// and however many clients dribble, idle or listen, a keyed call still finds a worker.
#include <shell/app.hpp>
#include <shell/capabilities.hpp>
#include <shell/headless_host.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zv::shell;
using namespace std::chrono_literals;

namespace {

constexpr auto k_limit = 800ms;

class RawClient {
public:
    explicit RawClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(m_fd); }

    bool connected() const { return m_connected; }
    bool send(std::string const& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // Reads what arrives within `wait`; false once the server has closed the connection.
    bool read_for(std::chrono::milliseconds wait)
    {
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return true;
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return true;
            char buffer[4096];
            auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            text.append(buffer, static_cast<size_t>(n));
        }
    }

    // Sends `drip` every 200 ms until the server closes the connection or `give_up` passes.
    bool closed_while_dripping(std::string const& drip, std::chrono::milliseconds give_up)
    {
        auto until = std::chrono::steady_clock::now() + give_up;
        while (std::chrono::steady_clock::now() < until) {
            if (!send(drip) || !read_for(200ms))
                return true;
        }
        return false;
    }

    std::string text;

private:
    int m_fd { -1 };
    bool m_connected { false };
};

class HeadlessHostLimits : public ::testing::Test {
protected:
    virtual HeadlessLimits limits() const { return { .request_time = k_limit }; }

    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("zv-headless-test-" + std::to_string(::getpid()));
        ::setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
        ::unsetenv("APPDATA");
        Context context;
        context.config.identifier = "com.example.headless-test";
        auto caps = Capabilities::parse(R"({"scopes":{},"globalScopes":{},"capabilities":[]})", {});
        ASSERT_TRUE(caps) << caps.error().message;
        context.capabilities = std::make_shared<Capabilities const>(std::move(*caps));
        AppBuilder builder;
        builder.invoke_handler([](Invoke&& call) {
            if (call.command == "fast_cmd") {
                call.reply.resolve("1");
                return true;
            }
            if (call.command == "big_cmd") {
                call.reply.resolve(nlohmann::json(std::string(300'000, 'a')).dump());
                return true;
            }
            if (call.command == "slow_cmd") {
                // Longer than the limit: the command's run is not the client's doing.
                std::thread([reply = std::move(call.reply)]() mutable {
                    std::this_thread::sleep_for(k_limit + 700ms);
                    reply.resolve("2");
                }).detach();
                return true;
            }
            return false;
        });
        auto built = builder.build(std::move(context), make_headless_host(limits()));
        ASSERT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
        m_loop = std::thread([this] { m_app->host().run_loop(*m_app); });
        std::ifstream endpoint(m_app->app_data_dir() / "shell-endpoint.json");
        auto record = nlohmann::json::parse(endpoint);
        m_port = record["port"].get<int>();
        m_key = record["key"].get<std::string>();
    }

    void TearDown() override
    {
        if (m_app) {
            m_app->host().quit();
            m_loop.join();
            m_app.reset();
        }
        std::filesystem::remove_all(m_dir);
    }

    std::string head(std::string const& command, size_t length) const
    {
        return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\nX-Zv-Key: "
            + m_key + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }

    std::filesystem::path m_dir;
    std::unique_ptr<App> m_app;
    std::thread m_loop;
    int m_port { 0 };
    std::string m_key;
};

} // namespace

TEST_F(HeadlessHostLimits, AClientThatTricklesItsHeadersOrBodyIsCutOff)
{
    RawClient headers(m_port);
    ASSERT_TRUE(headers.connected());
    ASSERT_TRUE(headers.send("POST /ipc/fast_cmd HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n"));
    EXPECT_TRUE(headers.closed_while_dripping("X-Drip: 1\r\n", 10s));

    RawClient body(m_port);
    ASSERT_TRUE(body.connected());
    ASSERT_TRUE(body.send(head("fast_cmd", 200)));
    EXPECT_TRUE(body.closed_while_dripping(" ", 10s));
    EXPECT_EQ(body.text.find("200 OK"), std::string::npos);

    // The twin: the same call sent whole is answered.
    RawClient whole(m_port);
    ASSERT_TRUE(whole.send(head("fast_cmd", 2) + "{}"));
    whole.read_for(1s);
    EXPECT_NE(whole.text.find("HTTP/1.1 200"), std::string::npos) << whole.text;
}

TEST_F(HeadlessHostLimits, ACommandLongerThanTheLimitIsAnsweredAndTheConnectionKept)
{
    RawClient client(m_port);
    ASSERT_TRUE(client.send(head("slow_cmd", 2) + "{}"));
    EXPECT_TRUE(client.read_for(k_limit + 2s));
    EXPECT_NE(client.text.find("HTTP/1.1 200"), std::string::npos) << client.text;
    EXPECT_NE(client.text.find("\r\n\r\n2"), std::string::npos) << client.text;

    // The limit is per request: an idle kept connection takes the next call after it.
    client.text.clear();
    ASSERT_TRUE(client.read_for(k_limit + 200ms));
    ASSERT_TRUE(client.send(head("fast_cmd", 2) + "{}"));
    EXPECT_TRUE(client.read_for(1s));
    EXPECT_NE(client.text.find("HTTP/1.1 200"), std::string::npos) << client.text;
}

TEST_F(HeadlessHostLimits, AnswersGoOutUncompressedWhateverTheClientAccepts)
{
    RawClient client(m_port);
    std::string request = head("big_cmd", 2);
    request.insert(request.size() - 2, "Accept-Encoding: br, gzip, deflate\r\n");
    ASSERT_TRUE(client.send(request + "{}"));
    std::string const expected = '"' + std::string(300'000, 'a') + '"';
    auto const until = std::chrono::steady_clock::now() + 5s;
    auto body = std::string::npos;
    while (std::chrono::steady_clock::now() < until && client.read_for(100ms)) {
        body = client.text.find("\r\n\r\n");
        if (body != std::string::npos && client.text.size() >= body + 4 + expected.size())
            break;
    }
    ASSERT_NE(body, std::string::npos) << client.text.substr(0, 200);
    auto headers = client.text.substr(0, body);
    EXPECT_NE(headers.find("HTTP/1.1 200"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("Content-Encoding"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Length: 300002"), std::string::npos) << headers;
    EXPECT_EQ(client.text.substr(body + 4), expected);
}

TEST_F(HeadlessHostLimits, AnEventStreamOutlivesTheLimit)
{
    RawClient stream(m_port);
    ASSERT_TRUE(stream.send("GET /events?label=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port)
        + "\r\nX-Zv-Key: " + m_key + "\r\n\r\n"));
    EXPECT_TRUE(stream.read_for(k_limit * 3));
    EXPECT_NE(stream.text.find("HTTP/1.1 200"), std::string::npos) << stream.text;
    m_app->emit_to("main", "tick", "7");
    EXPECT_TRUE(stream.read_for(500ms));
    EXPECT_NE(stream.text.find(R"({"event":"tick","payload":7})"), std::string::npos) << stream.text;
}

// The request limit of the application itself, so that clients holding workers would show.
class HeadlessHostAdmission : public HeadlessHostLimits {
protected:
    HeadlessLimits limits() const override { return {}; }
};

TEST_F(HeadlessHostAdmission, AKeyedCallFindsAWorkerWhateverOtherClientsHold)
{
    constexpr size_t k_workers = 128;
    std::string const host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
    struct Row {
        char const* what;
        size_t count;
        std::string opening; // what each client sends, then nothing more
    } const rows[] = {
        { "header dribblers", k_workers + 20, "POST /ipc/fast_cmd HTTP/1.1\r\n" + host + "X-Drip: 1" },
        { "idle sockets", k_workers + 20, "" },
        { "event streams past the cap", 16 + 20,
            "GET /events?label=main HTTP/1.1\r\n" + host + "X-Zv-Key: " + m_key + "\r\n\r\n" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::unique_ptr<RawClient>> others;
        for (size_t i = 0; i < row.count; ++i) {
            others.push_back(std::make_unique<RawClient>(m_port));
            ASSERT_TRUE(others.back()->connected());
            if (!row.opening.empty()) {
                ASSERT_TRUE(others.back()->send(row.opening));
            }
        }
        std::this_thread::sleep_for(200ms);
        // A generous bound: without admission the call waited for the others' limits (seconds).
        auto const started = std::chrono::steady_clock::now();
        RawClient call(m_port);
        ASSERT_TRUE(call.send(head("fast_cmd", 2) + "{}"));
        while (call.text.find("\r\n\r\n1") == std::string::npos && std::chrono::steady_clock::now() - started < 1s)
            if (!call.read_for(50ms))
                break;
        EXPECT_NE(call.text.find("HTTP/1.1 200"), std::string::npos) << call.text;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    }
}
