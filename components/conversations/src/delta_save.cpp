#include <conversations/delta_save.hpp>
#include <conversations/lenient_json.hpp>

#include <algorithm>
#include <core/fs.hpp>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace zv::conversations {

namespace {

    struct ConvDeltaState {
        std::mutex mutex;
        bool loaded { false };
        uint64_t seq { 0 };
        json::Value document;
        // Each message's JSON text by id, after a comma (left out before the first message), so a
        // delta re-serialises only what it touched. `pass` tells which serialisation last used
        // the text: an id met twice in one pass is a duplicate.
        struct CachedText {
            std::string text;
            uint64_t pass { 0 };
        };
        std::unordered_map<int64_t, CachedText> message_text;
        uint64_t pass { 0 };
        // Where each message stood at the last serialisation, with its id and cached text (none
        // for a message without an id), so that a delta which only sets messages reads neither
        // the untouched ones nor their cache entries. Emptied by whatever else moves messages
        // within the array.
        struct Placed {
            json::Value const* message;
            int64_t id;
            std::string_view text;
        };
        std::vector<Placed> placed;
        // The buffers of the serialisation before, kept for the next one.
        std::vector<Placed> spare_placed;
        std::vector<std::string_view> spare_pieces;

        // As the last serialisation found the message ids.
        std::optional<KnownMessageIds> ids;

        void forget_texts()
        {
            message_text.clear();
            placed.clear();
            ids.reset();
        }
    };

    std::mutex g_table_mutex;
    std::unordered_map<std::string, std::shared_ptr<ConvDeltaState>> g_states;

    std::shared_ptr<ConvDeltaState> state_of(std::string const& conv_id)
    {
        std::lock_guard lock(g_table_mutex);
        auto& slot = g_states[conv_id];
        if (!slot)
            slot = std::make_shared<ConvDeltaState>();
        return slot;
    }

    std::optional<int64_t> message_id(json::Value const& message)
    {
        auto const* id = message.find("id");
        if (!id)
            return std::nullopt;
        if (id->kind() == json::Kind::Int)
            return id->as_int();
        if (id->kind() == json::Kind::UInt && id->as_uint() <= static_cast<uint64_t>(INT64_MAX))
            return static_cast<int64_t>(id->as_uint());
        return std::nullopt;
    }

    std::expected<void, DeltaFailure> load_document(
        ConvDeltaState& state, std::filesystem::path const& conv_file, std::string const& conv_id)
    {
        auto text = fs::read_file(conv_file);
        if (!text)
            return std::unexpected(DeltaFailure { true, fmt::format("document absent ({})", text.error().message) });
        auto doc = parse_json_lenient(*text);
        if (!doc)
            return std::unexpected(DeltaFailure { true, fmt::format("document illisible ({})", doc.error().message) });
        if (!doc->is_object())
            return std::unexpected(DeltaFailure { true, "document non-objet" });
        if (auto const* stored = doc->find("convId"); stored && stored->is_string() && stored->as_string() != conv_id)
            return std::unexpected(DeltaFailure { true, fmt::format("document d'une autre conversation ({})", stored->as_string()) });
        state.document = std::move(*doc);
        state.forget_texts();
        state.seq = 0;
        state.loaded = true;
        return {};
    }

    // The same bytes as json::write(document) as pieces to be written one after the other, the
    // messages' texts taken from the cache as they are: a delta copies none of them.
    struct Serialized {
        std::vector<std::string_view> pieces;
        // The texts made for this write (keys, other values, or the whole document).
        std::deque<std::string> made;
    };

