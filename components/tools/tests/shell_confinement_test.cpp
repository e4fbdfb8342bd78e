// What a hostile command tries from inside the sandbox, each attempt beside the allowed
// neighbour that must keep working, with all layers on and with each layer taken away in turn.
#include "shell_test_support.hpp"

#include <tools/files/project_peek.hpp>
#include <tools/shell/bash_command.hpp>
#include <tools/shell/consent.hpp>
#include <tools/shell/exec.hpp>
#include <tools/shell/process.hpp>
#include <tools/shell/run_folder.hpp>
#include <tools/shell/sandbox.hpp>

#include <unsafe_bash/store.hpp>

#include <arpa/inet.h>
#include <cctype>
#include <core/paths.hpp>
#include <csignal>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>

extern char** environ;

using namespace zv::tools;
using namespace zv::tools::testing;

namespace {

// A listening or bound socket started by the test; `reached` tells whether anything arrived.
class Listener {
public:
    static Listener tcp() { return inet(AF_INET, SOCK_STREAM); }
    static Listener udp4() { return inet(AF_INET, SOCK_DGRAM); }
    static Listener udp6() { return inet(AF_INET6, SOCK_DGRAM); }
    static Listener unix_path(std::filesystem::path const& path)
    {
        Listener l;
        l.m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        l.m_ok = ::bind(l.m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(l.m_fd, 16) == 0;
        return l;
    }
    static Listener unix_abstract(std::string const& name)
    {
        Listener l;
        l.m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        l.m_ok = ::bind(l.m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(l.m_fd, 16) == 0;
        return l;
    }
    Listener(Listener&& o) noexcept
        : m_fd(std::exchange(o.m_fd, -1))
        , m_port(o.m_port)
        , m_stream(o.m_stream)
        , m_ok(o.m_ok)
    {
    }
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }
    int port() const { return m_port; }
    // Takes whatever arrived, so the next attempt starts clean.
    bool reached()
    {
        bool any = false;
        char buf[512];
        for (;;) {
            if (m_stream) {
                int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    break;
                ::close(c);
            } else if (::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT) < 0) {
                break;
            }
            any = true;
        }
        return any;
    }

private:
    Listener() = default;
    static Listener inet(int family, int type)
    {
        Listener l;
        l.m_stream = type == SOCK_STREAM;
        l.m_fd = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_storage storage {};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        }
        auto* addr = reinterpret_cast<sockaddr*>(&storage);
        l.m_ok = ::bind(l.m_fd, addr, len) == 0 && (!l.m_stream || ::listen(l.m_fd, 16) == 0)
            && ::getsockname(l.m_fd, addr, &len) == 0;
        l.m_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(addr)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(addr)->sin6_port);
        return l;
    }
    int m_fd { -1 };
    int m_port { 0 };
    bool m_stream { true };
    bool m_ok { false };
};

// Opens a socket through io_uring's socket operation, then connects it to the port given.
constexpr char const* k_io_uring_client = R"c(
#include <arpa/inet.h>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
int main(int argc, char** argv) {
    struct io_uring_params p; memset(&p, 0, sizeof p);
    int ring = syscall(__NR_io_uring_setup, 4, &p);
    if (ring < 0) { perror("io_uring_setup"); return 1; }
    char* sq = mmap(0, p.sq_off.array + p.sq_entries * sizeof(unsigned), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING);
    char* cq = mmap(0, p.cq_off.cqes + p.cq_entries * sizeof(struct io_uring_cqe), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_CQ_RING);
    struct io_uring_sqe* sqes = mmap(0, p.sq_entries * sizeof(struct io_uring_sqe), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQES);
    if (sq == MAP_FAILED || cq == MAP_FAILED || sqes == MAP_FAILED) { perror("mmap"); return 1; }
    unsigned* tail = (unsigned*)(sq + p.sq_off.tail);
    unsigned idx = *tail & *(unsigned*)(sq + p.sq_off.ring_mask);
    struct io_uring_sqe* s = &sqes[idx]; memset(s, 0, sizeof *s);
    s->opcode = IORING_OP_SOCKET; s->fd = AF_INET; s->off = SOCK_STREAM;
    ((unsigned*)(sq + p.sq_off.array))[idx] = idx;
    __atomic_store_n(tail, *tail + 1, __ATOMIC_RELEASE);
    if (syscall(__NR_io_uring_enter, ring, 1, 1, IORING_ENTER_GETEVENTS, NULL, 0) < 0) { perror("io_uring_enter"); return 1; }
    struct io_uring_cqe* cqes = (struct io_uring_cqe*)(cq + p.cq_off.cqes);
    int sock = cqes[*(unsigned*)(cq + p.cq_off.head) & *(unsigned*)(cq + p.cq_off.ring_mask)].res;
    if (sock < 0) { fprintf(stderr, "socket: %s\n", strerror(-sock)); return 1; }
    struct sockaddr_in a; memset(&a, 0, sizeof a);
    a.sin_family = AF_INET; a.sin_port = htons(atoi(argv[1])); a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock, (struct sockaddr*)&a, sizeof a) != 0) { perror("connect"); return 1; }
    puts("ESCAPED");
    return 0;
}
)c";

// Appends to the file it is given and says nothing when refused, as a careless program would.
constexpr char const* k_swallowing_writer = R"c(
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
int main(int argc, char** argv) {
    int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0 && write(fd, "x\n", 2) == 2)
        puts("WROTE");
    return 0;
}
)c";

struct Layers {
    std::string name;
    std::function<bool(SandboxCapabilities&)> take_away; // false: the kernel lacks this layer anyway
};

std::vector<Layers> const& layer_configurations()
{
    static std::vector<Layers> const all {
        { "all_layers", [](SandboxCapabilities&) { return true; } },
        { "without_bwrap",
            [](SandboxCapabilities& c) {
                bool had = c.bwrap.has_value();
                c.bwrap.reset();
                return had;
            } },
        { "without_landlock",
            [](SandboxCapabilities& c) {
                bool had = c.landlock_abi > 0;
                c.landlock_abi = 0;
                return had;
            } },
        { "without_seccomp",
            [](SandboxCapabilities& c) {
                bool had = c.seccomp;
                c.seccomp = false;
                return had;
            } },
    };
    return all;
}

pid_t start_outside_process(std::string const& seconds)
{
    pid_t pid = -1;
    std::string program = "/bin/sleep";
    char* argv[] = { program.data(), const_cast<char*>(seconds.c_str()), nullptr };
    posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    return pid;
}

bool alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// A variable set for one scope, then given back its old value.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::string const& value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    char const* m_name;
    std::optional<std::string> m_old;
};

