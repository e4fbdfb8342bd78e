#pragma once
// A minimal HTTP listener on the loopback for a browser's sign-in redirect: requests read side by
// side, each with its own deadline, handed out one by one with their target, a page answered,
// the connection closed.
#include <core/error.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// One accepted request; the connection closes with it.
class LoopbackRequest {
public:
    LoopbackRequest(int fd, std::string target);
    LoopbackRequest(LoopbackRequest&& other) noexcept;
    LoopbackRequest& operator=(LoopbackRequest&&) = delete;
    ~LoopbackRequest();

    // Path and query as received; empty when the request line could not be read.
    std::string const& target() const { return m_target; }
    // 200 with an HTML body; a failure to send is ignored.
    void answer_html(std::string_view body);

private:
    int m_fd;
    std::string m_target;
};

// Which loopback addresses a listener holds. A redirect naming `localhost` may reach either, so
// both are held: another process listening on the one left free would receive the redirect.
enum class LoopbackHosts : uint8_t {
    Ipv4,
    Ipv4AndIpv6,
};

struct LoopbackBindFailure {
    std::string address; // "127.0.0.1:1455" or "[::1]:1455"
    std::string cause; // the system's text
};

// From its accept, a connection has this long to send its request line and head.
inline constexpr std::chrono::milliseconds k_loopback_head_wait { 5000 };

class LoopbackListener {
public:
    // Port 0 lets the system choose a free one (the same on both addresses). Where the machine
    // has no IPv6 loopback, nobody can listen there and 127.0.0.1 alone is held.
    static std::expected<LoopbackListener, LoopbackBindFailure> bind(
        uint16_t port, LoopbackHosts hosts = LoopbackHosts::Ipv4);

    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) = delete;
    ~LoopbackListener();

    uint16_t port() const { return m_port; }

    // The next complete request within `wait`; none when none completed in that time. Slow
    // connections are read alongside and dropped at their own deadline; none holds the others.
    Result<std::optional<LoopbackRequest>> next(std::chrono::milliseconds wait);

    // Releases the port and drops the connections being read; the destructor does it too.
    void close();

    // For tests: the head deadline of connections accepted from now on.
    void set_head_wait(std::chrono::milliseconds wait) { m_head_wait = wait; }

private:
    struct Reading {
        int fd;
        std::string head;
        std::chrono::steady_clock::time_point deadline;
    };

    LoopbackListener() = default;
    void accept_from(int listening);
    std::optional<LoopbackRequest> read_some(size_t index);
    void drop(size_t index);

    std::vector<int> m_fds;
    std::vector<Reading> m_reading;
    uint16_t m_port { 0 };
    std::chrono::milliseconds m_head_wait { k_loopback_head_wait };
};

} // namespace zv