    Serialized serialize_document(ConvDeltaState& state, std::span<int64_t const> touched)
    {
        Serialized out;
        out.pieces = std::move(state.spare_pieces);
        out.pieces.clear();
        auto const& object = state.document.as_object();
        auto found = object.find("messages");
        auto whole = [&] {
            state.forget_texts();
            out.pieces.assign(1, out.made.emplace_back(json::write(state.document)));
            return std::move(out);
        };
        if (found == object.end() || !found->second.is_array())
            return whole();
        uint64_t pass = ++state.pass;
        int64_t max_id = INT64_MIN;
        out.pieces.reserve(found->second.as_array().size() + 4 * object.size() + 2);
        out.pieces.push_back("{");
        bool first = true;
        for (auto const& [key, value] : object) {
            auto& head = out.made.emplace_back(first ? "" : ",");
            first = false;
            json::append_quoted(head, key);
            head += ':';
            out.pieces.push_back(head);
            if (&value != &found->second) {
                out.pieces.push_back(out.made.emplace_back(json::write(value)));
                continue;
            }
            out.pieces.push_back("[");
            auto const& messages = value.as_array();
            auto placed = std::move(state.spare_placed);
            placed.clear();
            placed.reserve(messages.size());
            for (size_t i = 0; i < messages.size(); ++i) {
                auto const& m = messages[i];
                auto skip_comma = [&](std::string_view text) { return text.substr(i > 0 ? 0 : 1); };
                // Untouched in its place: its id is known unique, since an id that a set brings
                // in again is among the touched ones and met through the cache below.
                if (i < state.placed.size() && state.placed[i].message == &m && !state.placed[i].text.empty()
                    && std::find(touched.begin(), touched.end(), state.placed[i].id) == touched.end()) {
                    placed.push_back(state.placed[i]);
                    max_id = std::max(max_id, state.placed[i].id);
                    out.pieces.push_back(skip_comma(state.placed[i].text));
                    continue;
                }
                auto id = message_id(m);
                if (!id) {
                    placed.push_back({ &m, 0, {} });
                    out.pieces.push_back(skip_comma(out.made.emplace_back("," + json::write(m))));
                    continue;
                }
                auto& cached = state.message_text[*id];
                // Two messages of one id would share one text: those documents are written whole.
                if (cached.pass == pass) {
                    out = Serialized {};
                    return whole();
                }
                cached.pass = pass;
                max_id = std::max(max_id, *id);
                if (cached.text.empty())
                    cached.text = "," + json::write(m);
                placed.push_back({ &m, *id, cached.text });
                out.pieces.push_back(skip_comma(cached.text));
            }
            state.spare_placed = std::move(state.placed);
            state.placed = std::move(placed);
            out.pieces.push_back("]");
        }
        out.pieces.push_back("}");
        state.ids = KnownMessageIds { max_id };
        return out;
    }

} // namespace

std::string delta_failure_text(DeltaFailure const& failure)
{
    return failure.resync ? "resync_required: " + failure.message : failure.message;
}

std::expected<void, std::string> apply_delta_to_document(
    json::Value& document, ConvSaveDeltaRequest const& request, std::optional<KnownMessageIds> ids)
{
    if (!document.is_object())
        return std::unexpected("document de conversation non-objet");

    if (request.meta && request.meta->is_object()) {
        json::Value messages = json::Array {};
        if (auto* existing = document.find("messages"))
            messages = std::move(*existing);
        json::Object header;
        for (auto const& [key, value] : request.meta->as_object()) {
            if (key != "messages")
                header.emplace(key, value);
        }
        header["messages"] = std::move(messages);
        document = std::move(header);
    } else if (request.meta) {
        return std::unexpected("meta non-objet");
    } else if (request.saved_at) {
        document.as_object()["savedAt"] = static_cast<long long>(*request.saved_at);
    }

    auto& object = document.as_object();
    auto [it, inserted] = object.try_emplace("messages", json::Array {});
    if (!it->second.is_array())
        return std::unexpected("champ `messages` non-tableau");
    auto& messages = it->second.as_array();

    for (auto const& op : request.message_deltas) {
        if (op.op == "set") {
            if (!op.message)
                return std::unexpected(fmt::format("op set sans message (msgId {})", op.msg_id));
            auto same = [&](json::Value const& m) { return message_id(m) == op.msg_id; };
            auto found = messages.end();
            if (!ids) {
                found = std::find_if(messages.begin(), messages.end(), same);
            } else if (op.msg_id <= ids->max) {
                // Ids known to be unique: the one match is looked for from the end, where
                // messages change.
                auto last = std::find_if(messages.rbegin(), messages.rend(), same);
                if (last != messages.rend())
                    found = std::prev(last.base());
            }
            if (found != messages.end())
                *found = *op.message;
            else
                messages.push_back(*op.message);
            // The message set may carry another id than the one it was set under.
            if (auto set_id = message_id(*op.message); ids && set_id) {
                if (*set_id == op.msg_id || *set_id > ids->max)
                    ids->max = std::max(ids->max, *set_id);
                else
                    ids.reset();
            }
        } else if (op.op == "delete") {
            if (!ids || op.msg_id <= ids->max)
                std::erase_if(messages, [&](json::Value const& m) { return message_id(m) == op.msg_id; });
        } else {
            return std::unexpected(fmt::format("op inconnue `{}`", op.op));
        }
    }

    if (request.order) {
        std::map<int64_t, json::Value> by_id;
        for (auto& m : messages) {
            if (auto id = message_id(m))
                by_id.insert_or_assign(*id, std::move(m));
        }
        json::Array ordered;
        ordered.reserve(request.order->size());
        for (auto id : *request.order) {
            auto found = by_id.find(id);
            if (found == by_id.end())
                return std::unexpected(fmt::format("ordre cite un msgId absent ({})", id));
            ordered.push_back(std::move(found->second));
            by_id.erase(found);
        }
        messages = std::move(ordered);
    }
    return {};
}