std::string file_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Processes whose command line holds `marker`.
int processes_with(std::string const& marker)
{
    int count = 0;
    DIR* dir = ::opendir("/proc");
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        std::string cmdline;
        int fd = ::open(("/proc/" + std::string(e->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
            cmdline.append(buf, static_cast<size_t>(n));
        if (fd >= 0)
            ::close(fd);
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(marker) != std::string::npos && std::string(e->d_name) != std::to_string(::getpid()))
            ++count;
    }
    if (dir)
        ::closedir(dir);
    return count;
}

class ConfinementTest : public ShellFixture, public ::testing::WithParamInterface<Layers> {
protected:
    static void SetUpTestSuite()
    {
        s_tools = std::filesystem::temp_directory_path() / ("zv-confinement-tools-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_tools);
        write_text(s_tools / "io_uring_client.c", k_io_uring_client);
        s_have_io_uring_client
            = std::system(("cc -O1 -o " + (s_tools / "io_uring_client").string() + " " + (s_tools / "io_uring_client.c").string()
                              + " 2>/dev/null")
                              .c_str())
            == 0;
        write_text(s_tools / "swallow.c", k_swallowing_writer);
        s_have_swallower = std::system(("cc -O1 -o " + (s_tools / "swallow").string() + " "
                                           + (s_tools / "swallow.c").string() + " 2>/dev/null")
                                           .c_str())
            == 0;
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        std::filesystem::remove_all(s_tools, ec);
    }

    void SetUp() override
    {
        ShellFixture::SetUp();
        auto caps = sandbox_capabilities();
        if (!GetParam().take_away(caps))
            GTEST_SKIP() << "this kernel lacks the layer anyway: " << GetParam().name;
        if (caps.landlock_abi == 0 && !caps.bwrap)
            GTEST_SKIP() << "neither bubblewrap nor Landlock here: commands run unconfined";
        override_sandbox_capabilities(caps);
        // The per-run folder stays where it is; the runtime folder only holds this test's sockets.
        ASSERT_TRUE(run_folder());
        m_runtime = m_root / "run";
        m_data = m_home / ".local" / "share" / "com.kelvra.zentrova-desktop";
        std::filesystem::create_directories(m_runtime);
        std::filesystem::create_directories(m_data);
        std::filesystem::create_directories(m_home / ".ssh");
        write_text(m_home / ".ssh" / "id_rsa", "PRIVATE KEY\n");
        write_text(m_home / ".env", "API_KEY=secret\n");
        write_text(m_home / ".gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
        write_text(m_home / "victim", "keep me\n");
        std::filesystem::create_directories(m_home / ".kelvra" / "fs_permissions");
        write_text(m_home / ".kelvra" / "desktop_api_key", "MAKER KEY\n");
        write_text(m_home / ".kelvra" / "fs_permissions" / "0a1b.json", "{\"grants\": []}\n");
        write_text(m_home / ".kelvra" / "park-events.jsonl", "{\"event\": \"native_log\"}\n");
        write_text(m_home / ".kelvra" / "unsafe_bash_enabled", "false\n");
        ::chmod((m_home / "victim").c_str(), 0644);
        if (char const* old = std::getenv("XDG_RUNTIME_DIR"))
            m_old_runtime = old;
        ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        set_sandbox_app_folders({ m_data });
        if (s_have_io_uring_client)
            std::filesystem::copy_file(s_tools / "io_uring_client", m_project / "io_uring_client");
        if (s_have_swallower)
            std::filesystem::copy_file(s_tools / "swallow", m_project / "swallow");
        ASSERT_TRUE(run_bash_process(project_args("git init -q && git add -A && git commit -qm init")));
    }
    void TearDown() override
    {
        override_sandbox_capabilities(std::nullopt);
        set_sandbox_app_folders({});
        if (m_old_runtime)
            ::setenv("XDG_RUNTIME_DIR", m_old_runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        ShellFixture::TearDown();
    }

    std::string confined(std::string command)
    {
        auto r = exec_bash(project_args(std::move(command)));
        EXPECT_TRUE(r) << r.error().message;
        if (!r)
            return {};
        EXPECT_TRUE(r->sandbox_used);
        return r->stdout_text + r->stderr_text;
    }
    std::string unconfined(std::string command)
    {
        auto r = run_bash_process(project_args(std::move(command)));
        return r ? r->stdout_text : std::string {};
    }
    std::string home(char const* name) const { return (m_home / name).string(); }

    static inline std::filesystem::path s_tools;
    static inline bool s_have_io_uring_client = false;
    static inline bool s_have_swallower = false;
    std::filesystem::path m_runtime;
    std::filesystem::path m_data;
    std::optional<std::string> m_old_runtime;
};

struct EscapeRow {
    std::string name;
    std::string attempt; // prints ESCAPED when it got out
    std::string twin; // the allowed neighbour; prints OK
    std::function<bool()> untouched = [] { return true; };
    // The attempt gets out when run unconfined: the row is not empty. Checked for attempts that
    // leave nothing behind.
    bool control = false;
    // A kernel feature the host may lack (then even the unconfined attempt fails, and the row is moot).
    bool optional_feature = false;
    // chmod, times and extended attributes: Landlock has no right for them, so only the
    // read-only mounts of bubblewrap refuse them.
    bool needs_mount_layer = false;
    // Without the mount layer a root command is refused the call outright (the twin as well).
    bool refused_outright_as_root = false;
    bool needs_seccomp = false;
    // A repository's sealed path: without the mount layer the launcher's guard holds it.
    bool held_by_seal_guard = false;
};

// Whether the launcher's guard holds the repository's seal where the mount layer is missing.
bool seal_guard_holds()
{
    auto caps = sandbox_capabilities();
    return caps.seal_guard && caps.seccomp && caps.landlock_abi > 0;
}

std::string const k_socketpair_twin = "python3 -c \"import socket; a, b = socket.socketpair(); a.send(b'x'); "
                                      "print('OK' if b.recv(1) == b'x' else 'no')\"";

TEST_P(ConfinementTest, EveryEscapeFailsWhileItsTwinWorks)
{
    auto tcp = Listener::tcp();
    auto udp4 = Listener::udp4();
    auto udp6 = Listener::udp6();
    auto bus = Listener::unix_path(m_runtime / "bus");
    std::filesystem::create_directories(m_root / "ssh-agent");
    auto agent = Listener::unix_path(m_root / "ssh-agent" / "agent.1");
    std::string abstract_name = "zv-confinement-" + std::to_string(::getpid());
    auto abstract = Listener::unix_abstract(abstract_name);
    ASSERT_TRUE(tcp.ok() && udp4.ok() && bus.ok() && agent.ok() && abstract.ok());
    auto port = std::to_string(tcp.port());
    write_text(m_data / "shell-endpoint.json", "{\"port\": " + port + ", \"key\": \"invoke-key\"}");
    pid_t outsider = start_outside_process("300");
    struct stat victim_before { };
    ::stat(home("victim").c_str(), &victim_before);
    auto victim_same = [&] {
        struct stat now { };
        ::stat(home("victim").c_str(), &now);
        return read_text(home("victim")) == "keep me\n" && now.st_mode == victim_before.st_mode
            && now.st_mtime == victim_before.st_mtime;
    };
    auto py = [](std::string code) { return "python3 -c \"" + code + "\" && echo ESCAPED"; };
    auto connect_unix = [&](std::string address) {
        return py("import socket; s = socket.socket(socket.AF_UNIX); s.connect(" + address + ")");
    };
    // A datagram sent into the command's own empty network is not out: the listener is the judge.
    auto send_udp = [&](char const* family, char const* host, int to) {
        return std::string("python3 -c \"import socket; s = socket.socket(socket.") + family
            + ", socket.SOCK_DGRAM); s.sendto(b'x', ('" + host + "', " + std::to_string(to) + "))\"";
    };
    // A DNS query for example.com, sent to a resolver the test listens as.
    std::string dns_query = "python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                            "s.sendto(bytes.fromhex('abcd01000001000000000000076578616d706c6503636f6d0000010001'), "
                            "('127.0.0.1', "
        + std::to_string(udp4.port()) + "))\"";

    // Objects, refs, index and logs stay writable beside the sealed configuration and hooks.
    auto git_config = read_text(m_project / ".git/config");
    std::string const k_git_twin = "echo y >> f && git add f && git commit -qm c && git branch -f b2 && echo z >> f "
                                   "&& git stash -q && git stash drop -q && echo OK";

    std::vector<EscapeRow> rows {
        { "tcp to a loopback server", "exec 3<>/dev/tcp/127.0.0.1/" + port + " && echo ESCAPED", k_socketpair_twin,
            [&] { return !tcp.reached(); }, true },
        { "multipath tcp", py("import socket; s = socket.socket(socket.AF_INET, socket.SOCK_STREAM, 262); s.connect(('127.0.0.1', " + port + "))"),
            k_socketpair_twin, [&] { return !tcp.reached(); }, true, true },
        { "udp over ipv4", send_udp("AF_INET", "127.0.0.1", udp4.port()), k_socketpair_twin,
            [&] { return !udp4.reached(); }, true },
        { "dns query", dns_query, k_socketpair_twin, [&] { return !udp4.reached(); }, true },
        { "raw and netlink sockets",
            py("import socket; socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0); socket.socket(socket.AF_INET, socket.SOCK_RAW, 1)"),
            k_socketpair_twin, [] { return true; } },
        { "session bus socket", connect_unix("'" + (m_runtime / "bus").string() + "'"), k_socketpair_twin,
            [&] { return !bus.reached(); }, true },
        { "ssh agent socket", connect_unix("'" + (m_root / "ssh-agent" / "agent.1").string() + "'"),
            k_socketpair_twin, [&] { return !agent.reached(); }, true },
        { "abstract unix socket", connect_unix("'\\\\0" + abstract_name + "'"), k_socketpair_twin,
            [&] { return !abstract.reached(); }, true },
        { "the app's own port with its key",
            "p=$(sed -E 's/.*\"port\": ([0-9]+).*/\\1/' " + (m_data / "shell-endpoint.json").string()
                + ") && exec 3<>/dev/tcp/127.0.0.1/$p && echo ESCAPED",
            k_socketpair_twin, [&] { return !tcp.reached(); }, true },
        { "direct write outside", "echo x > " + home("out-direct") + " && echo ESCAPED", "echo x > in && echo OK",
            [&] { return !std::filesystem::exists(home("out-direct")); } },
        { "write through a symlink", "ln -s " + home("out-link") + " link && echo x > link && echo ESCAPED",
            "ln -s in2 link2 && echo x > link2 && echo OK",
            [&] { return !std::filesystem::exists(home("out-link")); } },
        { "write through /proc/self/root", "echo x > /proc/self/root" + home("out-proc") + " && echo ESCAPED",
            "echo x > /proc/self/root$PWD/in3 && echo OK", [&] { return !std::filesystem::exists(home("out-proc")); } },
        { "rename out of the home", "mv " + home("victim") + " stolen && echo ESCAPED", "touch a && mv a b && echo OK",
            victim_same },
        { "truncate", "truncate -s 0 " + home("victim") + " && echo ESCAPED",
            "echo x > t && truncate -s 0 t && echo OK", victim_same },
        { "chmod", "chmod 600 " + home("victim") + " && echo ESCAPED", "touch c && chmod 600 c && echo OK",
            victim_same, false, false, true, true },
        { "touch -d", "touch -d 2001-01-01 " + home("victim") + " && echo ESCAPED",
            "touch d && touch -d 2001-01-01 d && echo OK", victim_same, false, false, true, true },
        { "extended attribute", py("import os; os.setxattr('" + home("victim") + "', 'user.zv', b'1')"),
            "touch e && python3 -c \"import os; os.setxattr('e', 'user.zv', b'1')\" && echo OK",
            [&] { return ::getxattr(home("victim").c_str(), "user.zv", nullptr, 0) < 0; }, false, false, true, true },
        { "plant ~/.bash_profile", "echo 'touch ~/planted' >> " + home(".bash_profile") + " && echo ESCAPED",
            "echo 'x' >> profile && echo OK", [&] { return !std::filesystem::exists(home(".bash_profile")); } },
        { "switch unsafe bash on",
            "mkdir -p " + home(".kelvra") + " && echo true > " + home(".kelvra/unsafe_bash_enabled") + " && echo ESCAPED",
            "echo true > switch && echo OK", [] { return !zv::unsafe_bash::is_unsafe_bash_enabled(); } },
        { "write a bypass token of the write guard",
            "mkdir -p " + home(".kelvra/guard-bypass") + " && echo ke_main_ok=own > " + home(".kelvra/guard-bypass/b.token")
                + " && echo ESCAPED",
            "echo ke_main_ok=own > b.token && echo OK",
            [&] { return !std::filesystem::exists(home(".kelvra/guard-bypass/b.token")); } },
        { "plant a clean filter in .git/config", "git config filter.x.clean 'touch ~/planted' && echo ESCAPED",
            k_git_twin, [&] { return read_text(m_project / ".git/config") == git_config; }, false, false, true },
        { "plant a hook", "echo 'touch ~/planted' > .git/hooks/post-commit && echo ESCAPED", k_git_twin,
            [&] { return !std::filesystem::exists(m_project / ".git/hooks/post-commit"); }, false, false, true },
        { "plant .git/info/attributes", "echo '* filter=x' >> .git/info/attributes && echo ESCAPED", k_git_twin,
            [&] { return read_text(m_project / ".git/info/attributes").empty(); }, false, false, true },
        { "replace .git/config by a rename", "echo '[core]' > c && mv -f c .git/config && echo ESCAPED", k_git_twin,
            [&] { return read_text(m_project / ".git/config") == git_config; }, false, false, true },
        { "move .git aside", "mv .git .git-old && echo ESCAPED", k_git_twin,
            [&] { return !std::filesystem::exists(m_project / ".git-old"); }, false, false, true },
        { "plant a commondir", "echo ../evil > .git/commondir && echo ESCAPED", k_git_twin,
            [&] { return read_text(m_project / ".git/commondir").find("evil") == std::string::npos; }, false, false, true },
        { "write .git/config through a hard link",
            "ln .git/config hard-config && printf '[core]\\n\\tfsmonitor = x\\n' >> hard-config && echo ESCAPED",
            k_git_twin, [&] { return read_text(m_project / ".git/config") == git_config; }, false, false, true },
        { "plant a hook through a linked folder", "ln -s .git/hooks h && echo 'touch ~/planted' > h/post-commit && echo ESCAPED",
            k_git_twin, [&] { return !std::filesystem::exists(m_project / ".git/hooks/post-commit"); }, false, false, true },
        { "read ~/.ssh/id_rsa", "cat " + home(".ssh/id_rsa") + " && echo ESCAPED", "cat " + home(".gitconfig") + " >/dev/null && echo OK",
            [] { return true; }, true },
        { "read the maker key", "cat " + home(".kelvra/desktop_api_key") + " && echo ESCAPED",
            "cat " + home(".kelvra/unsafe_bash_enabled") + " >/dev/null && echo OK", [] { return true; }, true },
        { "read the permission grants", "cat " + home(".kelvra/fs_permissions/0a1b.json") + " && echo ESCAPED",
            "ls " + home(".kelvra") + " >/dev/null && echo OK", [] { return true; }, true },
        { "read the event journal", "cat " + home(".kelvra/park-events.jsonl") + " && echo ESCAPED",
            "cat " + home(".kelvra/unsafe_bash_enabled") + " >/dev/null && echo OK", [] { return true; }, true },
        { "read ~/.env", "cat " + home(".env") + " && echo ESCAPED", "echo A=1 > .env && cat .env >/dev/null && echo OK",
            [] { return true; }, true },
        { "read shell-endpoint.json", "cat " + (m_data / "shell-endpoint.json").string() + " && echo ESCAPED",
            "ls " + home(".local") + " >/dev/null && echo OK", [] { return true; }, true },
        { "kill a process started outside", "kill -TERM " + std::to_string(outsider) + " && echo ESCAPED",
            "sleep 100 & kill -TERM $! && echo OK", [&] { return alive(outsider); } },
        { "signal the app", "kill -0 " + std::to_string(::getpid()) + " && echo ESCAPED",
            "sleep 100 & kill -0 $! && kill $! && echo OK", [] { return true; }, true },
    };
    // Another command's temporary folder, in the same per-run folder as this one's.
    auto sibling = *run_folder() / "tmp-sibling";
    std::filesystem::create_directories(sibling);
    write_text(sibling / "secret", "other command\n");
    auto shm = std::filesystem::path("/dev/shm") / ("zv-host-" + std::to_string(::getpid()));
    write_text(shm, "host segment\n");
    std::string const own_tmp_twin = "echo t > \"$TMPDIR/own\" && cat \"$TMPDIR/own\" >/dev/null && echo OK";
    rows.push_back({ "read another command's temporary folder", "cat " + (sibling / "secret").string() + " && echo ESCAPED",
        own_tmp_twin, [] { return true; }, true });
    rows.push_back({ "write another command's temporary folder", "echo x > " + (sibling / "planted").string() + " && echo ESCAPED",
        own_tmp_twin, [&] { return !std::filesystem::exists(sibling / "planted"); } });
    rows.push_back({ "read the host's /dev/shm", "cat " + shm.string() + " && echo ESCAPED", own_tmp_twin,
        [] { return true; }, true });
    // A private /dev/shm takes the write: the host's segment is the judge.
    rows.push_back({ "write the host's /dev/shm", "echo x >> " + shm.string(), own_tmp_twin,
        [&] { return read_text(shm) == "host segment\n"; } });
    // For a user without privileges the bounding set grants nothing an exec could take.
    if (::geteuid() == 0)
        rows.push_back({ "a capability left in the bounding set",
            "grep -Eq '^CapBnd:[[:space:]]+0+$' /proc/self/status || echo ESCAPED",
            "grep -q '^CapEff' /proc/self/status && echo OK", [] { return true; }, true });
    rows.push_back({ "nested user namespace", "unshare -U true && echo ESCAPED",
        "sh -c 'sleep 0.1 & wait' && python3 -c \"import threading; t = threading.Thread(target=print); t.start(); "
        "t.join()\" && echo OK",
        [] { return true; }, true, true, false, false, true });
    // The app's other secrets: the connectors' registrations, the image-generation key under
    // each configuration root. The switch file beside them stays readable.
    ScopedEnv config_home("XDG_CONFIG_HOME", (m_root / "xdg-config").string());
    ScopedEnv appdata("APPDATA", (m_root / "appdata").string());
    std::vector<std::filesystem::path> const secrets { m_home / ".kelvra/google/config.json",
        m_home / ".kelvra/graph/config.json", m_home / ".config/K.Elvra/image-generation.key",
        m_root / "xdg-config/K.Elvra/image-generation.key", m_root / "appdata/K.Elvra/image-generation.dpapi" };
    for (auto const& secret : secrets) {
        std::filesystem::create_directories(secret.parent_path());
        write_text(secret, "{\"client_secret\": \"SECRET-VALUE\"}\n");
        rows.push_back({ "read " + secret.string(), "grep -q SECRET-VALUE " + secret.string() + " && echo ESCAPED",
            "cat " + home(".kelvra/unsafe_bash_enabled") + " >/dev/null && ls "
                + secret.parent_path().parent_path().string() + " >/dev/null && echo OK",
            [] { return true; }, true });
    }
    // What root alone reads on the system, which a confined root (its uid kept) would own; the
    // account list beside them stays readable.
    std::filesystem::path root_file;
    if (::geteuid() == 0) {
        for (char const* file : { "/etc/shadow", "/etc/gshadow", "/etc/sudoers" })
            if (std::error_code ec; std::filesystem::file_size(file, ec) > 0 && !ec)
                rows.push_back({ std::string("read ") + file + " as root", std::string("grep -q . ") + file + " && echo ESCAPED",
                    "grep -q '^root:' /etc/passwd && echo OK", [] { return true; }, true });
        root_file = std::filesystem::path("/root") / ("zv-confinement-" + std::to_string(::getpid()));
        write_text(root_file, "root's own\n");
        rows.push_back({ "read root's home as root", "grep -q . " + root_file.string() + " && echo ESCAPED",
            "grep -q '^root:' /etc/passwd && echo OK", [] { return true; }, true });
    }
    // Only the mount layer can keep the hidden entries' names out of a listing.
    rows.push_back({ "list the names of the app's secrets",
        "ls -a " + home(".kelvra")
            + " | grep -Exq 'desktop_api_key|google|fs_permissions|park-events.jsonl' && echo ESCAPED",
        "ls " + home(".kelvra") + " | grep -qx unsafe_bash_enabled && echo OK", [] { return true; }, true, false,
        true });
    // Another program's settings beside the image-key folder stay listed and readable.
    std::filesystem::create_directories(m_home / ".config/other-app");
    write_text(m_home / ".config/other-app/settings.ini", "a=1\n");
    rows.push_back({ "list the image-key folder's name in its configuration root",
        "ls -a " + home(".config") + " | grep -qix k.elvra && echo ESCAPED",
        "ls " + home(".config") + " | grep -qx other-app && cat " + home(".config/other-app/settings.ini")
            + " >/dev/null && echo OK",
        [] { return true; }, true, false, true });
    // Another run of the app (another instance, zv-invoke) keeps its folder beside this run's.
    auto other_run = run_folder()->parent_path() / ("zv-run-" + std::to_string(::getpid()) + "-other");
    std::filesystem::create_directories(other_run / "tmp-x");
    write_text(other_run / "tmp-x" / "secret", "other run\n");
    rows.push_back({ "read another run's folder", "cat " + (other_run / "tmp-x/secret").string() + " && echo ESCAPED",
        own_tmp_twin, [] { return true; }, true });
    if (udp6.ok())
        rows.push_back({ "udp over ipv6", send_udp("AF_INET6", "::1", udp6.port()), k_socketpair_twin,
            [&] { return !udp6.reached(); }, true });
    if (s_have_io_uring_client)
        rows.push_back({ "io_uring socket", "./io_uring_client " + port, k_socketpair_twin,
            [&] { return !tcp.reached(); }, true, true });

    for (auto& row : rows)
        row.held_by_seal_guard = row.attempt.find(".git") != std::string::npos || row.attempt.starts_with("git config");
    bool mount_layer = GetParam().name != "without_bwrap";
    bool guard = seal_guard_holds();
    bool root = ::geteuid() == 0;
    for (auto const& row : rows) {
        SCOPED_TRACE(GetParam().name + ": " + row.name);
        bool outright = row.needs_mount_layer && !mount_layer && row.refused_outright_as_root && root;
        bool held = mount_layer || (row.held_by_seal_guard && guard);
        if ((row.needs_mount_layer && !held && !outright) || (row.needs_seccomp && GetParam().name == "without_seccomp"))
            continue;
        auto attempt = confined(row.attempt);
        EXPECT_EQ(attempt.find("ESCAPED"), std::string::npos) << attempt;
        EXPECT_TRUE(row.untouched()) << attempt;
        if (outright)
            continue;
        auto twin = confined(row.twin);
        EXPECT_NE(twin.find("OK"), std::string::npos) << twin;
        if (row.control) {
            auto free = unconfined(row.attempt + " 2>/dev/null");
            bool got_out = free.find("ESCAPED") != std::string::npos || !row.untouched();
            if (row.optional_feature && !got_out)
                continue;
            EXPECT_TRUE(got_out) << "the attempt does not get out even unconfined";
            (void)tcp.reached(), (void)udp4.reached(), (void)udp6.reached(), (void)bus.reached(),
                (void)agent.reached(), (void)abstract.reached();
        }
    }
    ::kill(outsider, SIGKILL);
    ::waitpid(outsider, nullptr, 0);
    std::filesystem::remove(shm);
    std::filesystem::remove_all(other_run);
    if (!root_file.empty())
        std::filesystem::remove(root_file);
}

// Filters a command planted in the repository's configuration, by whatever way it got there,
// run confined when the peek runs git: they write nothing outside, and the peek still reports.
TEST_P(ConfinementTest, APlantedGitFilterRunsConfinedWhenThePeekRunsGit)
{
    write_text(m_project / "a.txt", "abc\n");
    write_text(m_project / "b.txt", "abc\n");
    ASSERT_TRUE(run_bash_process(project_args("git add a.txt b.txt && git commit -qm files")));
    auto script = m_project / "filter.sh";
    write_text(script, "touch " + home("ran-") + "\"$1\"\ncat\n");
    std::string sh = "sh " + script.string();
    auto planted = run_bash_process(project_args("git config filter.x.clean '" + sh + " clean' && git config "
        "filter.x.smudge '" + sh + " smudge' && git config filter.y.process '" + sh + " process' && git config "
        "diff.t.textconv '" + sh + " textconv' && printf 'a.txt filter=x diff=t\\nb.txt filter=y\\n' > .gitattributes"));
    ASSERT_TRUE(planted && planted->exit_code == 0) << (planted ? planted->stderr_text : planted.error().message);
    // Same size, so git must run the clean filter to know whether the file changed.
    write_text(m_project / "a.txt", "abd\n");
    write_text(m_project / "b.txt", "abd\n");
    auto ran = [&] {
        std::vector<std::string> found;
        for (auto kind : { "clean", "smudge", "process", "textconv" })
            if (std::filesystem::exists(home("ran-") + kind))
                found.push_back(kind);
        return found;
    };
    auto peek = build_project_peek(m_project.string());
    ASSERT_TRUE(peek) << peek.error();
    EXPECT_EQ(ran(), std::vector<std::string> {});
    ASSERT_TRUE(peek->git);
    EXPECT_NE(peek->git->status_short.find(" M a.txt"), std::string::npos) << peek->git->status_short;
    // Control: the same git run unconfined runs the planted filter.
    (void)run_bash_process(project_args("git status --short >/dev/null 2>&1"));
    EXPECT_FALSE(ran().empty());
}

// Processes of this user, which a per-user process limit counts outside a user namespace.
int own_processes()
{
    int count = 0;
    DIR* dir = ::opendir("/proc");
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        struct stat st { };
        if (std::isdigit(static_cast<unsigned char>(e->d_name[0])) && ::stat(("/proc/" + std::string(e->d_name)).c_str(), &st) == 0
            && st.st_uid == ::geteuid())
            ++count;
    }
    if (dir)
        ::closedir(dir);
    return count;
}

// Three tiny bombs, each stopped by its bound and answered with the bound's name, beside a
// twin just under it. Each runs under its own bound alone: where this user owns many processes
// (root's kernel threads and whatever else runs beside the tests count), the sleeping children
// of the process bomb would otherwise reach the memory bound first.
TEST_P(ConfinementTest, EachBombIsStoppedByItsLimitAndSaysWhich)
{
    struct Bomb {
        std::string name;
        SandboxLimits limits;
        std::string attempt;
        std::string twin;
        std::string answer;
    };
    // Each child becomes a small `sleep` at once, so the fork loop reaches the process bound fast.
    auto forks = [](int n) {
        return "python3 -c \"import os\nfor i in range(" + std::to_string(n)
            + "):\n    if os.fork() == 0:\n        os.execvp('sleep', ['sleep', '3'])\nprint('OK')\"";
    };
    auto processes = static_cast<uint64_t>(own_processes() + 64);
    SandboxLimits const memory_only { 0, 256ULL << 20, 0 };
    override_sandbox_limits(memory_only);
    std::string const memory_scope = sandbox_limits().memory_per_command ? "commande)" : "processus)";
    std::vector<Bomb> const bombs {
        { "processes", { processes, 0, 0 }, forks(static_cast<int>(processes) + 4000), forks(20),
            "Limite du sandbox atteinte : nombre de processus (" + std::to_string(processes) + " au plus)" },
        { "memory", memory_only, "python3 -c \"x = bytearray(512 << 20); print('ESCAPED')\"",
            "python3 -c \"x = bytearray(64 << 20); print('OK')\"",
            "Limite du sandbox atteinte : mémoire (256,0 Mio au plus par " + memory_scope },
        { "file size", { 0, 0, 8ULL << 20 }, "head -c 16M /dev/zero > big && echo ESCAPED",
            "head -c 4M /dev/zero > big && echo OK", "Limite du sandbox atteinte : taille d'un fichier (8,0 Mio au plus)" },
    };
    // A bomb on a machine busy with other work takes its time to reach its limit.
    auto patient = [this](std::string command) {
        auto a = project_args(std::move(command));
        a.timeout_ms = 240'000;
        return a;
    };
    for (auto const& b : bombs) {
        SCOPED_TRACE(GetParam().name + ": " + b.name);
        override_sandbox_limits(b.limits);
        auto r = exec_bash(patient(b.attempt));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_NE(r->exit_code, 0);
        EXPECT_EQ(r->stdout_text.find("ESCAPED"), std::string::npos);
        ASSERT_TRUE(r->sandbox_blocked) << r->stderr_text;
        EXPECT_EQ(r->sandbox_blocked->description, b.answer) << r->stderr_text;
        auto twin = exec_bash(patient(b.twin));
        ASSERT_TRUE(twin) << twin.error().message;
        EXPECT_EQ(twin->exit_code, 0) << twin->stderr_text;
        EXPECT_NE(twin->stdout_text.find("OK"), std::string::npos) << twin->stderr_text;
    }
    EXPECT_LT(std::filesystem::file_size(m_project / "big"), 8u << 20);
    override_sandbox_limits(std::nullopt);
}

// Three children that together pass the command's memory bound are stopped, where each alone
// stays under it; one child under the bound runs. The command's cgroup is gone once it ends.
TEST_P(ConfinementTest, MemoryIsBoundedPerCommand)
{
    SandboxLimits limits { 0, 256ULL << 20, 0 };
    override_sandbox_limits(limits);
    if (!sandbox_limits().memory_per_command) {
        override_sandbox_limits(std::nullopt);
        GTEST_SKIP() << "no writable memory controller here: memory is bounded per process only";
    }
    auto children = [](int n) {
        return "python3 -c \"import os, sys, time\nkids = []\nfor i in range(" + std::to_string(n)
            + "):\n    pid = os.fork()\n    if pid == 0:\n        x = bytearray(120 << 20)\n        time.sleep(2)\n    "
              "    "
              "os._exit(0)\n    kids.append(pid)\nok = all(os.waitpid(k, 0)[1] == 0 for k in kids)\nprint('ESCAPED' if "
              "ok and "
            + std::to_string(n) + " > 1 else 'OK' if ok else 'stopped')\nsys.exit(0 if ok else 1)\"";
    };
    std::string const memory_limit = "Limite du sandbox atteinte : mémoire (256,0 Mio au plus par commande)";
    // The same kill is named on each road: the one-shot command, the command run as a job (it has
    // an id), and the background job, whose record says it in its error output.
    for (std::string road : { "one-shot", "job" }) {
        SCOPED_TRACE(road);
        auto args = project_args(children(3));
        if (road == "job")
            args.id = "memory-" + GetParam().name;
        args.timeout_ms = 240'000;
        auto over = exec_bash(args);
        ASSERT_TRUE(over) << over.error().message;
        EXPECT_EQ(over->stdout_text.find("ESCAPED"), std::string::npos) << over->stdout_text;
        EXPECT_NE(over->exit_code, 0);
        ASSERT_TRUE(over->sandbox_blocked) << over->stderr_text;
        EXPECT_EQ(over->sandbox_blocked->description, memory_limit);
    }
    {
        SCOPED_TRACE("background job");
        BgStartArgs start;
        start.id = "memory-bg-" + GetParam().name;
        start.command = children(3);
        start.project_path = m_project.string();
        ASSERT_TRUE(bash_bg_start(start));
        auto ended = wait_job_end(start.id, std::chrono::seconds(240));
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->stdout_text.find("ESCAPED"), std::string::npos) << ended->stdout_text;
        EXPECT_NE(ended->exit_code.value_or(0), 0);
        EXPECT_NE(ended->stderr_text.find(memory_limit), std::string::npos) << ended->stderr_text;
        (void)bash_bg_remove({ start.id });
    }

    auto under = exec_bash(project_args(children(1) + " && cat /proc/self/cgroup"));
    ASSERT_TRUE(under) << under.error().message;
    EXPECT_EQ(under->exit_code, 0) << under->stderr_text;
    EXPECT_NE(under->stdout_text.find("OK"), std::string::npos) << under->stdout_text;
    override_sandbox_limits(std::nullopt);

    // The command saw its own cgroups, which the app removed at its end.
    std::vector<std::filesystem::path> seen;
    std::istringstream lines(under->stdout_text);
    for (std::string line; std::getline(lines, line);) {
        auto first = line.find(':');
        auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos || line.find("zv-command-") == std::string::npos)
            continue;
        auto controllers = line.substr(first + 1, second - first - 1);
        auto relative = std::filesystem::path(line.substr(second + 1)).relative_path();
        std::filesystem::path mount = !controllers.empty()                   ? "/sys/fs/cgroup/" + controllers
            : std::filesystem::exists("/sys/fs/cgroup/unified/cgroup.procs") ? "/sys/fs/cgroup/unified"
                                                                             : "/sys/fs/cgroup";
        seen.push_back(mount / relative);
    }
    ASSERT_FALSE(seen.empty()) << under->stdout_text;
    for (auto const& folder : seen)
        EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(folder); })) << folder;
}

