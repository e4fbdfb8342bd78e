#include <bug_reporter/bug_reporter_api.hpp>

#include <app/identity.hpp>
#include <core/fs.hpp>
#include <core/log.hpp>
#include <core/paths.hpp>
#include <core/random.hpp>
#include <core/text.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zv::bug_reporter {

namespace {

constexpr char const* k_token_header = "X-KE-Bug-Reporter-Token";
constexpr char const* k_send_token_header = "X-KE-Bug-Reporter-Send-Token";
// A request line and headers beyond this are no client of ours.
constexpr size_t k_max_head_bytes = 16 * 1024;

auto logger() { return logger_for("bug_reporter_api"); }

struct Descriptor {
    int version { 3 };
    std::string url;
    std::string token_header;
    std::string token;
    std::optional<std::string> send_url;
    std::optional<std::string> send_token_header;
    std::optional<std::string> send_token;
};

auto json_record(json::Tag<Descriptor>)
{
    using namespace zv::json;
    return record<Descriptor>("Descriptor", field("version", &Descriptor::version), field("url", &Descriptor::url),
        field("token_header", &Descriptor::token_header), field("token", &Descriptor::token),
        field("send_url", &Descriptor::send_url).skip_if_none(),
        field("send_token_header", &Descriptor::send_token_header).skip_if_none(),
        field("send_token", &Descriptor::send_token).skip_if_none());
}

struct OpenEvent {
    std::string comment;
    bool attach_conversation { false };
    std::optional<BugReporterMarkdown> markdown;
    bool direct_submit { false };
};

auto json_record(json::Tag<OpenEvent>)
{
    using namespace zv::json;
    return record<OpenEvent>("OpenEvent", field("comment", &OpenEvent::comment),
        field("attach_conversation", &OpenEvent::attach_conversation), field("markdown", &OpenEvent::markdown),
        field("direct_submit", &OpenEvent::direct_submit));
}

struct ErrorBody {
    std::string error;
};

auto json_record(json::Tag<ErrorBody>)
{
    using namespace zv::json;
    return record<ErrorBody>("ErrorBody", field("error", &ErrorBody::error));
}

struct Answer {
    int status;
    std::string body;
};

Answer error_answer(int status, std::string text) { return { status, json::to_text(ErrorBody { std::move(text) }) }; }

char const* reason_of(int status)
{
    switch (status) {
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    default: return "Service Unavailable";
    }
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A client that has gone is not our concern.
void deliver(int fd, Answer const& answer)
{
    send_all(fd,
        fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: {}\r\n"
                    "Connection: close\r\n\r\n{}",
            answer.status, reason_of(answer.status), answer.body.size(), answer.body));
}

bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

struct RequestHead {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    // Body bytes that arrived with the head.
    std::string rest;

    // The first header of that name, in any ASCII case.
    std::optional<std::string_view> header(std::string_view name) const
    {
        for (auto const& [key, value] : headers)
            if (iequals(key, name))
                return value;
        return std::nullopt;
    }
};

using Deadline = std::chrono::steady_clock::time_point;

// One receive that waits no later than `deadline`: a client trickling a byte at a time cannot
// stretch it. -1 when the deadline passed or the receive failed.
ssize_t recv_before(int fd, char* into, size_t size, Deadline deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -1;
        pollfd p { fd, POLLIN, 0 };
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        auto n = ::recv(fd, into, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// The request line and headers; none when the client sends no well-formed head by `deadline`.
std::optional<RequestHead> read_head(int fd, Deadline deadline)
{
    std::string buffer;
    size_t end = std::string::npos;
    char chunk[4096];
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > k_max_head_bytes)
            return std::nullopt;
        auto n = recv_before(fd, chunk, sizeof chunk, deadline);
        if (n <= 0)
            return std::nullopt;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    RequestHead head;
    head.rest = buffer.substr(end + 4);
    std::string_view text(buffer.data(), end);
    auto line_end = text.find("\r\n");
    std::string_view request_line = text.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos)
        return std::nullopt;
    head.method = request_line.substr(0, sp1);
    head.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view fields = line_end == std::string_view::npos ? std::string_view {} : text.substr(line_end + 2);
    while (!fields.empty()) {
        auto eol = fields.find("\r\n");
        auto line = fields.substr(0, eol);
        fields = eol == std::string_view::npos ? std::string_view {} : fields.substr(eol + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ascii(line.substr(colon + 1))));
    }
    return head;
}

