#include <session_state/commands.hpp>

#include <session_state/records_json.hpp>

#include <core/paths.hpp>
#include <shell/app.hpp>
#include <shell/command/binder.hpp>

namespace zv::session_state {

inline auto json_record(json::Tag<SessionStateReply>)
{
    using namespace json;
    using R = SessionStateReply;
    return record<R>("SessionStateReply", field("is_error", &R::is_error), field("content", &R::content),
        field("state", &R::state).skip_if_none());
}

inline auto json_record(json::Tag<HeavyToolRecordReply>)
{
    using namespace json;
    return record<HeavyToolRecordReply>(
        "HeavyToolRecordReply", field("result_path", &HeavyToolRecordReply::result_path));
}

std::shared_ptr<SessionStateService> session_state_service(shell::App& app)
{
    if (auto existing = app.state<SessionStateService>())
        return existing;
    SessionStateStore::Places places { app.app_data_dir(), [] { return zv::home_dir(); } };
    auto* target = &app;
    auto created = std::make_shared<SessionStateService>(SessionStateStore(std::move(places), Clock::system()),
        [target](std::string_view event, std::string payload) { target->emit(event, std::move(payload)); });
    // Two first calls may race here; the state registry keeps the first, and both use it.
    app.manage(std::move(created));
    return app.state<SessionStateService>();
}

void bind_commands(shell::CommandBinder& binder)
{
    binder.async("session_state_read", [](shell::CommandCall& call) -> Result<SessionStateReply> {
        auto conv_id = TRY(call.arg<std::optional<std::string>>("convId"));
        return session_state_service(call.app())->read(conv_id);
    });

    binder.async("session_state_update", [](shell::CommandCall& call) -> Result<SessionStateReply> {
        auto conv_id = TRY(call.arg<std::optional<std::string>>("convId"));
        auto op = TRY(call.arg<UpdateOp>("op"));
        return session_state_service(call.app())->update(conv_id, op);
    });

    binder.async("session_state_chrono", [](shell::CommandCall& call) -> Result<SessionStateReply> {
        auto conv_id = TRY(call.arg<std::optional<std::string>>("convId"));
        auto mode = TRY(call.arg<ChronoMode>("mode"));
        auto kind = TRY(call.arg<std::optional<std::string>>("kind"));
        auto active = TRY(call.arg<std::optional<bool>>("active"));
        return session_state_service(call.app())->chrono(conv_id, mode, kind, active);
    });

    binder.async("session_state_record_heavy_tool", [](shell::CommandCall& call) -> Result<HeavyToolRecordReply> {
        HeavyToolRecord record;
        record.conv_id = TRY(call.arg<std::optional<std::string>>("convId"));
        record.tool = TRY(call.arg<std::string>("tool"));
        record.input = TRY(call.arg<json::Value>("input"));
        record.result = TRY(call.arg<std::string>("result"));
        record.chars = TRY(call.arg<int64_t>("chars"));
        record.approx_tokens = TRY(call.arg<int64_t>("approxTokens"));
        record.bypassed = TRY(call.arg<bool>("bypassed"));
        return session_state_service(call.app())->record_heavy_tool(record);
    });
}

} // namespace zv::session_state
