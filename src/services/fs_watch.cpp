/*
 * Turns inotify events into batches of path changes and emits them to the page that asked. Calls
 * check their arguments on the calling thread and post a request; one thread takes it, owns the
 * tables of watches and watched folders without a lock, and answers. An event travels from
 * read_events through on_event to record, which merges it into the watch's pending batch, and
 * flush emits that batch once its delay has passed. The mutex covers what crosses threads: the
 * request queue, the stop flag and the start-up. Requests need a started engine, so start comes
 * before the first post.
 */
#include <services/args.hpp>
#include <services/fs_watch.hpp>
#include <services/page_paths.hpp>

#include <core/paths.hpp>
#include <shell/capabilities.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <variant>

namespace zv::services {

namespace {

    using nlohmann::json;
    namespace stdfs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    constexpr Millis k_default_delay { 100 };
    // One hour. It bounds the page's delayMs and also caps the poll timeout, so the cast to int in
    // next_timeout_ms cannot overflow.
    constexpr int64_t k_max_delay_ms = 3'600'000;
    // Every folder is added with this same mask. Adding a folder that is already watched replaces
    // its mask, so a narrower one for a single watch would take events away from the others
    // sharing the descriptor.
    constexpr uint32_t k_events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM
        | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

    enum class Kind { Create, Modify, Remove };

    char const* kind_name(Kind kind)
    {
        switch (kind) {
        case Kind::Create:
            return "create";
        case Kind::Modify:
            return "modify";
        case Kind::Remove:
            return "remove";
        }
        return "modify";
    }

    // Events arrive under the real path and are reported under the shown one; shown_path
    // translates between the two.
    struct Root {
        // As the page named it (normalized), so reported paths begin the way the page expects.
        stdfs::path shown;
        // Resolved by the scope check; what inotify watches.
        stdfs::path real;
        // Cleared once by root_gone, so that a root is never subtracted twice from live_roots.
        bool alive { true };
    };

    // Lives in m_watches and is touched by the watcher thread alone. Folders refer to it by id,
    // not by pointer.
    struct Watch {
        uint64_t id { 0 };
        std::string label;
        // The event the page listens to, named before the watch starts so no batch is missed.
        std::string event;
        std::shared_ptr<shell::ResolvedScope const> scope;
        Millis delay { k_default_delay };
        bool recursive { false };
        std::vector<Root> roots;
        // How many roots still have alive set; reaching zero ends the watch.
        size_t live_roots { 0 };
        // The pending batch in order of first change; none marks a path created and removed again.
        std::vector<std::pair<std::string, std::optional<Kind>>> changes;
        // Maps a shown path to its position in changes. The two are filled and cleared together,
        // or the positions would point at other entries.
        std::unordered_map<std::string, size_t> index;
        // When the pending batch goes out; empty while nothing is pending.
        std::optional<Clock::time_point> due;
        // Set by the first sub-folder that could not be watched, to keep the log to one line for
        // this watch.
        bool warned { false };
        // The page load that opened the watch, and whether its window existed then (calls
        // from outside a window, as in tools, are never tied to one).
        double page_load { 0 };
        bool in_window { false };
    };

    // What one watched folder means to one watch. Several watches may share a folder, and
    // inotify gives them one descriptor, so a folder is released when its last user goes.
    struct Sub {
        uint64_t watch { 0 };
        // Position in Watch::roots. That vector is not reordered or shortened after the watch is
        // made, so the position stays valid even when a root is gone.
        size_t root { 0 };
        // Sub-folders are watched too, including ones created later.
        bool descend { false };
        // The folder is the root, or the parent folder of a file root.
        bool is_root { false };
        // A file root: only this entry of the folder counts.
        std::optional<std::string> only_name;
    };

    // One inotify descriptor: the folder's real path, to which event names are appended, and the
    // watches interested in it. Once its last Sub is released, the node goes too.
    struct Node {
        stdfs::path dir;
        std::vector<Sub> subs;
    };