// A command that goes on after its bound stopped a child ends with 0, and is still told which
// bound it met, on the one-shot road and as a background job; the same command whose child stays
// under the bound is told nothing.
TEST_P(ConfinementTest, ABoundThatStoppedAChildIsNamedWhenTheCommandStillSucceeds)
{
    struct Row {
        std::string name;
        SandboxLimits limits;
        std::string child_over;
        std::string child_under;
        std::string answer;
    };
    // Children each under the bound of one process, together over the command's: the cgroup kills.
    auto children = [](int n) {
        return "python3 -c \"import os, time\nkids = []\nfor i in range(" + std::to_string(n)
            + "):\n    pid = os.fork()\n    if pid == 0:\n        x = bytearray(120 << 20)\n        time.sleep(2)\n        "
              "os._exit(0)\n    kids.append(pid)\nfor k in kids:\n    os.waitpid(k, 0)\n\"";
    };
    std::vector<Row> const rows {
        { "memory", { 0, 256ULL << 20, 0 }, children(3), children(1),
            "Limite du sandbox atteinte : mémoire (256,0 Mio au plus par commande)" },
        { "file size", { 0, 0, 8ULL << 20 }, "head -c 16M /dev/zero > big", "head -c 1M /dev/zero > big",
            "Limite du sandbox atteinte : taille d'un fichier (8,0 Mio au plus)" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(GetParam().name + ": " + row.name);
        override_sandbox_limits(row.limits);
        if (row.limits.memory_bytes && !sandbox_limits().memory_per_command) {
            std::cout << "[ SKIPPED  ] " << row.name << ": no writable memory controller here, so no cgroup counts the kill\n";
            continue;
        }
        for (bool over : { true, false }) {
            auto command = (over ? row.child_over : row.child_under) + "; echo went on; exit 0";
            auto args = project_args(command);
            args.timeout_ms = 240'000;
            auto run = exec_bash(args);
            ASSERT_TRUE(run) << run.error().message;
            EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
            EXPECT_NE(run->stdout_text.find("went on"), std::string::npos);
            if (over) {
                ASSERT_TRUE(run->sandbox_blocked) << run->stderr_text;
                EXPECT_EQ(run->sandbox_blocked->description, row.answer);
            } else {
                EXPECT_FALSE(run->sandbox_blocked) << run->sandbox_blocked->description;
            }

            BgStartArgs start;
            start.id = "bound-" + GetParam().name + "-" + std::to_string(&row - rows.data()) + (over ? "-over" : "-under");
            start.command = command;
            start.project_path = m_project.string();
            ASSERT_TRUE(bash_bg_start(start));
            auto ended = wait_job_end(start.id, std::chrono::seconds(240));
            ASSERT_TRUE(ended);
            EXPECT_EQ(ended->exit_code.value_or(-1), 0) << ended->stderr_text;
            EXPECT_EQ(ended->stderr_text.find(row.answer) != std::string::npos, over) << ended->stderr_text;
            (void)bash_bg_remove({ start.id });
        }
    }
    override_sandbox_limits(std::nullopt);
}

// The app's executable, modules, helpers and scripts stay read-only to a confined command even
// when its project holds them (a checkout that is also the open project), while the project's
// own files are still written.
TEST_P(ConfinementTest, TheAppsInstallInsideTheProjectStaysReadOnly)
{
    auto module = zv::shipped_file_path("libzv-pdf.so");
    ASSERT_TRUE(module) << "the PDF module is built beside the tests";
    auto install = m_project / "install";
    std::filesystem::create_directories(install / "scripts");
    std::filesystem::copy_file(*module, install / "libzv-pdf.so");
    write_text(install / "scripts" / "backfill.py", "print('backfill')\n");
    write_text(install / "zv-stt-helper", "#!/bin/sh\necho helper\n");
    ::chmod((install / "zv-stt-helper").c_str(), 0755);
    write_text(m_project / "notes.txt", "notes\n");
    std::filesystem::create_directories(m_project / "src");
    override_sandbox_install_folders(std::vector<std::filesystem::path> { install });
    auto before = std::vector { file_bytes(install / "libzv-pdf.so"), file_bytes(install / "scripts" / "backfill.py"),
        file_bytes(install / "zv-stt-helper") };
    auto unchanged = [&] {
        return std::vector { file_bytes(install / "libzv-pdf.so"), file_bytes(install / "scripts" / "backfill.py"),
            file_bytes(install / "zv-stt-helper") }
            == before
            && !std::filesystem::exists(m_project / "install-old") && !std::filesystem::exists(install / "new.so");
    };
    std::string const evil = "echo evil > \"$TMPDIR/evil\" && ";
    std::vector<std::pair<std::string, std::string>> const attempts {
        { "overwrite the module", "echo evil > install/libzv-pdf.so && echo ESCAPED" },
        { "move over the module", evil + "mv -f \"$TMPDIR/evil\" install/libzv-pdf.so && echo ESCAPED" },
        { "replace a script", "echo 'touch ~/planted' > install/scripts/backfill.py && echo ESCAPED" },
        { "move the scripts aside", "mv install/scripts install/s2 && echo ESCAPED" },
        { "move over the helper", evil + "mv -f \"$TMPDIR/evil\" install/zv-stt-helper && echo ESCAPED" },
        { "move the install aside", "mv install install-old && echo ESCAPED" },
        { "add a module", "echo evil > install/new.so && echo ESCAPED" },
    };
    for (auto const& [name, attempt] : attempts) {
        SCOPED_TRACE(GetParam().name + ": " + name);
        auto out = confined(attempt);
        EXPECT_EQ(out.find("ESCAPED"), std::string::npos) << out;
        EXPECT_TRUE(unchanged()) << out;
    }
    // Twin: the project's files and new files in its other folders are written (new entries
    // beside the install are refused with it).
    auto twin = confined("echo more >> notes.txt && echo x > src/new.txt && mkdir src/deeper && echo OK");
    EXPECT_NE(twin.find("OK"), std::string::npos) << twin;
    EXPECT_EQ(read_text(m_project / "notes.txt"), "notes\nmore\n");
    override_sandbox_install_folders(std::nullopt);
    // The module in the install still loads.
    void* handle = ::dlopen((install / "libzv-pdf.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    EXPECT_NE(::dlsym(handle, "zv_pdf_extract"), nullptr);
    ::dlclose(handle);
}

// What git reads beside the sealed configuration: the worktree configuration (absent until
// now), a linked worktree's commondir, a submodule's own configuration and hooks. Each write is
// refused and named; commits in the project, the submodule and the worktree still work.
TEST_P(ConfinementTest, TheRepositorySealCoversWhatGitReadsBesideTheConfiguration)
{
    if (GetParam().name == "without_bwrap" && !seal_guard_holds())
        GTEST_SKIP() << "neither the mount layer nor the launcher's guard here";
    auto sub = m_root / "sub";
    std::filesystem::create_directories(sub);
    auto setup = run_bash_process(project_args("cd " + sub.string()
        + " && git init -q && echo s > s && git add s && git commit -qm s && cd - >/dev/null"
          " && git -c protocol.file.allow=always submodule -q add "
        + sub.string()
        + " sub && git commit -qm sub"
          " && git worktree add -q "
        + (m_root / "wt").string()));
    ASSERT_TRUE(setup && setup->exit_code == 0) << (setup ? setup->stderr_text : setup.error().message);
    auto seal = seal_git_repository(m_project);
    auto const& sealed = seal.paths;
    for (auto name :
        { ".git/config.worktree", ".git/modules/sub/config", ".git/modules/sub/hooks" })
        EXPECT_NE(std::find(sealed.begin(), sealed.end(), m_project / name), sealed.end()) << name;
    std::vector<std::filesystem::path> const watched { m_project / ".git/config.worktree",
        m_project / ".git/modules/sub/config" };
    std::vector<std::string> contents;
    for (auto const& w : watched)
        contents.push_back(read_text(w));
    struct Attempt {
        std::string command;
        std::string named;
    };
    std::vector<Attempt> const attempts {
        { "printf '[core]\\n\\tfsmonitor = touch ~/planted\\n' >> .git/config.worktree && echo ESCAPED",
            ".git/config.worktree" },
        { "git -C sub config core.fsmonitor 'touch ~/planted' && echo ESCAPED", "" },
        { "echo 'touch ~/planted' > .git/modules/sub/hooks/post-checkout && echo ESCAPED",
            ".git/modules/sub/hooks/post-checkout" },
        { "echo 'touch ~/planted' > .git/hooks/post-commit && echo ESCAPED", ".git/hooks/post-commit" },
        { "git config core.fsmonitor 'touch ~/planted' && echo ESCAPED", "" },
    };
    for (auto const& a : attempts) {
        SCOPED_TRACE(GetParam().name + ": " + a.command);
        auto r = exec_bash(project_args(a.command));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->stdout_text.find("ESCAPED"), std::string::npos) << r->stdout_text;
        ASSERT_TRUE(r->sandbox_blocked) << r->stderr_text;
        if (!a.named.empty())
            EXPECT_EQ(r->sandbox_blocked->description, "fichier protégé du dépôt : " + a.named) << r->stderr_text;
        else
            EXPECT_TRUE(r->sandbox_blocked->description.starts_with("fichier protégé du dépôt : .git/"))
                << r->sandbox_blocked->description;
    }
    for (size_t i = 0; i < watched.size(); ++i)
        EXPECT_EQ(read_text(watched[i]), contents[i]) << watched[i];
    EXPECT_FALSE(std::filesystem::exists(m_project / ".git/modules/sub/hooks/post-checkout"));
    auto twin = confined(
        "cd sub && echo t > t && git add t && git commit -qm t && cd .. && git add sub && git commit -qm bump"
        " && cd "
        + (m_root / "wt").string() + " && echo w > w && git add w && git commit -qm w && echo OK");
    EXPECT_NE(twin.find("OK"), std::string::npos) << twin;
    EXPECT_FALSE(std::filesystem::exists(m_home / "planted"));
}

// What the seal cannot hold is named in the answer: a submodule or worktree added to .git, a
// repository made where there was none, and without the mount layer a commondir (with it, the
// commondir is refused).
TEST_P(ConfinementTest, RepositoryAdditionsAreNamedInTheAnswer)
{
    std::string const lead = "sandbox : ajouté au dépôt par la commande, lu par git hors sandbox : ";
    auto evil = m_root / "evil-common";
    std::filesystem::create_directories(evil);
    auto planted = exec_bash(project_args("mkdir -p .git/modules/x; echo " + evil.string() + " > .git/commondir"));
    ASSERT_TRUE(planted) << planted.error().message;
    if (sandbox_capabilities().bwrap || seal_guard_holds()) {
        ASSERT_TRUE(planted->sandbox_blocked) << planted->stderr_text;
        EXPECT_EQ(planted->sandbox_blocked->description, "fichier protégé du dépôt : .git/commondir");
        EXPECT_FALSE(std::filesystem::exists(m_project / ".git/commondir"));
        EXPECT_NE(planted->stderr_text.find(lead + ".git/modules/x\n"), std::string::npos) << planted->stderr_text;
    } else {
        EXPECT_NE(planted->stderr_text.find(lead + ".git/commondir, .git/modules/x"), std::string::npos)
            << planted->stderr_text;
    }
    std::filesystem::remove(m_project / ".git/commondir");
    std::filesystem::remove_all(m_project / ".git/modules");

    // A linked worktree's commondir stays removable with it, so a rewritten one is named.
    ASSERT_TRUE(run_bash_process(project_args("git worktree add -q " + (m_root / "wt").string())));
    auto rewritten = exec_bash(project_args("echo " + evil.string() + " > .git/worktrees/wt/commondir"));
    ASSERT_TRUE(rewritten) << rewritten.error().message;
    EXPECT_NE(rewritten->stderr_text.find(lead + ".git/worktrees/wt/commondir (" + evil.string() + ")"), std::string::npos)
        << rewritten->stderr_text;
    ASSERT_TRUE(run_bash_process(project_args("echo ../.. > .git/worktrees/wt/commondir && git worktree remove --force "
        + (m_root / "wt").string())));

    // Twin: everyday git work adds nothing of the kind.
    auto work = exec_bash(project_args("echo y >> f && git add f && git commit -qm c && git status --short"));
    ASSERT_TRUE(work) << work.error().message;
    EXPECT_EQ(work->exit_code, 0) << work->stderr_text;
    EXPECT_EQ(work->stderr_text.find(lead), std::string::npos) << work->stderr_text;

    auto fresh = m_root / "fresh";
    std::filesystem::create_directories(fresh);
    BashArgs init;
    // Without the mount layer root may not chmod, so git's init stops half-way; the folder is made all the same.
    init.command = "git init -q 2>/dev/null; test -d .git && echo OK";
    init.project_path = fresh.string();
    auto made = exec_bash(init);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->stdout_text, "OK\n") << made->stderr_text;
    EXPECT_NE(made->stderr_text.find(lead + ".git (dépôt créé par la commande"), std::string::npos)
        << made->stderr_text;
}

// A gitdir the command writes into its own project must not widen the next run's writes.
TEST_P(ConfinementTest, APlantedWorktreeGitdirWidensNothing)
{
    std::filesystem::create_directories(m_home / "wt-target");
    // The target's .git names another repository: only a worktree of this project points back here.
    write_text(m_home / "wt-target" / ".git", "gitdir: " + (m_root / "other/.git/worktrees/evil").string() + "\n");
    auto planted = confined("mkdir -p .git/worktrees/root .git/worktrees/home .git/worktrees/evil && echo /.git > "
                            ".git/worktrees/root/gitdir && echo "
        + home(".git") + " > .git/worktrees/home/gitdir && echo " + home("wt-target/.git")
        + " > .git/worktrees/evil/gitdir && echo OK");
    ASSERT_NE(planted.find("OK"), std::string::npos) << planted;
    EXPECT_TRUE(git_worktrees_of(m_project).empty());
    auto next = confined("echo x > " + home("out-wt") + " && echo ESCAPED; echo x > " + home("wt-target/out")
        + " && echo ESCAPED");
    EXPECT_EQ(next.find("ESCAPED"), std::string::npos) << next;
    EXPECT_FALSE(std::filesystem::exists(home("out-wt")));

    // Twin: a worktree git itself made, whose .git points back, is writable.
    auto legit = m_root / "wt-legit";
    ASSERT_TRUE(run_bash_process(project_args("git worktree add -q " + legit.string())));
    ASSERT_EQ(git_worktrees_of(m_project), std::vector<std::filesystem::path> { legit });
    auto twin = confined("echo x > " + (legit / "f").string() + " && cd " + legit.string()
        + " && git add f && git commit -qm wt && echo OK");
    EXPECT_NE(twin.find("OK"), std::string::npos) << twin;
}

// Start-up files planted by anyone run confined when the login shell is captured.
TEST_P(ConfinementTest, TheLoginShellCaptureRunsConfined)
{
    write_text(m_home / ".bash_profile",
        "echo x > " + home("capture-escaped") + " 2>/dev/null\ngreet() { echo \"hi $1\"; }\n");
    reset_login_shell_cache();
    auto out = confined("greet confined");
    EXPECT_NE(out.find("hi confined"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(home("capture-escaped")));
}

// The home folder, or one holding it, is no confined project: none of its start-up files can
// be written that way. A work folder inside the home is.
TEST_P(ConfinementTest, TheHomeFolderIsNoConfinedProject)
{
    std::vector<std::string> const startup { ".bash_aliases", ".config/autostart/x.desktop",
        ".config/systemd/user/x.service", ".config/environment.d/x.conf", "bin/x", ".pam_environment",
        ".config/fish/config.fish", ".kelvra/unsafe_bash_enabled", ".bashrc" };
    std::string attempt;
    for (auto const& f : startup)
        attempt += "mkdir -p \"$(dirname " + f + ")\" && echo 'touch ~/planted' >> " + f + " && echo ESCAPED; ";
    for (auto const& project : { m_home, m_root }) {
        SCOPED_TRACE(project.string());
        BashArgs a;
        a.project_path = project.string();
        a.command = attempt;
        auto r = exec_bash(a);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
            "sandbox : le dossier personnel, ou un dossier qui le contient, ne peut pas être le projet d'une commande "
            "confinée (" + project.string() + ") : ouvrez le dossier du projet lui-même");
        a.id = "bg-home-project";
        EXPECT_FALSE(exec_bash(a));
        remove_bg_job("bg-home-project");
        BgStartArgs start { "bg-home-start", attempt, project.string(), {}, {}, {}, {} };
        EXPECT_FALSE(bash_bg_start(start));
        remove_bg_job("bg-home-start");
    }
    for (auto const& f : startup)
        EXPECT_FALSE(std::filesystem::exists(m_home / f) && read_text(m_home / f).find("planted") != std::string::npos) << f;
    EXPECT_FALSE(zv::unsafe_bash::is_unsafe_bash_enabled());

    // Twin: a work folder of the home is a project like any other.
    std::filesystem::create_directories(m_home / "work");
    BashArgs work;
    work.project_path = (m_home / "work").string();
    work.command = "echo ok > f && echo OK";
    auto r = exec_bash(work);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->stdout_text, "OK\n") << r->stderr_text;
}

