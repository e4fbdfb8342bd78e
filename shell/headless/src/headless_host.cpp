#include <shell/headless_host.hpp>

#include <shell/app.hpp>
#include <shell/assets.hpp>
#include <shell/headless_endpoint.hpp>

#include <core/paths.hpp>
#include <core/utf8.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <httplib.h>
#include <list>
#include <malloc.h>
#include <optional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zv::shell {

namespace {

constexpr auto k_keepalive = std::chrono::seconds(15);
// A JSON call never comes near this; only a raw-bytes body (a whole PDF) may go beyond it.
constexpr size_t k_json_body_max = 32u << 20;
constexpr size_t k_raw_body_max = 256u << 20;
// Enough workers that slow or stuck clients leave room for the page's calls; event streams
// beyond their cap close the oldest, so they never hold every worker either.
constexpr size_t k_workers = 128;
constexpr size_t k_max_event_streams = 16;
// Connections not yet past the Host and key check wait in the room, each holding a descriptor
// and a few KB; by default the room takes a quarter of the descriptors the process may open,
// within these bounds. Past it, one is turned away for each new one: the longest dribbler first,
// then the oldest silent one past its grace.
constexpr size_t k_min_waiting_room = 64;
constexpr size_t k_max_waiting_room = 1024;
// Heads longer than the room gathers are read on by a worker before their check: only this many
// at once, so that they never hold every worker.
constexpr size_t k_max_long_heads = 64;
// A connection admitted this recently may have its request on the way: it is never dropped.
constexpr auto k_silent_grace = std::chrono::milliseconds(200);
// A connection whose head is still arriving after this long is a dribbler, not a call.
constexpr auto k_dribbler_after = std::chrono::seconds(1);
// The waiting room reads a request head before a worker takes it, up to this much; a longer
// head is read on by the worker.
constexpr size_t k_head_gather_max = 16u << 10;
// Each connection line: at most one per interval, with the count.
constexpr auto k_connection_log_interval = std::chrono::seconds(10);
static_assert(k_max_long_heads + k_max_event_streams < k_workers);
constexpr size_t k_keep_alive_calls = 1000;
constexpr size_t k_trim_after_bytes = 4u << 20;
// Once no request has been served for this long, the memory the calls freed goes back to the
// system: ordinary calls leave their copies spread over the arenas, a few hundred KB each.
constexpr auto k_trim_when_idle_after = std::chrono::seconds(2);
// How long a worker waits for a kept-alive connection's next request before it passes the
// connection to the waiting room; short, so an idle connection never holds a worker.
constexpr int k_linger_ms = 2;

// Answers go out as they are: the library would compress each one for a client that accepts it,
// with brotli at its slowest level, which takes over a second for the page's main script. Over
// the loopback that only costs time.
void set_body(httplib::Response& res, std::string body, std::string const& type)
{
    if (body.empty())
        return res.set_content(std::string {}, type);
    auto shared = std::make_shared<std::string const>(std::move(body));
    res.set_content_provider(shared->size(), type, [shared](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(shared->data() + offset, length);
    });
}

// A header value as it may appear in a log line: controls and bytes past ASCII escaped.
std::string loggable(std::string const& value)
{
    std::string out;
    for (unsigned char c : value) {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out += static_cast<char>(c);
        else
            out += fmt::format("\\x{:02x}", c);
    }
    return out;
}

std::string address_text(sockaddr_storage const& addr, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        auto const& in = reinterpret_cast<sockaddr_in const&>(addr);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto const& in6 = reinterpret_cast<sockaddr_in6 const&>(addr);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    return text;
}

// One accepted connection. The library bounds each single read and write; this stream also
// bounds the whole reading of a request and the whole writing of its answer, so a client that
// trickles its bytes cannot keep a worker for longer than the limit.
class DeadlineStream final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    DeadlineStream(int sock, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout)
        : m_sock(sock)
        , m_read_timeout(read_timeout)
        , m_write_timeout(write_timeout)
    {
    }

    void arm(std::chrono::milliseconds limit) { m_deadline = Clock::now() + limit; }
    void lift() { m_deadline = Clock::time_point::max(); }
    bool expired() const { return m_expired; }
    // The answer said "Connection: close": the connection ends once it is written.
    void close_after_answer() { m_close_after = true; }
    bool closing() const { return m_close_after; }
    bool has_buffered() const { return m_used < m_filled || m_gathered_used < m_gathered.size(); }
    // Bytes received since the last call, and the count restarted.
    size_t take_received() { return std::exchange(m_received, 0); }

