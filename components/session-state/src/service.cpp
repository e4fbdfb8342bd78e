/*
 * Runs the operations on session documents, large tool results and handover plans on top of the
 * store. A call that changes something takes a lock, loads the document, applies the change in
 * memory, saves it and then sends an event, so listeners are told about a change after it was
 * saved. Plain reads take no lock. Session documents and plans have separate locks; where both are
 * needed, the session lock comes first.
 */
#include <session_state/service.hpp>

#include <session_state/doc_format.hpp>
#include <session_state/group_write_intent.hpp>
#include <session_state/heavy_results.hpp>
#include <session_state/records_json.hpp>
#include <session_state/session_list.hpp>
#include <session_state/update_ops.hpp>

#include "edit_log.hpp"
#include "text.hpp"

#include <core/json/writer.hpp>

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace zv::session_state {

namespace fs = std::filesystem;

SessionStateService::SessionStateService(SessionStateStore store, EventSink emit)
    : m_store(std::move(store))
    , m_emit(std::move(emit))
{
    // Readers take no lock: a group write a killed run left half done is finished before any.
    (void)lock_session_state_store();
}

// The mutex holds off other threads and the lock file in the state directory holds off other
// processes. If the directory cannot be determined, the mutex alone is held. std::mutex is not
// recursive, so a method holding one of these locks must not call another that takes the same one.
WriterLock SessionStateService::lock_folder(std::mutex& mutex, char const* lock_name)
{
    WriterLock lock { std::unique_lock(mutex), {} };
    if (auto dir = m_store.session_state_dir()) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
        lock.across_processes = FolderLock(*dir / lock_name);
    }
    return lock;
}

WriterLock SessionStateService::lock_session_state_store()
{
    auto lock = lock_folder(m_write_lock, ".session_state.lock");
    // Finishing an interrupted group write also needs the plan lock, taken here while the session
    // lock is held. Code that took them in the opposite order could deadlock with this. The plan
    // lock is released at the end of the block, the session lock goes to the caller.
    if (has_pending_group_write(m_store)) {
        auto plans = lock_handover_plans();
        finish_pending_group_write(m_store);
    }
    return lock;
}

WriterLock SessionStateService::lock_handover_plans() { return lock_folder(m_plan_lock, ".handover_plans.lock"); }

// Does nothing without a listener. A missing id or document is written as null, so both keys are
// present in the event.
void SessionStateService::notify_session_state_changed(
    std::optional<std::string> const& conv_id, SessionStateDoc const* doc) const
{
    if (!m_emit)
        return;
    // Members in name order as a tree gives them, written straight from the record: building the
    // tree of a long document would cost several times more.
    json::Writer w(json::MemberOrder::ByName);
    // About the size of the last event: a long document's text is then not grown by doubling.
    size_t const hint = m_event_bytes.load(std::memory_order_relaxed);
    w.reserve(hint + hint / 8);
    w.begin_object();
    w.key("conv_id");
    if (conv_id)
        w.string(*conv_id);
    else
        w.null();
    w.key("state");
    if (doc)
        json::Codec<SessionStateDoc>::write(w, *doc);
    else
        w.null();
    w.end_object();
    // The size has to be read before take() hands the text over.
    m_event_bytes.store(w.text().size(), std::memory_order_relaxed);
    m_emit("session-state-changed", w.take());
}