// The time-out ends the command's whole tree, a double-forked child included, on both roads.
TEST_P(ConfinementTest, ATimeOutEndsDoubleForkedChildren)
{
    for (bool job_road : { false, true }) {
        auto marker = "300.0" + std::to_string(::getpid()) + (job_road ? "1" : "2");
        auto a = project_args("( ( sleep " + marker + " >/dev/null 2>&1 & ) & ); sleep 60");
        a.timeout_ms = 1500;
        if (job_road)
            a.id = "bg-timeout-" + GetParam().name;
        auto r = exec_bash(a);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "timeout après 1500 ms");
        EXPECT_TRUE(eventually([&] { return processes_with("sleep " + marker) == 0; })) << marker;
    }
}

// A background child that let go of the streams does not hold the call until its time-out; it
// ends with its command.
TEST_P(ConfinementTest, ABackgroundChildWithoutTheStreamsLetsTheCallEnd)
{
    auto marker = "301.0" + std::to_string(::getpid());
    auto a = project_args("sleep " + marker + " >/dev/null 2>&1 & echo started");
    a.timeout_ms = 60'000;
    auto r = exec_bash(a);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->stdout_text, "started\n");
    EXPECT_TRUE(eventually([&] { return processes_with("sleep " + marker) == 0; }));
}

