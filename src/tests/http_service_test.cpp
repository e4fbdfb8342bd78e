#include <services/services.hpp>

#include <config/context.hpp>
#include <shell/app.hpp>
#include <shell/capabilities.hpp>
#include <shell/testing/test_host.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace services = zv::services;
namespace shell = zv::shell;
namespace config = zv::config;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Waits far longer than any answer takes; only guards against a hang.
constexpr auto k_guard = 20s;

using Outcome = shell::testing::Answer;

std::string b64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size())));
    return out;
}

std::string unb64(std::string const& text)
{
    std::string out(3 * (text.size() / 4), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<unsigned char const*>(text.data()), static_cast<int>(text.size()));
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(n - padding);
    return out;
}

// A gate the test opens to let a server handler go on.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open { false };
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, k_guard, [this] { return open; });
    }
};

class LocalServer {
public:
    httplib::Server http;
    int port { 0 };

    // Declare what the handlers share before the server: stopping it waits for them.
    void start()
    {
        // One request a connection, so that stopping never waits on an idle kept-alive one.
        http.set_keep_alive_max_count(1);
        port = http.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~LocalServer()
    {
        http.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

private:
    std::thread m_thread;
};

// A loopback port with nothing listening on it.
int unused_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The five commands granted to "main" with one scope holding the given origins.
std::shared_ptr<shell::Capabilities const> table_for(std::vector<std::string> const& origins)
{
    json scope = { { "allow", json::array() }, { "deny", json::array() } };
    for (auto const& o : origins)
        scope["allow"].push_back({ { "url", o + "/**" } });
    json commands = json::object();
    for (auto const* c : { "fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body" })
        commands[std::string("http|") + c] = 13;
    json doc = { { "scopes", { { "13", scope } } }, { "globalScopes", json::object() },
        { "capabilities", json::array({ { { "windows", { "main" } }, { "commands", commands } } }) } };
    auto caps = shell::Capabilities::parse(doc.dump(), {});
    return std::make_shared<shell::Capabilities const>(std::move(*caps));
}

class HttpServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        m_dir = std::filesystem::temp_directory_path() / ("zv-http-test-" + std::to_string(::getpid()));
        ::setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
        ::unsetenv("APPDATA");
    }
    void TearDown() override
    {
        m_app.reset();
        std::filesystem::remove_all(m_dir);
    }

    void build(std::shared_ptr<shell::Capabilities const> capabilities)
    {
        shell::Context context;
        context.config.identifier = "com.example.http";
        context.capabilities = std::move(capabilities);
        shell::AppBuilder builder;
        builder.plugin(services::http());
        auto built = builder.build(std::move(context), std::make_unique<shell::testing::RecordingHost>());
        ASSERT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
    }

    std::future<Outcome> start(std::string const& command, json const& args)
    {
        return shell::testing::start_call(*m_app, "plugin:http|" + command, args.dump());
    }

    static Outcome wait(std::future<Outcome>& future) { return shell::testing::wait_answer(future, k_guard); }

    Outcome call(std::string const& command, json const& args)
    {
        auto future = start(command, args);
        return wait(future);
    }

    // fetch + fetch_send; the answer of the send.
    Outcome send(json request)
    {
        auto fetched = call("fetch", request);
        if (!fetched.ok)
            return fetched;
        return call("fetch_send", { { "rid", fetched.value() } });
    }

    // Reads until the end marker; every chunk must stay within the buffering bound.
    std::string read_all(uint64_t rid, size_t* reads = nullptr)
    {
        std::string body;
        for (size_t n = 1;; ++n) {
            auto chunk = call("fetch_read_body", { { "rid", rid } });
            EXPECT_TRUE(chunk.ok) << chunk.payload;
            if (!chunk.ok)
                return body;
            auto bytes = unb64(chunk.value().at("data").get<std::string>());
            EXPECT_LE(bytes.size(), 2u << 20);
            body += bytes;
            if (chunk.value().at("done").get<bool>()) {
                if (reads)
                    *reads = n;
                return body;
            }
        }
    }

    std::filesystem::path m_dir;
    std::unique_ptr<shell::App> m_app;
};

} // namespace