    // Filled on the calling thread after all checks, then moved to the watcher thread, which sends
    // the reply.
    struct AddRequest {
        shell::Reply reply;
        std::string label;
        std::string channel;
        std::shared_ptr<shell::ResolvedScope const> scope;
        std::vector<Root> roots;
        bool recursive { false };
        Millis delay { k_default_delay };
        double page_load { 0 };
        bool in_window { false };
    };

    struct RemoveRequest {
        shell::Reply reply;
        uint64_t id { 0 };
    };

    using Request = std::variant<AddRequest, RemoveRequest>;

    // Compares whole path components, not characters: /a/bc is not within /a/b, while /a/b/c and
    // /a/b itself are.
    bool within(stdfs::path const& path, stdfs::path const& dir)
    {
        auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
        return d == dir.end();
    }

    // Works on the text alone, without looking at the disk. "/x/docs/../notes/" normalizes to
    // "/x/notes/", and the trailing slash is then removed by taking the parent, giving "/x/notes".
    // A bare "/" has no relative part and is kept.
    stdfs::path shown_form(std::string const& text)
    {
        auto p = stdfs::path(text).lexically_normal();
        if (!p.has_filename() && p.has_relative_path())
            p = p.parent_path();
        return p;
    }

    // While set, the watcher thread pauses between serving requests and reading events, so events
    // pile up in the kernel's queue.
    std::atomic<bool> g_hold_for_tests { false };

    // A missing or null delay means the default. Both ends of the range are accepted, and a
    // fraction is cut: 99.5 becomes 99 ms.
    Result<Millis> delay_of(json const& options)
    {
        auto it = options.find("delayMs");
        if (it == options.end() || it->is_null())
            return k_default_delay;
        if (!it->is_number() || *it < 0 || *it > k_max_delay_ms)
            return make_error("invalid argument `delayMs`: a number of milliseconds from 0 to 3600000 is expected");
        return Millis(it->get<int64_t>());
    }

} // namespace

struct FsWatches::Engine {
    // The order matters: the flag is set under the lock, the thread is woken so that it sees it,
    // and the descriptors are closed after the join because the thread polls them until it
    // returns.
    ~Engine()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
        if (m_inotify >= 0)
            ::close(m_inotify);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    // Called for every watch and does nothing once the thread runs. The lock keeps two first calls
    // from each making a thread.
    Result<void> start(shell::App& app)
    {
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable())
            return {};
        // Non-blocking, because read_events reads until the queue is empty and would otherwise
        // hang on the last read.
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify < 0)
            return make_error(fmt::format("file watching unavailable: {}", std::strerror(errno)));
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wake < 0) {
            // The text is built before the close, which may change errno. Setting m_inotify back
            // to -1 lets a later watch try again and keeps the destructor from closing the
            // descriptor twice.
            auto text = fmt::format("file watching unavailable: {}", std::strerror(errno));
            ::close(std::exchange(m_inotify, -1));
            return make_error(text);
        }
        // Set before the thread is created, since the thread reads it without the lock.
        m_app = &app;
        m_thread = std::thread([this] { run(); });
        return {};
    }

    bool started()
    {
        std::lock_guard lock(m_mutex);
        return m_thread.joinable();
    }

    // The request is queued before the wake, so the woken thread finds it. Without a running
    // thread it would stay unanswered.
    void post(Request request)
    {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(std::move(request));
        }
        wake();
    }

