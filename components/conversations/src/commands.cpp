/*
 * Connects the shell's named commands to the conversation store and the search index. Each handler
 * reads its arguments by key, and the first one that fails ends the call through TRY before the
 * store is reached. The conversations folder is worked out afresh for each command that needs it,
 * from the application's data directory. The handlers hold no state of their own; the settings
 * commands change values kept by the indexing code and answer with what is then in force.
 */
#include <conversations/commands.hpp>
#include <conversations/fts/indexing.hpp>
#include <conversations/index_service.hpp>
#include <conversations/indexer.hpp>
#include <conversations/store.hpp>

#include <shell/app.hpp>
#include <shell/command/call.hpp>

#include <algorithm>

namespace zv::conversations {

namespace {

    using shell::CommandCall;

    // A call that carries no application gets an error here, so call.app() is only reached once
    // has_app() has held. The handlers pass the Result on unopened, so a folder failure is left to
    // the store function that receives it.
    Result<std::filesystem::path> folder_of(CommandCall const& call)
    {
        if (!call.has_app())
            return make_error("app_data_dir: no application");
        return conversations_dir(call.app());
    }

} // namespace

Result<std::filesystem::path> conversations_dir(shell::App const& app)
{
    return resolve_conversations_dir(app.app_data_dir());
}

void set_park_event_sink(ParkEventSink sink) { set_conversations_park_event_sink(std::move(sink)); }

void schedule_startup_fts_maintenance(shell::App const& app)
{
    // The argument is a Result holding a path, not an App, so this picks another overload and does
    // not call itself.
    schedule_startup_fts_maintenance(conversations_dir(app));
}

namespace {

    // An optional text argument that must be one of `allowed` when given.
    Result<std::optional<std::string>> one_of_arg(
        CommandCall const& call, std::string_view key, std::vector<std::string_view> const& allowed)
    {
        // An absent argument passes through as an empty optional; only a given one is checked. The
        // match is exact and case matters: for "mode", "regex" is accepted while "Regex" fails
        // with an unknown variant error that lists the allowed words.
        auto value = TRY(call.arg<std::optional<std::string>>(key));
        if (value && std::find(allowed.begin(), allowed.end(), *value) == allowed.end())
            return std::unexpected(
                call.wrap(key, "unknown variant `" + *value + "`, expected " + json::one_of(allowed)));
        return value;
    }

}

void bind_commands(shell::CommandBinder& b)
{
    b.async("conv_save", [](CommandCall& call) -> Result<ConvSaveTiming> {
        auto id = TRY(call.arg<std::string>("convId"));
        // The payload stays raw text here and is moved into the store call, so a large
        // conversation is neither parsed nor copied again at this level. Only the meta is asked
        // for as a JSON value.
        auto payload = TRY(call.arg<std::string>("payload"));
        auto meta = TRY(call.arg<json::Value>("meta"));
        return conv_save(folder_of(call), id, std::move(payload), meta);
    });
    b.async("conv_load_one", [](CommandCall& call) -> Result<json::Value> {
        auto id = TRY(call.arg<std::string>("convId"));
        return conv_load_one(folder_of(call), id);
    });
    b.async("conv_load_all", [](CommandCall& call) -> Result<json::Array> { return conv_load_all(folder_of(call)); });
    b.async("conv_load_meta_all", [](CommandCall& call) -> Result<json::RawJson> {
        auto use_cache = TRY(call.arg<std::optional<bool>>("useCache"));
        // Leaving out useCache means true: a caller must send false explicitly to go without the
        // cache.
        return conv_load_meta_all(folder_of(call), use_cache.value_or(true));
    });
    b.async("conv_delete", [](CommandCall& call) -> Result<void> {
        auto id = TRY(call.arg<std::string>("convId"));
        return conv_delete(folder_of(call), id);
    });
    b.async("conv_is_migrated", [](CommandCall& call) -> Result<bool> { return conv_is_migrated(folder_of(call)); });
    b.async(
        "conv_mark_migrated", [](CommandCall& call) -> Result<void> { return conv_mark_migrated(folder_of(call)); });
    b.async("conv_save_delta", [](CommandCall& call) -> Result<ConvSaveDeltaResult> {
        auto id = TRY(call.arg<std::string>("convId"));
        auto delta = TRY(call.arg<std::string>("delta"));
        auto meta = TRY(call.arg<json::Value>("meta"));
        return conv_save_delta(folder_of(call), id, delta, meta);
    });
    b.async("conv_search", [](CommandCall& call) -> Result<json::Value> {
        ConvSearchArgs args;
        // Only the query is required. The other fields stay empty when not given, which leaves the
        // choice of defaults to conv_search rather than to this binding.
        args.query = TRY(call.arg<std::string>("query"));
        args.mode = TRY(one_of_arg(call, "mode", { "tokens", "substring", "regex" }));
        args.scope = TRY(one_of_arg(call, "scope", { "all", "title", "body" }));
        args.max_results = TRY(call.arg<std::optional<uint32_t>>("maxResults"));
        args.include_current = TRY(call.arg<std::optional<bool>>("includeCurrent"));
        args.include_archived = TRY(call.arg<std::optional<bool>>("includeArchived"));
        args.current_conv_id = TRY(call.arg<std::optional<std::string>>("currentConvId"));
        return conv_search(folder_of(call), args);
    });
    b.async("conv_import_legacy", [](CommandCall& call) -> Result<uint64_t> {
        auto payloads = TRY(call.arg<json::Array>("payloads"));
        return conv_import_legacy(folder_of(call), payloads);
    });

    b.sync("fts_index_snapshot",
        [](CommandCall& call) -> Result<json::Value> { return fts_index_snapshot(folder_of(call)); });
    b.sync("fts_set_coalesce_ms", [](CommandCall& call) -> Result<json::Value> {
        auto ms = TRY(call.arg<uint64_t>("ms"));
        set_coalesce_ms(ms);
        json::Object o;
        // Read back through the getter after the set, so the reply shows the value in force and
        // not a mere echo of ms. The two setters below answer in the same way.
        o["coalesce_ms"] = coalesce_ms();
        return json::Value(std::move(o));
    });
    b.sync("fts_set_reindex_mode", [](CommandCall& call) -> Result<bool> {
        auto delta = TRY(call.arg<bool>("delta"));
        fts::set_delta_reindex(delta);
        return fts::delta_reindex();
    });
    b.sync("fts_set_search_repair_worker", [](CommandCall& call) -> Result<bool> {
        auto on = TRY(call.arg<bool>("on"));
        fts::set_search_repair_worker(on);
        return fts::search_repair_worker();
    });
}

} // namespace zv::conversations