TEST_F(HttpServiceTest, ScopeOfTheShippedTableAllowsLoopbackAndTheMakerOverHttpsOnly)
{
    auto caps
        = shell::Capabilities::parse(config::capabilities_json(), { { "makerApiOrigin", "https://api.maker.test" } });
    ASSERT_TRUE(caps) << caps.error().message;
    build(std::make_shared<shell::Capabilities const>(std::move(*caps)));

    for (auto const* url : { "http://127.0.0.1:8001/ai/proxy", "http://localhost:8001/health",
             "http://127.0.0.1:8000/x?y=1", "http://localhost:8000/", "https://api.maker.test/ai/models" }) {
        auto answer = call("fetch", { { "method", "GET" }, { "url", url } });
        EXPECT_TRUE(answer.ok) << url << ": " << answer.payload;
        EXPECT_TRUE(answer.ok && answer.value().is_number_unsigned()) << url;
    }
    for (auto const* url : { "http://127.0.0.1:8002/ai/proxy", "http://example.com:8001/", "http://192.168.1.2:8001/",
             "http://api.maker.test/ai/proxy", "https://127.0.0.1:8001/", "http://user@127.0.0.1:8001/",
             "http://127.0.0.1:8001@evil.test/", "https://user:pw@api.maker.test/", "ftp://127.0.0.1:8001/x",
             "file:///etc/passwd" }) {
        auto answer = call("fetch", { { "method", "GET" }, { "url", url } });
        EXPECT_FALSE(answer.ok) << url;
        EXPECT_EQ(answer.payload, std::string("url not allowed on the configured scope: ") + url);
    }
}

TEST_F(HttpServiceTest, ChunksReachThePageWhileTheServerIsStillSending)
{
    Gate second_part;
    LocalServer server;
    server.http.Get("/stream", [&](httplib::Request const&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [&](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("data: one\n\n", 11);
                return true;
            }
            if (!second_part.wait())
                return false;
            sink.write("data: two\n\n", 11);
            sink.done();
            return true;
        });
    });
    server.start();
    build(table_for({ server.origin() }));

    auto head = send({ { "method", "GET" }, { "url", server.origin() + "/stream" },
        { "headers", json::array({ json::array({ "Accept", "text/event-stream" }) }) } });
    ASSERT_TRUE(head.ok) << head.payload;
    auto h = head.value();
    EXPECT_EQ(h.at("status"), 200);
    EXPECT_EQ(h.at("statusText"), "OK");
    EXPECT_EQ(h.at("url"), server.origin() + "/stream");
    bool typed = false;
    for (auto const& pair : h.at("headers"))
        typed = typed || (pair[0] == "Content-Type" && pair[1] == "text/event-stream");
    EXPECT_TRUE(typed) << h.dump();
    auto rid = h.at("rid").get<uint64_t>();

    // The server holds its second part until the first one has been read.
    std::string first;
    while (first.size() < 11) {
        auto chunk = call("fetch_read_body", { { "rid", rid } });
        ASSERT_TRUE(chunk.ok) << chunk.payload;
        ASSERT_FALSE(chunk.value().at("done").get<bool>());
        first += unb64(chunk.value().at("data"));
    }
    EXPECT_EQ(first, "data: one\n\n");
    second_part.release();
    EXPECT_EQ(read_all(rid), "data: two\n\n");
    // A body read to its end is forgotten.
    EXPECT_EQ(call("fetch_read_body", { { "rid", rid } }).payload, "unknown body id " + std::to_string(rid));
}

TEST_F(HttpServiceTest, ALargeBodyArrivesWholeThroughTheBoundedBuffer)
{
    std::string big(5 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 5);
    LocalServer server;
    server.http.Get("/big",
        [&](httplib::Request const&, httplib::Response& res) { res.set_content(big, "application/octet-stream"); });
    server.start();
    build(table_for({ server.origin() }));

    auto head = send({ { "url", server.origin() + "/big" } });
    ASSERT_TRUE(head.ok) << head.payload;
    size_t reads = 0;
    auto body = read_all(head.value().at("rid"), &reads);
    EXPECT_EQ(body.size(), big.size());
    EXPECT_TRUE(body == big);
    EXPECT_GT(reads, 2u);
}