private:
    void wake()
    {
        // The eventfd keeps a count, so a wake sent while the thread is busy still ends its next
        // poll, and several wakes merge into one. The write can be ignored when it fails: a full
        // counter is already readable.
        if (m_wake >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
        }
    }

    // --- The thread "fs-watch": everything below runs on it and owns the tables without a lock.

    void run()
    {
        set_current_thread_name("fs-watch");
        // Aligned because read_events casts positions in it to inotify_event. It must hold at
        // least one event with the longest file name, or read would fail.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            // Rebuilt each round with revents at zero, so a poll interrupted by a signal looks
            // like nothing was ready, and the round goes on to requests and due batches.
            pollfd fds[2] = { { m_inotify, POLLIN, 0 }, { m_wake, POLLIN, 0 } };
            if (::poll(fds, 2, next_timeout_ms()) < 0 && errno != EINTR) {
                spdlog::error("[fs-watch] poll failed: {}", std::strerror(errno));
                return;
            }
            // Reading resets the counter; left alone, it would make every later poll return at
            // once. It is drained before the queue is taken, so a post in between costs one extra
            // round and is not lost.
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(m_wake, &count, sizeof count);
            }
            std::deque<Request> requests;
            bool stopping = false;
            {
                // Held just for the swap. Serving a request may walk a large tree, and callers of
                // post must not wait for that.
                std::lock_guard lock(m_mutex);
                requests.swap(m_requests);
                stopping = m_stopping;
            }
            // Requests still queued are rejected, so their callers are not left waiting. Pending
            // batches are dropped.
            if (stopping) {
                for (auto& r : requests)
                    std::visit([](auto& req) { req.reply.reject("the file watcher stopped"); }, r);
                return;
            }
            // Requests go before events: a folder released by an unwatch in this round is no
            // longer in m_nodes when its queued events are read, and they are ignored.
            for (auto& r : requests)
                std::visit([this](auto& req) { serve(req); }, r);
            while (g_hold_for_tests.load())
                std::this_thread::sleep_for(Millis(5));
            if (fds[0].revents & POLLIN)
                read_events(buffer, sizeof buffer);
            // Runs after the events, so changes read in this round join a batch that is due now.
            flush_due();
        }
    }

    // The poll timeout until the earliest due batch, or -1 to wait without limit when none is
    // pending.
    int next_timeout_ms() const
    {
        std::optional<Clock::time_point> soonest;
        for (auto const& [id, w] : m_watches)
            if (w.due && (!soonest || *w.due < *soonest))
                soonest = w.due;
        if (!soonest)
            return -1;
        // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until
        // the batch is due. A time already past is negative and becomes 0 below.
        auto left = std::chrono::ceil<Millis>(*soonest - Clock::now()).count();
        return static_cast<int>(std::clamp<int64_t>(left, 0, k_max_delay_ms));
    }

    // A watch lives as long as the page load that opened it: a newer load of its window, or the
    // window's closing, ends it.
    bool page_gone(Watch const& w) const
    {
        if (!w.in_window)
            return false;
        if (!m_app->window(w.label))
            return true;
        // Strictly older loads are gone: with 2000 as the newest load, a watch from 1500 has ended
        // while one from 2000 goes on.
        auto newest = m_page_loads.find(w.label);
        return newest != m_page_loads.end() && w.page_load < newest->second;
    }

    // Runs when a watch is added, so an abandoned watch may live on until then; flush drops its
    // batches in the meantime.
    void end_watches_of_gone_pages()
    {
        // The ids are collected first, because end_watch erases from m_watches and would
        // invalidate the loop's iterator.
        std::vector<uint64_t> gone;
        for (auto const& [id, w] : m_watches)
            if (page_gone(w))
                gone.push_back(id);
        for (auto id : gone)
            end_watch(id);
    }

    void serve(AddRequest& request)
    {
        if (request.in_window) {
            // A window seen for the first time starts at 0. A request posted by an older load but
            // served after a newer one is refused, so it cannot leave a watch that nobody hears.
            auto& newest = m_page_loads[request.label];
            if (request.page_load < newest)
                return (void)request.reply.reject("the page that asked for this watch has been reloaded");
            newest = request.page_load;
        }
        // Comes after the newest load is stored, so the watches of the previous load count as gone
        // and give up their folders before new ones are added.
        end_watches_of_gone_pages();
        Watch w;
        w.page_load = request.page_load;
        w.in_window = request.in_window;
        w.id = m_next_id++;
        w.label = std::move(request.label);
        w.event = fmt::format("fs-watch://{}", request.channel.empty() ? std::to_string(w.id) : request.channel);
        w.scope = std::move(request.scope);
        w.delay = request.delay;
        w.recursive = request.recursive;
        w.roots = std::move(request.roots);
        w.live_roots = w.roots.size();
        // Kept apart because w is moved into the map on the next line.
        auto id = w.id;
        auto& watch = m_watches.emplace(id, std::move(w)).first->second;
        // All roots or none: when one fails, end_watch also releases the folders that earlier
        // roots had added.
        for (size_t i = 0; i < watch.roots.size(); ++i) {
            if (auto added = add_root(watch, i); !added) {
                end_watch(id);
                request.reply.reject(added.error().message);
                return;
            }
        }
        // Answered once every root is in place, so changes made after the page has the id are
        // caught.
        answer(request.reply, id);
    }

    void serve(RemoveRequest& request)
    {
        // An unknown id changes nothing and is still answered with null. A batch not yet sent is
        // dropped.
        end_watch(request.id);
        answer(request.reply, nullptr);
    }

    static void answer(shell::Reply& reply, json const& value) { reply.resolve(value.dump()); }

    Result<void> add_root(Watch& w, size_t root)
    {
        auto const& r = w.roots[root];
        std::error_code ec;
        // A missing path sets ec as well, so a root must exist when the watch starts. The message
        // names it as the page did.
        auto status = stdfs::status(r.real, ec);
        if (ec)
            return make_error(fmt::format("{}: {}", r.shown.string(), ec.message()));
        // The last argument is false: what a root already holds at the start is not reported as
        // created.
        if (stdfs::is_directory(status))
            return add_folder(w, { w.id, root, w.recursive, true, std::nullopt }, r.real, false);
        // A file is watched through its folder, so that replacing it (write and rename) keeps the watch.
        return add_folder(w, { w.id, root, false, true, r.real.filename().string() }, r.real.parent_path(), false);
    }

    // Watches `dir` for `sub`, then its sub-folders when the sub descends; `report` records
    // what is already inside (a folder created after the watch began may have filled already).
    Result<void> add_folder(Watch& w, Sub const& sub, stdfs::path const& dir, bool report)
    {
        // IN_ONLYDIR and IN_DONT_FOLLOW refuse a folder that has meanwhile been replaced by a file
        // or a link. The watch is placed before the folder is listed, so an entry made in between
        // may be seen twice but not missed; record merges the repeat.
        int wd = ::inotify_add_watch(m_inotify, dir.c_str(), k_events | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0)
            return make_error(fmt::format("{}: {}", shown_path(w, sub.root, dir), std::strerror(errno)));
        // The kernel returns the same descriptor for a folder already watched, so this may be an
        // existing node with the subs of other watches.
        auto& node = m_nodes[wd];
        // The same folder reached under a new name (moved): the newest name is the true one.
        node.dir = dir;
        // A new folder can be reached both by its parent's listing and by its own create event. A
        // second equal Sub would make every change be handled twice for this watch.
        bool known = std::ranges::any_of(node.subs,
            [&](Sub const& s) { return s.watch == sub.watch && s.root == sub.root && s.only_name == sub.only_name; });
        if (!known)
            node.subs.push_back(sub);
        if (!sub.descend)
            return {};
        // An error while listing ends the loop quietly: the folder itself is watched already, and
        // it may simply have vanished.
        std::error_code ec;
        for (auto it = stdfs::directory_iterator(dir, stdfs::directory_options::skip_permission_denied, ec);
             !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
            auto child = it->path();
            if (report)
                record(w, sub.root, child, Kind::Create);
            // Separate from ec, so that one unreadable entry does not end the listing.
            std::error_code type_ec;
            // Does not follow links, so a link to a folder is not entered and cannot lead the walk
            // round in a circle.
            if (it->symlink_status(type_ec).type() == stdfs::file_type::directory)
                add_sub_folder(w, sub.root, child, report);
        }
        return {};
    }

    // A refused folder is not entered. Past the kernel's watch limit every further folder fails
    // alike, so one warning a watch says it.
    void add_sub_folder(Watch& w, size_t root, stdfs::path const& dir, bool report)
    {
        // Checked before the folder is watched, so nothing below a refused folder uses a
        // descriptor.
        if (!allowed(w, root, dir))
            return;
        auto added = add_folder(w, { w.id, root, true, false, std::nullopt }, dir, report);
        if (!added && !std::exchange(w.warned, true))
            spdlog::warn("[fs-watch] sub-folder not watched: {}", added.error().message);
    }

    std::string shown_path(Watch const& w, size_t root, stdfs::path const& real) const
    {
        auto const& r = w.roots[root];
        // With real root /data/notes shown as /x/notes, /data/notes/a/b.txt gives a/b.txt and is
        // reported as /x/notes/a/b.txt. The root itself gives "." and is reported exactly as
        // shown.
        auto rel = real.lexically_relative(r.real);
        if (rel.empty() || rel == ".")
            return r.shown.string();
        return (r.shown / rel).string();
    }

    // The judgement the other file commands make: a change to a refused file (the deny-list's,
    // the scope's), or under or to a link a confined command could have put there, is never
    // reported.
    bool allowed(Watch const& w, size_t root, stdfs::path const& real) const
    {
        return judge_page_path(*w.scope, m_app->path_variables(), shown_path(w, root, real)).has_value();
    }

    // Adds one change to the pending batch, or merges it with what the batch already holds for the
    // same path.
    void record(Watch& w, size_t root, stdfs::path const& real, Kind kind)
    {
        if (!allowed(w, root, real))
            return;
        auto path = shown_path(w, root, real);
        // The position stored is the size before the append below, which is where the new entry
        // lands.
        auto [it, inserted] = w.index.try_emplace(path, w.changes.size());
        if (inserted) {
            w.changes.emplace_back(std::move(path), kind);
        } else {
            // The slot holds the net effect since the last batch. A temporary file created,
            // modified and removed ends empty and is not reported; removed then created becomes
            // modify; created then modified stays create, as the page has not heard of the file
            // yet. An emptied slot takes the next kind as it comes.
            auto& slot = w.changes[it->second].second;
            if (slot == Kind::Create && kind == Kind::Remove)
                slot.reset();
            else if (slot == Kind::Remove && kind == Kind::Create)
                slot = Kind::Modify;
            else if (slot != Kind::Create)
                slot = kind;
        }
        // Set by the first change alone. Later ones do not push it back, so a file written without
        // pause is still reported once per delay.
        if (!w.due)
            w.due = Clock::now() + w.delay;
    }

    void read_events(char* buffer, size_t size)
    {
        // Reads until the queue is empty or a read fails, so a burst larger than the buffer is
        // handled in one round.
        for (;;) {
            auto n = ::read(m_inotify, buffer, size);
            if (n <= 0)
                return;
            // Events vary in length: the header is followed by len bytes of padded name. For
            // "a.txt" len is 16, so with a 16-byte header the next event begins 32 bytes on.
            for (char* p = buffer; p < buffer + n;) {
                auto const* event = reinterpret_cast<inotify_event const*>(p);
                on_event(*event);
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    void on_event(inotify_event const& e)
    {
        // Handled before the lookup, since an overflow event belongs to no folder and carries the
        // descriptor -1.
        if (e.mask & IN_Q_OVERFLOW) {
            spdlog::warn("[fs-watch] the kernel's event queue overflowed; some changes were not reported");
            // Each page hears it, after what was gathered, so that it reads again what it watches.
            for (auto& [id, w] : m_watches) {
                flush(w);
                m_app->emit_to(w.label, w.event, R"({"changes":[],"overflow":true})");
            }
            return;
        }
        // Events may still be queued for a folder already released, including the IN_IGNORED that
        // removing the watch itself causes.
        auto found = m_nodes.find(e.wd);
        if (found == m_nodes.end())
            return;
        // Copies: serving one sub may add or release folders.
        auto const dir = found->second.dir;
        auto const subs = found->second.subs;
        // These concern the watched folder itself. A moved sub-folder needs nothing here, because
        // its parent's IN_MOVED_FROM releases it. After IN_IGNORED the descriptor is dead, so its
        // node has to go.
        if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            for (auto const& sub : subs)
                if (sub.is_root)
                    root_gone(sub.watch, sub.root);
            // A removed sub-folder was reported by its parent; the kernel has dropped the descriptor.
            if (e.mask & IN_IGNORED)
                m_nodes.erase(e.wd);
            return;
        }
        // Without a name the event is about the folder, such as a change of its attributes, and
        // not about an entry in it.
        if (e.len == 0)
            return;
        std::string name(e.name);
        auto const path = dir / name;
        // A rename arrives as two events: a.txt to b.txt is recorded as a.txt removed and b.txt
        // created. Writes, closes after writing and attribute changes all count as modify.
        auto kind = (e.mask & (IN_CREATE | IN_MOVED_TO)) ? Kind::Create
            : (e.mask & (IN_DELETE | IN_MOVED_FROM))     ? Kind::Remove
                                                         : Kind::Modify;
        for (auto const& sub : subs) {
            if (sub.only_name && *sub.only_name != name)
                continue;
            auto w = m_watches.find(sub.watch);
            if (w == m_watches.end())
                continue;
            record(w->second, sub.root, path, kind);
            if (!(e.mask & IN_ISDIR) || !sub.descend)
                continue;
            if (kind == Kind::Create) {
                // With report set, what a new or moved-in folder already contains is recorded as
                // created, since no events came for it.
                add_sub_folder(w->second, sub.root, path, true);
            } else if (kind == Kind::Remove) {
                // Moved away: its descriptors would go on reporting under the old name.
                release([&](stdfs::path const& d, Sub const& s) {
                    return s.watch == sub.watch && !s.is_root && within(d, path);
                });
            }
        }
    }

    // Runs when a root folder, or the parent folder of a file root, is deleted or moved. The watch
    // goes on while other roots are left.
    void root_gone(uint64_t id, size_t root)
    {
        auto found = m_watches.find(id);
        if (found == m_watches.end())
            return;
        auto& w = found->second;
        auto& r = w.roots[root];
        if (!r.alive)
            return;
        r.alive = false;
        // Recorded before the release and the flush, so the last batch still carries the removal.
        record(w, root, r.real, Kind::Remove);
        release([&](stdfs::path const&, Sub const& s) { return s.watch == id && s.root == root; });
        if (--w.live_roots == 0) {
            // Sent at once without waiting for the delay, because end_watch destroys the batch.
            // After it, w refers to an erased watch.
            flush(w);
            end_watch(id);
        }
    }

    // Drops the subs that match and stops watching folders left without any. It goes through all
    // folders, and a failed inotify_rm_watch is ignored because the kernel may have dropped the
    // descriptor already.
    template<typename Pred> void release(Pred pred)
    {
        for (auto it = m_nodes.begin(); it != m_nodes.end();) {
            std::erase_if(it->second.subs, [&](Sub const& s) { return pred(it->second.dir, s); });
            if (it->second.subs.empty()) {
                ::inotify_rm_watch(m_inotify, it->first);
                it = m_nodes.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Works for an unknown id too. Unsent changes are lost, so a caller that wants them out calls
    // flush first.
    void end_watch(uint64_t id)
    {
        release([&](stdfs::path const&, Sub const& s) { return s.watch == id; });
        m_watches.erase(id);
    }

    void flush_due()
    {
        auto now = Clock::now();
        for (auto& [id, w] : m_watches)
            if (w.due && *w.due <= now)
                flush(w);
    }

    void flush(Watch& w)
    {
        // The batch is dropped, so that a newer page in the same window is not sent changes it did
        // not ask for.
        if (page_gone(w)) {
            w.changes.clear();
            w.index.clear();
            w.due.reset();
            return;
        }
        json changes = json::array();
        for (auto const& [path, kind] : w.changes)
            if (kind)
                changes.push_back({ { "path", path }, { "kind", kind_name(*kind) } });
        w.changes.clear();
        w.index.clear();
        w.due.reset();
        // A batch whose changes cancelled each other out sends no event.
        if (changes.empty())
            return;
        json payload = { { "changes", std::move(changes) } };
        // File names need not be valid UTF-8. With the default handler dump would throw on such a
        // name; this one puts a replacement character in its place.
        m_app->emit_to(w.label, w.event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    // Guards the queue, the stop flag and the set-up of the thread and descriptors in start.
    std::mutex m_mutex;
    std::deque<Request> m_requests;
    bool m_stopping { false };
    std::thread m_thread;
    int m_inotify { -1 };
    int m_wake { -1 };
    shell::App* m_app { nullptr };

    // The thread's own.
    std::map<uint64_t, Watch> m_watches;
    // Keyed by inotify watch descriptor.
    std::unordered_map<int, Node> m_nodes;
    // The newest page load seen from each window.
    std::map<std::string, double> m_page_loads;
    // Counts upwards, so a late unwatch for an ended watch cannot hit a newer one.
    uint64_t m_next_id { 1 };
};

FsWatches::FsWatches()
    : m_engine(std::make_unique<Engine>())
{
}

// Defined here because destroying the unique_ptr needs the complete Engine, which the header
// merely declares.
FsWatches::~FsWatches() = default;

// Checks everything on the calling thread and rejects at the first fault; nothing is posted before
// all arguments have passed.
void FsWatches::watch(shell::App& app, shell::Invoke&& call, json const& args)
{
    auto paths = args.find("paths");
    if (paths == args.end() || !paths->is_array() || paths->empty()
        || !std::ranges::all_of(*paths, [](json const& p) { return p.is_string(); }))
        return (void)call.reply.reject("missing argument `paths`");
    // Null or any other value that is not an object is treated as no options.
    auto options = args.value("options", json::object());
    if (!options.is_object())
        options = json::object();
    auto recursive = options.find("recursive");
    if (recursive != options.end() && !recursive->is_boolean() && !recursive->is_null())
        return (void)call.reply.reject("invalid argument `recursive`: a boolean is expected");
    auto delay = delay_of(options);
    if (!delay)
        return (void)call.reply.reject(delay.error().message);
    // The channel becomes part of the event name, hence the narrow set of characters. Left out or
    // null, the id takes its place; an empty string is refused.
    auto channel = args.value("channel", json());
    auto channel_ok = [](std::string const& c) {
        return !c.empty() && c.size() <= 64 && std::ranges::all_of(c, [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_'; });
    };
    if (!channel.is_null() && (!channel.is_string() || !channel_ok(channel.get<std::string>())))
        return (void)call.reply.reject("invalid argument `channel`: up to 64 letters, digits, '-' or '_'");

    AddRequest request;
    // Each path is judged here, and one refused path rejects the whole call.
    for (auto const& p : *paths) {
        auto text = p.get<std::string>();
        auto real = judge_page_path(*call.scope, app.path_variables(), text);
        if (!real)
            return (void)call.reply.reject(real.error().message);
        request.roots.push_back({ shown_form(text), std::move(*real) });
    }
    if (auto started = m_engine->start(app); !started)
        return (void)call.reply.reject(started.error().message);
    request.reply = call.reply;
    request.label = call.window_label;
    request.channel = channel.is_string() ? channel.get<std::string>() : std::string();
    request.scope = call.scope;
    request.recursive = recursive != options.end() && recursive->is_boolean() && recursive->get<bool>();
    request.delay = *delay;
    auto page_load = args.find("pageLoad");
    if (page_load != args.end() && !page_load->is_null() && !page_load->is_number())
        return (void)call.reply.reject("invalid argument `pageLoad`: a number is expected");
    request.page_load = page_load != args.end() && page_load->is_number() ? page_load->get<double>() : 0;
    // Looked up now, at the time of the call: page_gone would at once count a watch tied to a
    // window that never existed as ended.
    request.in_window = app.window(call.window_label) != nullptr;
    // Walking a large tree takes time: the watcher thread does it and answers.
    m_engine->post(std::move(request));
}

void FsWatches::unwatch(shell::Invoke&& call, json const& args)
{
    auto id = args.find("id");
    // Negative numbers and fractions are refused, as ids are unsigned.
    if (id == args.end() || !id->is_number_unsigned())
        return (void)call.reply.reject("missing argument `id`");
    // Without a thread there can be no watch to end, and a posted request would have nobody to
    // answer it.
    if (!m_engine->started())
        return resolve_json(call, nullptr);
    m_engine->post(RemoveRequest { call.reply, id->get<uint64_t>() });
}

void hold_fs_watch_events_for_tests(bool hold)
{
    g_hold_for_tests.store(hold);
}

} // namespace zv::services
