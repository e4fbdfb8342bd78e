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
#include <optional>
#include <thread>
#include <algorithm>
#include <atomic>
#include <mutex>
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
    // The host closed the connection (without waiting for anything), whether or not it said why
    // first.
    bool closed() const
    {
        pollfd p { m_fd, POLLRDHUP, 0 };
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    // Bytes wait to be read (an answer, or the host's end).
    bool readable() const
    {
        pollfd p { m_fd, POLLIN, 0 };
        return ::poll(&p, 1, 0) > 0;
    }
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
    // An event for a page that is not listening is refused, not silently lost.
    EXPECT_FALSE(m_app->emit_to("dictation", "tick", "1"));
    ASSERT_TRUE(m_app->emit_to("main", "tick", "7"));
    EXPECT_TRUE(stream.read_for(500ms));
    EXPECT_NE(stream.text.find(R"({"event":"tick","payload":7})"), std::string::npos) << stream.text;
}

// The request limit of the application itself, so that clients holding workers would show.
class HeadlessHostAdmission : public HeadlessHostLimits {
protected:
    HeadlessLimits limits() const override { return {}; }
};

// Idle sockets that connect again as soon as the host closes them, until stopped.
class ReconnectingIdlers {
public:
    // `stagger` between first connections: later ones then meet silent ones past their grace.
    ReconnectingIdlers(int port, size_t count, std::chrono::milliseconds stagger = 0ms)
        : m_port(port)
    {
        for (size_t i = 0; i < count; ++i) {
            m_sockets.push_back(std::make_unique<RawClient>(port));
            if (stagger > 0ms)
                std::this_thread::sleep_for(stagger);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~ReconnectingIdlers()
    {
        m_stop = true;
        m_thread.join();
    }
    size_t reconnects() const { return m_reconnects; }

private:
    void run()
    {
        while (!m_stop) {
            for (auto& socket : m_sockets)
                if (!socket->connected() || socket->closed()) {
                    socket = std::make_unique<RawClient>(m_port);
                    ++m_reconnects;
                }
            std::this_thread::sleep_for(5ms);
        }
    }

    int m_port;
    std::vector<std::unique_ptr<RawClient>> m_sockets;
    std::atomic<bool> m_stop { false };
    std::atomic<size_t> m_reconnects { 0 };
    std::thread m_thread;
};

// Clients that send a request head one byte a second, each connecting again once closed.
class Dribblers {
public:
    Dribblers(int port, size_t count, std::string head)
        : m_port(port)
        , m_head(std::move(head))
    {
        for (size_t i = 0; i < count; ++i)
            m_sockets.push_back({ std::make_unique<RawClient>(port), 0 });
        m_thread = std::thread([this] { run(); });
    }
    ~Dribblers()
    {
        m_stop = true;
        m_thread.join();
    }
    size_t reconnects() const { return m_reconnects; }

private:
    void run()
    {
        while (!m_stop) {
            for (auto& [socket, sent] : m_sockets) {
                if (!socket->connected() || socket->closed() || !socket->send(m_head.substr(sent % m_head.size(), 1))) {
                    socket = std::make_unique<RawClient>(m_port);
                    sent = 0;
                    ++m_reconnects;
                    continue;
                }
                ++sent;
            }
            for (int i = 0; i < 10 && !m_stop; ++i)
                std::this_thread::sleep_for(100ms);
        }
    }

    int m_port;
    std::string m_head;
    std::vector<std::pair<std::unique_ptr<RawClient>, size_t>> m_sockets;
    std::atomic<bool> m_stop { false };
    std::atomic<size_t> m_reconnects { 0 };
    std::thread m_thread;
};

TEST_F(HeadlessHostAdmission, EveryKeyedCallIsAnsweredWhateverOtherClientsHold)
{
    constexpr size_t k_workers = 128;
    std::string const host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
    std::string const dribble = "POST /ipc/fast_cmd HTTP/1.1\r\n" + host + "X-Drip: 1";
    std::string const stream = "GET /events?label=main HTTP/1.1\r\n" + host + "X-Zv-Key: " + m_key + "\r\n\r\n";
    struct Row {
        char const* what;
        size_t calls;
        size_t idlers;        // idle sockets that reconnect once closed
        size_t holders;       // clients that send `opening`, then nothing more
        std::string opening;
        size_t dribblers = 0; // clients that send a head one byte a second
        std::chrono::milliseconds pause = 0ms; // each call's wait between connecting and sending
    } const rows[] = {
        { "fresh keyed calls at once", 200, 0, 0, "" },
        { "the workers plus idle reconnecting sockets", 60, k_workers + 20, 0, "" },
        { "idle reconnecting sockets plus header dribblers", 60, k_workers + 20, k_workers + 20, dribble },
        { "event streams past their cap", 60, 0, 16 + 20, stream },
        { "idle sockets that never reconnect", 60, 0, k_workers + 20, "" },
        { "byte-a-second dribblers, calls that pause before sending", 100, 0, 0, "", 300, 50ms },
        { "dribblers and idle sockets, calls that pause before sending", 100, 150, 0, "", 150, 50ms },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::unique_ptr<RawClient>> holders;
        for (size_t i = 0; i < row.holders; ++i) {
            holders.push_back(std::make_unique<RawClient>(m_port));
            ASSERT_TRUE(holders.back()->connected());
            if (!row.opening.empty()) {
                ASSERT_TRUE(holders.back()->send(row.opening));
            }
        }
        std::optional<ReconnectingIdlers> idlers;
        if (row.idlers)
            idlers.emplace(m_port, row.idlers);
        std::optional<Dribblers> dribblers;
        if (row.dribblers) {
            dribblers.emplace(m_port, row.dribblers, "POST /ipc/fast_cmd HTTP/1.1\r\n" + host + "X-Drip: 1\r\n\r\n");
            // Long enough that they count as dribblers, not as calls on their way.
            std::this_thread::sleep_for(1500ms);
        }
        std::this_thread::sleep_for(200ms);

        // Every call at once, each on a fresh connection; the bound is generous, since calls
        // queued behind dribblers wait for their head limit.
        std::atomic<size_t> answered { 0 };
        std::vector<std::thread> callers;
        for (size_t i = 0; i < row.calls; ++i)
            callers.emplace_back([&] {
                RawClient call(m_port);
                if (row.pause > 0ms)
                    std::this_thread::sleep_for(row.pause);
                if (!call.connected() || !call.send(head("fast_cmd", 2) + "{}"))
                    return;
                auto const until = std::chrono::steady_clock::now() + 60s;
                while (call.text.find("\r\n\r\n1") == std::string::npos && std::chrono::steady_clock::now() < until)
                    if (!call.read_for(100ms))
                        break;
                if (call.text.find("HTTP/1.1 200") != std::string::npos && call.text.find("\r\n\r\n1") != std::string::npos)
                    ++answered;
            });
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(answered.load(), row.calls);
    }
}

// A waiting room of the smallest size, so that crowds of a test's size fill it.
class HeadlessHostSmallRoom : public HeadlessHostLimits {
protected:
    HeadlessLimits limits() const override { return { .request_time = k_limit, .waiting_room = 64 }; }
};

struct SlowSenders {
    size_t answered { 0 };
    size_t told_to_retry { 0 }; // 503 answers with Retry-After, each followed by a new attempt
    size_t lost { 0 };          // connections closed with no answer at all
};

// `keyed` clients connect, and while they are still silent `others` connect; each keyed client
// then sends its call, and sends it again on a new connection when told to retry.
// `until_turned_away`: the keyed clients send only once the host has turned one of them away.
SlowSenders run_slow_senders(int port, std::string const& request, size_t keyed, size_t others, bool until_turned_away)
{
    std::vector<std::unique_ptr<RawClient>> first;
    for (size_t i = 0; i < keyed; ++i)
        first.push_back(std::make_unique<RawClient>(port));
    // Past the grace of the keyed connections, so that they count as silent.
    std::this_thread::sleep_for(300ms);
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (size_t i = 0; i < others; ++i)
        crowd.push_back(std::make_unique<RawClient>(port));
    if (until_turned_away) {
        auto const until = std::chrono::steady_clock::now() + 30s;
        while (std::none_of(first.begin(), first.end(), [](auto const& c) { return c->readable(); })
            && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
    }
    std::mutex mutex;
    SlowSenders outcome;
    std::vector<std::thread> callers;
    for (auto& client : first)
        callers.emplace_back([&, client = std::move(client)]() mutable {
            for (int attempt = 0; attempt < 10; ++attempt) {
                if (attempt > 0)
                    client = std::make_unique<RawClient>(port);
                client->send(request);
                auto const until = std::chrono::steady_clock::now() + 60s;
                while (client->text.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until)
                    if (!client->read_for(100ms))
                        break;
                // The whole answer: a 200's body is one byte, a 503's is read to its close.
                client->read_for(client->text.starts_with("HTTP/1.1 503") ? 2s : 50ms);
                std::lock_guard lock(mutex);
                if (client->text.starts_with("HTTP/1.1 200") && client->text.ends_with("\r\n\r\n1")) {
                    ++outcome.answered;
                    return;
                }
                if (client->text.starts_with("HTTP/1.1 503") && client->text.find("\r\nRetry-After: 1\r\n") != std::string::npos) {
                    ++outcome.told_to_retry;
                    continue;
                }
                ++outcome.lost;
                return;
            }
        });
    for (auto& caller : callers)
        caller.join();
    return outcome;
}

// A burst of clients slow to send: with room for them all, every call is answered; with a room
// too small, a silent one is turned away with a 503 that says nothing ran, and its call sent
// again is answered. None is closed without an answer.
TEST_F(HeadlessHostAdmission, ClientsSlowToSendAreAnsweredWhileOthersArrive)
{
    auto outcome = run_slow_senders(m_port, head("fast_cmd", 2) + "{}", 100, 50, false);
    EXPECT_EQ(outcome.answered, 100u);
    EXPECT_EQ(outcome.lost, 0u);
}

TEST_F(HeadlessHostSmallRoom, ClientsSlowToSendPastTheRoomAreToldToRetryNeverDropped)
{
    auto outcome = run_slow_senders(m_port, head("fast_cmd", 2) + "{}", 100, 50, true);
    EXPECT_EQ(outcome.answered, 100u);
    EXPECT_GT(outcome.told_to_retry, 0u);
    EXPECT_EQ(outcome.lost, 0u);
}

// Hundreds of connections closed by the cap, then dozens of heads cut at the head limit: each
// kind is one line per ten seconds, with its count.
TEST_F(HeadlessHostSmallRoom, ConnectionLinesAreThrottledToOneLineWithACount)
{
    testing::internal::CaptureStderr();
    auto const started = std::chrono::steady_clock::now();
    {
        ReconnectingIdlers idlers(m_port, 128 + 40, 5ms);
        auto const until = std::chrono::steady_clock::now() + 60s;
        while (idlers.reconnects() < 500 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        EXPECT_GE(idlers.reconnects(), 500u);
    }
    // Fewer than the cap, so that the head limit, not the cap, closes them.
    std::string const slow_head = "POST /ipc/fast_cmd HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n\r\n";
    {
        Dribblers dribblers(m_port, 40, slow_head);
        auto const until = std::chrono::steady_clock::now() + 60s;
        while (dribblers.reconnects() < 120 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        EXPECT_GE(dribblers.reconnects(), 120u);
    }
    auto const log = testing::internal::GetCapturedStderr();
    auto const bound = 2 + std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count() / 10;
    struct Line {
        char const* starts;
        char const* reads;
    } const lines[] = {
        { "[shell] connection dropped:", "connection(s) without a checked request closed, more than 64 waiting" },
        { "[shell] connection closed:", "request not read or answered in time (" },
    };
    for (auto const& line : lines) {
        SCOPED_TRACE(line.starts);
        long count = 0;
        for (auto at = log.find(line.starts); at != std::string::npos; at = log.find(line.starts, at + 1)) {
            ++count;
            auto const text = log.substr(at, log.find('\n', at) - at);
            EXPECT_NE(text.find(line.reads), std::string::npos) << text;
        }
        EXPECT_GE(count, 1) << log.substr(0, 600);
        EXPECT_LE(count, bound) << log.substr(0, 600);
    }
}