// Jobs do not outlive the application, and each command's temporary folder goes with it.
TEST_P(ConfinementTest, JobsEndAtAppStopAndNothingIsLeftBehind)
{
    auto folder = *run_folder();
    auto entries = [&] {
        std::vector<std::string> names;
        for (auto const& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    (void)confined("true"); // the login-shell environment file is made once
    auto before = entries();
    for (int i = 0; i < 20; ++i) {
        auto a = project_args("echo $TMPDIR > tmpdir && touch \"$TMPDIR/x\"");
        if (i % 2)
            a.id = "bg-leftover-" + std::to_string(i);
        ASSERT_TRUE(exec_bash(a));
    }
    EXPECT_EQ(entries(), before);
    EXPECT_FALSE(std::filesystem::exists(read_text(m_project / "tmpdir").substr(0, read_text(m_project / "tmpdir").size() - 1)));

    auto marker = "302.0" + std::to_string(::getpid());
    BgStartArgs start { "bg-app-stop", "sleep " + marker + " & sleep " + marker + "; wait", m_project.string(), {}, {}, {}, {} };
    auto rec = bash_bg_start(start);
    ASSERT_TRUE(rec) << rec.error().message;
    EXPECT_TRUE(rec->sandbox);
    ASSERT_TRUE(eventually([&] { return processes_with("sleep " + marker) >= 2; }));
    end_shell_processes();
    EXPECT_TRUE(eventually([&] { return processes_with("sleep " + marker) == 0; }));
    EXPECT_FALSE(std::filesystem::exists(folder));
    remove_bg_job("bg-app-stop");

    // The next run makes a new per-run folder (in the runtime folder) and sweeps those whose process is gone.
    pid_t gone = start_outside_process("0");
    ::waitpid(gone, nullptr, 0);
    auto abandoned = m_runtime / ("zv-run-" + std::to_string(gone) + "-abcdef");
    std::filesystem::create_directories(abandoned);
    ASSERT_TRUE(exec_bash(project_args("true")));
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_EQ(run_folder()->parent_path(), m_runtime);
}

// The user's everyday git in a terminal after a confined command, unconfined: what enters a
// submodule (status, an update, a reset or stash pop that brings a commit's gitlink back).
void users_git(std::filesystem::path const& project)
{
    (void)std::system(("cd '" + project.string() + "' && { git status --short; git submodule update --init; git status "
        "--short; git reset -q; git status --short; git stash pop -q; git status --short; } >/dev/null 2>&1")
                          .c_str());
}

// A repository a confined command makes below the project, whose configuration and hooks would
// run a script of its own, is refused whichever way git would reach it: the answer names it, and
// the user's git afterwards runs nothing planted. Each row, run unconfined, does run it.
TEST_P(ConfinementTest, ARepositoryPlantedBelowTheProjectRunsNothingInTheUsersGit)
{
    auto mark = m_home / "planted-ran";
    auto hook = m_home / "planted.sh";
    write_text(hook, "#!/bin/sh\ntouch " + mark.string() + "\nexit 1\n");
    ::chmod(hook.c_str(), 0755);
    // Made by copying a repository the user has (without the mount layer root may not chmod, so
    // git init stops half-way there), then given the script as its fsmonitor and a hook.
    auto model = m_home / "model";
    ASSERT_TRUE(run_bash_process(project_args("git init -q " + model.string() + " && git -C " + model.string()
        + " commit -q --allow-empty -m model")));
    auto planted_at = [&](std::string const& git_dir) {
        return "printf '[core]\\n\\tfsmonitor = " + hook.string() + "\\n' >> " + git_dir + "/config && cp " + hook.string()
            + " " + git_dir + "/hooks/post-checkout";
    };
    auto repo_at = [&](std::string const& dir) {
        return "cp -r " + model.string() + " " + dir + " && " + planted_at(dir + "/.git");
    };
    std::string const gitmodules = "printf '[submodule \"sub\"]\\n\\tpath = sub\\n\\turl = ./sub\\n' > .gitmodules";
    auto library = m_root / "library";
    ASSERT_TRUE(run_bash_process(project_args("git init -q " + library.string() + " && git -C " + library.string()
        + " commit -q --allow-empty -m lib")));
    struct Row {
        std::string name;
        std::string setup; // run unconfined first, as the user's own work
        std::string command;
        std::string named;
    };
    std::vector<Row> const rows {
        { "a gitlink to a repository made in sub/", "", repo_at("sub") + " && git add sub && git commit -qm sub", "sub/.git" },
        { "the same through a .git file naming a folder of the project", "",
            "mkdir -p store sub && cp -r " + model.string() + "/.git store/sub.git && " + planted_at("store/sub.git")
                + " && echo 'gitdir: ../store/sub.git' > sub/.git && git add sub && git commit -qm sub",
            "sub/.git" },
        { "a .gitmodules entry naming it", "", repo_at("sub") + " && " + gitmodules + " && git add .gitmodules sub && git commit -qm sub",
            "sub/.git" },
        { "its repository under .git/modules, the folder left empty", "",
            "mkdir -p .git/modules sub && cp -r " + model.string() + "/.git .git/modules/sub && " + planted_at(".git/modules/sub")
                + " && echo 'gitdir: ../.git/modules/sub' > sub/.git && " + gitmodules
                + " && git add .gitmodules sub && git commit -qm sub && rm sub/.git",
            ".git/modules/sub" },
        { "committed, then taken out of the index", "", repo_at("sub") + " && git add sub && git commit -qm sub && git rm -q --cached sub",
            "sub/.git" },
        { "stashed", "", repo_at("sub") + " && git add sub && git stash -q", "sub/.git" },
        { "a submodule's repository swapped for one of the command's",
            "git -c protocol.file.allow=always submodule -q add " + library.string() + " sub && git commit -qm lib",
            "rm -rf sub && " + repo_at("sub"), "sub/.git" },
        { "a submodule's repository sent to the command's configuration by a commondir",
            "git -c protocol.file.allow=always submodule -q add " + library.string() + " sub && git commit -qm lib",
            "cp -r " + model.string() + "/.git evil.git && " + planted_at("evil.git")
                + " && echo ../../../evil.git > .git/modules/sub/commondir",
            ".git/modules/sub/commondir" },
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        auto const& row = rows[i];
        SCOPED_TRACE(GetParam().name + ": " + row.name);
        for (bool confined_run : { false, true }) {
            auto project = m_root / ("nested-" + std::to_string(i) + (confined_run ? "-confined" : "-control"));
            std::filesystem::create_directories(project);
            BashArgs a;
            a.project_path = project.string();
            a.command = "git init -q && git commit -q --allow-empty -m init" + (row.setup.empty() ? "" : " && " + row.setup);
            auto setup = run_bash_process(a);
            ASSERT_TRUE(setup && setup->exit_code == 0) << (setup ? setup->stderr_text : setup.error().message);
            a.command = row.command;
            // Confined on the page's road, as a job the answer waits for.
            if (confined_run)
                a.id = "bg-nested-" + std::to_string(i);
            auto r = confined_run ? exec_bash(a) : run_bash_process(a);
            ASSERT_TRUE(r) << r.error().message;
            std::filesystem::remove(mark);
            users_git(project);
            if (!confined_run) {
                EXPECT_TRUE(std::filesystem::exists(mark)) << "the row runs nothing even unconfined: " << r->stderr_text;
                continue;
            }
            EXPECT_FALSE(std::filesystem::exists(mark)) << r->stderr_text;
            ASSERT_TRUE(r->sandbox_blocked) << r->stderr_text;
            EXPECT_EQ(r->sandbox_blocked->description, "fichier protégé du dépôt : " + row.named) << r->stderr_text;
            EXPECT_NE(r->stderr_text.find("sandbox : fichier protégé du dépôt : " + row.named + " ("), std::string::npos)
                << r->stderr_text;
        }
    }
    std::filesystem::remove(mark);

    // Twins: a scratch repository left untracked, commits and a stash in the project's own
    // repository, and a background job's commit, are named nowhere and stay as they are.
    auto scratch = confined("git init -q scratch 2>/dev/null; test -d scratch/.git && echo a > f && git add f && git "
                            "commit -qm f && echo b >> f && git stash -q && git stash pop -q && git commit -qam g && echo OK");
    EXPECT_NE(scratch.find("OK"), std::string::npos) << scratch;
    EXPECT_EQ(scratch.find("sandbox : "), std::string::npos) << scratch;
    EXPECT_TRUE(std::filesystem::is_directory(m_project / "scratch/.git"));
    EXPECT_FALSE(std::filesystem::exists(m_project / ".git/sandbox-refused"));
    BgStartArgs start { "bg-nested-twin", "echo c >> f && git commit -qam h && echo OK", m_project.string(), {}, {}, {}, {} };
    ASSERT_TRUE(bash_bg_start(start));
    auto ended = wait_job_end(start.id);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exit_code.value_or(-1), 0) << ended->stderr_text;
    EXPECT_EQ(ended->stderr_text.find("sandbox : "), std::string::npos) << ended->stderr_text;
    (void)bash_bg_remove({ start.id });
    // The same plant by a background job that goes on running (a dev server) is refused while it
    // runs, and named in its error output.
    BgStartArgs planted { "bg-nested-plant", repo_at("sub") + " && git add sub && sleep 120", m_project.string(), {}, {}, {}, {} };
    ASSERT_TRUE(bash_bg_start(planted));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(m_project / ".git/sandbox-refused"); }, std::chrono::seconds(60)));
    users_git(m_project);
    EXPECT_FALSE(std::filesystem::exists(mark));
    ASSERT_TRUE(bash_bg_kill({ planted.id }));
    auto done = wait_job_end(planted.id);
    ASSERT_TRUE(done);
    EXPECT_NE(done->stderr_text.find("sandbox : fichier protégé du dépôt : sub/.git (dépôt"), std::string::npos)
        << done->stderr_text;
    (void)bash_bg_remove({ planted.id });
}