// Works in one of two ways. An ordinary edit saves this one document; setting a non-blank
// done_title on a conversation that belongs to a group also marks the group's documents and saves
// them together. A refused edit or a failed save comes back as an error reply and sends no event.
SessionStateReply SessionStateService::update(std::optional<std::string> const& conv_id, UpdateOp const& op)
{
    auto lock = lock_session_state_store();
    std::optional<SessionStateDoc> loaded = m_store.load_session_state(conv_id);
    bool const stored = loaded.has_value();
    SessionStateDoc working = stored ? std::move(*loaded) : m_store.new_session_state_doc(conv_id);

    std::optional<std::string> done_title;
    if (auto const* set = std::get_if<SetField>(&op); set && set->field == "done_title" && set->value) {
        std::string trimmed(text::trim(*set->value));
        if (!trimmed.empty())
            done_title = std::move(trimmed);
    }
    // Only a write of several documents may have to put this one back: the version as stored is
    // kept whole for that case alone.
    bool const marks_group = done_title && working.convgroup_id;
    std::optional<SessionStateDoc> previous;
    if (marks_group && stored)
        previous = working;
    // Taken before the edit, which may change the ids. They decide below whether the edit can be
    // logged, and the earlier conv_id goes along with a full write.
    auto const ids_before = std::pair(working.conv_id, working.convgroup_id);

    // One moment for the whole edit, so that replaying it from the edit log gives the same document.
    int64_t const now_ms = m_store.clock().now_ms();
    auto outcome = edit_log::apply_edit(working, op, now_ms);
    if (!outcome)
        return SessionStateReply { true, outcome.error().message, std::move(working) };

    auto failed = [&](Error const& error) {
        return SessionStateReply { true, "Échec écriture session_state : " + error.message, std::move(working) };
    };
    if (!marks_group) {
        // An edit that leaves the ids as they were is logged, not rewritten.
        bool const logged = stored && conv_id && !conv_id->empty()
            && ids_before == std::pair(working.conv_id, working.convgroup_id);
        Result<void> saved;
        if (logged) {
            saved = m_store.save_session_state_edit(working, *conv_id, op, now_ms, true);
        } else {
            // A list of one entry restores nothing when it fails: it needs no earlier version.
            std::vector<SessionStateWrite> one;
            one.push_back(SessionStateWrite { std::move(working), std::nullopt, ids_before.first });
            saved = m_store.save_session_states(one);
            // The document was moved into the list, so it has to come back before the error reply,
            // the event or the normal reply uses it.
            working = std::move(one.front().doc);
        }
        if (!saved)
            return failed(saved.error());
        notify_session_state_changed(working.conv_id, &working);
        return SessionStateReply { false, std::move(*outcome), std::move(working) };
    }

    auto members = m_store.load_group(*working.convgroup_id).group_docs;
    // The marking returns the whole set of documents to write. They are saved in one call, and the
    // events go out once that call has succeeded, one per document.
    auto writes = apply_terminal_marking(previous, working, members, done_title, working.updated_at, m_store.clock());
    if (auto saved = m_store.save_session_states(writes); !saved)
        return failed(saved.error());
    for (auto const& entry : writes)
        notify_session_state_changed(entry.conv_id, &entry.doc);
    return SessionStateReply { false, std::move(*outcome), std::move(working) };
}

// A conversation with nothing stored is shown as a new document, which is not saved.
SessionStateReply SessionStateService::read(std::optional<std::string> const& conv_id) const
{
    auto doc = m_store.load_session_state(conv_id);
    if (!doc)
        doc = m_store.new_session_state_doc(conv_id);
    std::string content = render_session_state_content(*doc);
    return SessionStateReply { false, std::move(content), std::move(doc) };
}

// Unlike update, this does not create a document: with no state there is nothing to time, and the
// reply is not an error. When apply_chrono changes nothing, there is no write and no event.
SessionStateReply SessionStateService::chrono(std::optional<std::string> const& conv_id, ChronoMode mode,
    std::optional<std::string> const& kind, std::optional<bool> active)
{
    auto lock = lock_session_state_store();
    auto doc = m_store.load_session_state(conv_id);
    if (!doc)
        return SessionStateReply { false, "chrono: aucun state", std::nullopt };
    PhaseKind const k = requested_phase_kind(kind, active);
    int64_t const now = m_store.clock().now_ms();
    if (!apply_chrono(*doc, mode, k, now))
        return SessionStateReply { false, "chrono: no-op", std::move(doc) };
    doc->updated_at = m_store.clock().now_text();
    if (auto saved = m_store.save_session_state(*doc, doc->conv_id); !saved)
        return SessionStateReply { true, "Échec écriture session_state : " + saved.error().message, std::move(doc) };
    notify_session_state_changed(doc->conv_id, &*doc);
    return SessionStateReply { false, "chrono: ok", std::move(doc) };
}

