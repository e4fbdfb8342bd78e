/*
 * Keeps sandboxed runs and git operations outside the sandbox from working on overlapping folders
 * at the same time, within this process. A ConfinedRun waits for overlapping holds to go, then
 * lists its project in g_runs; a hold waits a bounded time for overlapping runs, then lists its
 * folders in g_holds. Runs do not block runs, nor holds other holds. Both lists change under
 * g_mutex, and each destructor removes its entry and wakes the waiters.
 */
#include <tools/shell/bash_command.hpp>
#include <tools/shell/confined_runs.hpp>

#include <condition_variable>
#include <mutex>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    std::mutex g_mutex;
    std::condition_variable g_changed;
    std::vector<fs::path> g_runs;
    std::vector<std::vector<fs::path>> g_holds;

    fs::path canonical_or_self(fs::path const& p)
    {
        std::error_code ec;
        auto c = fs::canonical(p, ec);
        return ec ? fs::absolute(p, ec).lexically_normal() : c;
    }

    bool overlaps(fs::path const& project, std::vector<fs::path> const& folders)
    {
        // Tested both ways: a project /a meets a hold on /a/.git, and a project /a/sub meets a
        // hold on /a.
        for (auto const& f : folders)
            if (is_within_folder(project, f) || is_within_folder(f, project))
                return true;
        return false;
    }

    bool held(fs::path const& project)
    {
        for (auto const& h : g_holds)
            if (overlaps(project, h))
                return true;
        return false;
    }

    template<typename List, typename Item> void erase_one(List& list, Item const& item)
    {
        // Stops after one match, since two runs of the same project have equal entries and the
        // second must stay listed.
        for (auto it = list.begin(); it != list.end(); ++it)
            if (*it == item) {
                list.erase(it);
                return;
            }
    }

} // namespace

ConfinedRun::ConfinedRun(fs::path project)
    : m_project(canonical_or_self(project))
{
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [&] { return !held(m_project); });
    g_runs.push_back(m_project);
}

ConfinedRun::~ConfinedRun()
{
    {
        std::lock_guard lock(g_mutex);
        erase_one(g_runs, m_project);
    }
    g_changed.notify_all();
}

RepositoryHold::RepositoryHold(std::vector<fs::path> folders)
    : m_folders(std::move(folders))
{
}

RepositoryHold::~RepositoryHold()
{
    {
        std::lock_guard lock(g_mutex);
        erase_one(g_holds, m_folders);
    }
    g_changed.notify_all();
}

Result<std::unique_ptr<RepositoryHold>> hold_repository(std::vector<fs::path> folders, std::chrono::milliseconds wait)
{
    for (auto& f : folders)
        f = canonical_or_self(f);
    // hold_resolved_places compares paths as given, so they must be resolved first, as ConfinedRun
    // does with its project.
    return hold_resolved_places(std::move(folders), wait);
}

Result<std::unique_ptr<RepositoryHold>> hold_resolved_places(std::vector<fs::path> folders, std::chrono::milliseconds wait)
{
    std::unique_lock lock(g_mutex);
    auto running = [&]() -> fs::path const* {
        for (auto const& run : g_runs)
            if (overlaps(run, folders))
                return &run;
        return nullptr;
    };
    // The lock is held again when the wait gives up, so running() still finds the run that the
    // message names.
    if (!g_changed.wait_for(lock, wait, [&] { return running() == nullptr; }))
        return make_error("une commande confinée du projet est en cours (" + running()->string()
            + ") : git hors sandbox attend qu'elle finisse");
    // A copy goes in the list because the destructor finds its entry by comparing with m_folders.
    g_holds.push_back(folders);
    return std::unique_ptr<RepositoryHold>(new RepositoryHold(std::move(folders)));
}

} // namespace zv::tools