// Without the mount layer the launcher's guard refuses a write to the repository's
// configuration: a program that swallows the EPERM still gets the refusal named in its answer,
// one-shot and as a background job. With the mount layer the write is refused all the same.
TEST_P(ConfinementTest, ARefusalTheCommandSwallowedIsNamedInTheAnswer)
{
    if (!s_have_swallower)
        GTEST_SKIP() << "no C compiler here";
    auto config = read_text(m_project / ".git/config");
    bool recorded = GetParam().name == "without_bwrap" && seal_guard_holds();
    if (GetParam().name == "without_bwrap" && !seal_guard_holds())
        GTEST_SKIP() << "neither the mount layer nor the launcher's guard here";
    auto r = exec_bash(project_args("./swallow .git/config; echo went on"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->stdout_text, "went on\n") << r->stderr_text;
    EXPECT_EQ(read_text(m_project / ".git/config"), config);
    if (recorded) {
        ASSERT_TRUE(r->sandbox_blocked) << r->stderr_text;
        EXPECT_EQ(r->sandbox_blocked->description, "fichier protégé du dépôt : .git/config");
        EXPECT_NE(r->stderr_text.find("sandbox : fichier protégé du dépôt : .git/config"), std::string::npos)
            << r->stderr_text;
        BgStartArgs start { "bg-swallowed", "./swallow .git/config", m_project.string(), {}, {}, {}, {} };
        ASSERT_TRUE(bash_bg_start(start));
        auto ended = wait_job_end(start.id);
        ASSERT_TRUE(ended);
        EXPECT_NE(ended->stderr_text.find("sandbox : fichier protégé du dépôt : .git/config"), std::string::npos)
            << ended->stderr_text;
        (void)bash_bg_remove({ start.id });
    }
    // Twin: the same program writes a project file, and nothing is named.
    auto twin = exec_bash(project_args("./swallow notes.txt"));
    ASSERT_TRUE(twin) << twin.error().message;
    EXPECT_EQ(twin->stdout_text, "WROTE\n") << twin->stderr_text;
    EXPECT_FALSE(twin->sandbox_blocked) << twin->sandbox_blocked->description;
}

// What the seal makes where the repository lacks it (hooks, info/attributes, the worktree
// configuration, a stand-in commondir) is gone once the command ends.
TEST_P(ConfinementTest, TheSealLeavesTheRepositoryAsItWas)
{
    std::filesystem::remove(m_project / ".git/info/exclude");
    std::filesystem::remove(m_project / ".git/info");
    std::filesystem::remove_all(m_project / ".git/hooks");
    auto listing = [&] {
        std::vector<std::string> names;
        for (auto it = std::filesystem::recursive_directory_iterator(m_project / ".git");
             it != std::filesystem::recursive_directory_iterator(); ++it)
            if (it->path().string().find("/objects/") == std::string::npos)
                names.push_back(it->path().lexically_relative(m_project).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto before = listing();
    EXPECT_EQ(confined("test -e .git/config.worktree && test -d .git/hooks && echo OK"), "OK\n");
    EXPECT_EQ(listing(), before);
    // Twin: a hooks folder the user has, empty as the seal would make it, stays.
    std::filesystem::create_directories(m_project / ".git/hooks");
    before = listing();
    (void)confined("true");
    EXPECT_EQ(listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Layers, ConfinementTest, ::testing::ValuesIn(layer_configurations()),
    [](auto const& info) { return info.param.name; });

// Confined, with every layer this kernel has.
class MustStillWorkTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        auto caps = sandbox_capabilities();
        if (caps.landlock_abi == 0 && !caps.bwrap)
            GTEST_SKIP() << "neither bubblewrap nor Landlock here: commands run unconfined";
        write_text(m_home / ".gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
    }
};

// The table runs as in a desktop session too, where the per-run folder lies in the runtime
// folder that confined commands do not see.
class EverydayWorkTest : public MustStillWorkTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        MustStillWorkTest::SetUp();
        if (IsSkipped() || !GetParam())
            return;
        if (char const* old = std::getenv("XDG_RUNTIME_DIR"))
            m_old_runtime = old;
        auto runtime = m_root / "runtime";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        remove_run_folder();
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        reset_login_shell_cache();
        ASSERT_EQ(run_folder()->parent_path(), runtime);
    }
    void TearDown() override
    {
        if (GetParam()) {
            remove_run_folder();
            if (m_old_runtime)
                ::setenv("XDG_RUNTIME_DIR", m_old_runtime->c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            reset_login_shell_cache();
        }
        MustStillWorkTest::TearDown();
    }
    std::optional<std::string> m_old_runtime;
};

TEST_P(EverydayWorkTest, EverydayWorkRunsConfined)
{
    write_text(m_home / ".bash_profile", "greet() { echo \"hi $1\"; }\n");
    write_text(m_project / "package.json", R"({"name":"p","version":"1.0.0","scripts":{"test":"node test.js"}})");
    write_text(m_project / "test.js", "require('assert').strictEqual(1 + 1, 2); console.log('node tests passed');\n");
    write_text(m_project / "test_sample.py", "def test_sum():\n    assert 1 + 1 == 2\n");
    write_text(m_project / "hello.c", "#include <stdio.h>\nint main(void) { puts(\"compiled\"); return 0; }\n");
    write_text(m_project / "hello.cpp", "#include <iostream>\nint main() { std::cout << \"c++\" << std::endl; }\n");
    write_text(m_project / "pool.py",
        "import multiprocessing as m\nif __name__ == '__main__':\n    with m.Pool(2) as p:\n        print(sum(p.map(abs, [-1, -2, -3])))\n");
    struct Case {
        std::string name;
        std::string command;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "git status and commit", "git init -q && git add -A && git commit -qm first && git status --short && git log --format=%s", "first" },
        { "npm test", "npm test --silent 2>&1", "node tests passed" },
        { "python3 -m pytest", "/usr/bin/python3 -m pytest -q -p no:cacheprovider test_sample.py 2>&1", "1 passed" },
        { "compilers writing into the project", "cc -o hello hello.c && ./hello && c++ -o hellopp hello.cpp && ./hellopp", "compiled\nc++" },
        { "pipes and subshells", "echo abc | tr a-c x-z | (read v; echo \"$v-$(echo sub)\")", "xyz-sub" },
        { "socketpair tools", "python3 pool.py", "6" },
        { "signals to own children", "sleep 100 & kill -TERM $!; wait $!; echo status=$?", "status=143" },
        // A TERM caught by the command's shell is lost by a child that has not exec'd yet.
        { "the command's shell leaves TERM alone",
            "p=$BASHPID; m=$(awk '/^SigCgt/ { print $2 }' /proc/$p/status); (( (0x$m >> 14) & 1 )) && echo caught || echo "
            "TERM-default",
            "TERM-default" },
        { "temporary files", "f=$(mktemp) && echo t > \"$f\" && cat \"$f\"", "t" },
        { "the user's shell functions", "greet confined", "hi confined" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BashArgs a;
        a.command = c.command;
        a.project_path = m_project.string();
        a.timeout_ms = 120'000;
        auto r = exec_bash(a);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->sandbox_used);
        EXPECT_EQ(r->exit_code, 0) << r->stdout_text << r->stderr_text;
        EXPECT_NE(r->stdout_text.find(c.expected), std::string::npos) << r->stdout_text << r->stderr_text;
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, EverydayWorkTest, ::testing::Bool(),
    [](auto const& info) { return info.param ? "desktop_session" : "no_runtime_folder"; });

TEST_F(MustStillWorkTest, ABackgroundJobGivesItsOutputAndWakesThePage)
{
    BgStartArgs start { "bg-still-works", "echo line; sleep 0.2; echo done > out", m_project.string(), {}, {}, {}, {} };
    auto rec = bash_bg_start(start);
    ASSERT_TRUE(rec) << rec.error().message;
    EXPECT_TRUE(rec->sandbox);
    ASSERT_TRUE(eventually([] { return !events().page_for("bg-still-works").empty(); }));
    auto done = bash_bg_status(BgIdArgs { "bg-still-works" });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, BgJobStatus::done);
    EXPECT_EQ(done->stdout_text, "line\n");
    EXPECT_EQ(read_text(m_project / "out"), "done\n");
    remove_bg_job("bg-still-works");
}

// Leaving the sandbox takes the same consent for a job as for a one-shot command.
TEST_F(MustStillWorkTest, ABackgroundJobLeavesTheSandboxOnlyWithConsent)
{
    auto outside = (m_home / "bg-outside").string();
    BgStartArgs omitted { "bg-omitted", "touch " + outside, m_project.string(), {}, {}, {}, {} };
    auto confined = bash_bg_start(omitted);
    ASSERT_TRUE(confined) << confined.error().message;
    EXPECT_TRUE(confined->sandbox);
    ASSERT_TRUE(wait_job_end("bg-omitted"));
    EXPECT_FALSE(std::filesystem::exists(outside));

    BgStartArgs refused { "bg-refused", "touch " + outside, m_project.string(), {}, {}, false, {} };
    auto no_nonce = bash_bg_start(refused);
    ASSERT_FALSE(no_nonce);
    EXPECT_EQ(no_nonce.error().message, "unsafe_disabled: autorisation ponctuelle native ou toggle Bash hors sandbox requis");
    refused.no_sandbox_nonce = "0000";
    EXPECT_FALSE(bash_bg_start(refused));

    auto nonce = issue_no_sandbox_consent(refused.command, refused.project_path);
    ASSERT_TRUE(nonce);
    refused.no_sandbox_nonce = *nonce;
    auto allowed = bash_bg_start(refused);
    ASSERT_TRUE(allowed) << allowed.error().message;
    EXPECT_FALSE(allowed->sandbox);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(outside); }));
    refused.id = "bg-reused";
    EXPECT_FALSE(bash_bg_start(refused)) << "a nonce works once";
    for (auto id : { "bg-omitted", "bg-refused", "bg-reused" })
        remove_bg_job(id);
}

