#include <session_state/group_write_intent.hpp>

#include <session_state/doc_format.hpp>
#include <session_state/handover_plan.hpp>

#include "file_io.hpp"

#include <core/json/reader.hpp>
#include <core/json/writer.hpp>
#include <core/siphash.hpp>

#include <fmt/format.h>

#include <spdlog/spdlog.h>
#include <system_error>

namespace zv::session_state {

namespace fs = std::filesystem;

namespace {

    Result<fs::path> intent_path(SessionStateStore const& store)
    {
        auto dir = TRY(store.session_state_dir());
        return dir / "group_write.intent";
    }

    // What a document holds, in a few bytes: "absent", or a hash of its stored form. Stamps count
    // whole seconds, so they cannot tell two writes of one second apart; the content can.
    std::string fingerprint_of(std::optional<SessionStateDoc> const& doc)
    {
        if (!doc)
            return "absent";
        return fmt::format("{:016x}", zv::siphash13(write_session_state_doc(*doc)));
    }

    std::string stored_fingerprint(SessionStateStore const& store, std::optional<std::string> const& conv_id)
    {
        return fingerprint_of(store.load_session_state(conv_id));
    }

    // An intent as read back: each step with what its target held when the intent was written
    // (none in a record written before these were kept).
    struct RecordedIntent {
        GroupWriteIntent intent;
        std::vector<std::optional<std::string>> write_before;
        std::vector<std::optional<std::string>> removed_before;
    };

    json::Value intent_tree(SessionStateStore const& store, GroupWriteIntent const& intent)
    {
        json::Array writes;
        for (auto const& entry : intent.writes) {
            json::Object one;
            one["conv_id"] = entry.conv_id ? json::Value(*entry.conv_id) : json::Value(nullptr);
            one["doc"] = write_session_state_doc(entry.doc);
            one["before"] = stored_fingerprint(store, entry.conv_id);
            writes.push_back(json::Value(std::move(one)));
        }
        json::Array removed;
        json::Array removed_before;
        for (auto const& id : intent.removed_docs) {
            removed.push_back(json::Value(id));
            removed_before.push_back(json::Value(stored_fingerprint(store, id)));
        }
        json::Object tree;
        tree["writes"] = json::Value(std::move(writes));
        tree["removed_docs"] = json::Value(std::move(removed));
        tree["removed_before"] = json::Value(std::move(removed_before));
        tree["removed_plan"] = intent.removed_plan ? json::Value(*intent.removed_plan) : json::Value(nullptr);
        tree["recorded_at"] = json::Value(intent.recorded_at);
        return json::Value(std::move(tree));
    }

    std::optional<std::string> text_or_none(json::Value const* value)
    {
        if (!value || !value->is_string())
            return std::nullopt;
        return value->as_string();
    }

    // None for a record that is not whole: it was never acted on, since it is renamed into place.
    std::optional<RecordedIntent> intent_of(json::Value const& tree)
    {
        auto const* writes = tree.find("writes");
        auto const* removed = tree.find("removed_docs");
        if (!writes || !writes->is_array() || !removed || !removed->is_array())
            return std::nullopt;
        RecordedIntent recorded;
        auto& intent = recorded.intent;
        for (auto const& entry : writes->as_array()) {
            auto doc_text = text_or_none(entry.find("doc"));
            auto doc = doc_text ? read_stored_session_state(*doc_text) : std::nullopt;
            if (!doc)
                return std::nullopt;
            intent.writes.push_back(
                SessionStateWrite { std::move(*doc), std::nullopt, text_or_none(entry.find("conv_id")) });
            recorded.write_before.push_back(text_or_none(entry.find("before")));
        }
        auto const* removed_before = tree.find("removed_before");
        for (size_t i = 0; i < removed->as_array().size(); ++i) {
            auto const& id = removed->as_array()[i];
            if (!id.is_string())
                return std::nullopt;
            intent.removed_docs.push_back(id.as_string());
            bool const known = removed_before && removed_before->is_array() && i < removed_before->as_array().size();
            recorded.removed_before.push_back(known ? text_or_none(&removed_before->as_array()[i]) : std::nullopt);
        }
        intent.removed_plan = text_or_none(tree.find("removed_plan"));
        intent.recorded_at = text_or_none(tree.find("recorded_at")).value_or("");
        return recorded;
    }

