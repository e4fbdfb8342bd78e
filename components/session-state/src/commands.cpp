/*
 * Exposes the session-state service as named asynchronous commands. Each handler reads its
 * arguments by their camelCase keys, fetches the service shared by the whole application and
 * returns the result of one service call. The first command to run creates that service, which is
 * then kept in the application's state. The json_record overloads describe how the replies are
 * written.
 */
#include <session_state/commands.hpp>

#include <session_state/records_json.hpp>

#include <core/paths.hpp>
#include <shell/app.hpp>
#include <shell/command/binder.hpp>

namespace zv::session_state {

// The state key is left out of the JSON when there is no state, as in the refusals of clear,
// instead of being written as null.
inline auto json_record(json::Tag<SessionStateReply>)
{
    using namespace json;
    using R = SessionStateReply;
    return record<R>("SessionStateReply", field("is_error", &R::is_error), field("content", &R::content),
        field("state", &R::state).skip_if_none());
}

inline auto json_record(json::Tag<HandoverPlanReply>)
{
    using namespace json;
    using R = HandoverPlanReply;
    return record<R>("HandoverPlanReply", field("is_error", &R::is_error), field("content", &R::content),
        field("plan", &R::plan).skip_if_none());
}

inline auto json_record(json::Tag<HeavyToolRecordReply>)
{
    using namespace json;
    return record<HeavyToolRecordReply>(
        "HeavyToolRecordReply", field("result_path", &HeavyToolRecordReply::result_path));
}

// Returns the one service of the application, creating it on first use. Later calls leave at the
// first test without building a store.
std::shared_ptr<SessionStateService> session_state_service(shell::App& app)
{
    if (auto existing = app.state<SessionStateService>())
        return existing;
    // The data folder is resolved once, here, and a failure is stored as a Result rather than
    // stopping the creation; the home folder is passed as a function so that it can be resolved
    // again later.
    SessionStateStore::Places places { app.app_data_dir(), [] { return zv::home_dir(); } };
    // The event callback keeps this bare pointer, so the application must outlive the service and
    // whatever holds on to it.
    auto* target = &app;
    auto created = std::make_shared<SessionStateService>(SessionStateStore(std::move(places), Clock::system()),
        [target](std::string_view event, std::string payload) { target->emit(event, std::move(payload)); });
    // Two first calls may race here; the state registry keeps the first, and both use it.
    app.manage(std::move(created));
    // Read back from the registry instead of returning the local object, which may have lost the
    // race and would then be a second service with its own store.
    return app.state<SessionStateService>();
}

namespace {

