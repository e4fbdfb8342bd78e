#pragma once
// The mutation pipeline of the session-state commands: one process-wide write lock, load,
// change, stamp, write, one change event per written document, reply.
#include <session_state/chrono.hpp>
#include <session_state/store.hpp>
#include <session_state/update_op.hpp>

#include <core/error.hpp>
#include <core/json/value.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zv::session_state {

// The reply of the session-state commands; `state` is left out when there is no document.
struct SessionStateReply {
    bool is_error { false };
    std::string content;
    std::optional<SessionStateDoc> state;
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

    // Held by every command that loads, changes and saves documents, from load to reply.
    std::unique_lock<std::mutex> lock_session_state_store();
    // One `session-state-changed` event; no document means it was removed.
    void notify_session_state_changed(std::optional<std::string> const& conv_id, SessionStateDoc const* doc) const;

private:
    SessionStateStore m_store;
    EventSink m_emit;
    std::mutex m_write_lock;
};

// What session_state_read shows the agent: the document without its timing and usage members,
// keys in byte order, two-space indentation.
std::string render_session_state_content(SessionStateDoc const& doc);

} // namespace zv::session_state