// Every byte is compared, so the time taken does not tell how much of a guess was right.
bool same_token(std::string_view given, std::string_view expected)
{
    if (given.size() != expected.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

enum class DeclaredLength {
    None,
    Fits,
    TooLarge,
};

std::pair<DeclaredLength, size_t> declared_length(RequestHead const& head)
{
    auto value = head.header("Content-Length");
    if (!value)
        return { DeclaredLength::None, 0 };
    // A length that is no number cannot be honoured: refused like one above the limit.
    auto length = parse_u64_decimal(*value);
    if (!length || *length > k_max_body_bytes)
        return { DeclaredLength::TooLarge, 0 };
    return { DeclaredLength::Fits, static_cast<size_t>(*length) };
}

// At most one byte past the limit, so a longer body is seen without being read whole. Without
// a declared length the body ends where the client closes its side.
std::optional<std::string> read_body(int fd, RequestHead& head, std::optional<size_t> length, Deadline deadline)
{
    size_t want = length ? *length : k_max_body_bytes + 1;
    std::string body = std::move(head.rest);
    if (body.size() > want)
        body.resize(want);
    char chunk[8192];
    while (body.size() < want) {
        auto n = recv_before(fd, chunk, std::min(sizeof chunk, want - body.size()), deadline);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        body.append(chunk, static_cast<size_t>(n));
    }
    if (length && body.size() < *length)
        return std::nullopt;
    return body;
}

std::mutex g_api_mutex;
std::shared_ptr<BugReporterApi> g_api;

} // namespace

std::string generate_hex_token()
{
    unsigned char bytes[32];
    if (!fill_random(bytes, sizeof bytes))
        throw std::runtime_error("random source unavailable");
    std::string out;
    out.reserve(64);
    for (unsigned char b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

Result<std::filesystem::path> write_bug_reporter_descriptor(BugReporterState const& state)
{
    // The tokens rest on these modes: the folder and the file are the user's alone.
    auto folder = TRY(ensure_dot_dir());
    auto path = folder / ("bug-reporter-api." + app::app_slot_display() + ".json");
    std::string base = fmt::format("http://127.0.0.1:{}", state.port);
    Descriptor d;
    d.url = base + "/open";
    d.token_header = k_token_header;
    d.token = state.token;
    if (state.send_token) {
        d.send_url = base + "/send";
        d.send_token_header = k_send_token_header;
        d.send_token = *state.send_token;
    }
    if (auto written = fs::atomic_write(path, json::to_pretty_text(d), 0600); !written)
        return make_error(fmt::format("write {}: {}", path.string(), written.error().message));
    return path;
}

Result<std::unique_ptr<BugReporterApi>> BugReporterApi::bind(shell::App& app)
{
    fs::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return make_error(std::strerror(errno));
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0)
        return make_error(std::strerror(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return make_error(std::strerror(errno));
    uint16_t port = ntohs(addr.sin_port);
    auto api = std::unique_ptr<BugReporterApi>(new BugReporterApi(app, fd.release(), port));
    api->m_state.token = generate_hex_token();
    return api;
}

BugReporterApi::BugReporterApi(shell::App& app, int listener, uint16_t port)
    : m_app(app)
    , m_listener(listener)
    , m_now([] { return std::chrono::steady_clock::now(); })
{
    m_state.port = port;
}

BugReporterApi::~BugReporterApi() { close_listener(); }

void BugReporterApi::close_listener()
{
    if (m_listener >= 0)
        ::close(std::exchange(m_listener, -1));
}

Result<std::filesystem::path> BugReporterApi::write_descriptor()
{
    std::lock_guard lock(m_mutex);
    return write_bug_reporter_descriptor(m_state);
}

Result<void> BugReporterApi::serve(std::atomic<bool> const* stop)
{
    while (!stop || !stop->load()) {
        pollfd p { m_listener, POLLIN, 0 };
        int ready = ::poll(&p, 1, 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return make_error(std::strerror(errno));
        if (ready == 0)
            continue;
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            return make_error(std::strerror(errno));
        }
        auto accepted = std::chrono::steady_clock::now();
        fs::UniqueFd connection(fd);
        std::unique_lock lock(m_connections_mutex);
        // Every place taken: the oldest client still sending its head leaves, so that clients
        // trickling heads can never keep out one that sends its request whole.
        if (m_connections >= k_max_connections && !m_reading_heads.empty()) {
            ::shutdown(m_reading_heads.front(), SHUT_RDWR);
            m_reading_heads.pop_front();
        }
        // Otherwise the newest waits for a free place, within its own deadline.
        if (!m_connections_free.wait_until(lock, accepted + k_client_timeout, [&] { return m_connections < k_max_connections; }))
            continue;
        ++m_connections;
        m_reading_heads.push_back(connection.get());
        lock.unlock();
        try {
            std::thread([this, connection = std::move(connection), accepted]() mutable {
                set_current_thread_name("bug-reporter-cn");
                handle_connection(connection.get(), accepted);
                connection = fs::UniqueFd(-1);
                std::lock_guard done(m_connections_mutex);
                --m_connections;
                m_connections_free.notify_all();
            }).detach();
        } catch (std::exception const& e) {
            logger()->warn("[bug-reporter-api] connection thread: {}", e.what());
            std::lock_guard done(m_connections_mutex);
            std::erase(m_reading_heads, fd);
            --m_connections;
        }
    }
    // The connections still being served hold this object: their deadlines bound the wait.
    std::unique_lock lock(m_connections_mutex);
    m_connections_free.wait(lock, [&] { return m_connections == 0; });
    return {};
}

size_t BugReporterApi::connections_reading_heads()
{
    std::lock_guard lock(m_connections_mutex);
    return m_reading_heads.size();
}

void BugReporterApi::head_read(int fd)
{
    std::lock_guard lock(m_connections_mutex);
    std::erase(m_reading_heads, fd);
}

void BugReporterApi::handle_connection(int fd, std::chrono::steady_clock::time_point accepted)
{
    // A stalled client costs its own thread at most these deadlines, never another client.
    timeval timeout { static_cast<time_t>(k_client_timeout.count()), 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    auto head = read_head(fd, accepted + k_client_timeout);
    // Past its head, a client is served to its end and never made to leave for a newer one.
    head_read(fd);
    if (!head)
        return;

    bool is_send = false;
    std::string expected_token;
    {
        std::lock_guard lock(m_mutex);
        auto host = head->header("Host");
        auto port = std::to_string(m_state.port);
        if (!host || (*host != "127.0.0.1:" + port && *host != "localhost:" + port))
            return deliver(fd, error_answer(403, "invalid Host header"));
        if (head->method != "POST" || (head->target != "/open" && head->target != "/send"))
            return deliver(fd, error_answer(404, "not found"));
        is_send = head->target == "/send";
        if (is_send && !m_state.send_token)
            return deliver(fd, error_answer(403, "direct send disabled"));
        expected_token = is_send ? *m_state.send_token : m_state.token;
        auto given = head->header(is_send ? "x-ke-bug-reporter-send-token" : "x-ke-bug-reporter-token");
        if (!given || !same_token(*given, expected_token))
            return deliver(fd, error_answer(401, "unauthorized"));
    }

    // The body is read without the lock, so the switch commands never wait on a slow client.
    auto [declared, length] = declared_length(*head);
    if (declared == DeclaredLength::TooLarge)
        return deliver(fd, error_answer(413, "body too large"));
    if (auto expect = head->header("Expect"); expect && iequals(*expect, "100-continue"))
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    auto body = read_body(fd, *head, declared == DeclaredLength::Fits ? std::optional<size_t>(length) : std::nullopt,
        std::chrono::steady_clock::now() + k_client_timeout);
    if (!body || body->size() > k_max_body_bytes)
        return deliver(fd, error_answer(413, "body too large"));
    auto request = json::from_text<BugReporterOpenRequest>(*body);
    if (!request)
        return deliver(fd, error_answer(400, "invalid JSON: " + request.error().message));

    std::lock_guard lock(m_mutex);
    if (is_send) {
        // The switch may have turned while the body was read: the token checked must still hold.
        if (!m_state.send_token)
            return deliver(fd, error_answer(403, "direct send disabled"));
        if (!same_token(*m_state.send_token, expected_token))
            return deliver(fd, error_answer(401, "unauthorized"));
        auto now = m_now();
        if (m_state.last_direct_send && now - *m_state.last_direct_send <= k_direct_send_interval) {
            auto left = k_direct_send_interval - (now - *m_state.last_direct_send);
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
            uint64_t retry = static_cast<uint64_t>(seconds) + 1;
            return deliver(fd, { 429, fmt::format(R"({{"error":"rate limited","retry_after_seconds":{}}})", retry) });
        }
    }
    if (auto main = m_app.window("main")) {
        auto shown = main->show();
        if (shown)
            shown = main->set_focus();
        if (!shown)
            logger()->warn("[bug-reporter-api] focus failed: {}", shown.error().message);
    }
    OpenEvent event { std::move(request->comment), request->attach_conversation, std::move(request->markdown), is_send };
    m_app.emit(k_open_event, json::to_text(event));
    if (is_send) {
        m_state.last_direct_send = m_now();
        return deliver(fd, { 202, R"({"ok":true,"status":"sending"})" });
    }
    deliver(fd, { 202, R"({"ok":true,"status":"opened"})" });
}

bool BugReporterApi::direct_send_enabled()
{
    std::lock_guard lock(m_mutex);
    return m_state.send_token.has_value();
}

Result<bool> BugReporterApi::set_direct_send_enabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    if (!enabled) {
        m_state.send_token.reset();
        m_state.last_direct_send.reset();
    } else if (!m_state.send_token) {
        m_state.send_token = generate_hex_token();
        m_state.last_direct_send.reset();
    }
    TRY(write_bug_reporter_descriptor(m_state));
    return m_state.send_token.has_value();
}

BugReporterState BugReporterApi::snapshot()
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::shared_ptr<BugReporterApi> bug_reporter_api()
{
    std::lock_guard lock(g_api_mutex);
    return g_api;
}

namespace {

void bug_reporter_api_server_thread(shell::App& app)
{
    set_current_thread_name("bug-reporter-api");
    auto bound = BugReporterApi::bind(app);
    if (!bound) {
        logger()->warn("[bug-reporter-api] bind failed: {}", bound.error().message);
        return;
    }
    std::shared_ptr<BugReporterApi> api = std::move(*bound);
    {
        std::lock_guard lock(g_api_mutex);
        if (g_api) {
            logger()->warn("[bug-reporter-api] runtime already initialized");
            return;
        }
        g_api = api;
    }
    if (auto written = api->write_descriptor(); !written) {
        logger()->warn("[bug-reporter-api] descriptor failed: {}", written.error().message);
        api->close_listener();
        return;
    }
    if (auto served = api->serve(); !served)
        logger()->warn("[bug-reporter-api] server error: {}", served.error().message);
}

} // namespace

void start_bug_reporter_api(shell::App& app)
{
    try {
        std::thread([&app] { bug_reporter_api_server_thread(app); }).detach();
    } catch (std::exception const& e) {
        logger()->warn("[bug-reporter-api] spawn failed: {}", e.what());
    }
}

} // namespace zv::bug_reporter