    // A size the caller measured: stored signed, never below zero.
    Result<int64_t> count_arg(shell::CommandCall const& call, std::string_view key)
    {
        // The argument is read as signed so that a negative number reaches the test below and gets
        // a message naming the key and the value: -5 is refused, 0 is accepted.
        auto value = TRY(call.arg<int64_t>(key));
        if (value < 0)
            return std::unexpected(
                call.wrap(key, "invalid value: integer `" + std::to_string(value) + "`, expected a non-negative i64"));
        return value;
    }

}

// In each handler TRY returns the first argument error at once, so the service is not even created
// for a malformed call. The order of the reads decides which error the caller sees when several
// arguments are wrong.
void bind_commands(shell::CommandBinder& binder)
{
    binder.async("session_state_read", [](shell::CommandCall& call) -> Result<SessionStateReply> {
        auto conv_id = TRY(call.arg<std::optional<std::string>>("convId"));
        return session_state_service(call.app())->read(conv_id);
    });

    // The operation is decoded into the UpdateOp variant before the service is reached, so an
    // unknown or incomplete one changes no document.
    binder.async("session_state_update", [](shell::CommandCall& call) -> Result<SessionStateReply> {
        auto conv_id = TRY(call.arg<std::optional<std::string>>("convId"));
        auto op = TRY(call.arg<UpdateOp>("op"));
        return session_state_service(call.app())->update(conv_id, op);
    });

    // Both kind and active may be absent: requested_phase_kind prefers a known kind, then the
    // flag, and ends at WaitUser when neither is given.
    binder.async("session_state_chrono", [](shell::CommandCall& call) -> Result<SessionStateReply> {
        auto conv_id = TRY(call.arg<std::optional<std::string>>("convId"));
        auto mode = TRY(call.arg<ChronoMode>("mode"));
        auto kind = TRY(call.arg<std::optional<std::string>>("kind"));
        auto active = TRY(call.arg<std::optional<bool>>("active"));
        return session_state_service(call.app())->chrono(conv_id, mode, kind, active);
    });

    // The fields are filled one by one so that each can fail under its own key; the record reaches
    // the service only when complete.
    binder.async("session_state_record_heavy_tool", [](shell::CommandCall& call) -> Result<HeavyToolRecordReply> {
        HeavyToolRecord record;
        record.conv_id = TRY(call.arg<std::optional<std::string>>("convId"));
        record.tool = TRY(call.arg<std::string>("tool"));
        record.input = TRY(call.arg<json::Value>("input"));
        record.result = TRY(call.arg<std::string>("result"));
        record.chars = TRY(count_arg(call, "chars"));
        record.approx_tokens = TRY(count_arg(call, "approxTokens"));
        record.bypassed = TRY(call.arg<bool>("bypassed"));
        return session_state_service(call.app())->record_heavy_tool(record);
    });

    // The plan commands need a conversation id, unlike read, update and clear, which accept none.
    binder.async("handover_plan_read", [](shell::CommandCall& call) -> Result<HandoverPlanReply> {
        auto conv_id = TRY(call.arg<std::string>("convId"));
        return session_state_service(call.app())->handover_plan_read(conv_id);
    });

    binder.async("handover_plan_update", [](shell::CommandCall& call) -> Result<HandoverPlanReply> {
        auto conv_id = TRY(call.arg<std::string>("convId"));
        auto op = TRY(call.arg<HandoverPlanOp>("op"));
        return session_state_service(call.app())->handover_plan_update(conv_id, op);
    });

    binder.async("session_state_copy_to", [](shell::CommandCall& call) -> Result<SessionStateReply> {
        auto from = TRY(call.arg<std::string>("fromConvId"));
        auto to = TRY(call.arg<std::string>("toConvId"));
        auto handover = TRY(call.arg<std::optional<bool>>("handover"));
        auto title = TRY(call.arg<std::optional<std::string>>("convgroupTitle"));
        // An absent handover flag means a plain copy, while an absent title is passed on as
        // absent.
        return session_state_service(call.app())->copy_to(from, to, handover.value_or(false), title);
    });

    binder.async("session_state_cancel_handover", [](shell::CommandCall& call) -> Result<SessionStateReply> {
        auto source = TRY(call.arg<std::string>("sourceConvId"));
        auto target = TRY(call.arg<std::string>("targetConvId"));
        return session_state_service(call.app())->cancel_handover(source, target);
    });

    // Asks whether clear would be refused without removing anything; calling it first is optional,
    // since clear runs the same test.
    binder.async("session_state_clear_preflight", [](shell::CommandCall& call) -> Result<SessionStateReply> {
        auto conv_id = TRY(call.arg<std::optional<std::string>>("convId"));
        return session_state_service(call.app())->clear_preflight(conv_id);
    });

    binder.async("session_state_clear", [](shell::CommandCall& call) -> Result<SessionStateReply> {
        auto conv_id = TRY(call.arg<std::optional<std::string>>("convId"));
        return session_state_service(call.app())->clear(conv_id);
    });

    binder.async("session_state_list_all", [](shell::CommandCall& call) -> Result<std::vector<SessionListRow>> {
        return session_state_service(call.app())->list_all();
    });

    binder.async("session_state_list_for_ids", [](shell::CommandCall& call) -> Result<std::vector<SessionListRow>> {
        auto id8s = TRY(call.arg<std::vector<std::string>>("id8s"));
        return session_state_service(call.app())->list_for_ids(id8s);
    });

    binder.async("session_state_list_recent_done", [](shell::CommandCall& call) -> Result<std::vector<SessionListRow>> {
        return session_state_service(call.app())->list_recent_done();
    });
}

} // namespace zv::session_state