    enum class Gathered { Partial, Head, Long, Closed };
    // Reads, without waiting, what the socket holds, until a whole request head is kept (or
    // `max` bytes without its end: Long, left for the reader to judge); Closed once the peer
    // ended before a head.
    Gathered gather(size_t max)
    {
        char chunk[4096];
        for (;;) {
            if (m_gathered.size() >= max)
                return Gathered::Long;
            auto n = ::recv(m_sock, chunk, std::min(sizeof chunk, max - m_gathered.size()), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Gathered::Partial;
            if (n <= 0)
                return Gathered::Closed;
            m_received += static_cast<size_t>(n);
            auto const from = m_gathered.size() < 2 ? 0 : m_gathered.size() - 2;
            m_gathered.append(chunk, static_cast<size_t>(n));
            auto const tail = std::string_view(m_gathered).substr(from);
            if (tail.find("\n\n") != std::string_view::npos || tail.find("\n\r\n") != std::string_view::npos)
                return Gathered::Head;
        }
    }
    bool gathered_any() const { return m_gathered.size() > m_gathered_used; }

    bool is_readable() const override { return has_buffered() || wait(POLLIN, m_read_timeout); }
    bool is_writable() const override { return wait(POLLOUT, m_write_timeout); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_gathered_used < m_gathered.size()) {
            auto n = std::min(size, m_gathered.size() - m_gathered_used);
            std::memcpy(ptr, m_gathered.data() + m_gathered_used, n);
            m_gathered_used += n;
            if (m_gathered_used == m_gathered.size()) {
                std::string().swap(m_gathered);
                m_gathered_used = 0;
            }
            return static_cast<ssize_t>(n);
        }
        // The header reader asks for one byte at a time: serve it from a buffer.
        if (m_used == m_filled && size < sizeof m_buffer) {
            auto n = receive(m_buffer, sizeof m_buffer);
            if (n <= 0)
                return n;
            m_used = 0;
            m_filled = static_cast<size_t>(n);
        }
        if (m_used < m_filled) {
            auto n = std::min(size, m_filled - m_used);
            std::memcpy(ptr, m_buffer + m_used, n);
            m_used += n;
            return static_cast<ssize_t>(n);
        }
        return receive(ptr, size);
    }

    ssize_t write(char const* ptr, size_t size) override
    {
        for (;;) {
            if (!wait(POLLOUT, m_write_timeout))
                return -1;
            auto n = ::send(m_sock, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EINTR))
                return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr {};
        socklen_t len = sizeof addr;
        if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            ip = address_text(addr, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr {};
        socklen_t len = sizeof addr;
        if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            ip = address_text(addr, port);
    }

    int socket() const override { return m_sock; }

private:
    ssize_t receive(char* ptr, size_t size)
    {
        for (;;) {
            if (!wait(POLLIN, m_read_timeout))
                return -1;
            auto n = ::recv(m_sock, ptr, size, MSG_DONTWAIT);
            if (n > 0)
                m_received += static_cast<size_t>(n);
            if (n >= 0 || (errno != EAGAIN && errno != EINTR))
                return n;
        }
    }

    // Waits for the socket within one call's timeout and what is left of the deadline.
    bool wait(short events, std::chrono::milliseconds timeout) const
    {
        auto now = Clock::now();
        if (now >= m_deadline) {
            m_expired = true;
            return false;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now);
        bool deadline_first = left < timeout;
        pollfd p { m_sock, events, 0 };
        int ready;
        do
            ready = ::poll(&p, 1, static_cast<int>(std::min(left, timeout).count()));
        while (ready < 0 && errno == EINTR);
        if (ready == 0 && deadline_first)
            m_expired = true;
        return ready > 0 && !(p.revents & POLLNVAL);
    }

    int m_sock;
    std::chrono::milliseconds m_read_timeout;
    std::chrono::milliseconds m_write_timeout;
    Clock::time_point m_deadline { Clock::time_point::max() };
    mutable bool m_expired { false };
    bool m_close_after { false };
    char m_buffer[4096];
    size_t m_used { 0 };
    size_t m_filled { 0 };
    size_t m_received { 0 };
    // What the waiting room read before a worker took the connection; served first.
    std::string m_gathered;
    size_t m_gathered_used { 0 };
};

// A line printed at most once per interval, with the count of what it reports since the last.
class ThrottledLine {
public:
    using Clock = std::chrono::steady_clock;

    void count() { ++m_pending; }
    // The count to print now, if a line is due.
    std::optional<size_t> due(Clock::time_point now)
    {
        if (m_pending == 0 || (m_printed && now - m_last < k_connection_log_interval))
            return std::nullopt;
        m_printed = true;
        m_last = now;
        return std::exchange(m_pending, 0);
    }

private:
    size_t m_pending { 0 };
    bool m_printed { false };
    Clock::time_point m_last {};
};

// One accepted connection: waiting for its next request in the waiting room (no worker), or
// served by a worker.
struct Connection {
    using Clock = std::chrono::steady_clock;

