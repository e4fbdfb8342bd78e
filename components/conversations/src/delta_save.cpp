#include <conversations/delta_save.hpp>
#include <conversations/lenient_json.hpp>

#include <core/fs.hpp>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zv::conversations {

namespace {

    struct ConvDeltaState {
        std::mutex mutex;
        bool loaded { false };
        uint64_t seq { 0 };
        json::Value document;
        // Each message's JSON text by id, so a delta re-serialises only what it touched. `pass`
        // tells which serialisation last used the text: an id met twice in one pass is a duplicate.
        struct CachedText {
            std::string text;
            uint64_t pass { 0 };
        };
        std::unordered_map<int64_t, CachedText> message_text;
        uint64_t pass { 0 };
        size_t last_size { 0 };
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
        state.message_text.clear();
        state.last_size = text->size();
        state.seq = 0;
        state.loaded = true;
        return {};
    }

    // The same bytes as json::write(document), with the messages' texts taken from the cache.
    std::string serialize_document(ConvDeltaState& state)
    {
        auto const& object = state.document.as_object();
        auto found = object.find("messages");
        auto whole = [&] {
            state.message_text.clear();
            return json::write(state.document);
        };
        if (found == object.end() || !found->second.is_array())
            return whole();
        uint64_t pass = ++state.pass;
        std::string out;
        out.reserve(state.last_size + 4096);
        out += '{';
        bool first = true;
        for (auto const& [key, value] : object) {
            if (!first)
                out += ',';
            first = false;
            json::append_quoted(out, key);
            out += ':';
            if (&value != &found->second) {
                out += json::write(value);
                continue;
            }
            out += '[';
            bool first_message = true;
            for (auto const& m : value.as_array()) {
                if (!first_message)
                    out += ',';
                first_message = false;
                auto id = message_id(m);
                if (!id) {
                    out += json::write(m);
                    continue;
                }
                auto& cached = state.message_text[*id];
                // Two messages of one id would share one text: those documents are written whole.
                if (cached.pass == pass)
                    return whole();
                cached.pass = pass;
                if (cached.text.empty())
                    cached.text = json::write(m);
                out += cached.text;
            }
            out += ']';
        }
        out += '}';
        state.last_size = out.size();
        return out;
    }

} // namespace

std::string delta_failure_text(DeltaFailure const& failure)
{
    return failure.resync ? "resync_required: " + failure.message : failure.message;
}

std::expected<void, std::string> apply_delta_to_document(json::Value& document, ConvSaveDeltaRequest const& request)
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
            auto found = std::find_if(
                messages.begin(), messages.end(), [&](json::Value const& m) { return message_id(m) == op.msg_id; });
            if (found != messages.end())
                *found = *op.message;
            else
                messages.push_back(*op.message);
        } else if (op.op == "delete") {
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
    auto applied = apply_delta_to_document(state->document, request);
    for (auto const& op : request.message_deltas) {
        state->message_text.erase(op.msg_id);
        // A set may put a message of another id in the place of this one.
        if (auto id = op.message ? message_id(*op.message) : std::nullopt)
            state->message_text.erase(*id);
    }
    out.apply_ms = elapsed_ms(t_apply);
    if (!applied) {
        state->loaded = false;
        return std::unexpected(DeltaFailure { false, "apply delta: " + applied.error() });
    }

    auto t_serialize = std::chrono::steady_clock::now();
    out.bytes = serialize_document(*state);
    out.serialize_ms = elapsed_ms(t_serialize);

    auto written = write_file_atomic(conv_file, out.bytes);
    if (!written) {
        state->loaded = false;
        return std::unexpected(
            DeltaFailure { false, fmt::format("write atomique {}: {}", conv_file.string(), written.error().message) });
    }
    out.write = *written;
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
        state->message_text.clear();
    }

} // namespace detail

} // namespace zv::conversations