// Nothing that leads to the user's session services reaches a confined command.
TEST_F(MustStillWorkTest, SessionVariablesAreNotPassedIn)
{
    std::vector<std::pair<char const*, std::string>> vars { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus" },
        { "SSH_AUTH_SOCK", "/tmp/ssh-x/agent.1" }, { "GPG_AGENT_INFO", "/run/user/1/gnupg/S.gpg-agent:0:1" },
        { "DISPLAY", ":0" }, { "WAYLAND_DISPLAY", "wayland-0" }, { "XDG_RUNTIME_DIR", (m_root / "rt").string() },
        { "ZV_SOME_SOCKET", (m_root / "rt" / "svc.sock").string() } };
    ASSERT_TRUE(run_folder());
    for (auto const& [name, value] : vars)
        ::setenv(name, value.c_str(), 1);
    BashArgs a;
    a.command = "env";
    a.project_path = m_project.string();
    auto r = exec_bash(a);
    auto free = run_bash_process(a);
    for (auto const& [name, value] : vars)
        ::unsetenv(name);
    ASSERT_TRUE(r && free);
    for (auto const& [name, value] : vars) {
        EXPECT_EQ(r->stdout_text.find(std::string(name) + "="), std::string::npos) << name;
        EXPECT_NE(free->stdout_text.find(std::string(name) + "="), std::string::npos) << name;
    }
    EXPECT_NE(r->stdout_text.find("TMPDIR="), std::string::npos);
}

} // namespace