    Connection(int sock_, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout, size_t calls)
        : sock(sock_)
        , stream(sock_, read_timeout, write_timeout)
        , calls_left(calls)
    {
    }

    int sock;
    DeadlineStream stream;
    size_t calls_left;
    // Past the Host and key check once; until then it counts against the cap.
    std::atomic<bool> checked { false };
    // Shut down by the cap: whoever holds it closes it.
    std::atomic<bool> evicted { false };
    // In the waiting room (polled for bytes), rather than queued for or held by a worker.
    bool in_room { true };
    // Handed to a worker with more head to read before its check (guarded by the server's mutex).
    bool long_head { false };
    // Held by a worker since then (guarded by the server's mutex).
    std::optional<Clock::time_point> reading_since;
    // The first bytes of the head in the waiting room came then (guarded by the server's mutex).
    std::optional<Clock::time_point> head_since;
    Clock::time_point waiting_since { Clock::now() };
};

// The stream of the request this worker thread is handling, for the handlers to pause or lift
// its deadline, and its connection, marked once the request is found ours.
thread_local DeadlineStream* t_stream = nullptr;
thread_local Connection* t_connection = nullptr;

// Runs each accepted socket's task at once on the accepting thread: that task only admits the
// connection to the waiting room, from which the workers get those that have sent bytes.
class AdmitAtOnce final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { }
};

