#pragma once
// A minimal HTTP listener on 127.0.0.1 for a browser's sign-in redirect: one request at a time,
// its target read, a page answered, the connection closed.
#include <core/error.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

class LoopbackListener {
public:
    // Port 0 lets the system choose a free one. The error text is the system's.
    static Result<LoopbackListener> bind(uint16_t port);

    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) = delete;
    ~LoopbackListener();

    uint16_t port() const { return m_port; }

    // The next request within `wait`; none when nothing came in that time.
    Result<std::optional<LoopbackRequest>> next(std::chrono::milliseconds wait);

    // Releases the port; the destructor does it too.
    void close();

private:
    LoopbackListener(int fd, uint16_t port);
    int m_fd;
    uint16_t m_port;
};

} // namespace zv
