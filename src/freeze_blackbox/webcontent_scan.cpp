/*
 * Works out from the proc tree which web process belongs to which open window and publishes the
 * pairs to the content registry. A refresh collects the matching descendants of this process,
 * leaves out those someone else unregistered, then assigns the rest. If a view carries an
 * identity, identities alone decide; otherwise earlier pairs are kept and a single leftover is
 * matched by elimination. Processes are compared by pid and start time together, because the
 * kernel reuses pids. The tracker carries its pairs from one refresh to the next without a lock,
 * so refreshes must not overlap.
 */
#include <freeze_blackbox/webcontent_scan.hpp>
#include <fstream>

#include <core/fs.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>

namespace zv::freeze_blackbox {

namespace {

    namespace fsys = std::filesystem;

    constexpr size_t k_dropped_kept = 64;

    template<typename T> bool parse_number(std::string_view text, T& out)
    {
        // The whole text must be a number in range for T: "42" passes, "42x" and an empty name do
        // not.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        return ec == std::errc() && end == text.data() + text.size();
    }

} // namespace

std::optional<ProcStat> read_proc_stat(fsys::path const& stat_file)
{
    auto text = fs::read_file(stat_file);
    if (!text)
        return std::nullopt;
    // "pid (comm) state ppid …": the name may hold blanks and parentheses, so it ends at the last ')'.
    auto open = text->find(" (");
    auto close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcStat stat;
    if (!parse_number(std::string_view(*text).substr(0, open), stat.pid))
        return std::nullopt;
    // In "42 (a) b) S 7", open is 2 and close is 8, so four characters from index 4 are taken: "a)
    // b".
    stat.comm = text->substr(open + 2, close - open - 2);
    std::istringstream rest(text->substr(close + 1));
    std::string field;
    // Fields after the name: state (3), ppid (4), … starttime (22).
    std::vector<std::string> fields;
    // fields[i] holds field i + 3 of the stat line, so the parent pid (4) is fields[1] and the
    // start time (22) is fields[19].
    while (fields.size() < 20 && rest >> field)
        fields.push_back(field);
    if (fields.size() < 20 || fields[0].size() != 1)
        return std::nullopt;
    stat.state = fields[0][0];
    if (!parse_number(std::string_view(fields[1]), stat.ppid)
        || !parse_number(std::string_view(fields[19]), stat.start_ticks))
        return std::nullopt;
    return stat;
}

std::vector<ProcStat> find_descendants_named(fsys::path const& proc_root, uint32_t ancestor, std::string const& comm)
{
    // The whole table is read before filtering, because the path up to the ancestor may run
    // through processes with other names.
    std::map<uint32_t, ProcStat> all;
    std::error_code ec;
    for (auto const& entry : fsys::directory_iterator(proc_root, ec)) {
        uint32_t pid = 0;
        auto name = entry.path().filename().string();
        if (!parse_number(std::string_view(name), pid))
            continue;
        // A process that ended between the listing and this read gives no stat and is left out.
        if (auto stat = read_proc_stat(entry.path() / "stat"); stat && stat->pid == pid)
            all.emplace(pid, std::move(*stat));
    }
    auto descends = [&](ProcStat const& p) {
        // Bounded walk: a damaged tree with a cycle must not hang the watch.
        auto at = p.ppid;
        for (size_t steps = 0; steps < all.size() + 1 && at != 0; ++steps) {
            // Tested before the lookup, so the ancestor need not be in the table. With ancestor
            // 100, a process whose parent 200 is a child of 100 matches on the second step.
            if (at == ancestor)
                return true;
            auto parent = all.find(at);
            if (parent == all.end())
                return false;
            at = parent->second.ppid;
        }
        return false;
    };
    std::vector<ProcStat> out;
    for (auto const& [pid, p] : all) {
        // A zombie or dead process is gone for our purposes, even before its parent reaps it.
        if (p.comm != comm || p.state == 'Z' || p.state == 'X' || p.state == 'x' || pid == ancestor)
            continue;
        if (descends(p))
            out.push_back(p);
    }
    // Oldest first; equal start times keep the map's pid order.
    std::stable_sort(
        out.begin(), out.end(), [](ProcStat const& a, ProcStat const& b) { return a.start_ticks < b.start_ticks; });
    return out;
}

WebcontentTracker::WebcontentTracker(fsys::path proc_root, uint32_t self_pid)
    : m_proc_root(std::move(proc_root))
    , m_self_pid(self_pid)
{
}

std::optional<ProcStat> find_identified(
    fsys::path const& proc_root, std::vector<ProcStat> const& candidates, shell::WebProcessIdentity const& identity)
{
    for (auto const& p : candidates) {
        // The cheap comparison comes first, so the proc files are opened just for candidates with
        // the right start time.
        if (p.start_ticks != identity.start_ticks)
            continue;
        auto dir = proc_root / std::to_string(p.pid);
        std::error_code ec;
        // The inner pid has meaning only within its pid namespace, so the namespace must match as
        // well; an unreadable link rules the candidate out.
        if (fsys::read_symlink(dir / "ns" / "pid", ec).string() != identity.pid_namespace || ec)
            continue;
        std::ifstream status(dir / "status");
        // NSpid lists the pid from the outer namespace to the innermost, so the last number is
        // wanted: "NSpid: 4242 17 2" leaves 2.
        std::optional<uint32_t> inner;
        for (std::string line; std::getline(status, line);) {
            if (!line.starts_with("NSpid:"))
                continue;
            std::istringstream fields(line.substr(6));
            for (uint32_t v = 0; fields >> v;)
                inner = v;
            break;
        }
        if (inner == identity.inner_pid)
            return p;
    }
    return std::nullopt;
}

void WebcontentTracker::refresh(std::vector<OpenView> const& open)
{
    // What left the registry since the last refresh was taken out by someone else: never again.
    auto registry = webcontent_registry_snapshot();
    for (auto const& h : m_held) {
        bool still = std::any_of(registry.begin(), registry.end(),
            [&](ContentProcess const& p) { return p.pid == h.process.pid && p.label == h.label; });
        if (!still) {
            // The start time is stored too, so a later process that gets the same pid is not shut
            // out. Past 64 entries the oldest is discarded.
            m_dropped.emplace_back(h.process.pid, h.process.start_ticks);
            if (m_dropped.size() > k_dropped_kept)
                m_dropped.erase(m_dropped.begin());
        }
    }
    auto found = find_descendants_named(m_proc_root, m_self_pid, k_web_process_comm);
    std::erase_if(found, [&](ProcStat const& p) {
        return std::ranges::find(m_dropped, std::make_pair(p.pid, p.start_ticks)) != m_dropped.end();
    });

    std::vector<Held> held;
    // One identity among the open views switches the whole refresh to this mode; views without one
    // then get no process, even if a single process is left.
    bool named = std::ranges::any_of(open, [](OpenView const& v) { return v.identity.has_value(); });
    if (named) {
        // Each window gets the process that named itself to it, and nothing else.
        for (auto const& view : open)
            if (view.identity)
                if (auto process = find_identified(m_proc_root, found, *view.identity))
                    held.push_back({ view.label, *process });
        publish(std::move(held));
        return;
    }

    // Windows keep the live processes they hold.
    std::vector<bool> claimed(found.size(), false);
    std::vector<std::string> lacking;
    for (auto const& view : open) {
        auto const& label = view.label;
        auto kept = std::find_if(m_held.begin(), m_held.end(), [&](Held const& h) { return h.label == label; });
        if (kept != m_held.end()) {
            // A pair survives only if pid and start time both still match; a reused pid sends the
            // window to lacking.
            auto alive = std::find_if(found.begin(), found.end(), [&](ProcStat const& p) {
                return p.pid == kept->process.pid && p.start_ticks == kept->process.start_ticks;
            });
            if (alive != found.end()) {
                claimed[static_cast<size_t>(alive - found.begin())] = true;
                held.push_back(*kept);
                continue;
            }
        }
        lacking.push_back(label);
    }
    // Only one window and one process left over: they can only be each other's.
    std::vector<size_t> unclaimed;
    for (size_t i = 0; i < found.size(); ++i)
        if (!claimed[i])
            unclaimed.push_back(i);
    // With two windows or two processes left over, nothing is guessed and the windows go without
    // an entry in this refresh.
    if (lacking.size() == 1 && unclaimed.size() == 1)
        held.push_back({ lacking.front(), found[unclaimed.front()] });
    publish(std::move(held));
}

void WebcontentTracker::publish(std::vector<Held> held)
{
    std::erase_if(held, [](Held const& h) { return h.process.pid == 0; });
    // Sorting by label makes the published order independent of the order in which the views were
    // passed.
    std::ranges::sort(held, {}, &Held::label);
    std::vector<ContentProcess> entries;
    for (auto const& h : held)
        entries.push_back({ h.label, h.process.pid });
    // Replaces the whole registry, including entries added by others. The same list is kept in
    // m_held, because the next refresh takes a held pair missing from the registry as removed by
    // someone else.
    set_content_registry(std::move(entries));
    m_held = std::move(held);
}

} // namespace zv::freeze_blackbox