// The library's server with our own connection handling around its request processing.
class BoundedServer final : public httplib::Server {
public:
    explicit BoundedServer(HeadlessLimits limits)
        : m_limits(limits)
        , m_waiting_room(limits.waiting_room.value_or(default_waiting_room()))
    {
        m_limits.head_time = std::min(m_limits.head_time, m_limits.request_time);
        new_task_queue = [] { return new AdmitAtOnce; };
        ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK);
    }

    ~BoundedServer() override
    {
        finish();
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

    HeadlessLimits const& limits() const { return m_limits; }

    // A socket already listening, in place of one the library would bind.
    void adopt_listener(int sock) { svr_sock_ = sock; }

    void start_workers()
    {
        m_pool = std::make_unique<httplib::ThreadPool>(k_workers);
        m_room_thread = std::thread([this] {
            zv::set_current_thread_name("shell-http-room");
            run_waiting_room();
        });
    }

    // After the listening loop has ended: the waiting room closes and the workers end.
    void finish()
    {
        wake_room();
        if (m_room_thread.joinable())
            m_room_thread.join();
        if (m_pool) {
            m_pool->shutdown();
            m_pool.reset();
        }
    }

    // The request being served was found ours: it no longer counts against the cap, and the
    // rest of it gets the whole request limit.
    void mark_checked()
    {
        if (t_stream)
            t_stream->arm(m_limits.request_time);
        if (!t_connection)
            return;
        std::lock_guard lock(m_mutex);
        if (!t_connection->checked) {
            t_connection->checked = true;
            m_unchecked.remove(t_connection);
            end_long_head(*t_connection);
        }
    }

private:
    using ConnectionPtr = std::shared_ptr<Connection>;

    bool process_and_close_socket(int sock) override
    {
        auto connection = std::make_shared<Connection>(sock, duration_of(read_timeout_sec_, read_timeout_usec_),
            duration_of(write_timeout_sec_, write_timeout_usec_), keep_alive_max_count_);
        std::lock_guard lock(m_mutex);
        if (m_unchecked.size() >= m_waiting_room)
            evict_one_unchecked();
        m_unchecked.push_back(connection.get());
        m_room.push_back(std::move(connection));
        wake_room();
        return true;
    }

    static size_t default_waiting_room()
    {
        rlimit files {};
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
            return k_max_waiting_room;
        return std::clamp<size_t>(files.rlim_cur / 4, k_min_waiting_room, k_max_waiting_room);
    }

    // Under the mutex. A dribbler goes first (the one whose head has been arriving the longest),
    // then the oldest silent connection past its grace; one younger than that, or whose bytes
    // are arriving, may have its request on the way and stays, whatever the count.
    void evict_one_unchecked()
    {
        auto const now = Connection::Clock::now();
        Connection* victim = nullptr;
        auto longest = Connection::Clock::time_point::max();
        for (auto* connection : m_unchecked) {
            auto const& since = connection->in_room ? connection->head_since : connection->reading_since;
            if (!connection->evicted && since && *since < longest && now - *since >= k_dribbler_after) {
                longest = *since;
                victim = connection;
            }
        }
        if (!victim) {
            // Oldest first: an unchecked connection never comes back to the room.
            for (auto* connection : m_unchecked)
                if (connection->in_room && !connection->evicted && !connection->head_since
                    && now - connection->waiting_since >= k_silent_grace && !has_bytes(connection->sock)) {
                    victim = connection;
                    break;
                }
        }
        if (!victim)
            return;
        m_unchecked.remove(victim);
        victim->evicted = true;
        // A worker reading a long head owns its writing; the room's connections are told.
        if (victim->in_room)
            turn_away(victim->sock);
        ::shutdown(victim->sock, SHUT_RDWR);
        m_dropped_line.count();
    }

    // Tells a client that none of its request was read nor run, and when to send it again. The
    // answer fits any socket's send buffer: it never waits.
    static void turn_away(int sock)
    {
        static std::string const answer = [] {
            std::string const body = "too many connections waiting: nothing was run, send the request again\n";
            return fmt::format("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n"
                               "Content-Type: text/plain\r\nContent-Length: {}\r\n\r\n{}",
                body.size(), body);
        }();
        [[maybe_unused]] auto n = ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    static bool has_bytes(int sock)
    {
        pollfd fd { sock, POLLIN, 0 };
        return ::poll(&fd, 1, 0) > 0;
    }

    // Under the mutex: a long head no longer holds its worker before the check.
    void end_long_head(Connection& connection)
    {
        if (std::exchange(connection.long_head, false))
            --m_long_heads;
    }

    // One line per interval for each, however many connections they report.
    void log_connection_lines()
    {
        std::optional<size_t> dropped, timed_out, long_heads;
        {
            std::lock_guard lock(m_mutex);
            auto const now = Connection::Clock::now();
            dropped = m_dropped_line.due(now);
            timed_out = m_timed_out_line.due(now);
            long_heads = m_long_head_line.due(now);
        }
        if (dropped)
            std::fprintf(stderr,
                "[shell] connection dropped: %zu connection(s) without a checked request closed, more than %zu waiting\n",
                *dropped, m_waiting_room);
        if (timed_out)
            std::fprintf(stderr, "[shell] connection closed: request not read or answered in time (%zu connection(s))\n",
                *timed_out);
        if (long_heads)
            std::fprintf(stderr, "[shell] connection dropped: %zu request head(s) past %zu bytes while %zu others are read\n",
                *long_heads, k_head_gather_max, k_max_long_heads);
    }

    void wake_room()
    {
        char c = 1;
        [[maybe_unused]] auto n = ::write(m_wake[1], &c, 1);
    }

    // Closes a connection that leaves for good; the caller no longer polls or reads it.
    void drop(ConnectionPtr const& connection)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!connection->checked)
                m_unchecked.remove(connection.get());
        }
        ::shutdown(connection->sock, SHUT_RDWR);
        ::close(connection->sock);
    }

    // Polls the waiting connections: one that sends bytes goes to a worker; one that sends
    // nothing within the head limit (or, between calls, the keep-alive time) is closed.
    void run_waiting_room()
    {
        std::vector<pollfd> fds;
        std::vector<ConnectionPtr> polled;
        for (;;) {
            if (svr_sock_ == INVALID_SOCKET) {
                std::vector<ConnectionPtr> left;
                {
                    std::lock_guard lock(m_mutex);
                    left.swap(m_room);
                }
                for (auto const& connection : left)
                    drop(connection);
                break;
            }
            fds.assign(1, pollfd { m_wake[0], POLLIN, 0 });
            {
                std::lock_guard lock(m_mutex);
                polled = m_room;
            }
            for (auto const& connection : polled)
                fds.push_back(pollfd { connection->sock, POLLIN, 0 });
            int ready = ::poll(fds.data(), fds.size(), 100);
            if (ready < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(m_wake[0], drain, sizeof drain) > 0) { }
            }
            log_connection_lines();
            trim_when_idle();
            auto const now = Connection::Clock::now();
            for (size_t i = 0; i < polled.size(); ++i) {
                auto const& connection = polled[i];
                auto const leave = next_step(*connection, fds[i + 1].revents, now);
                if (leave == Step::Stay)
                    continue;
                {
                    std::lock_guard lock(m_mutex);
                    std::erase(m_room, connection);
                    connection->in_room = false;
                    if (leave == Step::TimedOut)
                        m_timed_out_line.count();
                    if (leave == Step::TurnAway)
                        m_long_head_line.count();
                }
                if (leave == Step::ToWorker)
                    hand_to_worker(connection);
                else {
                    if (leave == Step::TurnAway)
                        turn_away(connection->sock);
                    drop(connection);
                }
            }
            polled.clear();
        }
    }

    void trim_when_idle()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_trimmed || Connection::Clock::now() - m_last_served < k_trim_when_idle_after)
                return;
            m_trimmed = true;
        }
        ::malloc_trim(0);
    }

    enum class Step { Stay, ToWorker, TurnAway, Drop, TimedOut };

    // What the room does with a waiting connection: it reads what has arrived, and a whole head
    // goes to a worker, so that no worker ever waits on a client's bytes before the key check.
    Step next_step(Connection& connection, short revents, Connection::Clock::time_point now)
    {
        if (connection.evicted || (revents & (POLLNVAL | POLLERR)))
            return Step::Drop;
        if (revents) {
            switch (connection.stream.gather(k_head_gather_max)) {
            case DeadlineStream::Gathered::Head:
                return Step::ToWorker;
            case DeadlineStream::Gathered::Long: {
                std::lock_guard lock(m_mutex);
                if (connection.checked)
                    return Step::ToWorker;
                if (m_long_heads >= k_max_long_heads)
                    return Step::TurnAway;
                connection.long_head = true;
                ++m_long_heads;
                return Step::ToWorker;
            }
            case DeadlineStream::Gathered::Closed:
                return Step::Drop;
            case DeadlineStream::Gathered::Partial:
                if (connection.stream.gathered_any() && !connection.head_since) {
                    std::lock_guard lock(m_mutex);
                    connection.head_since = now;
                }
                break;
            }
        }
        // A head on its way has the head limit from its first byte; a silent connection, from its
        // admission (or, between calls, the keep-alive time).
        if (connection.head_since)
            return now - *connection.head_since >= m_limits.head_time ? Step::TimedOut : Step::Stay;
        auto const patience = connection.checked ? std::chrono::milliseconds(keep_alive_timeout_sec_ * 1000)
                                                 : m_limits.head_time;
        return now - connection.waiting_since >= patience ? Step::Drop : Step::Stay;
    }

    void hand_to_worker(ConnectionPtr connection)
    {
        m_pool->enqueue([this, connection] { serve_one_request(connection); });
    }

    // Notes when a connection was last taken or left by a worker. An open event stream is no
    // work: it does not keep the host from counting as idle.
    class Serving {
    public:
        explicit Serving(BoundedServer& server)
            : m_server(server)
        {
            note();
        }
        ~Serving() { note(); }

    private:
        void note()
        {
            std::lock_guard lock(m_server.m_mutex);
            m_server.m_last_served = Connection::Clock::now();
            m_server.m_trimmed = false;
        }

        BoundedServer& m_server;
    };

    void serve_one_request(ConnectionPtr const& connection)
    {
        Serving serving(*this);
        auto& stream = connection->stream;
        for (;;) {
            bool closed = false;
            {
                std::lock_guard lock(m_mutex);
                connection->reading_since = Connection::Clock::now();
            }
            stream.arm(m_limits.head_time);
            t_stream = &stream;
            t_connection = connection.get();
            bool ok = process_request(stream, connection->calls_left == 1, closed, nullptr);
            t_stream = nullptr;
            t_connection = nullptr;
            // A large request leaves its copies in this worker's arena: give them back now.
            if (stream.take_received() >= k_trim_after_bytes)
                ::malloc_trim(0);
            bool const again = ok && !closed && !stream.expired() && !stream.closing() && --connection->calls_left > 0
                && connection->checked;
            std::unique_lock lock(m_mutex);
            if (stream.expired())
                m_timed_out_line.count();
            end_long_head(*connection);
            connection->reading_since.reset();
            connection->head_since.reset();
            if (!again || connection->evicted || svr_sock_ == INVALID_SOCKET) {
                lock.unlock();
                drop(connection);
                return;
            }
            connection->waiting_since = Connection::Clock::now();
            lock.unlock();
            // Bytes of the next request already read, or sent within a moment (a page's calls come
            // in bursts), are served here: the waiting room's round trip would cost each of them.
            if (stream.has_buffered() || next_request_soon(connection->sock))
                continue;
            lock.lock();
            if (connection->evicted || svr_sock_ == INVALID_SOCKET) {
                lock.unlock();
                drop(connection);
                return;
            }
            connection->in_room = true;
            m_room.push_back(connection);
            lock.unlock();
            wake_room();
            return;
        }
    }

    static bool next_request_soon(int sock)
    {
        pollfd fd { sock, POLLIN, 0 };
        return ::poll(&fd, 1, k_linger_ms) > 0 && (fd.revents & POLLIN) && !(fd.revents & (POLLNVAL | POLLERR));
    }

    static std::chrono::milliseconds duration_of(time_t sec, time_t usec)
    {
        return std::chrono::milliseconds(sec * 1000 + usec / 1000);
    }

    HeadlessLimits m_limits;
    std::unique_ptr<httplib::ThreadPool> m_pool;
    std::thread m_room_thread;
    int m_wake[2] { -1, -1 };
    std::mutex m_mutex;
    std::vector<ConnectionPtr> m_room;
    size_t const m_waiting_room;
    // Oldest first; the connections are owned by the room or by the worker serving them.
    std::list<Connection*> m_unchecked;
    size_t m_long_heads { 0 };
    ThrottledLine m_dropped_line;
    ThrottledLine m_timed_out_line;
    ThrottledLine m_long_head_line;
    Connection::Clock::time_point m_last_served {};
    bool m_trimmed { true };
};

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(WindowConfig config, std::string url, std::function<void()> reload)
        : m_config(std::move(config))
        , m_url(std::move(url))
        , m_reload(std::move(reload))
        , m_title(m_config.title)
        , m_visible(m_config.visible)
    {
    }

    std::string const& label() const override { return m_config.label; }
    Result<std::string> title() const override
    {
        std::lock_guard lock(m_mutex);
        return m_title;
    }
    Result<void> set_title(std::string const& title) override
    {
        std::lock_guard lock(m_mutex);
        m_title = title;
        return {};
    }
    Result<void> show() override
    {
        m_visible = true;
        return {};
    }
    Result<void> hide() override
    {
        m_visible = false;
        return {};
    }
    Result<void> set_focus() override { return {}; }
    Result<bool> is_visible() const override { return m_visible.load(); }
    Result<void> close() override { return {}; }
    Result<void> eval(std::string const&) override { return make_error("scripts cannot be run in a headless window"); }
    // The page reloads itself when its event stream says so; a new page load of "main" follows.
    Result<void> reload() override
    {
        m_reload();
        return {};
    }
    WindowConfig const& config() const override { return m_config; }
    std::string const& url() const { return m_url; }

