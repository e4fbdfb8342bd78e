#include <shell/batch.hpp>
#include <shell/invoke.hpp>

#include <core/json/reader.hpp>

#include <atomic>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace zv::shell {

namespace {

    Error invalid(std::string detail) { return Error { "invalid batch: " + std::move(detail) }; }

    std::string_view trim_leading_ws(std::string_view text)
    {
        while (!text.empty()
            && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
            text.remove_prefix(1);
        return text;
    }

} // namespace

Result<std::vector<BatchCall>> parse_batch(std::string_view body)
{
    if (body.size() > k_batch_max_bytes)
        return std::unexpected(
            invalid(fmt::format("{} bytes, at most {} in one batch", body.size(), k_batch_max_bytes)));
    json::TextSource src(body);
    auto syntax = [](Error const& e) { return std::unexpected(invalid(e.message)); };
    if (auto open = src.begin_array(); !open)
        return std::unexpected(invalid("expected an array of calls: " + open.error().message));
    std::vector<BatchCall> calls;
    for (;;) {
        auto more = src.next_element();
        if (!more)
            return syntax(more.error());
        if (!*more)
            break;
        size_t const index = calls.size();
        if (index == k_batch_max_calls)
            return std::unexpected(invalid(fmt::format("more than {} calls in one batch", k_batch_max_calls)));
        if (auto kind = src.peek(); !kind || *kind != json::Kind::Object)
            return std::unexpected(invalid(fmt::format("call {} is not an object {{cmd, args}}", index)));
        if (auto open = src.begin_object(); !open)
            return syntax(open.error());
        BatchCall call;
        bool has_cmd = false;
        bool has_args = false;
        std::string key;
        for (;;) {
            auto next = src.next_key(key);
            if (!next)
                return syntax(next.error());
            if (!*next)
                break;
            if (key == "cmd" && !has_cmd) {
                auto kind = src.peek();
                if (!kind)
                    return syntax(kind.error());
                if (*kind != json::Kind::String)
                    return std::unexpected(invalid(fmt::format("`cmd` of call {} is not a text", index)));
                auto name = src.scalar();
                if (!name)
                    return syntax(name.error());
                call.command = std::move(name->s);
                has_cmd = true;
            } else if (key == "args" && !has_args) {
                size_t const from = src.offset();
                if (auto skipped = src.skip(); !skipped)
                    return syntax(skipped.error());
                call.body = std::string(trim_leading_ws(body.substr(from, src.offset() - from)));
                has_args = true;
            } else {
                return std::unexpected(invalid(fmt::format("unexpected key {} in call {}",
                    nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), index)));
            }
        }
        if (!has_cmd)
            return std::unexpected(invalid(fmt::format("call {} has no `cmd`", index)));
        // What the page sends for a call without arguments.
        if (!has_args)
            call.body = "{}";
        calls.push_back(std::move(call));
    }
    if (auto end = src.finish(); !end)
        return syntax(end.error());
    return calls;
}

struct BatchAnswer::State {
    struct Outcome {
        bool ok;
        std::string payload;
    };

    std::mutex mutex;
    std::vector<std::optional<Outcome>> outcomes;
    std::vector<std::string> commands;
    size_t pending { 0 };
    Reply reply;

    void record(size_t index, bool ok, std::string payload)
    {
        std::string answer;
        {
            std::lock_guard lock(mutex);
            if (outcomes[index])
                return;
            outcomes[index] = Outcome { ok, std::move(payload) };
            if (--pending > 0)
                return;
            answer = write();
        }
        reply.resolve(std::move(answer));
    }

    std::string write() const
    {
        std::string out = "[";
        for (size_t i = 0; i < outcomes.size(); ++i) {
            if (i)
                out += ',';
            auto const& outcome = *outcomes[i];
            if (outcome.ok) {
                out += R"({"ok":true,"value":)";
                // A result is already JSON text; an empty one reads as null, as a lone answer does.
                out += outcome.payload.empty() ? std::string("null") : outcome.payload;
            } else {
                out += R"({"ok":false,"error":)";
                out += nlohmann::json(outcome.payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
            out += '}';
        }
        out += ']';
        return out;
    }
};

BatchAnswer::BatchAnswer(std::vector<BatchCall> const& calls, Reply reply)
    : m_state(std::make_shared<State>())
{
    m_state->outcomes.resize(calls.size());
    for (auto const& call : calls)
        m_state->commands.push_back(call.command);
    m_state->pending = calls.size();
    m_state->reply = std::move(reply);
    if (calls.empty())
        m_state->reply.resolve("[]");
}

Reply BatchAnswer::reply_for(size_t index)
{
    // Lives as long as the call's reply channel: when the last copy goes unanswered, the call
    // is answered here instead of leaving the batch waiting.
    struct Slot {
        std::shared_ptr<State> state;
        size_t index;
        std::atomic<bool> answered { false };
        ~Slot()
        {
            if (!answered.load())
                state->record(
                    index, false, fmt::format("command {} was dropped without an answer", state->commands[index]));
        }
    };
    auto slot = std::make_shared<Slot>();
    slot->state = m_state;
    slot->index = index;
    return Reply([slot](bool ok, std::string payload) {
        slot->answered.store(true);
        slot->state->record(slot->index, ok, std::move(payload));
    });
}

} // namespace zv::shell
