/*
 * Tests the bug reporter's local HTTP API over real loopback sockets, together with the window
 * capture command and the id derived from a window title. The fixture builds an app on a recording
 * host, binds the API and runs its serve loop on a thread; the tests write raw request bytes, read
 * the whole reply and then look at the events the host recorded. Time for the rate limit comes
 * from m_now, which the tests move by hand, while the tests on slow clients use real waits. The
 * capture tests need no server and pass their own snapshot functions.
 */
#include <bug_reporter/bug_reporter_api.hpp>
#include <bug_reporter/commands.hpp>
#include <bug_reporter/webview_capture.hpp>

#include <app/identity.hpp>
#include <core/fs.hpp>
#include <dispatch/bindings.hpp>
#include <shell/app.hpp>
#include <shell/testing/test_host.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <shell/webview_hooks.hpp>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace app = zv::app;
namespace shell = zv::shell;
namespace bug_reporter = zv::bug_reporter;
namespace dispatch = zv::dispatch;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// SipHash-1-3 written out again from the published description, to check the one we use.
uint64_t reference_siphash13(std::string_view m)
{
    // Callers below pass only 13, 16, 17, 21 and 32; a count of 0 would shift by 64, which is
    // undefined.
    auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    // The function takes no key: the state starts from these constants as they are.
    uint64_t v[4] = { 0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL, 0x7465646279746573ULL };
    // One mixing round. The comma operators fix the order of the steps, and each step uses the
    // result of the one before, so they cannot be rearranged.
    auto round = [&] {
        v[0] += v[1], v[1] = rotl(v[1], 13), v[1] ^= v[0], v[0] = rotl(v[0], 32);
        v[2] += v[3], v[3] = rotl(v[3], 16), v[3] ^= v[2];
        v[0] += v[3], v[3] = rotl(v[3], 21), v[3] ^= v[0];
        v[2] += v[1], v[1] = rotl(v[1], 17), v[1] ^= v[2], v[2] = rotl(v[2], 32);
    };
    std::string padded(m);
    size_t blocks = m.size() / 8;
    // The closing word carries the length modulo 256 in its top byte and the leftover bytes below
    // it, lowest first. For "abc" there are no full blocks and the word is 0x0300000000636261.
    uint64_t last = static_cast<uint64_t>(m.size() & 0xff) << 56;
    for (size_t i = 0; i < m.size() % 8; ++i)
        last |= static_cast<uint64_t>(static_cast<unsigned char>(m[blocks * 8 + i])) << (8 * i);
    // Runs once more than there are full blocks, and the extra pass takes the closing word. An
    // empty message therefore still mixes in one word.
    for (size_t b = 0; b <= blocks; ++b) {
        uint64_t word = last;
        if (b < blocks) {
            word = 0;
            // Building the word by shifts makes the result independent of the machine's byte
            // order. The cast to unsigned char keeps bytes from 0x80 up, such as the 0xff the test
            // appends, from spreading their sign bit over the word.
            for (int i = 0; i < 8; ++i)
                word |= static_cast<uint64_t>(static_cast<unsigned char>(m[b * 8 + i])) << (8 * i);
        }
        // The word goes into v[3] before the round and into v[0] after it; one round per word here
        // and three at the end are the 1 and 3 of the name.
        v[3] ^= word;
        round();
        v[0] ^= word;
    }
    v[2] ^= 0xff;
    round(), round(), round();
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// Gives each test its own app, API and server thread. Requests run against the server thread while
// the test body runs on the main one, so whatever both touch is atomic, locked, or changed only
// between requests.
class BugReporterApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's files.
        m_home = fs::temp_directory_path() / ("zv-bug-reporter-" + std::to_string(::getpid()));
        fs::create_directories(m_home);
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        shell::Context context;
        context.config.identifier = "com.example.bug-reporter";
        auto host = std::make_unique<shell::testing::RecordingHost>(m_with_main);
        // The pointer is taken before the host is moved into the app. It is borrowed, and good
        // only until m_app is reset.
        m_host = host.get();
        auto built = shell::AppBuilder().build(std::move(context), std::move(host));
        ASSERT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
        if (m_with_main) {
            shell::WindowConfig main;
            main.label = "main";
            main.title = "Zentrova Desktop";
            ASSERT_TRUE(m_app->create_window(main));
        }
        auto api = bug_reporter::BugReporterApi::bind(*m_app);
        ASSERT_TRUE(api) << api.error().message;
        m_api = std::move(*api);
        // The clock is replaced before the server thread exists, so no request can see the real
        // one.
        m_api->set_clock([this] { return m_now; });
        ASSERT_TRUE(m_api->write_descriptor());
        // Started last: port, clock and descriptor are in place before the first request can be
        // served. An ASSERT that fails above leaves the thread unstarted, which is why TearDown
        // asks joinable.
        m_server = std::thread([this] { (void)m_api->serve(&m_stop); });
    }
    void TearDown() override
    {
        // The order matters: the serve loop uses m_api, so it is stopped and joined before the API
        // goes, and the API was bound to the app, so it goes before the app. The files are removed
        // last.
        m_stop = true;
        if (m_server.joinable())
            m_server.join();
        m_api.reset();
        m_app.reset();
        fs::remove_all(m_home);
    }

    fs::path descriptor_path() const { return m_home / ".kelvra" / ("bug-reporter-api." + app::app_slot_display() + ".json"); }
    json descriptor() const { return json::parse(*zv::fs::read_file(descriptor_path())); }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_api->port()); }

    // The caller owns the descriptor; read_reply closes it for those who read an answer.
    int connect_client() const
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_api->port());
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }

    // A status of 0 means that no complete answer came, so it matches none of the codes the tests
    // expect.
    struct Reply {
        int status { 0 };
        std::string head;
        std::string body;
    };
    static Reply read_reply(int fd)
    {
        std::string all;
        char chunk[4096];
        // Reads until the peer closes or an error occurs, not up to a declared length. This relies
        // on the server closing the connection after its answer.
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
            all.append(chunk, static_cast<size_t>(n));
        ::close(fd);
        Reply r;
        auto end = all.find("\r\n\r\n");
        // Twelve characters reach just past the code in "HTTP/1.1 202", whose digits stand at
        // offsets 9 to 11, so stoi below has its three characters.
        if (all.size() < 12 || end == std::string::npos)
            return r;
        r.status = std::stoi(all.substr(9, 3));
        r.head = all.substr(0, end);
        r.body = all.substr(end + 4);
        return r;
    }
    // Sends the bytes as they are; `close_write` ends the body where no length is declared.
    Reply raw(std::string const& request, bool close_write = false) const
    {
        int fd = connect_client();
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Closes only the sending side: the server sees the end of the body, and the answer can
        // still be read.
        if (close_write)
            ::shutdown(fd, SHUT_WR);
        return read_reply(fd);
    }
    Reply post(std::string const& path, std::string const& token_header, std::string const& token, std::string const& body = "{}") const
    {
        return raw("POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + token_header + ": " + token
            + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    Reply open(std::string const& body = "{}") const { return post("/open", "X-KE-Bug-Reporter-Token", m_api->snapshot().token, body); }
    Reply send(std::string const& body = "{}") const
    {
        // While direct send is off there is no send token, and the header goes out with an empty
        // value.
        return post("/send", "X-KE-Bug-Reporter-Send-Token", m_api->snapshot().send_token.value_or(""), body);
    }
    std::vector<std::string> open_events()
    {
        // The host can be recording events for the server thread at the same time, so the list is
        // copied out under the host's own lock.
        std::lock_guard lock(m_host->mutex);
        std::vector<std::string> out;
        for (auto const& e : m_host->events)
            if (e.event == "bug-reporter://open")
                out.push_back(e.payload);
        return out;
    }

    bool m_with_main { true };
    fs::path m_home;
    shell::testing::RecordingHost* m_host { nullptr };
    std::unique_ptr<shell::App> m_app;
    std::unique_ptr<bug_reporter::BugReporterApi> m_api;
    std::atomic<bool> m_stop { false };
    std::thread m_server;
    // Read through the clock callback while requests are handled, and not locked: change it only
    // when no request is under way.
    std::chrono::steady_clock::time_point m_now { std::chrono::steady_clock::now() };
};

} // namespace