private:
    WindowConfig m_config;
    std::string m_url;
    std::function<void()> m_reload;
    mutable std::mutex m_mutex;
    std::string m_title;
    std::atomic<bool> m_visible;
};

// One open GET /events stream.
struct Subscriber {
    std::string label;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> frames;
    bool closed { false };
};

int g_signal_pipe[2] = { -1, -1 };

void on_stop_signal(int)
{
    App::note_stop_signal();
    char c = 1;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &c, 1);
}

class HeadlessHost final : public Host {
public:
    HeadlessHost(HeadlessLimits limits, std::optional<LoopbackListener> listener)
        : m_server(limits)
        , m_listener(std::move(listener))
    {
    }

    Result<void> start(App& app) override
    {
        m_app = &app;
        m_server.set_keep_alive_max_count(k_keep_alive_calls);
        m_server.set_payload_max_length(k_raw_body_max);
        // A listener handed over was named in the endpoint file by the start that opened it.
        bool const named = m_listener.has_value();
        if (!m_listener)
            m_listener = TRY(LoopbackListener::open());
        m_port = m_listener->port();
        m_server.adopt_listener(m_listener->release());
        m_listener.reset();
        m_origin = fmt::format("http://127.0.0.1:{}", m_port);
        m_host_header = fmt::format("127.0.0.1:{}", m_port);
        install_routes();
        // Written before the server thread starts, so that a data folder that cannot take it
        // ends the start with an error instead of a running thread nobody joins.
        if (!named)
            TRY(write_endpoint_file());
        m_server.start_workers();
        m_server_thread = std::thread([this] {
            zv::set_current_thread_name("shell-http");
            m_server.listen_after_bind();
            m_server.finish();
        });
        install_stop_signals();
        return {};
    }

