#pragma once
// The mutation pipeline of the session-state commands: one process-wide write lock, load,
// change, stamp, write, one change event per written document, reply.
#include <session_state/chrono.hpp>
#include <session_state/folder_lock.hpp>
#include <session_state/handover_plan.hpp>
#include <session_state/session_list_row.hpp>
#include <session_state/store.hpp>
#include <session_state/update_op.hpp>

#include <core/error.hpp>
#include <core/json/value.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::session_state {

// The reply of the session-state commands; `state` is left out when there is no document.
struct SessionStateReply {
    bool is_error { false };
    std::string content;
    std::optional<SessionStateDoc> state;
};

// The reply of the two plan commands; `plan` is left out when there is none.
struct HandoverPlanReply {
    bool is_error { false };
    std::string content;
    std::optional<HandoverPlanDoc> plan;
};

struct HeavyToolRecordReply {
    std::string result_path;
};

struct HeavyToolRecord {
    std::optional<std::string> conv_id;
    std::string tool;
    json::Value input;
    std::string result;
    int64_t chars { 0 };
    int64_t approx_tokens { 0 };
    bool bypassed { false };
};

// A process-wide lock together with the data folder's flock, so that two instances on one data
// folder cannot interleave either.
struct WriterLock {
    std::unique_lock<std::mutex> in_process;
    FolderLock across_processes;
};

// Sends one event to every window: its name and its JSON text.
using EventSink = std::function<void(std::string_view event, std::string payload)>;

class SessionStateService {
public:
    SessionStateService(SessionStateStore store, EventSink emit);

    SessionStateStore const& store() const { return m_store; }

    SessionStateReply update(std::optional<std::string> const& conv_id, UpdateOp const& op);
    SessionStateReply read(std::optional<std::string> const& conv_id) const;
    SessionStateReply chrono(std::optional<std::string> const& conv_id, ChronoMode mode,
        std::optional<std::string> const& kind, std::optional<bool> active);
    Result<HeavyToolRecordReply> record_heavy_tool(HeavyToolRecord const& record);

    HandoverPlanReply handover_plan_read(std::string const& conv_id) const;
    // Fails only when the changed plan cannot be written.
    Result<HandoverPlanReply> handover_plan_update(std::string const& conv_id, HandoverPlanOp const& op);

    SessionStateReply copy_to(std::string const& from_conv_id, std::string const& to_conv_id, bool handover,
        std::optional<std::string> const& convgroup_title);
    SessionStateReply cancel_handover(std::string const& source_conv_id, std::string const& target_conv_id);

    SessionStateReply clear_preflight(std::optional<std::string> const& conv_id);
    // Fails only when the heavy results cannot be removed.
    Result<SessionStateReply> clear(std::optional<std::string> const& conv_id);

    Result<std::vector<SessionListRow>> list_all() const;
    std::vector<SessionListRow> list_for_ids(std::vector<std::string> const& id8s) const;
    std::vector<SessionListRow> list_recent_done() const;

    // Held by every command that loads, changes and saves documents, from load to reply.
    WriterLock lock_session_state_store();
    // Held by plan updates; a command needing both takes the store's lock first.
    WriterLock lock_handover_plans();
    // One `session-state-changed` event; no document means it was removed.
    void notify_session_state_changed(std::optional<std::string> const& conv_id, SessionStateDoc const* doc) const;
    void notify_handover_plan_changed(HandoverPlanDoc const& plan) const;

private:
    WriterLock lock_folder(std::mutex& mutex, char const* lock_name);
    SessionStateReply replay_handover_copy(SessionStateDoc const& source, SessionStateDoc const& target,
        std::vector<SessionStateDoc> const& listing, std::string const& from, std::string const& to);

    SessionStateStore m_store;
    EventSink m_emit;
    std::mutex m_write_lock;
    std::mutex m_plan_lock;
    mutable std::atomic<size_t> m_event_bytes { 0 };
};

// What session_state_read shows the agent: the document without its timing and usage members,
// keys in byte order, two-space indentation.
std::string render_session_state_content(SessionStateDoc const& doc);

} // namespace zv::session_state
