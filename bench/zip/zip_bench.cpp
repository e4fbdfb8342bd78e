// artifact_zip_create (through zv-invoke) beside `zip -0` on one 200 MB file and on twenty small
// ones, each as a whole process: the time, and the resident peak of ours for 20 MB and 200 MB,
// which must not grow with the input (the members are streamed to disk).
// Usage: zv_zip_bench [FOLDER].
#include <bench_support.hpp>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace zv::bench;

namespace {

std::string const k_invoke = std::string(ZV_BIN_DIR) + "/zv-invoke";
constexpr double k_time_goal = 1.2;
// The resident peak for ten times the input may grow by this much at most.
constexpr double k_resident_goal = 1.5;

void write_random(fs::path const& path, size_t bytes)
{
    std::mt19937_64 rng { 7 };
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(1 << 17);
    for (size_t done = 0; done < bytes; done += block.size() * 8) {
        for (auto& w : block)
            w = rng();
        out.write(reinterpret_cast<char const*>(block.data()),
            static_cast<std::streamsize>(std::min(bytes - done, block.size() * 8)));
    }
}

struct Run {
    double seconds;
    double peak_mib;
};

// Runs argv as a child with its output thrown away; its time and resident peak.
Run run_measured(std::vector<std::string> argv)
{
    auto start = std::chrono::steady_clock::now();
    Run run { 0, 0 };
    if (pid_t pid = spawn_quiet(std::move(argv)); pid > 0) {
        int status = 0;
        struct rusage usage { };
        ::wait4(pid, &status, 0, &usage);
        run = { seconds_since(start), static_cast<double>(usage.ru_maxrss) / 1024.0 };
    }
    return run;
}

Run median_run(int runs, std::function<Run()> const& once)
{
    std::vector<Run> all;
    for (int i = 0; i < runs; ++i)
        all.push_back(once());
    std::sort(all.begin(), all.end(), [](Run const& a, Run const& b) { return a.seconds < b.seconds; });
    return all[all.size() / 2];
}

Run ours(fs::path const& project, std::vector<fs::path> const& sources)
{
    auto target = project / "ours.zip";
    nlohmann::json args = { { "projectPath", project.string() }, { "targetPath", target.string() },
        { "sourcePaths", nlohmann::json::array() } };
    for (auto const& s : sources)
        args["sourcePaths"].push_back(s.string());
    fs::remove(target);
    auto run = run_measured({ k_invoke, "artifact_zip_create", args.dump() });
    if (!fs::exists(target))
        fmt::print("  ** artifact_zip_create wrote no archive **\n");
    fs::remove(target);
    return run;
}

Run reference(fs::path const& project, std::vector<fs::path> const& sources)
{
    auto target = project / "ref.zip";
    fs::remove(target);
    std::vector<std::string> argv { "zip", "-0", "-q", "-j", target.string() };
    for (auto const& s : sources)
        argv.push_back(s.string());
    auto run = run_measured(argv);
    fs::remove(target);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (!have_command("zip")) {
        fmt::print("zip: zip missing, skipped\n");
        return 0;
    }
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zv-zip-bench";
    auto project = base / "project";
    fs::create_directories(project);
    auto big = project / "big.bin";
    auto small = project / "small.bin";
    write_random(big, 200u << 20);
    write_random(small, 20u << 20);
    std::vector<fs::path> twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(project / fmt::format("part{:02}.bin", i));
        write_random(twenty.back(), 1u << 20);
    }

    auto const runs = 5;
    auto ours_big = median_run(runs, [&] { return ours(project, { big }); });
    auto ref_big = median_run(runs, [&] { return reference(project, { big }); });
    report("zip one 200 MB file", ours_big.seconds, "zip -0", ref_big.seconds, k_time_goal);
    auto ours_twenty = median_run(runs, [&] { return ours(project, twenty); });
    auto ref_twenty = median_run(runs, [&] { return reference(project, twenty); });
    report("zip twenty 1 MB files", ours_twenty.seconds, "zip -0", ref_twenty.seconds, k_time_goal);

    auto ours_small = median_run(runs, [&] { return ours(project, { small }); });
    double growth = ours_small.peak_mib > 0 ? ours_big.peak_mib / ours_small.peak_mib : 0;
    fmt::print("zip resident peak: {:.1f} MiB for 200 MB, {:.1f} MiB for 20 MB, growth {:.2f}x (goal <= {:.2f}x){}; "
               "zip -0 {:.1f} MiB\n",
        ours_big.peak_mib, ours_small.peak_mib, growth, k_resident_goal,
        growth <= k_resident_goal ? "" : "  ** above goal **", ref_big.peak_mib);
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
