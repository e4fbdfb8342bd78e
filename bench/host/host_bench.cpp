// The real executable without a display: ten IPC calls over one kept-alive connection beside ten
// on fresh connections, and the time from spawn to shell-endpoint.json beside a whole
// `zv-invoke js_boot_probe` run. It also fails when the headless start maps a display library.
#include <bench_support.hpp>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fmt/ranges.h>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zv::bench;

extern char** environ;

namespace {

std::string const k_bin = ZV_BIN_DIR;

struct Endpoint {
    int port;
    std::string key;
};

std::optional<fs::path> find_endpoint(fs::path const& data)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "shell-endpoint.json")
            return it->path();
    return std::nullopt;
}

void call(httplib::Client& client, Endpoint const& e);

double seconds_of_whole_run(std::vector<std::string> args)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = spawn_quiet(std::move(args));
    int status;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    return seconds_since(start);
}

class App {
public:
    explicit App(fs::path const& home)
    {
        fs::remove_all(home / "xdg-data");
        fs::create_directories(home / "xdg-data");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "xdg-data").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("APPDATA");
        m_start = std::chrono::steady_clock::now();
        m_pid = spawn_quiet({ k_bin + "/zentrova-desktop" });
        // Once the file's place is known, a stat per poll: a walk of the folder would take the
        // machine from the start it measures.
        static std::optional<fs::path> known;
        for (;;) {
            std::error_code ec;
            if (known ? fs::exists(*known, ec) : (known = find_endpoint(home / "xdg-data")).has_value()) {
                m_endpoint_file = known;
                break;
            }
            // A start that ended without the file would be waited for for ever.
            if (m_pid <= 0 || ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                std::fprintf(stderr, "host bench: zentrova-desktop ended before writing shell-endpoint.json\n");
                std::exit(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        m_ready = seconds_since(m_start);
    }
    ~App()
    {
        ::kill(m_pid, SIGTERM);
        int status;
        ::waitpid(m_pid, &status, 0);
    }

    double seconds_to_endpoint() const { return m_ready; }
    // From the spawn to the answer of a first call sent once the endpoint file is there.
    double seconds_to_first_answer() const
    {
        auto e = endpoint();
        httplib::Client client("127.0.0.1", e.port);
        client.set_tcp_nodelay(true);
        call(client, e);
        return seconds_since(m_start);
    }
    pid_t pid() const { return m_pid; }

    Endpoint endpoint() const
    {
        for (;;) {
            std::ifstream in(*m_endpoint_file);
            auto j = nlohmann::json::parse(in, nullptr, false);
            if (j.is_object())
                return { j["port"].get<int>(), j["key"].get<std::string>() };
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    pid_t m_pid { -1 };
    std::chrono::steady_clock::time_point m_start;
    std::optional<fs::path> m_endpoint_file;
    double m_ready { 0 };
};

void call(httplib::Client& client, Endpoint const& e)
{
    httplib::Headers headers { { "X-Zv-Key", e.key } };
    auto r = client.Post("/ipc/js_boot_probe", headers, "{}", "application/json");
    if (!r || r->status != 200)
        std::fprintf(stderr, "call failed\n");
}

// The GTK, GDK and WebKit libraries a headless start has mapped; none is expected, since the
// windowed module that needs them is opened only with a display.
std::vector<std::string> display_libraries_mapped(pid_t pid)
{
    static constexpr std::string_view k_names[] = { "libgtk-", "libgdk-", "libgdk_pixbuf", "libwebkit2gtk", "libjavascriptcoregtk", "libzv-windowed" };
    std::vector<std::string> found;
    std::ifstream maps(fmt::format("/proc/{}/maps", pid));
    for (std::string line; std::getline(maps, line);) {
        auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        auto file = fs::path(line.substr(slash)).filename().string();
        for (auto name : k_names)
            if (file.starts_with(name) && std::find(found.begin(), found.end(), file) == found.end())
                found.push_back(file);
    }
    return found;
}

// Resident size of a process, in MiB.
double resident_mib(pid_t pid)
{
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Spawn to shell-endpoint.json beside a whole `zv-invoke js_boot_probe`, in interleaved rounds
// (one of each per round, in turn) so that the machine's phase falls on both; both are started
// the same way, without a shell in between.
void report_start(fs::path const& home, int rounds)
{
    std::vector<double> spawns;
    std::vector<double> answers;
    std::vector<double> invokes;
    for (int i = 0; i < rounds; ++i) {
        {
            App app(home);
            spawns.push_back(app.seconds_to_endpoint());
            answers.push_back(app.seconds_to_first_answer());
        }
        invokes.push_back(seconds_of_whole_run({ k_bin + "/zv-invoke", "js_boot_probe" }));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    report(fmt::format("spawn to shell-endpoint.json (median of {} interleaved rounds)", rounds), median(spawns),
        "zv-invoke js_boot_probe", median(invokes), 1.2);
    // No goal: the whole road to a served call, the setup hook included, for what follows the endpoint.
    fmt::print("spawn to the first IPC answer: {:.2f} ms\n", median(answers) * 1000);
    std::fflush(stdout);
}

} // namespace

// Usage: zv_host_bench [--start [ROUNDS]]: with --start, only the start row.
int main(int argc, char** argv)
{
    auto home = fs::temp_directory_path() / fmt::format("zv-host-bench-{}", ::getpid());
    fs::create_directories(home);
    if (argc > 1 && std::string_view(argv[1]) == "--start") {
        report_start(home, argc > 2 ? std::max(1, std::atoi(argv[2])) : 21);
        std::error_code ec;
        fs::remove_all(home, ec);
        return 0;
    }
    fmt::print("host: median of {} runs\n", k_runs);
    int status = 0;
    {
        App app(home);
        auto e = app.endpoint();
        // Read once the page's first answer came, so that the start is over.
        {
            httplib::Client client("127.0.0.1", e.port);
            call(client, e);
        }
        auto mapped = display_libraries_mapped(app.pid());
        if (mapped.empty())
            fmt::print("headless start: no GTK, GDK or WebKit library mapped\n");
        else {
            fmt::print("headless start: maps {}  ** display libraries on a headless start **\n", fmt::join(mapped, ", "));
            status = 1;
        }
        double kept = median_of(k_runs, [&] {
            httplib::Client client("127.0.0.1", e.port);
            client.set_keep_alive(true);
            // As a browser does: the client's own Nagle would hold each body back.
            client.set_tcp_nodelay(true);
            for (int i = 0; i < 10; ++i)
                call(client, e);
        });
        double fresh = median_of(k_runs, [&] {
            for (int i = 0; i < 10; ++i) {
                httplib::Client client("127.0.0.1", e.port);
                client.set_tcp_nodelay(true);
                call(client, e);
            }
        });
        report("10 IPC calls on one kept-alive connection", kept, "10 on fresh connections", fresh, 1.0);

        // Memory after large calls returns to the system: 40 calls carrying 10 MB strings, on
        // several connections at once as the page's workers see them, then 5 s idle.
        double at_start = resident_mib(app.pid());
        std::string const body = "{\"pad\":\"" + std::string(10u << 20, 'a') + "\"}";
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([&] {
                httplib::Client client("127.0.0.1", e.port);
                httplib::Headers headers { { "X-Zv-Key", e.key } };
                for (int i = 0; i < 10; ++i)
                    (void)client.Post("/ipc/js_boot_probe", headers, body, "application/json");
            });
        for (auto& sender : senders)
            sender.join();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double after = resident_mib(app.pid());
        fmt::print("resident after 40 x 10 MB calls and 5 s idle: {:.0f} MiB, at start {:.0f} MiB ({:.2f}x)\n", after,
            at_start, at_start > 0 ? after / at_start : 0.0);
    }
    {
        // Memory of ordinary work returns too: 4 x 200 distinct 1 MB conversation saves, as four
        // pages would send them, then 10 s idle, on a start of its own.
        App app(home);
        auto e = app.endpoint();
        {
            httplib::Client client("127.0.0.1", e.port);
            call(client, e);
        }
        double at_start = resident_mib(app.pid());
        std::atomic<int> failed { 0 };
        std::vector<std::thread> savers;
        for (int t = 0; t < 4; ++t)
            savers.emplace_back([&, t] {
                httplib::Client client("127.0.0.1", e.port);
                httplib::Headers headers { { "X-Zv-Key", e.key } };
                for (int i = 0; i < 200; ++i) {
                    auto id = fmt::format("bench-{}-{}", t, i);
                    nlohmann::json doc { { "convId", id }, { "title", id },
                        { "messages", { { { "id", 1 }, { "type", "user" }, { "content", fmt::format("{} {}", id, std::string(1u << 20, 'a' + (i % 26))) } } } } };
                    nlohmann::json args { { "convId", id }, { "payload", doc.dump() }, { "meta", nullptr } };
                    auto r = client.Post("/ipc/conv_save", headers, args.dump(), "application/json");
                    if (!r || r->status != 200)
                        ++failed;
                }
            });
        for (auto& saver : savers)
            saver.join();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        double after = resident_mib(app.pid());
        double const goal = at_start + 64;
        fmt::print("resident after 4 x 200 distinct 1 MB conv_save calls and 10 s idle: {:.0f} MiB, at start {:.0f} MiB "
                   "(target <= {:.0f} MiB){}{}\n",
            after, at_start, goal, after <= goal ? "" : "  ** above target **",
            failed ? fmt::format("  ** {} saves failed **", failed.load()) : std::string());
        std::fflush(stdout);
    }
    report_start(home, 21);
    std::error_code ec;
    fs::remove_all(home, ec);
    return status;
}
