// The journals through the component's bound commands, on a temporary data folder and home.
#include <telemetry/commands.hpp>
#include <telemetry/network_audit.hpp>

#include <core/curl_library.hpp>
#include <core/fs.hpp>
#include <zv_test/app_fixture.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zv::telemetry {
namespace {

namespace sfs = std::filesystem;
using Json = nlohmann::json;

std::string slurp(sfs::path const& path) { return zv::fs::read_file(path).value_or(""); }

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

Json event(std::string const& id, std::string origin = "https://api.example:8443")
{
    return { { "timestamp_utc", "2026-05-10T08:30:00.123Z" }, { "correlation_id", id }, { "phase", "attempt" },
        { "transport", "web-fetch" }, { "feature", "conversation-ia" }, { "origin", origin } };
}

Json batch_of(int count, int from = 0)
{
    Json events = Json::array();
    for (int i = from; i < from + count; ++i)
        events.push_back(event("net-" + std::to_string(i)));
    return { { "events", events } };
}

class Journals : public zv::test::AppFixture {
protected:
    Journals()
        : AppFixture("zv-journals")
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(build_app("com.example.journals"));
        bind_commands(binder, [] { return std::string("1.2.3"); });
    }
    void TearDown() override { detail::set_native_journal_path(std::nullopt); }