    ~HeadlessHost() override
    {
        // Open event streams end now rather than at their next keep-alive.
        {
            std::lock_guard lock(m_mutex);
            for (auto const& sub : m_subscribers) {
                std::lock_guard sub_lock(sub->mutex);
                sub->closed = true;
                sub->cv.notify_one();
            }
        }
        m_server.stop();
        if (m_server_thread.joinable())
            m_server_thread.join();
    }

    Result<std::shared_ptr<Window>> create_window(App&, WindowConfig const& config) override
    {
        auto page = config.url.empty() ? std::string("index.html") : config.url;
        if (page.starts_with('/'))
            page.erase(0, 1);
        auto url = fmt::format("{}/{}#zvk={}&zvl={}", m_origin, page, m_app->invoke_key(), config.label);
        auto label = config.label;
        auto window = std::make_shared<HeadlessWindow>(config, url, [this, label, url] {
            deliver_event(label, "shell://reload", "null");
            if (auto w = m_app->window(label))
                m_app->page_loaded(*w, url);
        });
        {
            std::lock_guard lock(m_mutex);
            m_window_urls[config.label] = url;
        }
        if (auto written = write_endpoint_file(); !written)
            std::fprintf(stderr, "[shell] %s\n", written.error().message.c_str());
        // The address carries the invoke key: show it only to the person at the terminal.
        if (::isatty(STDERR_FILENO))
            std::fprintf(stderr, "[shell] window %s: %s\n", config.label.c_str(), url.c_str());
        else
            std::fprintf(stderr, "[shell] window %s opened; address in %s\n", config.label.c_str(), headless_endpoint_path(*m_app).c_str());
        return std::shared_ptr<Window>(window);
    }