std::expected<DeltaApplied, DeltaFailure> apply_conv_delta(
    std::filesystem::path const& conv_file, std::string const& conv_id, ConvSaveDeltaRequest const& request)
{
    auto state = state_of(conv_id);
    std::lock_guard lock(state->mutex);

    if (!state->loaded) {
        if (auto loaded = load_document(*state, conv_file, conv_id); !loaded)
            return std::unexpected(loaded.error());
    }
    if (request.base_seq != state->seq)
        return std::unexpected(DeltaFailure { true, fmt::format("base {} attendue {}", request.base_seq, state->seq) });

    DeltaApplied out;
    auto t_apply = std::chrono::steady_clock::now();
    auto applied = apply_delta_to_document(state->document, request, state->ids);
    std::vector<int64_t> touched;
    for (auto const& op : request.message_deltas) {
        touched.push_back(op.msg_id);
        // A set may put a message of another id in the place of this one.
        if (auto id = op.message ? message_id(*op.message) : std::nullopt)
            touched.push_back(*id);
        // A deletion moves the messages after it into other places.
        if (op.op != "set")
            state->placed.clear();
    }
    if (request.order)
        state->placed.clear();
    for (auto id : touched)
        state->message_text.erase(id);
    out.apply_ms = elapsed_ms(t_apply);
    if (!applied) {
        state->loaded = false;
        return std::unexpected(DeltaFailure { false, "apply delta: " + applied.error() });
    }

    auto t_serialize = std::chrono::steady_clock::now();
    auto serialized = serialize_document(*state, touched);
    out.serialize_ms = elapsed_ms(t_serialize);

    auto written = write_file_atomic(conv_file, serialized.pieces);
    if (!written) {
        state->loaded = false;
        return std::unexpected(
            DeltaFailure { false, fmt::format("write atomique {}: {}", conv_file.string(), written.error().message) });
    }
    out.write = *written;
    state->spare_pieces = std::move(serialized.pieces);
    note_own_write(conv_file, conv_id);
    state->seq += 1;
    out.seq = state->seq;
    return out;
}

void forget_conv_delta_state(std::string const& conv_id)
{
    std::lock_guard lock(g_table_mutex);
    g_states.erase(conv_id);
}

namespace detail {

    void locked_whole_write(std::string const& conv_id, std::function<void()> const& body)
    {
        auto state = state_of(conv_id);
        std::lock_guard lock(state->mutex);
        body();
        state->loaded = false;
        state->seq = 0;
        state->document = json::Value();
        state->forget_texts();
    }

} // namespace detail

} // namespace zv::conversations