TEST(CaptureWindowId, IsSipHash13OfTheTitleAndFFWithTheTopBitCleared)
{
    // Published SipHash-1-3 value for the empty message under the zero key.
    EXPECT_EQ(reference_siphash13(""), 0xd1fba762150c532cULL);
    // Fixed values pin the id itself, so a change made alike to the hash and to the reference copy
    // would still be noticed.
    EXPECT_EQ(bug_reporter::capture_window_id("abc"), 8001173553881425181);
    EXPECT_EQ(bug_reporter::capture_window_id(""), 3476900567878811119);
    // With the 0xff byte appended, the ASCII titles hash 1, 4, 17 and 38 bytes: a tail alone, and
    // whole blocks followed by a tail. The accented title adds bytes above 0x7f.
    for (std::string title : std::vector<std::string> { "", "abc", "Zentrova Desktop", "Zentrova Desktop — slot-3 · été", std::string(37, 'x') }) {
        auto id = bug_reporter::capture_window_id(title);
        EXPECT_GE(id, 0) << title;
        // Clearing the top bit is what keeps the id from being negative as a signed 64-bit number.
        EXPECT_EQ(static_cast<uint64_t>(id), reference_siphash13(title + "\xff") & 0x7fffffffffffffffULL) << title;
    }
}

