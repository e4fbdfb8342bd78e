#pragma once
// The loopback bug-reporter API: local programs open the page's report dialog, filled with a
// comment and a Markdown attachment, or, while the user allows it, have the report sent directly.
#include <bug_reporter/bug_reporter_markdown.hpp>
#include <core/error.hpp>
#include <shell/app.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zv::bug_reporter {

inline constexpr size_t k_max_body_bytes = 49'152;
inline constexpr std::chrono::seconds k_direct_send_interval { 300 };
// From its accept, a client has this long to send its request line and head, and as long again
// for its body.
inline constexpr std::chrono::seconds k_client_timeout { 5 };
// Clients served side by side; one that stalls holds only its own place.
inline constexpr int k_max_connections = 8;
inline constexpr char const* k_open_event = "bug-reporter://open";

struct BugReporterOpenRequest {
    std::string comment;
    bool attach_conversation { false };
    std::optional<BugReporterMarkdown> markdown;
};

inline auto json_record(json::Tag<BugReporterOpenRequest>)
{
    using namespace zv::json;
    return record<BugReporterOpenRequest>("BugReporterOpenRequest", defaulted("comment", &BugReporterOpenRequest::comment),
        defaulted("attach_conversation", &BugReporterOpenRequest::attach_conversation, false),
        field("markdown", &BugReporterOpenRequest::markdown))
        .closed();
}

struct BugReporterState {
    std::string token;
    std::optional<std::string> send_token;
    std::optional<std::chrono::steady_clock::time_point> last_direct_send;
    uint16_t port { 0 };
};

// 32 bytes of the kernel's random source as 64 lowercase hexadecimal digits.
std::string generate_hex_token();

// `~/.kelvra/bug-reporter-api.<slot>.json`, private to the user; the path written or the error text.
Result<std::filesystem::path> write_bug_reporter_descriptor(BugReporterState const& state);

// One listener with its state. Whoever calls `serve` accepts; each client is served on a thread
// of its own, so that a slow one never holds another.
class BugReporterApi {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Binds 127.0.0.1 on a port the system chooses and draws the token.
    static Result<std::unique_ptr<BugReporterApi>> bind(shell::App& app);
    ~BugReporterApi();

    uint16_t port() const { return m_state.port; }
    Result<std::filesystem::path> write_descriptor();
    // Until `stop` is set, or for ever; a receive error ends it with its text.
    Result<void> serve(std::atomic<bool> const* stop = nullptr);
    void close_listener();

    bool direct_send_enabled();
    Result<bool> set_direct_send_enabled(bool enabled);

    // For tests: the current state, and the monotonic clock of the rate limit.
    BugReporterState snapshot();
    void set_clock(Clock clock) { m_now = std::move(clock); }
    size_t connections_reading_heads();

private:
    BugReporterApi(shell::App& app, int listener, uint16_t port);
    void handle_connection(int fd, std::chrono::steady_clock::time_point accepted);
    void head_read(int fd);

    shell::App& m_app;
    int m_listener { -1 };
    std::mutex m_mutex;
    BugReporterState m_state;
    std::mutex m_connections_mutex;
    std::condition_variable m_connections_free;
    int m_connections { 0 };
    // Connections still sending their request head, oldest first: the first to make room.
    std::deque<int> m_reading_heads;
    Clock m_now;
};

// The process-wide API, once its thread has bound it; null before or without it.
std::shared_ptr<BugReporterApi> bug_reporter_api();

// Starts the loopback bug-reporter API on its own thread.
void start_bug_reporter_api(shell::App& app);

} // namespace zv::bug_reporter