namespace {

    // Creates a new file for one result; a name already taken in the same millisecond gets "_2", "_3", ...
    Result<fs::path> write_new_result_file(fs::path const& folder, std::string const& stem, std::string const& body)
    {
        for (int attempt = 1;; ++attempt) {
            std::string const name = attempt == 1 ? stem + ".txt" : fmt::format("{}_{}.txt", stem, attempt);
            fs::path const path = folder / name;
            // O_EXCL makes the check and the creation a single step, so an existing file is never
            // overwritten, even if another process picks the same name at that moment. For a stem
            // "17_grep" the names tried are "17_grep.txt", "17_grep_2.txt", "17_grep_3.txt".
            int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST)
                continue;
            auto fail = [&](int error) {
                return make_error(fmt::format(
                    "write {}: {}", path.string(), std::error_code(error, std::generic_category()).message()));
            };
            if (fd < 0)
                return fail(errno);
            size_t done = 0;
            // write() may take just part of the data or be interrupted by a signal, so the loop
            // goes on from what was already written.
            while (done < body.size()) {
                ssize_t const n = ::write(fd, body.data() + done, body.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    // close() can overwrite errno, so the cause of the failure is kept first.
                    int const error = errno;
                    ::close(fd);
                    return fail(error);
                }
                done += static_cast<size_t>(n);
            }
            // Some write errors are reported at closing, so its result counts as well.
            if (::close(fd) != 0)
                return fail(errno);
            return path;
        }
    }

}

// The order protects the link between records and files: the new file is written first, then the
// document that names it is saved, and last the files of dropped records are deleted. A stored
// record therefore does not lose its file to a save that failed.
Result<HeavyToolRecordReply> SessionStateService::record_heavy_tool(HeavyToolRecord const& record)
{
    auto lock = lock_session_state_store();
    auto doc = m_store.load_session_state(record.conv_id);
    if (!doc)
        doc = m_store.new_session_state_doc(record.conv_id);

    auto dir = TRY(m_store.session_state_dir());
    fs::path const folder = heavy_results_dir(dir, record.conv_id ? &*record.conv_id : nullptr);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return make_error(fmt::format("mkdir {}: {}", folder.string(), ec.message()));

    int64_t const now = m_store.clock().now_ms();
    // The tool name is cleaned because it becomes part of a file name, where a "/" would lead to
    // another folder.
    auto path
        = TRY(write_new_result_file(folder, fmt::format("{}_{}", now, clean_heavy_name(record.tool)), record.result));
    fs::path const absolute = fs::absolute(path, ec);

    HeavyToolResultMeta meta;
    meta.timestamp_ms = now;
    meta.timestamp = moment_text(now);
    meta.tool = record.tool;
    meta.chars = record.chars;
    meta.approx_tokens = record.approx_tokens;
    meta.bypassed = record.bypassed;
    // If the absolute path cannot be worked out, the record keeps the path as it was built.
    meta.result_path = (ec ? path : absolute).string();
    meta.input_preview = heavy_preview(json::write(record.input), 500);
    meta.result_preview = heavy_preview(record.result, 800);
    doc->heavy_tool_results.push_back(meta);
    // The new record is passed along so that trimming keeps it even when its time is older than
    // the others.
    auto const dropped = trim_heavy_results(
        *doc, meta, folder, legacy_heavy_results_dir(dir, record.conv_id ? &*record.conv_id : nullptr));
    doc->updated_at = m_store.clock().now_text();

    // A failed save keeps the stored records, so their files stay too; the new file, which no
    // record names, goes.
    if (auto saved = m_store.save_session_state(*doc, doc->conv_id); !saved) {
        std::error_code removed;
        fs::remove(path, removed);
        return make_error("Échec écriture session_state : " + saved.error().message);
    }
    delete_heavy_result_files(dropped);
    notify_session_state_changed(doc->conv_id, &*doc);
    return HeavyToolRecordReply { meta.result_path };
}