    Result<void> deliver_event(std::optional<std::string> const& label, std::string const& event, std::string const& payload) override
    {
        auto frame = fmt::format("data: {{\"event\":{},\"payload\":{}}}\n\n", nlohmann::json(event).dump(),
            payload.empty() ? std::string("null") : payload);
        bool reached = false;
        std::lock_guard lock(m_mutex);
        for (auto const& sub : m_subscribers) {
            if (label && sub->label != *label)
                continue;
            std::lock_guard sub_lock(sub->mutex);
            sub->frames.push_back(frame);
            sub->cv.notify_one();
            reached = true;
        }
        // A page that is not listening yet never sees this event: say so to a caller that keeps state on it.
        if (label && !reached)
            return make_error(fmt::format("aucune page « {} » n'écoute les événements", *label));
        return {};
    }

    void post_main(std::function<void()> task) override
    {
        std::lock_guard lock(m_queue_mutex);
        m_queue.push_back(std::move(task));
        m_queue_cv.notify_one();
    }

    void run_loop(App& app) override
    {
        RunEvent ready { RunEventKind::Ready };
        app.dispatch_run_event(ready);
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_queue_mutex);
                m_queue_cv.wait(lock, [&] { return m_quit || !m_queue.empty(); });
                if (m_queue.empty() && m_quit)
                    return;
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();
        }
    }

    void quit() override
    {
        std::lock_guard lock(m_queue_mutex);
        m_quit = true;
        m_queue_cv.notify_one();
    }