TEST(CaptureCommand, WithoutTheWindowedHostAnswersThatMainIsNotAvailable)
{
    shell::Context context;
    context.config.identifier = "com.example.capture";
    auto built = shell::AppBuilder().build(std::move(context), std::make_unique<shell::testing::RecordingHost>(true));
    ASSERT_TRUE(built);
    shell::testing::TableBinder binder;
    dispatch::bind_all_commands(binder);
    // No window "main" at all, then one: a headless run has no web view to picture either way.
    auto none = shell::testing::call_bound(binder, **built, "ui_issue_capture_webview", "{}");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.payload, "webview `main` not available");
    shell::WindowConfig main;
    main.label = "main";
    ASSERT_TRUE((*built)->create_window(main));
    auto headless = shell::testing::call_bound(binder, **built, "ui_issue_capture_webview", "{}");
    EXPECT_EQ(headless.payload, "webview `main` not available");
}

namespace {
// Keeps a slot alive after its snapshot function has returned. If the last reference went, the
// wait would end as a closed channel and not as a timeout.
std::shared_ptr<shell::PreviewSlot> g_held_slot;
}

TEST(CaptureCommand, WaitsForTheOneOutcomeOfTheSnapshot)
{
    shell::Context context;
    context.config.identifier = "com.example.capture";
    auto built = shell::AppBuilder().build(std::move(context), std::make_unique<shell::testing::RecordingHost>(true));
    ASSERT_TRUE(built);
    shell::WindowConfig main;
    main.label = "main";
    main.title = "Zentrova Desktop";
    ASSERT_TRUE((*built)->create_window(main));
    auto& app = **built;
    using bug_reporter::capture_main_webview;

    // Delivers from another thread while the caller waits. The thread holds its own reference to
    // the slot, so it may be detached.
    auto png = capture_main_webview(app, [](std::shared_ptr<shell::PreviewSlot> slot, shell::Window&) {
        std::thread([slot] { slot->deliver(std::vector<unsigned char> { 0x89, 'P', 'N', 'G' }); }).detach();
    });
    ASSERT_TRUE(png) << png.error().message;
    // Compared as text, so the key order counts too. "bytes" is the size of the raw image, 4, and
    // not of its base64 form, which has 8 characters.
    EXPECT_EQ(zv::json::to_text(*png),
        R"({"image_b64":"iVBORw==","bytes":4,"window_id":)" + std::to_string(bug_reporter::capture_window_id("Zentrova Desktop"))
            + R"(,"capture_via":"webkitgtk-snapshot"})");

    // Here the outcome is delivered before the snapshot function returns, so it must be kept until
    // the wait looks for it. The error text comes through unchanged.
    auto failed = capture_main_webview(app, [](std::shared_ptr<shell::PreviewSlot> slot, shell::Window&) {
        slot->deliver(std::unexpected(std::string("CapturePreview failed: no image")));
    });
    EXPECT_EQ(failed.error().message, "CapturePreview failed: no image");
    // The slot is let go without an outcome, which has to be reported as such and not waited out.
    auto dropped = capture_main_webview(app, [](std::shared_ptr<shell::PreviewSlot>, shell::Window&) { });
    EXPECT_EQ(dropped.error().message, "snapshot channel closed");
    // A snapshot that never comes ends the wait; delivered afterwards, it goes nowhere.
    auto stalled = capture_main_webview(app, [](std::shared_ptr<shell::PreviewSlot> slot, shell::Window&) { g_held_slot = slot; }, std::chrono::milliseconds(50));
    // The text is fixed: it says 10s although this call waited only 50 ms.
    EXPECT_EQ(stalled.error().message, "snapshot timeout (10s)");
    EXPECT_FALSE(g_held_slot->deliver(std::vector<unsigned char> { 1 }));
    g_held_slot.reset();
    // A null snapshot function stands for a host without a web view, and gives the same answer as
    // a missing window even though "main" exists here.
    EXPECT_EQ(capture_main_webview(app, nullptr).error().message, "webview `main` not available");
}

