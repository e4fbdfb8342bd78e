#include <freeze_blackbox/freeze_blackbox.hpp>
#include <freeze_blackbox/webcontent_scan.hpp>

#include <zv_test/temp_home.hpp>

#include <core/fs.hpp>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zv::freeze_blackbox {
namespace {

    namespace fsys = std::filesystem;
    using namespace std::chrono_literals;

    using zv::test::TempDir;

    // A /proc of our own making: one `<pid>/stat` per process, in the kernel's layout.
    struct FakeProc {
        TempDir dir;
        void add(uint32_t pid, uint32_t ppid, std::string const& comm, uint64_t start, char state = 'S')
        {
            fsys::create_directories(dir.path() / std::to_string(pid));
            std::ofstream(dir.path() / std::to_string(pid) / "stat") << fmt::format(
                "{} ({}) {} {} {} 0 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 {} 1000 10 0\n", pid, comm, state, ppid, pid, start);
        }
        void remove(uint32_t pid) { fsys::remove_all(dir.path() / std::to_string(pid)); }
    };

    // Open windows none of which has heard from its web process.
    std::vector<OpenView> unnamed(std::vector<std::string> const& labels)
    {
        std::vector<OpenView> out;
        for (auto const& label : labels)
            out.push_back({ label, std::nullopt });
        return out;
    }

    std::vector<uint32_t> pids(std::vector<ProcStat> const& list)
    {
        std::vector<uint32_t> out;
        for (auto const& p : list)
            out.push_back(p.pid);
        return out;
    }

    TEST(WebcontentScan, ReadsTheKernelsStatLines)
    {
        TempDir dir;
        struct Case {
            char const* line;
            std::optional<std::pair<std::string, uint32_t>> comm_and_ppid;
            uint64_t start;
        };
        Case const cases[] = {
            { "31787 (WebKitWebProces) S 31782 31419 546471 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 12 0 987654 1 1 0\n",
                std::pair<std::string, uint32_t> { "WebKitWebProces", 31782 }, 987654 },
            // A name that holds blanks and parentheses ends at the last ')'.
            { "12 (a) b (c)) R 7 0 0 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 55 1 1 0\n",
                std::pair<std::string, uint32_t> { "a) b (c)", 7 }, 55 },
            { "12 (short) S 7 0 0\n", std::nullopt, 0 },
            { "x12 (name) S 7 0 0 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 55 1 1 0\n", std::nullopt, 0 },
            { "12 name S 7 0 0 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 55 1 1 0\n", std::nullopt, 0 },
            { "", std::nullopt, 0 },
        };
        for (auto const& c : cases) {
            auto file = dir.path() / "stat";
            std::ofstream(file, std::ios::trunc) << c.line;
            auto stat = read_proc_stat(file);
            ASSERT_EQ(stat.has_value(), c.comm_and_ppid.has_value()) << c.line;
            if (stat) {
                EXPECT_EQ(stat->comm, c.comm_and_ppid->first);
                EXPECT_EQ(stat->ppid, c.comm_and_ppid->second);
                EXPECT_EQ(stat->start_ticks, c.start);
            }
        }
        EXPECT_FALSE(read_proc_stat(dir.path() / "missing"));
    }

    TEST(WebcontentScan, FindsOurWebProcessesThroughTheSandboxLauncher)
    {
        FakeProc proc;
        proc.add(100, 1, "zentrova-deskto", 10);
        proc.add(101, 100, "bwrap", 40);
        proc.add(102, 101, "bwrap", 41);
        proc.add(103, 102, k_web_process_comm, 42); // sandboxed: app → bwrap → bwrap → web process
        proc.add(104, 100, k_web_process_comm, 30); // direct child, older
        proc.add(105, 100, k_web_process_comm, 20, 'Z'); // dead, not yet reaped
        proc.add(106, 1, k_web_process_comm, 5); // another program's
        proc.add(107, 100, "WebKitNetworkPr", 15); // not a web view's
        proc.add(108, 109, k_web_process_comm, 1); // a parent loop never ends at us
        proc.add(109, 108, "bwrap", 1);
        fsys::create_directories(proc.dir.path() / "self");
        EXPECT_EQ(
            pids(find_descendants_named(proc.dir.path(), 100, k_web_process_comm)), (std::vector<uint32_t> { 104, 103 }));
        EXPECT_TRUE(find_descendants_named(proc.dir.path(), 200, k_web_process_comm).empty());
        EXPECT_TRUE(find_descendants_named(proc.dir.path() / "absent", 100, k_web_process_comm).empty());
    }