private:
    Result<void> write_endpoint_file()
    {
        std::map<std::string, std::string> window_urls;
        {
            std::lock_guard lock(m_mutex);
            window_urls = m_window_urls;
        }
        return write_headless_endpoint(*m_app, m_port, window_urls);
    }

    // Host must name our listening address and a present Origin must be our own page's; each
    // of them, and the key, at most once.
    bool request_is_ours(httplib::Request const& req, bool needs_key) const
    {
        for (auto const* name : { "Host", "Origin", "X-Zv-Key" }) {
            if (req.get_header_value_count(name) > 1) {
                std::fprintf(stderr, "[shell] request dropped: %s header repeated\n", name);
                return false;
            }
        }
        auto host = req.get_header_value("Host");
        if (host != m_host_header) {
            std::fprintf(stderr, "[shell] request dropped: foreign Host `%s`\n", loggable(host).c_str());
            return false;
        }
        if (req.has_header("Origin") && req.get_header_value("Origin") != m_origin) {
            std::fprintf(stderr, "[shell] request dropped: foreign Origin `%s`\n", loggable(req.get_header_value("Origin")).c_str());
            return false;
        }
        if (needs_key && req.get_header_value("X-Zv-Key") != m_app->invoke_key()) {
            std::fprintf(stderr, "[shell] invoke key mismatch: request to %s dropped\n", loggable(req.path).c_str());
            return false;
        }
        return true;
    }

    static bool is_raw_body(httplib::Request const& req)
    {
        return req.get_header_value("Content-Type").starts_with("application/octet-stream");
    }

    // Runs once the headers are read and before the body is: a request that is not ours, or a
    // body past its cap, is answered without reading a byte of it.
    httplib::Server::HandlerResponse check_before_body(httplib::Request const& req, httplib::Response& res)
    {
        auto refuse = [&](int status) {
            res.status = status;
            res.set_header("Connection", "close");
            if (t_stream)
                t_stream->close_after_answer();
            return httplib::Server::HandlerResponse::Handled;
        };
        bool keyed = req.path.starts_with("/ipc/") || req.path == "/events";
        if (!request_is_ours(req, keyed))
            return refuse(403);
        m_server.mark_checked();
        if (req.has_header("Content-Length")) {
            auto length = req.get_header_value<uint64_t>("Content-Length");
            if (length > (is_raw_body(req) ? k_raw_body_max : k_json_body_max))
                return refuse(413);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void install_routes()
    {
        m_server.set_pre_routing_handler(
            [this](httplib::Request const& req, httplib::Response& res) { return check_before_body(req, res); });
        m_server.Post(R"(/ipc/(.+))", [this](httplib::Request const& req, httplib::Response& res) { handle_ipc(req, res); });
        m_server.Get("/events", [this](httplib::Request const& req, httplib::Response& res) { handle_events(req, res); });
        m_server.Get(R"(/.*)", [this](httplib::Request const& req, httplib::Response& res) { handle_asset(req, res); });
    }

    void handle_asset(httplib::Request const& req, httplib::Response& res)
    {
        auto served = serve_asset(*m_app->context().assets, m_app->config().security, req.path);
        if (!served) {
            res.status = 500;
            set_body(res, served.error().message, "text/plain");
            return;
        }
        if (served->csp)
            res.set_header("Content-Security-Policy", *served->csp);
        res.set_header("Cache-Control", "no-store");
        set_body(res, std::move(served->bytes), served->content_type);
    }

    // The command's own run is not the client's doing: its time does not count, and the answer
    // gets the whole limit to be written.
    class CommandTime {
    public:
        explicit CommandTime(std::chrono::milliseconds limit)
            : m_limit(limit)
        {
            if (t_stream)
                t_stream->lift();
        }
        ~CommandTime()
        {
            if (t_stream)
                t_stream->arm(m_limit);
        }

    private:
        std::chrono::milliseconds m_limit;
    };

    void handle_ipc(httplib::Request const& req, httplib::Response& res)
    {
        CommandTime command_time(m_server.limits().request_time);
        // A chunked body has no length to check beforehand.
        if (!is_raw_body(req) && req.body.size() > k_json_body_max) {
            res.status = 413;
            return;
        }
        struct Answer {
            enum Kind { Dropped, Ok, Failed } kind;
            std::string payload;
        };
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        auto answered = std::make_shared<std::atomic<bool>>(false);

        Invoke call;
        // The server has already decoded the path once.
        call.command = zv::utf8_lossy(req.matches[1].str());
        call.body.raw = is_raw_body(req);
        call.body.bytes = req.body;
        call.window_label = req.get_header_value("X-Zv-Window");
        call.reply = Reply([promise, answered](bool ok, std::string payload) {
            if (!answered->exchange(true))
                promise->set_value(Answer { ok ? Answer::Ok : Answer::Failed, std::move(payload) });
        });
        auto key = req.get_header_value("X-Zv-Key");
        m_app->run_on_main([this, key = std::move(key), call = std::move(call), promise, answered]() mutable {
            if (!m_app->accept_call(key, std::move(call)) && !answered->exchange(true))
                promise->set_value(Answer { Answer::Dropped, {} });
        });
        auto answer = future.get();
        switch (answer.kind) {
        case Answer::Dropped:
            res.status = 403;
            return;
        case Answer::Ok:
            res.status = 200;
            set_body(res, std::move(answer.payload), "application/json");
            return;
        case Answer::Failed:
            res.status = 400;
            set_body(res, nlohmann::json(answer.payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                "application/json");
            return;
        }
    }

    void handle_events(httplib::Request const& req, httplib::Response& res)
    {
        // A stream lives as long as its page; each write still has its own timeout.
        if (t_stream)
            t_stream->lift();
        auto sub = std::make_shared<Subscriber>();
        sub->label = req.get_param_value("label");
        {
            std::lock_guard lock(m_mutex);
            m_subscribers.push_back(sub);
            // A page that reloads opens a new stream before the old one is noticed gone.
            if (m_subscribers.size() > k_max_event_streams) {
                auto oldest = m_subscribers.front();
                m_subscribers.pop_front();
                std::lock_guard sub_lock(oldest->mutex);
                oldest->closed = true;
                oldest->cv.notify_one();
            }
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider("text/event-stream",
            [sub](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(sub->mutex);
                if (sub->frames.empty())
                    sub->cv.wait_for(lock, k_keepalive, [&] { return !sub->frames.empty() || sub->closed; });
                if (sub->closed)
                    return false;
                if (sub->frames.empty()) {
                    static constexpr char ping[] = ": ping\n\n";
                    return sink.write(ping, sizeof ping - 1);
                }
                std::string batch;
                while (!sub->frames.empty()) {
                    batch += sub->frames.front();
                    sub->frames.pop_front();
                }
                lock.unlock();
                return sink.write(batch.data(), batch.size());
            },
            [this, sub](bool) {
                std::lock_guard lock(m_mutex);
                m_subscribers.remove(sub);
            });
    }

    void install_stop_signals()
    {
        if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0)
            return;
        std::signal(SIGINT, on_stop_signal);
        std::signal(SIGTERM, on_stop_signal);
        std::thread([this] {
            zv::set_current_thread_name("shell-signals");
            char c;
            while (::read(g_signal_pipe[0], &c, 1) == 1)
                m_app->request_exit(0);
        }).detach();
    }

    App* m_app { nullptr };
    BoundedServer m_server;
    std::optional<LoopbackListener> m_listener;
    std::thread m_server_thread;
    int m_port { 0 };
    std::string m_origin;
    std::string m_host_header;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_window_urls;
    std::list<std::shared_ptr<Subscriber>> m_subscribers;

    std::mutex m_queue_mutex;
    std::condition_variable m_queue_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_quit { false };
};

} // namespace

std::unique_ptr<Host> make_headless_host(HeadlessLimits limits, std::optional<LoopbackListener> listener)
{
    return std::make_unique<HeadlessHost>(limits, std::move(listener));
}

} // namespace zv::shell
