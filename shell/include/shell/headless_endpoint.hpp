#pragma once
// What a headless start needs before its HTTP server exists: the socket on 127.0.0.1 that the
// server takes over, and the file that names its address and key. A client may connect as soon
// as the file is there; its connection waits in the socket's backlog until the server serves it.
#include <core/error.hpp>

#include <filesystem>
#include <map>
#include <string>

namespace zv::shell {

class App;

// A TCP socket listening on 127.0.0.1, on a port of the system's choice; closed with the object
// unless handed on.
class LoopbackListener {
public:
    static Result<LoopbackListener> open();

    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&& other) noexcept;
    LoopbackListener(LoopbackListener const&) = delete;
    LoopbackListener& operator=(LoopbackListener const&) = delete;
    ~LoopbackListener();

    int port() const { return m_port; }
    // The socket, now the caller's to close.
    int release();

private:
    LoopbackListener(int fd, int port)
        : m_fd(fd)
        , m_port(port)
    {
    }

    int m_fd;
    int m_port;
};

std::filesystem::path headless_endpoint_path(App const& app);

// Writes `shell-endpoint.json` (address, port, key, pid, the windows' addresses) with mode 0600
// in a data folder made private.
Result<void> write_headless_endpoint(App const& app, int port, std::map<std::string, std::string> const& window_urls);

} // namespace zv::shell
