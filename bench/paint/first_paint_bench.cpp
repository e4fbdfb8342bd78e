// Under a display (a private Xvfb when none is set): how long after the main window maps the
// application's first text (its static frame) paints, beside a bare GTK + WebKitGTK program whose
// page has the same size as the application's own (the same bytes of script, style sheet and
// HTML); how long until its composer is ready, beside a page that runs a module script of our
// boot script's size and then writes its text; and the idle memory of both.
#include <bench_support.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <optional>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zv::bench;

extern char** environ;

namespace {

std::string const k_bin = ZV_BIN_DIR;
fs::path const k_page = ZV_WEB_DIST;

struct PageSizes {
    uintmax_t script { 0 };
    uintmax_t boot_script { 0 };
    uintmax_t style { 0 };
    uintmax_t html { 0 };
};

// The scripts the entry page runs before anything is used: its module script and the module
// preloads the build lists for it (its static imports); the rest loads at first use.
uintmax_t boot_script_size(std::string const& html)
{
    static std::regex const tag(R"re(<(script|link)\b[^>]*>)re");
    static std::regex const src(R"re(\b(?:src|href)="/?([^"]+\.js)")re");
    uintmax_t total = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
        auto text = it->str();
        bool module = text.find("type=\"module\"") != std::string::npos || text.find("rel=\"modulepreload\"") != std::string::npos;
        std::smatch m;
        if (module && std::regex_search(text, m, src)) {
            std::error_code ec;
            auto size = fs::file_size(k_page / m[1].str(), ec);
            if (!ec)
                total += size;
        }
    }
    return total;
}

PageSizes page_sizes()
{
    PageSizes sizes;
    for (auto const& entry : fs::recursive_directory_iterator(k_page)) {
        if (!entry.is_regular_file())
            continue;
        auto ext = entry.path().extension();
        if (ext == ".js")
            sizes.script += entry.file_size();
        else if (ext == ".css")
            sizes.style += entry.file_size();
    }
    sizes.html = fs::file_size(k_page / "index.html");
    std::ifstream in(k_page / "index.html");
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sizes.boot_script = boot_script_size(html);
    return sizes;
}

std::string filler_script(uintmax_t size, std::string const& tail)
{
    std::string script;
    for (int i = 0; script.size() + 64 + tail.size() < size; ++i)
        script += fmt::format("function f{0}(a) {{ return a + {0}; }}\n", i);
    script += tail;
    if (script.size() < size)
        script.append(size - script.size(), ' ');
    return script;
}

// Two floors beside the application: a page of the same size whose text is in its HTML (the first
// paint's floor), and a page whose module script, of our boot script's size, writes its text once
// it has run (the composer's floor).
void write_bare_pages(fs::path const& dir, PageSizes const& sizes)
{
    std::string style;
    for (int i = 0; style.size() + 64 < sizes.style; ++i)
        style += fmt::format(".c{} {{ color: #{:03x}; }}\n", i, i % 4096);
    style.append(sizes.style - style.size(), ' ');
    std::ofstream(dir / "page.css") << style;
    std::ofstream(dir / "page.js") << filler_script(sizes.script, "");
    std::string html = "<!doctype html><html><head><meta charset=\"UTF-8\"><script type=\"module\" src=\"page.js\"></script>"
                       "<link rel=\"stylesheet\" href=\"page.css\"></head><body><p>Zentrova Desktop</p></body></html>\n";
    if (html.size() < sizes.html)
        html.append(sizes.html - html.size(), ' ');
    std::ofstream(dir / "index.html") << html;
    // After its text, the mark as our boot sets it after the mount: once the next frame has painted.
    std::ofstream(dir / "boot.js") << filler_script(sizes.boot_script,
        "document.body.appendChild(document.createElement(\"p\")).textContent = \"Zentrova Desktop\";\n"
        "requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = () => "
        "performance.mark(\"zv-composer-ready\"); c.port2.postMessage(null); });\n");
    std::string boot_html = "<!doctype html><html><head><meta charset=\"UTF-8\"><script type=\"module\" src=\"boot.js\"></script>"
                            "<link rel=\"stylesheet\" href=\"page.css\"></head><body></body></html>\n";
    if (boot_html.size() < sizes.html)
        boot_html.append(sizes.html - boot_html.size(), ' ');
    std::ofstream(dir / "boot.html") << boot_html;
}

// The floor pages over HTTP on the loopback: WebKit runs no module script of a file:// page.
class PageServer {
public:
    explicit PageServer(fs::path root)
        : m_root(std::move(root))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~PageServer()
    {
        m_stop = true;
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::string url(std::string const& file) const { return fmt::format("http://127.0.0.1:{}/{}", m_port, file); }

private:
    void serve()
    {
        while (!m_stop) {
            int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                break;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            // Only the flat names this benchmark wrote.
            static std::regex const line(R"re(^GET /([A-Za-z0-9_.-]+) HTTP)re");
            std::smatch m;
            std::string body, type = "text/plain", status = "404 Not Found";
            if (std::regex_search(request, m, line) && fs::is_regular_file(m_root / m[1].str())) {
                std::ifstream in(m_root / m[1].str(), std::ios::binary);
                body.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                auto ext = fs::path(m[1].str()).extension();
                type = ext == ".html" ? "text/html" : ext == ".js" ? "text/javascript" : ext == ".css" ? "text/css" : "application/octet-stream";
                status = "200 OK";
            }
            auto head = fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", status, type, body.size());
            std::string reply = head + body;
            for (size_t sent = 0; sent < reply.size();) {
                auto n = ::write(client, reply.data() + sent, reply.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::close(client);
        }
    }

    fs::path m_root;
    int m_fd { -1 };
    uint16_t m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Proportional set size of a process and all its descendants, in bytes (the WebKit processes
// are children of the program that shows the page).
uintmax_t pss_of_tree(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        if (rest >> state >> ppid)
            children[ppid].push_back(std::stoi(name));
    }
    uintmax_t total = 0;
    std::vector<pid_t> todo { root };
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
        std::string key;
        uintmax_t kb;
        std::string unit;
        while (rollup >> key) {
            if (key == "Pss:" && rollup >> kb >> unit) {
                total += kb * 1024;
                break;
            }
            rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        for (pid_t child : children[pid])
            todo.push_back(child);
    }
    return total;
}

struct Watched {
    std::optional<double> painted;
    std::optional<double> composer;
    std::vector<uintmax_t> pss; // one per asked idle time
};

// Spawns `argv` with its standard error (and output) on a pipe, reads the milliseconds of its
// "first text painted N ms after the window mapped" line (and "composer ready" when `composer`),
// then, for each of `idle_seconds`, the memory of its process tree that long after the paint.
Watched watch(std::vector<std::string> args, bool composer, std::vector<int> const& idle_seconds = {})
{
    Watched out;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc == 0) {
        static std::regex const painted("first text painted ([0-9.]+) ms after the window mapped");
        static std::regex const ready("composer ready ([0-9.]+) ms after the window mapped");
        std::string seen;
        std::chrono::steady_clock::time_point painted_at;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto done = [&] { return out.painted && (!composer || out.composer); };
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pollfd p { fds[0], POLLIN, 0 };
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char buffer[4096];
            auto n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<size_t>(n));
            std::smatch m;
            if (!out.painted && std::regex_search(seen, m, painted)) {
                out.painted = std::stod(m[1]);
                painted_at = std::chrono::steady_clock::now();
            }
            if (composer && !out.composer && std::regex_search(seen, m, ready))
                out.composer = std::stod(m[1]);
        }
        // Said, so that a run that gave no figure can be told apart from one that never painted.
        if (!out.painted && seen.find("before the window mapped") != std::string::npos)
            fmt::print("note: {} painted before its window mapped\n", args[0]);
        if (out.painted) {
            // Keep draining the pipe so that the program never blocks on its log.
            for (int seconds : idle_seconds) {
                auto until = painted_at + std::chrono::seconds(seconds);
                while (std::chrono::steady_clock::now() < until) {
                    pollfd p { fds[0], POLLIN, 0 };
                    if (::poll(&p, 1, 200) > 0) {
                        char buffer[4096];
                        if (::read(fds[0], buffer, sizeof buffer) <= 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    }
                }
                out.pss.push_back(pss_of_tree(pid));
            }
        }
        ::kill(pid, SIGTERM);
        int status;
        ::waitpid(pid, &status, 0);
    }
    ::close(fds[0]);
    return out;
}

// A display of our own unless one is set; stopped with the benchmark.
class Display {
public:
    Display()
    {
        if (std::getenv("DISPLAY"))
            return;
        for (int n = 90; n < 110 && m_pid < 0; ++n) {
            if (fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)) || fs::exists(fmt::format("/tmp/.X{}-lock", n)))
                continue;
            auto name = fmt::format(":{}", n);
            std::string exe = "/usr/bin/Xvfb", screen = "-screen", geometry = "0", size = "1600x1000x24", tcp = "-nolisten", proto = "tcp";
            char* argv[] = { exe.data(), name.data(), screen.data(), geometry.data(), size.data(), tcp.data(), proto.data(), nullptr };
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv, environ) != 0)
                m_pid = -1;
            posix_spawn_file_actions_destroy(&actions);
            for (int i = 0; i < 100 && m_pid > 0 && !fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (m_pid > 0)
                ::setenv("DISPLAY", name.c_str(), 1);
        }
    }
    ~Display()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
    }

private:
    pid_t m_pid { -1 };
};