    TEST(WebcontentScan, RegistryFollowsWindowsCrashesAndRemedies)
    {
        FakeProc proc;
        proc.add(100, 1, "zentrova-deskto", 10);
        auto web = [&](uint32_t pid, uint64_t start) {
            proc.add(pid + 1000, 100, "bwrap", start);
            proc.add(pid, pid + 1000, k_web_process_comm, start);
        };
        WebcontentTracker tracker(proc.dir.path(), 100);
        auto registry = [] { return webcontent_registry_snapshot(); };

        // No web process yet: nothing registered.
        tracker.refresh(unnamed({ "main" }));
        EXPECT_TRUE(registry().empty());
        // The one window without a process and the one new process: each other's.
        web(201, 50);
        tracker.refresh(unnamed({ "main" }));
        EXPECT_EQ(registry(), (std::vector<ContentProcess> { { "main", 201 } }));
        // A later window takes the process started for it; main keeps its own.
        web(202, 60);
        tracker.refresh(unnamed({ "conv-1", "main" }));
        EXPECT_EQ(registry(), (std::vector<ContentProcess> { { "conv-1", 202 }, { "main", 201 } }));
        // Two windows opened together: which process is whose cannot be told, so neither gets one,
        // whatever order the processes started in; the others keep theirs.
        web(203, 70);
        web(204, 65);
        tracker.refresh(unnamed({ "conv-1", "conv-2", "conv-3", "main" }));
        EXPECT_EQ(registry(), (std::vector<ContentProcess> { { "conv-1", 202 }, { "main", 201 } }));
        // One of them closes: the one left over and its process... still two processes unclaimed.
        tracker.refresh(unnamed({ "conv-1", "conv-3", "main" }));
        EXPECT_EQ(registry(), (std::vector<ContentProcess> { { "conv-1", 202 }, { "main", 201 } }));
        // ...until the closed window's process ends: then only one of each is left.
        proc.remove(203);
        tracker.refresh(unnamed({ "conv-1", "conv-3", "main" }));
        EXPECT_EQ(registry(), (std::vector<ContentProcess> { { "conv-1", 202 }, { "conv-3", 204 }, { "main", 201 } }));
        // The main page's process crashes and is started anew: found again.
        proc.remove(201);
        tracker.refresh(unnamed({ "conv-1", "conv-3", "main" }));
        EXPECT_EQ(registry(), (std::vector<ContentProcess> { { "conv-1", 202 }, { "conv-3", 204 } }));
        web(205, 80);
        tracker.refresh(unnamed({ "conv-1", "conv-3", "main" }));
        EXPECT_EQ(registry().back(), (ContentProcess { "main", 205 }));
        // A remedy forgot conv-1's process: it is not taken back while it lingers, its successor is.
        forget_content_process(202);
        tracker.refresh(unnamed({ "conv-1", "conv-3", "main" }));
        EXPECT_EQ(registry(), (std::vector<ContentProcess> { { "conv-3", 204 }, { "main", 205 } }));
        web(206, 90);
        tracker.refresh(unnamed({ "conv-1", "conv-3", "main" }));
        EXPECT_EQ(registry(), (std::vector<ContentProcess> { { "conv-1", 206 }, { "conv-3", 204 }, { "main", 205 } }));
        // A closed window's entry goes with it; a pid reused by a new process is a new process.
        proc.remove(204);
        tracker.refresh(unnamed({ "conv-1", "main" }));
        EXPECT_EQ(registry(), (std::vector<ContentProcess> { { "conv-1", 206 }, { "main", 205 } }));
        forget_content_process(206);
        tracker.refresh(unnamed({ "conv-1", "main" }));
        web(206, 95);
        tracker.refresh(unnamed({ "conv-1", "main" }));
        EXPECT_EQ(registry(), (std::vector<ContentProcess> { { "conv-1", 206 }, { "main", 205 } }));
        set_content_registry({});
    }