TEST_F(BugReporterApiTest, DescriptorIsPrivateAndNamesTheOpenPathOnly)
{
    auto d = descriptor();
    auto token = m_api->snapshot().token;
    // 64 lower-case hex digits, which is 32 bytes.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // dump sorts the keys on both sides, so this compares the content and shows that no send field
    // is present. The order of the keys in the file is checked on the raw text below.
    EXPECT_EQ(d.dump(), json({ { "token", token }, { "token_header", "X-KE-Bug-Reporter-Token" }, { "url", "http://127.0.0.1:" + std::to_string(m_api->port()) + "/open" }, { "version", 3 } }).dump());
    auto text = *zv::fs::read_file(descriptor_path());
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 3,\n  \"url\": ")) << text;
    EXPECT_NE(text.back(), '\n');
    struct stat st {};
    ASSERT_EQ(::stat(descriptor_path().c_str(), &st), 0);
    // The mask leaves the permission bits alone: only the owner may read the descriptor, which
    // carries the token, or enter its folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((m_home / ".kelvra").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A descriptor left readable by an earlier run is narrowed when rewritten.
    ::chmod(descriptor_path().c_str(), 0644);
    ASSERT_TRUE(m_api->set_direct_send_enabled(true));
    ASSERT_EQ(::stat(descriptor_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    d = descriptor();
    EXPECT_EQ(d["send_url"], "http://127.0.0.1:" + std::to_string(m_api->port()) + "/send");
    EXPECT_EQ(d["send_token_header"], "X-KE-Bug-Reporter-Send-Token");
    EXPECT_EQ(d["send_token"], *m_api->snapshot().send_token);
    ASSERT_TRUE(m_api->set_direct_send_enabled(false));
    // Switching off rewrites the descriptor without the token, so readers of the file do not find
    // one that no longer works.
    EXPECT_FALSE(descriptor().contains("send_token"));
}

TEST_F(BugReporterApiTest, ChecksRunInTheirOrderAndTheFirstFailureAnswers)
{
    auto port = std::to_string(m_api->port());
    auto token = m_api->snapshot().token;
    // Adds only the length, so that each case decides whether there is a Host header and what it
    // says.
    auto request = [&](std::string line, std::string headers, std::string body = "{}") {
        return raw(line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    auto auth = "X-KE-Bug-Reporter-Token: " + token + "\r\n";
    struct Case {
        char const* what;
        Reply reply;
        int status;
        std::string body;
    };
    // The requests are sent while the array is being filled, from top to bottom; the loop only
    // compares. Cases with two defects show the order: a missing Host wins over an unknown path,
    // and the disabled switch over a wrong send token. The Host value is matched with its case,
    // while "host" as a header name is accepted in lower case.
    Case cases[] = {
        { "no Host, unknown path", request("POST /nowhere HTTP/1.1", auth), 403, R"({"error":"invalid Host header"})" },
        { "localhost without port", request("POST /open HTTP/1.1", "Host: localhost\r\n" + auth), 403, R"({"error":"invalid Host header"})" },
        { "LOCALHOST", request("POST /open HTTP/1.1", "Host: LOCALHOST:" + port + "\r\n" + auth), 403, R"({"error":"invalid Host header"})" },
        { "other port", request("POST /open HTTP/1.1", "Host: 127.0.0.1:1\r\n" + auth), 403, R"({"error":"invalid Host header"})" },
        { "GET", request("GET /open HTTP/1.1", "Host: " + host() + "\r\n" + auth), 404, R"({"error":"not found"})" },
        { "query", request("POST /open?x=1 HTTP/1.1", "Host: " + host() + "\r\n" + auth), 404, R"({"error":"not found"})" },
        { "trailing slash", request("POST /open/ HTTP/1.1", "Host: " + host() + "\r\n" + auth), 404, R"({"error":"not found"})" },
        { "send while off", request("POST /send HTTP/1.1", "Host: " + host() + "\r\nX-KE-Bug-Reporter-Send-Token: " + token + "\r\n"), 403, R"({"error":"direct send disabled"})" },
        { "no token", request("POST /open HTTP/1.1", "Host: " + host() + "\r\n"), 401, R"({"error":"unauthorized"})" },
        { "wrong token", request("POST /open HTTP/1.1", "Host: " + host() + "\r\nX-KE-Bug-Reporter-Token: " + std::string(64, '0') + "\r\n"), 401, R"({"error":"unauthorized"})" },
        { "short token", request("POST /open HTTP/1.1", "Host: " + host() + "\r\nX-KE-Bug-Reporter-Token: " + token.substr(1) + "\r\n"), 401, R"({"error":"unauthorized"})" },
        { "direct_submit", request("POST /open HTTP/1.1", "host: " + host() + "\r\n" + auth, R"({"direct_submit":true})"), 400, "" },
        { "markdown without content", request("POST /open HTTP/1.1", "Host: " + host() + "\r\n" + auth, R"({"markdown":{"name":"a.md"}})"), 400, "" },
        { "not JSON", request("POST /open HTTP/1.1", "Host: " + host() + "\r\n" + auth, "{"), 400, "" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
        EXPECT_NE(c.reply.head.find("\r\nContent-Type: application/json; charset=utf-8"), std::string::npos) << c.what;
        // An empty body in the table stands for a JSON error, where only the start of the message
        // is fixed.
        if (!c.body.empty())
            EXPECT_EQ(c.reply.body, c.body) << c.what;
        else
            EXPECT_TRUE(json::parse(c.reply.body)["error"].get<std::string>().starts_with("invalid JSON: ")) << c.reply.body;
    }
    // No refused request may have reached the window.
    EXPECT_TRUE(open_events().empty());
    // The same token on "localhost:<port>" with a lower-case header name is let in.
    auto ok = request("POST /open HTTP/1.1", "host: localhost:" + port + "\r\nx-ke-bug-reporter-token: " + token + "\r\n");
    EXPECT_EQ(ok.status, 202);
    EXPECT_EQ(ok.body, R"({"ok":true,"status":"opened"})");
}

TEST_F(BugReporterApiTest, OpenEmitsThePayloadInItsOrder)
{
    auto empty = open();
    EXPECT_EQ(empty.status, 202);
    auto full = open(R"({"markdown":{"content":"# Titre","name":"notes.md"},"comment":"Ça plante","attach_conversation":true})");
    EXPECT_EQ(full.status, 202);
    // Read straight after the replies, without waiting: the event must be out before the 202 is
    // sent.
    auto events = open_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], R"({"comment":"","attach_conversation":false,"markdown":null,"direct_submit":false})");
    // The request gave its keys in another order, with markdown first and content before name; the
    // payload keeps its own.
    EXPECT_EQ(events[1], R"({"comment":"Ça plante","attach_conversation":true,"markdown":{"name":"notes.md","content":"# Titre"},"direct_submit":false})");
}

TEST_F(BugReporterApiTest, OnlyTheFirstOfTwoHeadersCounts)
{
    auto token = m_api->snapshot().token;
    auto first_good = raw("POST /open HTTP/1.1\r\nHost: " + host() + "\r\nHost: evil:1\r\nX-KE-Bug-Reporter-Token: " + token
        + "\r\nX-KE-Bug-Reporter-Token: nope\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(first_good.status, 202);
    // Valid second headers do not repair a bad first one. The 403 comes from Host alone and hides
    // the token, so the next request repeats the token case behind a good Host.
    auto first_bad = raw("POST /open HTTP/1.1\r\nHost: evil:1\r\nHost: " + host() + "\r\nX-KE-Bug-Reporter-Token: nope\r\nX-KE-Bug-Reporter-Token: "
        + token + "\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(first_bad.status, 403);
    auto token_bad = raw("POST /open HTTP/1.1\r\nHost: " + host() + "\r\nX-KE-Bug-Reporter-Token: nope\r\nX-KE-Bug-Reporter-Token: "
        + token + "\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(token_bad.status, 401);
}

TEST_F(BugReporterApiTest, BodiesAreBoundedAt49152Bytes)
{
    auto head = "POST /open HTTP/1.1\r\nHost: " + host() + "\r\nX-KE-Bug-Reporter-Token: " + m_api->snapshot().token + "\r\n";
    // Declared above the limit: refused before any body byte is read.
    auto declared = raw(head + "Content-Length: 49153\r\n\r\n");
    EXPECT_EQ(declared.status, 413);
    EXPECT_EQ(declared.body, R"({"error":"body too large"})");
    // The text around the comment is 14 bytes long, 12 before it and 2 after, so the body comes to
    // exactly the limit.
    std::string fits = R"({"comment":")" + std::string(49152 - 14, 'a') + R"("})";
    ASSERT_EQ(fits.size(), 49152u);
    // The limit itself is still accepted.
    EXPECT_EQ(raw(head + "Content-Length: 49152\r\n\r\n" + fits).status, 202);
    // Without a declared length the body ends with the client's side; one byte too many is refused.
    EXPECT_EQ(raw(head + "\r\n" + fits + " ", true).status, 413);
    // The refused twin above differs only by a trailing blank, which JSON allows, so its size is
    // the only reason for the 413.
    EXPECT_EQ(raw(head + "\r\n" + fits, true).status, 202);
    // One event for each of the two accepted bodies and none for the two refused.
    EXPECT_EQ(open_events().size(), 2u);
}

TEST_F(BugReporterApiTest, DirectSendIsRateLimitedAndTheSwitchRenewsItsToken)
{
    EXPECT_FALSE(m_api->direct_send_enabled());
    ASSERT_TRUE(m_api->set_direct_send_enabled(true));
    auto first_token = *m_api->snapshot().send_token;
    EXPECT_EQ(first_token.size(), 64u);
    // The two tokens are separate secrets: holding the one from the plain descriptor must not be
    // enough to send.
    EXPECT_NE(first_token, m_api->snapshot().token);
    // The main token does not open /send.
    EXPECT_EQ(post("/send", "X-KE-Bug-Reporter-Send-Token", m_api->snapshot().token).status, 401);
    auto sent = send(R"({"comment":"direct"})");
    EXPECT_EQ(sent.status, 202);
    EXPECT_EQ(sent.body, R"({"ok":true,"status":"sending"})");
    ASSERT_EQ(open_events().size(), 1u);
    EXPECT_EQ(open_events()[0], R"({"comment":"direct","attach_conversation":false,"markdown":null,"direct_submit":true})");

    struct Step {
        std::chrono::milliseconds after;
        int status;
        std::string body;
    };
    // Both steps are measured from the accepted request. After 10.5 s, 289.5 s remain and are
    // rounded up to 290. At exactly 300 s nothing remains, yet the request is still refused and
    // told to wait 1 second, so the window includes its end.
    for (auto const& [after, status, body] : std::initializer_list<Step> {
             { 10'500ms, 429, R"({"error":"rate limited","retry_after_seconds":290})" },
             { 300'000ms, 429, R"({"error":"rate limited","retry_after_seconds":1})" },
         }) {
        auto start = m_now;
        m_now = start + after;
        auto reply = send();
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, body);
        // Puts the clock back, so that the steps do not add up.
        m_now = start;
    }
    // A refused request does not move the window: just after 300 s it is accepted.
    EXPECT_EQ(send("{").status, 400);
    // One millisecond past the window. The 202 that follows opens a new one, so the next request
    // is refused again.
    m_now += 300'001ms;
    EXPECT_EQ(send().status, 202);
    EXPECT_EQ(send().status, 429);

    // On while on keeps the token and the rate memory; off and on again draws a new token.
    ASSERT_TRUE(m_api->set_direct_send_enabled(true));
    EXPECT_EQ(*m_api->snapshot().send_token, first_token);
    EXPECT_EQ(send().status, 429);
    // The call answers with the state now in force.
    ASSERT_EQ(m_api->set_direct_send_enabled(false), false);
    ASSERT_EQ(m_api->set_direct_send_enabled(true), true);
    auto second_token = *m_api->snapshot().send_token;
    EXPECT_NE(second_token, first_token);
    EXPECT_EQ(descriptor()["send_token"], second_token);
    EXPECT_EQ(post("/send", "X-KE-Bug-Reporter-Send-Token", first_token).status, 401);
    // Accepted although the clock has not moved since the last send: switching off forgets the
    // rate memory along with the token.
    EXPECT_EQ(send().status, 202);
}

TEST_F(BugReporterApiTest, AStalledClientIsDroppedWhileTheSwitchStillAnswers)
{
    // Announces ten body bytes and sends none, which leaves the server waiting in the middle of a
    // request.
    int fd = connect_client();
    std::string head = "POST /open HTTP/1.1\r\nHost: " + host() + "\r\nX-KE-Bug-Reporter-Token: " + m_api->snapshot().token
        + "\r\nContent-Length: 10\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // While the server waits for the body, the commands of the main thread take the lock at once.
    for (int i = 0; i < 3; ++i) {
        // A lock held during that wait would hold up these calls, which here run for some 600 ms
        // beside it.
        EXPECT_FALSE(m_api->direct_send_enabled());
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(m_api->set_direct_send_enabled(true), true);
    // Blocks until the server gives up on the client. A body that never arrives gets the same 413
    // as one that is too large.
    auto reply = read_reply(fd);
    EXPECT_EQ(reply.status, 413);
    EXPECT_TRUE(open_events().empty());
    // And the server serves the next client.
    EXPECT_EQ(open().status, 202);
}

TEST_F(BugReporterApiTest, ATricklingClientIsDroppedAtItsDeadlineAndHoldsNoOtherClient)
{
    // A head of a minute at one byte a second, which the old per-read wait never cut.
    std::string const head = "POST /open HTTP/1.1\r\nHost: " + host() + "\r\nX-Padding: " + std::string(40, 'a');
    // Atomic because the slow thread counts with it. The head never gets its closing blank line,
    // so it would stay incomplete even if every byte were sent.
    std::atomic<size_t> sent { 0 };
    std::thread slow([&] {
        int fd = connect_client();
        for (; sent < head.size(); ++sent) {
            if (::send(fd, head.data() + sent, 1, MSG_NOSIGNAL) != 1)
                break;
            // The poll does two jobs: it spaces the bytes a second apart, and it notices a drop
            // early. A socket that is readable and then yields no byte has been closed by the
            // server.
            pollfd p { fd, POLLIN, 0 };
            char c;
            if (::poll(&p, 1, 1000) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0)
                break;
        }
        ::close(fd);
    });
    // Gives the slow client time to connect and begin, so that the next request really runs beside
    // it.
    std::this_thread::sleep_for(300ms);
    // Served beside it, token checked and event emitted.
    EXPECT_EQ(open(R"({"comment":"pendant"})").status, 202);
    EXPECT_EQ(open_events().size(), 1u);
    slow.join();
    // Stopping short of the full head shows that the server cut the client off, and not that the
    // client ran out of bytes.
    EXPECT_LT(sent.load(), head.size()) << "the trickling client was never dropped";
    EXPECT_EQ(open().status, 202);
}

TEST_F(BugReporterApiTest, ClientsTricklingHeadsInEveryPlaceStillLetAWholeRequestThrough)
{
    // Every place held by a client sending its head a byte a second: the old accept made the
    // next client wait for a place until its own deadline, then closed it unanswered.
    std::string const head = "POST /open HTTP/1.1\r\nHost: " + host() + "\r\nX-Padding: " + std::string(40, 'a');
    // The threads hold these locals by reference, so they must be joined before the test returns.
    std::atomic<bool> done { false };
    std::atomic<int> dropped { 0 };
    std::vector<std::thread> slow;
    for (int i = 0; i < bug_reporter::k_max_connections; ++i)
        slow.emplace_back([&] {
            int fd = connect_client();
            for (size_t sent = 0; sent < head.size() && !done; ++sent) {
                if (::send(fd, head.data() + sent, 1, MSG_NOSIGNAL) != 1) {
                    ++dropped;
                    break;
                }
                pollfd p { fd, POLLIN, 0 };
                char c;
                if (::poll(&p, 1, 1000) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) {
                    ++dropped;
                    break;
                }
            }
            ::close(fd);
        });
    // Waits up to about ten seconds for every place to be taken. With a place still free, the
    // requests below would succeed without showing anything.
    for (int i = 0; i < 1000 && m_api->connections_reading_heads() < size_t(bug_reporter::k_max_connections); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(m_api->connections_reading_heads(), size_t(bug_reporter::k_max_connections));
    // Several calls in a row, since one success could be owed to a place that had just come free.
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(open(R"({"comment":"malgré eux"})").status, 202) << "call " << call;
    EXPECT_EQ(open_events().size(), 3u);
    // A dropped client learns it at its next read; on a busy machine that may come late.
    for (int i = 0; i < 2000 && dropped.load() < 1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(dropped.load(), 1) << "no trickling client made room";
    // Set before the joins: the remaining clients leave at their next turn and do not trickle out
    // the rest of their heads.
    done = true;
    for (auto& t : slow)
        t.join();
}

TEST_F(BugReporterApiTest, TheSwitchCommandsAnswerThroughTheCommandTable)
{
    // The commands look for a process-wide API and not for the fixture's m_api, which is running
    // here all the same.
    shell::testing::TableBinder binder;
    bug_reporter::bind_commands(binder);
    // No process-wide API in this test process: the commands say so.
    auto read = shell::testing::call_bound(binder, *m_app, "bug_reporter_direct_send_enabled", "{}");
    EXPECT_TRUE(read.ok);
    // Reading falls back to false and succeeds; only the attempt to switch reports that there is
    // no API.
    EXPECT_EQ(read.payload, "false");
    auto set = shell::testing::call_bound(binder, *m_app, "bug_reporter_set_direct_send_enabled", R"({"enabled":true})");
    EXPECT_FALSE(set.ok);
    EXPECT_EQ(set.payload, "Bug Reporter API indisponible");
}