TEST_F(HttpServiceTest, MethodHeadersAndBinaryBodyReachTheServer)
{
    LocalServer server;
    auto echo = [](httplib::Request const& req, httplib::Response& res) {
        json out = { { "method", req.method }, { "body", b64(req.body) }, { "probe", req.get_header_value("X-Probe") },
            { "type", req.get_header_value("Content-Type") } };
        res.set_content(out.dump(), "application/json");
    };
    server.http.Post("/echo", echo);
    server.http.Put("/echo", echo);
    server.http.Delete("/echo", echo);
    server.http.Get("/health", [](httplib::Request const&, httplib::Response& res) { res.status = 404; });
    server.start();
    build(table_for({ server.origin() }));

    std::string bytes("\x1f\x8b\0\x01zv\xff", 7);
    for (auto const* method : { "POST", "PUT", "DELETE" }) {
        json request = { { "method", method }, { "url", server.origin() + "/echo" },
            { "headers",
                json::array({ json::array({ "X-Probe", "yes" }),
                    json::array({ "Content-Type", "application/octet-stream" }) }) } };
        if (std::string_view(method) != "DELETE")
            request["body"] = b64(bytes);
        auto head = send(request);
        ASSERT_TRUE(head.ok) << method << ": " << head.payload;
        auto echoed = json::parse(read_all(head.value().at("rid")));
        EXPECT_EQ(echoed.at("method"), method);
        EXPECT_EQ(unb64(echoed.at("body")), std::string_view(method) == "DELETE" ? "" : bytes) << method;
        EXPECT_EQ(echoed.at("probe"), "yes");
        EXPECT_EQ(echoed.at("type"), "application/octet-stream");
    }

    // Any HTTP answer is an answer: a HEAD probe sees the 404 and an empty body.
    auto probe = send({ { "method", "HEAD" }, { "url", server.origin() + "/health" } });
    ASSERT_TRUE(probe.ok) << probe.payload;
    EXPECT_EQ(probe.value().at("status"), 404);
    EXPECT_EQ(read_all(probe.value().at("rid")), "");
}

TEST_F(HttpServiceTest, CancellingABodyAnswersThePendingReadAndStopsTheTransfer)
{
    Gate go_on;
    std::atomic<bool> stopped { false };
    LocalServer server;
    server.http.Get("/endless", [&](httplib::Request const&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
            sink.write("tick", 4);
            go_on.wait();
            for (int i = 0; i < 4000; ++i) {
                if (!sink.write("x", 1))
                    break;
                std::this_thread::sleep_for(5ms);
            }
            stopped = true;
            return false;
        });
    });
    server.start();
    build(table_for({ server.origin() }));

    auto head = send({ { "url", server.origin() + "/endless" } });
    ASSERT_TRUE(head.ok) << head.payload;
    auto rid = head.value().at("rid").get<uint64_t>();
    auto first = call("fetch_read_body", { { "rid", rid } });
    ASSERT_TRUE(first.ok) << first.payload;
    EXPECT_EQ(unb64(first.value().at("data")), "tick");

    auto pending = start("fetch_read_body", { { "rid", rid } });
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    auto cancelled = call("fetch_cancel_body", { { "rid", rid } });
    EXPECT_TRUE(cancelled.ok) << cancelled.payload;
    auto read = wait(pending);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.payload, "the request was aborted");

    go_on.release();
    for (auto deadline = std::chrono::steady_clock::now() + k_guard;
         !stopped && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(stopped) << "the server kept writing to a cancelled transfer";
    EXPECT_EQ(call("fetch_read_body", { { "rid", rid } }).payload, "unknown body id " + std::to_string(rid));
}

TEST_F(HttpServiceTest, CancellingBeforeTheHeadAnswersTheSend)
{
    Gate answer;
    LocalServer server;
    server.http.Get("/hold", [&](httplib::Request const&, httplib::Response& res) {
        answer.wait();
        res.set_content("late", "text/plain");
    });
    server.start();
    build(table_for({ server.origin() }));

    // Cancelled before it was sent: nothing goes out.
    auto unsent = call("fetch", { { "url", server.origin() + "/hold" } });
    ASSERT_TRUE(unsent.ok);
    EXPECT_TRUE(call("fetch_cancel", { { "rid", unsent.value() } }).ok);
    EXPECT_FALSE(call("fetch_send", { { "rid", unsent.value() } }).ok);

    auto fetched = call("fetch", { { "url", server.origin() + "/hold" } });
    ASSERT_TRUE(fetched.ok);
    auto sending = start("fetch_send", { { "rid", fetched.value() } });
    EXPECT_EQ(sending.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(call("fetch_cancel", { { "rid", fetched.value() } }).ok);
    auto sent = wait(sending);
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.payload, "the request was aborted");
    answer.release();
}