    // Whether a step is still to be done on a target that now holds `stored`: only while the
    // target is as it was when the intent was written. Anything else is the step itself, done
    // already, or a later writer's document, which must stay. A record without what the targets
    // held has only whole-second stamps: a document of the same second is then kept too.
    bool step_still_due(std::optional<SessionStateDoc> const& stored, std::optional<std::string> const& before,
        std::string const& stamp)
    {
        if (before)
            return fingerprint_of(stored) == *before;
        if (!stored || stamp.empty())
            return true;
        return stored->updated_at < stamp;
    }

}

Result<void> record_group_write_intent(SessionStateStore const& store, GroupWriteIntent const& intent)
{
    auto path = TRY(intent_path(store));
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    auto stamped = intent;
    stamped.recorded_at = store.clock().now_text();
    return file_io::replace_file(path, json::write(intent_tree(store, stamped)), 0600);
}

void clear_group_write_intent(SessionStateStore const& store)
{
    auto path = intent_path(store);
    std::error_code ec;
    if (path)
        fs::remove(*path, ec);
    if (ec)
        spdlog::warn("[session_state] intention d'écriture de groupe non effacée : {}", ec.message());
}

bool has_pending_group_write(SessionStateStore const& store)
{
    auto path = intent_path(store);
    std::error_code ec;
    return path && fs::exists(*path, ec);
}

bool finish_pending_group_write(SessionStateStore const& store)
{
    if (!has_pending_group_write(store))
        return false;
    auto path = intent_path(store);
    auto text = file_io::read_text(*path);
    auto tree = text ? json::parse(*text) : Result<json::Value>(make_error("unreadable"));
    auto recorded = tree ? intent_of(*tree) : std::nullopt;
    if (!recorded) {
        spdlog::warn("[session_state] intention d'écriture de groupe illisible, ignorée");
        clear_group_write_intent(store);
        return true;
    }
    // Every step writes a whole document or removes one, so doing them again is harmless, unless
    // a later writer changed its target.
    auto const* intent = &recorded->intent;
    bool complete = true;
    for (size_t i = 0; i < intent->writes.size(); ++i) {
        auto const& entry = intent->writes[i];
        auto stored = store.load_session_state(entry.conv_id);
        if (stored && write_session_state_doc(*stored) == write_session_state_doc(entry.doc))
            continue;
        if (!step_still_due(stored, recorded->write_before[i], entry.doc.updated_at))
            continue;
        complete = store.save_session_state(entry.doc, entry.conv_id).has_value() && complete;
    }
    for (size_t i = 0; i < intent->removed_docs.size(); ++i) {
        auto const& id = intent->removed_docs[i];
        auto stored = store.load_session_state(id);
        if (!stored || !step_still_due(stored, recorded->removed_before[i], intent->recorded_at))
            continue;
        complete = store.remove_session_state(id).has_value() && complete;
    }
    if (intent->removed_plan)
        complete = remove_handover_plan(store, *intent->removed_plan).has_value() && complete;
    if (!complete) {
        // Kept for the next writer: a half-finished group is worse than a retry.
        spdlog::warn(
            "[session_state] écriture de groupe interrompue : reprise incomplète, nouvel essai au prochain accès");
        return true;
    }
    spdlog::info("[session_state] écriture de groupe interrompue terminée ({} documents)", intent->writes.size());
    clear_group_write_intent(store);
    return true;
}

} // namespace zv::session_state
