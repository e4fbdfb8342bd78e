// Under a display (a private Xvfb when none is set): how long after the main window maps the
// application's first text paints, beside a bare GTK + WebKitGTK program whose page has the
// same size as the application's own (the same bytes of script, style sheet and HTML).
#include <bench_support.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
    uintmax_t style { 0 };
    uintmax_t html { 0 };
};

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
    return sizes;
}

// Valid script and style of the given sizes, and a page with one line of text.
void write_bare_page(fs::path const& dir, PageSizes const& sizes)
{
    std::string script;
    for (int i = 0; script.size() + 64 < sizes.script; ++i)
        script += fmt::format("function f{0}(a) {{ return a + {0}; }}\n", i);
    script.append(sizes.script - script.size(), ' ');
    std::string style;
    for (int i = 0; style.size() + 64 < sizes.style; ++i)
        style += fmt::format(".c{} {{ color: #{:03x}; }}\n", i, i % 4096);
    style.append(sizes.style - style.size(), ' ');
    std::string html = "<!doctype html><html><head><meta charset=\"UTF-8\"><script type=\"module\" src=\"page.js\"></script>"
                       "<link rel=\"stylesheet\" href=\"page.css\"></head><body><p>Zentrova Desktop</p></body></html>\n";
    if (html.size() < sizes.html)
        html.append(sizes.html - html.size(), ' ');
    std::ofstream(dir / "page.js") << script;
    std::ofstream(dir / "page.css") << style;
    std::ofstream(dir / "index.html") << html;
}

// Spawns `argv` with its standard error (and output) on a pipe and gives the milliseconds of the
// first "first text painted N ms after the window mapped" line, or none within 60 s.
std::optional<double> painted_after_map(std::vector<std::string> args)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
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
    std::optional<double> result;
    if (rc == 0) {
        static std::regex const line("first text painted ([0-9.]+) ms after the window mapped");
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!result && std::chrono::steady_clock::now() < deadline) {
            pollfd p { fds[0], POLLIN, 0 };
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char buffer[4096];
            auto n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<size_t>(n));
            std::smatch m;
            if (std::regex_search(seen, m, line))
                result = std::stod(m[1]);
        }
        ::kill(pid, SIGTERM);
        int status;
        ::waitpid(pid, &status, 0);
    }
    ::close(fds[0]);
    return result;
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
    write_bare_page(dir / "page", sizes);
    fmt::print("first paint: median of {} runs, page of {} bytes of script, {} of style, {} of HTML\n", k_runs, sizes.script,
        sizes.style, sizes.html);

    std::vector<double> ours, bare;
    for (int i = 0; i < k_runs; ++i) {
        auto home = dir / fmt::format("home-{}", i);
        fs::create_directories(home / "xdg-data");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "xdg-data").c_str(), 1);
        if (auto ms = painted_after_map({ k_bin + "/zentrova-desktop" }))
            ours.push_back(*ms / 1000);
        if (auto ms = painted_after_map({ k_bin + "/zv_bare_webview", "file://" + (dir / "page" / "index.html").string() }))
            bare.push_back(*ms / 1000);
    }
    int status = 0;
    if (ours.empty() || bare.empty()) {
        fmt::print("first paint: no figure (ours {} runs, bare {} runs answered)\n", ours.size(), bare.size());
        status = 1;
    } else {
        report("first text painted after the window maps", median(ours), "bare GTK + WebKitGTK page of the same size",
            median(bare), 1.2);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