    TEST(WebcontentScan, WindowsGetTheProcessesThatNamedThemselvesWhateverTheirOrder)
    {
        FakeProc proc;
        proc.add(100, 1, "zentrova-deskto", 10);
        // A web process in a pid namespace of its own, where it is pid 2.
        auto web = [&](uint32_t pid, uint64_t start, std::string const& ns) {
            proc.add(pid + 1000, 100, "bwrap", start);
            proc.add(pid, pid + 1000, k_web_process_comm, start);
            fsys::create_directories(proc.dir.path() / std::to_string(pid) / "ns");
            fsys::create_symlink(ns, proc.dir.path() / std::to_string(pid) / "ns" / "pid");
            std::ofstream(proc.dir.path() / std::to_string(pid) / "status")
                << "Name:\tWebKitWebProces\nNSpid:\t" << pid << "\t2\nVmRSS:\t  1000 kB\n";
        };
        auto said = [](std::string ns, uint64_t start) { return shell::WebProcessIdentity { std::move(ns), 2, start }; };
        web(301, 50, "pid:[4026532001]");
        web(302, 40, "pid:[4026532002]");
        WebcontentTracker tracker(proc.dir.path(), 100);
        // Opened together, the later window's process started first: each still gets its own.
        tracker.refresh({ { "main", said("pid:[4026532001]", 50) }, { "conv-1", said("pid:[4026532002]", 40) } });
        EXPECT_EQ(webcontent_registry_snapshot(), (std::vector<ContentProcess> { { "conv-1", 302 }, { "main", 301 } }));

        // What does not describe a live process of ours gives nothing: another namespace, another
        // start, another pid in the namespace, a window not heard from yet.
        for (auto const& [name, identity] : std::vector<std::pair<std::string, shell::WebProcessIdentity>> {
                 { "namespace", said("pid:[4026539999]", 50) },
                 { "start", said("pid:[4026532001]", 51) },
                 { "inner pid", { "pid:[4026532001]", 3, 50 } } }) {
            tracker.refresh({ { "main", identity }, { "conv-1", said("pid:[4026532002]", 40) } });
            EXPECT_EQ(webcontent_registry_snapshot(), (std::vector<ContentProcess> { { "conv-1", 302 } })) << name;
        }
        tracker.refresh({ { "main", std::nullopt }, { "conv-1", said("pid:[4026532002]", 40) } });
        EXPECT_EQ(webcontent_registry_snapshot(), (std::vector<ContentProcess> { { "conv-1", 302 } }));
        // The crashed process is gone; its successor names itself.
        proc.remove(301);
        web(303, 70, "pid:[4026532003]");
        tracker.refresh({ { "main", said("pid:[4026532003]", 70) }, { "conv-1", said("pid:[4026532002]", 40) } });
        EXPECT_EQ(webcontent_registry_snapshot(), (std::vector<ContentProcess> { { "conv-1", 302 }, { "main", 303 } }));
        set_content_registry({});
    }

    // The real process tree: a program named like WebKit's web process, started through a shell as
    // the sandbox launcher would, is found by our pid; once it ends, it is not.
    TEST(WebcontentScan, FindsARealGrandchild)
    {
        TempDir dir;
        auto exe = dir.path() / "WebKitWebProcess";
        fsys::copy_file("/bin/sleep", exe);
        fsys::permissions(exe, fsys::perms::owner_all);
        pid_t shell = ::fork();
        if (shell == 0) {
            // Quiet: the shell would report its child's death.
            ::dup2(::open("/dev/null", O_WRONLY), 2);
            ::execl("/bin/sh", "sh", "-c", (exe.string() + " 600; true").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(shell, 0);
        auto self = static_cast<uint32_t>(::getpid());
        std::vector<ProcStat> found;
        for (int i = 0; i < 600 && found.empty(); ++i) {
            found = find_descendants_named("/proc", self, k_web_process_comm);
            if (found.empty())
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].ppid, static_cast<uint32_t>(shell));
        ::kill(static_cast<pid_t>(found[0].pid), SIGKILL);
        int status = 0;
        ::waitpid(shell, &status, 0);
        EXPECT_TRUE(find_descendants_named("/proc", self, k_web_process_comm).empty());
    }

} // namespace
} // namespace zv::freeze_blackbox