    using AppFixture::call;
    zv::shell::testing::Answer call(std::string const& name, Json const& args = Json::object())
    {
        return call(name, args.dump());
    }
    sfs::path journal() const { return temp.data() / "com.example.journals" / "network-activity.jsonl"; }
    sfs::path backup() const { return sfs::path(journal().string() + ".1"); }
    void fill(sfs::path const& path, std::string const& bytes)
    {
        sfs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

};

TEST_F(Journals, BatchesAreWrittenWholeOrNotAtAll)
{
    struct Case {
        Json args;
        bool ok;
        std::string answer;
        size_t lines_after;
    };
    Json bad = batch_of(3);
    bad["events"][2]["origin"] = "https://api.example/v1";
    std::vector<Case> cases {
        { batch_of(0), false, "lot audit réseau vide ou trop grand", 0 },
        { batch_of(201), false, "lot audit réseau vide ou trop grand", 0 },
        { bad, false, "origin doit exclure chemin, query, fragment et credentials", 0 },
        { batch_of(1), true, "null", 1 },
        { batch_of(200, 1), true, "null", 201 },
    };
    for (auto const& c : cases) {
        auto answer = call("network_audit_append_batch", c.args);
        EXPECT_EQ(answer.ok, c.ok) << c.args.dump().substr(0, 80);
        EXPECT_EQ(answer.payload, c.answer);
        EXPECT_EQ(lines_of(slurp(journal())).size(), c.lines_after);
    }
    EXPECT_EQ(lines_of(slurp(journal()))[0],
        R"({"timestamp_utc":"2026-05-10T08:30:00.123Z","correlation_id":"net-0","phase":"attempt","transport":"web-fetch","feature":"conversation-ia","origin":"https://api.example:8443","method":null,"result":null,"status":null,"duration_ms":null,"retry":null})");
}

TEST_F(Journals, RotationHappensWhenTheIncomingBatchWouldReachOneMillionBytes)
{
    auto one = batch_of(1);
    // The exact length of the line this batch writes.
    ASSERT_TRUE(call("network_audit_append_batch", one).ok);
    size_t line = slurp(journal()).size();
    for (auto [existing, rotates] : std::vector<std::pair<size_t, bool>> { { 1'000'000 - line, true }, { 1'000'000 - line - 1, false } }) {
        sfs::remove(backup());
        fill(journal(), std::string(existing - 1, 'x') + "\n");
        ASSERT_TRUE(call("network_audit_append_batch", one).ok);
        EXPECT_EQ(sfs::exists(backup()), rotates) << existing;
        EXPECT_EQ(sfs::file_size(journal()), rotates ? line : existing + line) << existing;
    }
}

TEST_F(Journals, NativeAppendsAndBatchesNeverInterleaveWithinALine)
{
    init_network_audit_path(*app);
    std::atomic<bool> go { false };
    auto native = [&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 300; ++i)
            network_audit_finish(network_audit_begin(k_native_http_transport, "synthese-vocale", "https://api.mistral.example", "POST"), 200, "http-ok");
    };
    std::thread a(native), b(native);
    go = true;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(call("network_audit_append_batch", batch_of(100, i * 100)).ok);
    a.join();
    b.join();
    auto text = slurp(backup()) + slurp(journal());
    size_t readable = 0;
    for (auto const& l : lines_of(text)) {
        auto parsed = Json::parse(l, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << l;
        ++readable;
    }
    EXPECT_EQ(readable, 2000u + 2 * 300 * 2);
}

TEST_F(Journals, SnapshotExportAndPurgeThroughTheCommands)
{
    // Two full generations and a line cut short by a crash in the current one.
    std::string older, newer;
    for (int i = 0; i < 800; ++i)
        older += Json(event("old-" + std::to_string(i))).dump() + "\n";
    for (int i = 0; i < 800; ++i)
        newer += Json(event("new-" + std::to_string(i))).dump() + (i == 400 ? "\n{\"timestamp_utc\":\"2026-05\n" : "\n");
    fill(backup(), older);
    fill(journal(), newer);

    auto snapshot = Json::parse(call("network_audit_snapshot").payload);
    ASSERT_EQ(snapshot["events"].size(), 1000u);
    EXPECT_EQ(snapshot["events"][0]["correlation_id"], "new-799");
    EXPECT_EQ(snapshot["events"][999]["correlation_id"], "old-600");
    EXPECT_EQ(snapshot["retained_max_bytes"], 2000000);
    EXPECT_EQ(snapshot["coverage"][4]["transport"], "client HTTP natif (libcurl)");

    auto exported = lines_of(Json::parse(call("network_audit_export").payload).get<std::string>());
    ASSERT_EQ(exported.size(), 1600u);
    EXPECT_EQ(Json::parse(exported.front())["correlation_id"], "old-0");
    EXPECT_EQ(Json::parse(exported.back())["correlation_id"], "new-799");
    EXPECT_EQ(Json::parse(exported[800 + 401])["correlation_id"], "new-401");

    for (int round = 0; round < 2; ++round) {
        auto purged = call("network_audit_purge");
        EXPECT_TRUE(purged.ok) << purged.payload;
        EXPECT_EQ(purged.payload, "null");
        EXPECT_FALSE(sfs::exists(journal()));
        EXPECT_FALSE(sfs::exists(backup()));
    }
    EXPECT_EQ(Json::parse(call("network_audit_snapshot").payload)["events"].size(), 0u);
    EXPECT_EQ(call("network_audit_export").payload, "\"\"");
}

TEST_F(Journals, APoisonedLockRefusesBatchesAndPurgesForTheRestOfTheProcess)
{
    EXPECT_EXIT(
        {
            detail::with_journal_lock([] { throw std::runtime_error("holder failed"); });
            auto batch = call("network_audit_append_batch", batch_of(1));
            auto purge = call("network_audit_purge");
            init_network_audit_path(*app);
            network_audit_finish(network_audit_begin(k_native_http_transport, "f", "https://h", "GET"), 200, "http-ok");
            bool refused = batch.payload == "verrou audit réseau empoisonné" && purge.payload == batch.payload && !sfs::exists(journal());
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Journals, ResolutionFailuresAreAnsweredWithTheirPrefix)
{
    // The data folder's place is taken by a file.
    sfs::remove_all(journal().parent_path());
    fill(journal().parent_path(), "not a folder");
    for (auto const* name : { "network_audit_append_batch", "network_audit_snapshot", "network_audit_export", "network_audit_purge" }) {
        auto answer = call(name, std::string(name) == "network_audit_append_batch" ? batch_of(1) : Json::object());
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_TRUE(answer.payload.starts_with("création journal réseau: ")) << name << " " << answer.payload;
    }
}

// Answers each connection with the next status of its list, no body.
class StatusServer {
public:
    explicit StatusServer(std::vector<int> statuses)
        : m_statuses(std::move(statuses))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            for (int status : m_statuses) {
                int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    return;
                char buf[4096];
                std::string head;
                while (head.find("\r\n\r\n") == std::string::npos) {
                    auto n = ::read(c, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    head.append(buf, static_cast<size_t>(n));
                }
                auto reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)::write(c, reply.data(), reply.size());
                ::close(c);
            }
        });
    }
    ~StatusServer()
    {
        m_thread.join();
        ::close(m_fd);
    }
    int port { 0 };

private:
    std::vector<int> m_statuses;
    int m_fd { -1 };
    std::thread m_thread;
};

int closed_port()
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

TEST_F(Journals, NativeRequestsWriteAnAttemptAndTheirOutcome)
{
    auto const* curl = curl_library();
    ASSERT_NE(curl, nullptr);
    init_network_audit_path(*app);
    StatusServer server({ 200, 304, 404 });
    struct Case {
        int port;
        std::string closing_phase, result;
        Json status;
    };
    std::vector<Case> cases {
        { server.port, "finish", "http-ok", 200 },
        { server.port, "finish", "http-error", 304 },
        { server.port, "failure", "http-error", 404 },
        { closed_port(), "failure", "transport-error", nullptr },
    };
    for (auto const& c : cases) {
        sfs::remove(journal());
        auto url = "http://127.0.0.1:" + std::to_string(c.port) + "/v1/audio?key=secret";
        auto origin = derive_audit_origin(url).value_or(k_unknown_audit_origin);
        CURL* easy = curl->easy_init();
        curl->easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl->easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
        audited_curl_perform(easy, "usage-ollama", origin, "GET");
        curl->easy_cleanup(easy);

        auto lines = lines_of(slurp(journal()));
        ASSERT_EQ(lines.size(), 2u) << url;
        auto attempt = Json::parse(lines[0]), closing = Json::parse(lines[1]);
        EXPECT_EQ(attempt["phase"], "attempt");
        EXPECT_EQ(attempt["result"], nullptr);
        EXPECT_EQ(attempt["duration_ms"], nullptr);
        EXPECT_EQ(attempt["origin"], "http://127.0.0.1:" + std::to_string(c.port));
        EXPECT_EQ(attempt["transport"], "native-http");
        EXPECT_TRUE(attempt["correlation_id"].get<std::string>().starts_with("native-" + std::to_string(::getpid()) + "-"));
        EXPECT_EQ(closing["correlation_id"], attempt["correlation_id"]);
        EXPECT_EQ(closing["phase"], c.closing_phase) << url;
        EXPECT_EQ(closing["result"], c.result) << url;
        EXPECT_EQ(closing["status"], c.status) << url;
        EXPECT_TRUE(closing["duration_ms"].is_number_unsigned());
        EXPECT_EQ(slurp(journal()).find("secret"), std::string::npos);
    }
}

TEST(NativeAudit, OriginsAndTimestamps)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> origins {
        { "https://api.example:8443/v1/x?q=1#f", "https://api.example:8443" },
        { "wss://h?x", "wss://h" },
        { "http://h#frag", "http://h" },
        { "HTTPS://h", std::nullopt },
        { "ftp://h", std::nullopt },
        { "h/path", std::nullopt },
        { "https:///path", std::nullopt },
        { "https://user:pw@h/", std::nullopt },
        { "https://h st/", std::nullopt },
    };
    for (auto const& [url, origin] : origins)
        EXPECT_EQ(derive_audit_origin(url), origin) << url;

    using namespace std::chrono;
    std::vector<std::pair<system_clock::time_point, std::string>> stamps {
        { system_clock::time_point(milliseconds(1778401800123) + microseconds(999)), "2026-05-10T08:30:00.123Z" },
        { system_clock::time_point(milliseconds(951782400000)), "2000-02-29T00:00:00.000Z" },
        { system_clock::time_point(milliseconds(-5)), "1970-01-01T00:00:00.000Z" },
    };
    for (auto const& [when, text] : stamps)
        EXPECT_EQ(format_audit_timestamp(when), text);
}

TEST_F(Journals, NativeEventsBeforeTheSetupStepAreDropped)
{
    network_audit_finish(network_audit_begin(k_native_http_transport, "f", "https://h", "GET"), std::nullopt, "transport-error");
    EXPECT_FALSE(sfs::exists(journal()));
}

} // namespace
} // namespace zv::telemetry