// A count of rounds from the environment (at least 1), else the default.
int rounds_from_env(char const* name, int fallback)
{
    char const* v = std::getenv(name);
    return v ? std::max(1, std::atoi(v)) : fallback;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    if (!have_command("Xvfb") && !std::getenv("DISPLAY")) {
        fmt::print("first paint: skipped, no display and no Xvfb\n");
        return 0;
    }
    Display display;
    auto dir = fs::temp_directory_path() / fmt::format("zv-paint-bench-{}", ::getpid());
    fs::create_directories(dir / "page");
    auto sizes = page_sizes();
    write_bare_pages(dir / "page", sizes);
    // The start-up figures move by tens of milliseconds from run to run: more rounds on request.
    int const runs = rounds_from_env("ZV_BENCH_PAINT_RUNS", k_runs);
    fmt::print("first paint: median of {} runs, page of {} bytes of script, {} of style, {} of HTML\n", runs, sizes.script,
        sizes.style, sizes.html);
    fmt::print("boot script: {} bytes of {} in all ({:.0f}%), goal <= 40% of 2421262 (968505 bytes){}\n", sizes.boot_script,
        sizes.script, sizes.script ? 100.0 * static_cast<double>(sizes.boot_script) / static_cast<double>(sizes.script) : 0.0,
        verdict(sizes.boot_script <= 968505));
    std::fflush(stdout);

    // Each run starts from an empty profile. The renderer's shader cache lives under the user's
    // cache folder: empty on the first start after installing, kept on every later one. Both are
    // measured, each program with a cache of its own, warmed by one untimed start.
    auto fresh_home = [&](std::string const& name, std::optional<fs::path> const& cache = std::nullopt) {
        auto home = dir / name;
        fs::create_directories(home / "xdg-data");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "xdg-data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (cache ? *cache : home / ".cache").c_str(), 1);
    };
    PageServer server(dir / "page");
    auto page = [&](char const* file) { return server.url(file); };
    std::vector<std::string> const app_cmd { k_bin + "/zentrova-desktop" };
    std::vector<std::string> const bare_cmd { k_bin + "/zv_bare_webview", page("index.html") };
    std::vector<std::string> const boot_cmd { k_bin + "/zv_bare_webview", page("boot.html"), "--ready" };
    auto warm_cache = [&](char const* name) { return dir / fmt::format("cache-{}", name); };
    auto cache_of = [&](bool kept, char const* name) { return kept ? std::optional(warm_cache(name)) : std::nullopt; };
    fresh_home("warm-up-app", warm_cache("app"));
    watch(app_cmd, true);
    fresh_home("warm-up-bare", warm_cache("bare"));
    watch(bare_cmd, false);
    fresh_home("warm-up-boot", warm_cache("boot"));
    watch(boot_cmd, true);

    struct Figures {
        std::vector<double> ours, ready, bare, bare_boot, bare_boot_shown;
    };
    Figures cold, warm;
    for (int i = 0; i < runs; ++i) {
        for (bool kept : { false, true }) {
            auto& f = kept ? warm : cold;
            auto cache = [&](char const* name) { return cache_of(kept, name); };
            fresh_home(fmt::format("home-{}-{}", i, kept ? "warm" : "cold"), cache("app"));
            auto app = watch(app_cmd, true);
            if (app.painted)
                f.ours.push_back(*app.painted / 1000);
            if (app.composer)
                f.ready.push_back(*app.composer / 1000);
            fresh_home(fmt::format("bare-{}-{}", i, kept ? "warm" : "cold"), cache("bare"));
            if (auto b = watch(bare_cmd, false); b.painted)
                f.bare.push_back(*b.painted / 1000);
            fresh_home(fmt::format("boot-{}-{}", i, kept ? "warm" : "cold"), cache("boot"));
            if (auto b = watch(boot_cmd, true); b.painted) {
                f.bare_boot.push_back(*b.painted / 1000);
                if (b.composer)
                    f.bare_boot_shown.push_back(*b.composer / 1000);
            }
        }
    }
    int status = 0;
    // The target lines are the later starts'; the first start's figures are printed beside them.
    auto figures = [&](Figures const& f, std::string const& when, bool target) {
        if (f.ours.empty() || f.bare.empty()) {
            fmt::print("first paint{}: no figure (ours {} runs, bare {} runs answered)\n", when, f.ours.size(), f.bare.size());
            status = 1;
        } else if (target) {
            report("first paint (static frame) after the window maps" + when, median(f.ours), "bare GTK + WebKitGTK page of the same size",
                median(f.bare), 1.0);
        } else {
            fmt::print("first paint{}: ours {:.2f} ms, bare page {:.2f} ms, ratio {:.2f}\n", when, median(f.ours) * 1000,
                median(f.bare) * 1000, median(f.ours) / median(f.bare));
        }
        if (f.ready.empty() || f.bare_boot.empty()) {
            fmt::print("composer ready{}: no figure (ours {} runs, floor {} runs answered)\n", when, f.ready.size(), f.bare_boot.size());
            status = 1;
            return;
        }
        if (target)
            report("composer ready after the window maps" + when, median(f.ready),
                fmt::format("page running {} bytes of module script, then writing its text", sizes.boot_script), median(f.bare_boot), 1.3);
        else
            fmt::print("composer ready{}: ours {:.2f} ms, floor {:.2f} ms, ratio {:.2f}\n", when, median(f.ready) * 1000,
                median(f.bare_boot) * 1000, median(f.ready) / median(f.bare_boot));
        // Our mark is a task after the painted frame, read through a performance observer; the
        // floor's paint entry is reported by the engine itself. The same floor marked as ours:
        if (!f.bare_boot_shown.empty())
            fmt::print("composer ready{} beside the same floor page's mark after the frame that paints its text (as ours after "
                       "the mount): floor {:.2f} ms, ratio {:.2f}\n",
                when, median(f.bare_boot_shown) * 1000, median(f.ready) / median(f.bare_boot_shown));
    };
    figures(warm, ", shader cache kept from an earlier start", true);
    figures(cold, ", first start (shader cache empty)", false);

    // Idle memory: PSS of the program and its WebKit processes, 30 s after the first paint (and
    // after 10 minutes with ZV_BENCH_IDLE_LONG=1), beside the bare page's.
    std::vector<int> idle { 30 };
    if (char const* v = std::getenv("ZV_BENCH_IDLE_LONG"); v && std::string(v) == "1")
        idle.push_back(600);
    int const memory_runs = rounds_from_env("ZV_BENCH_MEMORY_RUNS", 3);
    for (bool kept : { true, false }) {
        std::vector<std::vector<double>> ours_mib(idle.size()), bare_mib(idle.size());
        auto cache = [&](char const* name) { return cache_of(kept, name); };
        for (int i = 0; i < memory_runs; ++i) {
            fresh_home(fmt::format("memory-home-{}-{}", i, kept), cache("app"));
            auto app = watch(app_cmd, false, idle);
            fresh_home(fmt::format("memory-bare-{}-{}", i, kept), cache("bare"));
            auto b = watch({ k_bin + "/zv_bare_webview", page("index.html"), "--stay" }, false, idle);
            for (size_t k = 0; k < idle.size(); ++k) {
                if (k < app.pss.size())
                    ours_mib[k].push_back(static_cast<double>(app.pss[k]) / (1024.0 * 1024.0));
                if (k < b.pss.size())
                    bare_mib[k].push_back(static_cast<double>(b.pss[k]) / (1024.0 * 1024.0));
            }
        }
        char const* when = kept ? "shader cache kept from an earlier start" : "first start (shader cache empty)";
        // The floor is the bare page's own memory: ours within 1.10x of it on both starts, and flat.
        for (size_t k = 0; k < idle.size(); ++k) {
            if (ours_mib[k].empty() || bare_mib[k].empty()) {
                fmt::print("idle memory after {} s, {}: no figure (ours {} runs, bare {} runs answered)\n", idle[k], when, ours_mib[k].size(),
                    bare_mib[k].size());
                status = 1;
                continue;
            }
            double m = median(ours_mib[k]);
            double floor = median(bare_mib[k]);
            double ratio = floor > 0 ? m / floor : 0;
            fmt::print("idle memory (PSS, application and its WebKit processes) {} s after the first paint, {}: ours {:.0f} MiB, "
                       "bare page {:.0f} MiB, ratio {:.2f} (goal <= 1.10){}, median of {} runs\n",
                idle[k], when, m, floor, ratio, verdict(ratio <= 1.10), ours_mib[k].size());
        }
        if (idle.size() > 1 && !ours_mib[0].empty() && !ours_mib.back().empty()) {
            double growth = median(ours_mib.back()) / median(ours_mib[0]);
            double bare_growth = bare_mib[0].empty() || bare_mib.back().empty() ? 0 : median(bare_mib.back()) / median(bare_mib[0]);
            fmt::print("idle memory growth from {} s to {} s, {}: ours {:.2f}x, bare page {:.2f}x (goal: no more than the bare page's + 0.05){}\n",
                idle[0], idle.back(), when, growth, bare_growth, verdict(growth <= bare_growth + 0.05));
        }
    }
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