TEST_F(HttpServiceTest, RedirectsAreFollowedOnlyInsideTheScope)
{
    std::atomic<int> outside_hits { 0 };
    LocalServer outside;
    outside.http.Get("/x", [&](httplib::Request const&, httplib::Response& res) {
        ++outside_hits;
        res.set_content("outside", "text/plain");
    });
    outside.start();
    auto greet = [](httplib::Request const& req, httplib::Response& res) {
        res.set_content("hello " + req.method + " " + req.get_header_value("Authorization"), "text/plain");
    };
    LocalServer other;
    other.http.Get("/hello", greet);
    other.start();
    LocalServer server;
    server.http.Get("/cross",
        [&](httplib::Request const&, httplib::Response& res) { res.set_redirect(other.origin() + "/hello"); });
    server.http.Get(
        "/out", [&](httplib::Request const&, httplib::Response& res) { res.set_redirect(outside.origin() + "/x"); });
    server.http.Get("/in", [](httplib::Request const&, httplib::Response& res) { res.set_redirect("/hello"); });
    server.http.Post(
        "/posted", [](httplib::Request const&, httplib::Response& res) { res.set_redirect("/hello", 303); });
    server.http.Get("/hello", greet);
    server.start();
    build(table_for({ server.origin(), other.origin() }));

    auto refused = send({ { "url", server.origin() + "/out" } });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "url not allowed on the configured scope: " + outside.origin() + "/x");
    EXPECT_EQ(outside_hits, 0);

    auto followed = send({ { "url", server.origin() + "/in" },
        { "headers", json::array({ json::array({ "Authorization", "Bearer k" }) }) } });
    ASSERT_TRUE(followed.ok) << followed.payload;
    EXPECT_EQ(followed.value().at("status"), 200);
    EXPECT_EQ(followed.value().at("url"), server.origin() + "/hello");
    EXPECT_EQ(read_all(followed.value().at("rid")), "hello GET Bearer k");

    auto see_other = send({ { "method", "POST" }, { "url", server.origin() + "/posted" }, { "body", b64("{}") } });
    ASSERT_TRUE(see_other.ok) << see_other.payload;
    EXPECT_EQ(read_all(see_other.value().at("rid")), "hello GET ");

    // The bearer stays with its origin: a redirect to another allowed origin goes without it.
    auto crossed = send({ { "url", server.origin() + "/cross" },
        { "headers", json::array({ json::array({ "Authorization", "Bearer k" }) }) } });
    ASSERT_TRUE(crossed.ok) << crossed.payload;
    EXPECT_EQ(read_all(crossed.value().at("rid")), "hello GET ");

    // Without redirections allowed, the page sees the 3xx itself.
    auto manual = send({ { "url", server.origin() + "/in" }, { "maxRedirections", 0 } });
    ASSERT_TRUE(manual.ok) << manual.payload;
    EXPECT_EQ(manual.value().at("status"), 302);
}

TEST_F(HttpServiceTest, AConnectionFailureIsAnErrorNotAnAnswer)
{
    auto port = unused_port();
    auto origin = "http://127.0.0.1:" + std::to_string(port);
    build(table_for({ origin }));
    auto sent = send({ { "url", origin + "/ai/proxy" } });
    EXPECT_FALSE(sent.ok);
    EXPECT_TRUE(sent.payload.starts_with("error sending request for url (" + origin + "/ai/proxy): ")) << sent.payload;
}

TEST_F(HttpServiceTest, ARequestThePageForgetsIsReleasedAfterTheIdleLimit)
{
    auto origin = "http://127.0.0.1:" + std::to_string(unused_port());
    build(table_for({ origin }));
    // A first send starts the engine, which looks for idle requests.
    EXPECT_FALSE(send({ { "url", origin + "/first" } }).ok);
    auto forgotten = call("fetch", { { "url", origin + "/forgotten" } });
    ASSERT_TRUE(forgotten.ok);
    auto rid = forgotten.value().get<uint64_t>();
    services::advance_http_clock_for_tests(std::chrono::seconds(61));
    // The engine looks for idle requests at least once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(call("fetch_send", { { "rid", rid } }).payload, "unknown request id " + std::to_string(rid));
    // One made after that moment is still there to be sent.
    auto fresh = call("fetch", { { "url", origin + "/fresh" } });
    ASSERT_TRUE(fresh.ok);
    auto answer = call("fetch_send", { { "rid", fresh.value() } });
    EXPECT_TRUE(answer.payload.starts_with("error sending request for url (")) << answer.payload;
}

TEST_F(HttpServiceTest, MalformedRequestsAreRefusedWithAClearText)
{
    build(table_for({ "http://127.0.0.1:8001" }));
    auto url = "http://127.0.0.1:8001/";
    EXPECT_EQ(call("fetch", { { "url", url }, { "method", "GET /x HTTP/1.1\r\n" } }).payload,
        "invalid method `GET /x HTTP/1.1\r\n`");
    EXPECT_EQ(
        call("fetch", { { "url", url }, { "headers", json::array({ json::array({ "X-A", "b\r\nX-Injected: 1" }) }) } })
            .payload,
        "invalid header `X-A`");
    EXPECT_EQ(call("fetch", { { "url", url }, { "body", "not base64!" } }).payload, "`body` must be base64 text");
    EXPECT_EQ(call("fetch", { { "method", "GET" } }).payload, "missing argument `url`");
    EXPECT_EQ(call("fetch_send", { { "rid", 999 } }).payload, "unknown request id 999");
}