// The plan_id sent is the document's own. For a plan found through the group id, that is the group
// id and not the target conversation's.
void SessionStateService::notify_handover_plan_changed(HandoverPlanDoc const& plan) const
{
    if (!m_emit)
        return;
    json::Writer w;
    w.begin_object();
    w.key("plan_id");
    w.string(plan.plan_id);
    w.key("plan");
    json::Codec<HandoverPlanDoc>::write(w, plan);
    w.end_object();
    m_emit("handover-plan-changed", w.take());
}

// A conversation that cannot be resolved and a missing plan both give an error reply, with
// different texts.
HandoverPlanReply SessionStateService::handover_plan_read(std::string const& conv_id) const
{
    auto resolved = resolve_handover_plan(m_store, std::string(text::trim(conv_id)));
    if (!resolved)
        return HandoverPlanReply { true, resolved.error(), std::nullopt };
    if (!resolved->plan)
        return HandoverPlanReply { true, "document de passation absent", std::nullopt };
    std::string content = fmt::format("document de passation v{}", resolved->plan->revision);
    return HandoverPlanReply { false, std::move(content), std::move(resolved->plan) };
}

// A refused operation is a normal reply with its error flag set; the Result itself fails when the
// plan cannot be saved.
Result<HandoverPlanReply> SessionStateService::handover_plan_update(
    std::string const& conv_id, HandoverPlanOp const& op)
{
    // Held from loading to saving, so the revision that was checked is the one being replaced. Of
    // two calls that both expect v3, the second loads v4 and is refused.
    auto lock = lock_handover_plans();
    std::string const id(text::trim(conv_id));
    auto resolved = resolve_handover_plan(m_store, id);
    if (!resolved)
        return HandoverPlanReply { true, resolved.error(), std::nullopt };
    auto outcome = apply_handover_plan_op(*resolved, op, id, m_store.clock().now_text());
    // Refusals and edits that change nothing skip both the write and the event.
    if (outcome.changed) {
        TRY(save_handover_plan(m_store, *outcome.plan));
        notify_handover_plan_changed(*outcome.plan);
    }
    return HandoverPlanReply { outcome.is_error, std::move(outcome.content), std::move(outcome.plan) };
}

// A missing data directory is reported as an error here, whereas the two lists below return no
// rows when there is no home directory.
Result<std::vector<SessionListRow>> SessionStateService::list_all() const
{
    auto dir = TRY(m_store.app_data_dir());
    return list_slot_session_states(m_store, dir);
}

std::vector<SessionListRow> SessionStateService::list_for_ids(std::vector<std::string> const& id8s) const
{
    auto home = m_store.home_dir();
    if (!home)
        return {};
    return list_ke_fix_copies_for_ids(*home, id8s);
}

std::vector<SessionListRow> SessionStateService::list_recent_done() const
{
    auto home = m_store.home_dir();
    if (!home)
        return {};
    // Uses the store's clock rather than the system's, so "recent" is judged by the same time as
    // the stored moments.
    auto const now = std::chrono::system_clock::time_point(std::chrono::milliseconds(m_store.clock().now_ms()));
    return list_recent_done_copies(*home, now);
}

// Leaves usage, gate and timing data out of the text shown to the reader. The keys are erased from
// a separate tree, so the document itself keeps them.
std::string render_session_state_content(SessionStateDoc const& doc)
{
    json::Value tree = session_state_doc_tree(doc);
    if (!tree.is_object())
        return "{}";
    for (auto key : { "usage_rounds", "usage", "gates", "step_metrics", "phase_started_at", "phase_elapsed_ms",
             "phase_active_ms", "phase_active_now", "phase_kind_now", "phase_wait_process_ms", "chrono_started_at" })
        tree.as_object().erase(key);
    return json::write_pretty(tree);
}

} // namespace zv::session_state
