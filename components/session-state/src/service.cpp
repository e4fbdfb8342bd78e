#include <session_state/service.hpp>

#include <session_state/doc_format.hpp>
#include <session_state/heavy_results.hpp>
#include <session_state/records_json.hpp>
#include <session_state/update_ops.hpp>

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
}

std::unique_lock<std::mutex> SessionStateService::lock_session_state_store() { return std::unique_lock(m_write_lock); }

void SessionStateService::notify_session_state_changed(
    std::optional<std::string> const& conv_id, SessionStateDoc const* doc) const
{
    if (!m_emit)
        return;
    json::Object payload;
    payload["conv_id"] = conv_id ? json::Value(*conv_id) : json::Value(nullptr);
    payload["state"] = doc ? session_state_doc_tree(*doc) : json::Value(nullptr);
    m_emit("session-state-changed", json::write(json::Value(std::move(payload))));
}

SessionStateReply SessionStateService::update(std::optional<std::string> const& conv_id, UpdateOp const& op)
{
    auto lock = lock_session_state_store();
    std::optional<SessionStateDoc> const previous = m_store.load_session_state(conv_id);
    SessionStateDoc working = previous ? *previous : m_store.new_session_state_doc(conv_id);

    std::optional<std::string> done_title;
    if (auto const* set = std::get_if<SetField>(&op); set && set->field == "done_title" && set->value) {
        std::string trimmed(text::trim(*set->value));
        if (!trimmed.empty())
            done_title = std::move(trimmed);
    }

    auto outcome = apply_update_op(working, op, m_store.clock());
    if (!outcome)
        return SessionStateReply { true, outcome.error(), std::move(working) };

    working.updated_at = m_store.clock().now_text();
    std::vector<SessionStateDoc> stored;
    if (done_title && working.convgroup_id)
        stored = m_store.load_all_session_states();
    auto writes = apply_terminal_marking(previous, working, stored, done_title, working.updated_at, m_store.clock());

    if (auto saved = m_store.save_session_states(writes); !saved)
        return SessionStateReply { true, "Échec écriture session_state : " + saved.error().message,
            std::move(working) };
    for (auto const& entry : writes)
        notify_session_state_changed(entry.conv_id, &entry.doc);
    return SessionStateReply { false, std::move(*outcome), std::move(working) };
}

SessionStateReply SessionStateService::read(std::optional<std::string> const& conv_id) const
{
    auto doc = m_store.load_session_state(conv_id);
    if (!doc)
        doc = m_store.new_session_state_doc(conv_id);
    std::string content = render_session_state_content(*doc);
    return SessionStateReply { false, std::move(content), std::move(doc) };
}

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
            while (done < body.size()) {
                ssize_t const n = ::write(fd, body.data() + done, body.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    int const error = errno;
                    ::close(fd);
                    return fail(error);
                }
                done += static_cast<size_t>(n);
            }
            if (::close(fd) != 0)
                return fail(errno);
            return path;
        }
    }

}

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
    meta.result_path = (ec ? path : absolute).string();
    meta.input_preview = heavy_preview(json::write(record.input), 500);
    meta.result_preview = heavy_preview(record.result, 800);
    doc->heavy_tool_results.push_back(meta);
    trim_heavy_results(*doc, meta, folder);
    doc->updated_at = m_store.clock().now_text();

    if (auto saved = m_store.save_session_state(*doc, doc->conv_id); !saved)
        return make_error("Échec écriture session_state : " + saved.error().message);
    notify_session_state_changed(doc->conv_id, &*doc);
    return HeavyToolRecordReply { meta.result_path };
}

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
