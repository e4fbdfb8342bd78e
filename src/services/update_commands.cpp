/*
 * Carries out the page's two update commands and holds the main window's close while an update is
 * staged. win_update_stage checks, downloads and writes the installer, then records its path and
 * digest in the shared WinUpdateState. win_update_install takes the path back out, starts the file
 * and ends the process, and hold_close_for_staged_update looks at the same state when a close is
 * requested. Each access to that state takes its mutex, which is free during the download and the
 * start.
 */
#include <services/session_shutdown.hpp>
#include <services/staged_installer.hpp>
#include <services/update_commands.hpp>
#include <services/updater.hpp>

#include <lifecycle/lifecycle.hpp>
#include <oauth_kelvra/api_key_files.hpp>
#include <os_ui/desktop.hpp>
#include <shell/app.hpp>

#include <core/json/codec.hpp>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace zv::services {

namespace {

using nlohmann::json;

constexpr char const* k_no_key = "Pas de clé API dans ~/.kelvra/desktop_api_key — auto-update dev inactif.";
constexpr char const* k_nothing_staged = "Aucun installeur staged — appeler win_update_stage d'abord.";

// Builds the one extra header a dev check sends. A failure to locate or read the key file is
// returned as it is, while a read that yields no key gets k_no_key.
Result<std::vector<std::string>> dev_headers()
{
    auto key = TRY(oauth_kelvra::read_key_file(TRY(oauth_kelvra::kelvra_dir_file(oauth_kelvra::k_shared_key_file))));
    if (!key)
        return make_error(k_no_key);
    auto value = "Bearer " + *key;
    if (auto ok = UpdateChecker::check_header("Authorization", value); !ok)
        return make_error("header: " + ok.error().message);
    return std::vector<std::string> { "Authorization: " + value };
}

// Names the failed step in front of the message: "check: " and "timeout" give "check: timeout".
Error prefixed(std::string_view step, Error const& error) { return Error { std::string(step) + error.message }; }

// The staging result as JSON text, its keys in their declared order; "null" when nothing is newer.
Result<std::string> win_update_stage(shell::CommandCall& call, bool dev)
{
    auto& app = call.app();
    auto state = TRY(call.state<os_ui::WinUpdateState>());
    std::vector<std::string> headers;
    if (dev)
        headers = TRY(dev_headers());
    auto checker = UpdateChecker::build(app.config().updater, app.config().version_text, std::move(headers));
    if (!checker)
        return std::unexpected(prefixed("build: ", checker.error()));
    auto found = checker->check();
    if (!found)
        return std::unexpected(prefixed("check: ", found.error()));
    // Two levels: `found` holds an error or an answer, and an empty answer means no newer release.
    if (!*found) {
        std::lock_guard lock(state->mutex);
        // Forgets an earlier staging, so a later install answers k_nothing_staged and a close is
        // no longer held. The file itself is not removed here.
        state->staged_path.reset();
        return std::string("null");
    }
    auto const& release = **found;
    // The version names the file: anything else than a plain version is refused before the download.
    if (!is_manifest_version(release.version))
        return make_error("download: version de manifeste invalide");
    auto bytes = checker->download(release);
    if (!bytes)
        return std::unexpected(prefixed("download: ", bytes.error()));
    auto folder = staging_folder(app.path_variables().app_data, app.config().identifier);
    if (!folder)
        return std::unexpected(prefixed("write temp installer: ", folder.error()));
    auto path = write_staged_installer(*folder, release.version, *bytes);
    if (!path)
        return std::unexpected(prefixed("write temp installer: ", path.error()));
    {
        // Reached only when every step worked, so a failed check or download leaves the earlier
        // staging recorded. Path and digest change under one lock, so that an install never pairs
        // one release's path with another's digest. The digest comes from the downloaded bytes,
        // not from the file, so a later change to the file shows at the start.
        std::lock_guard lock(state->mutex);
        state->staged_path = path->string();
        state->staged_sha256 = sha256_of(*bytes);
    }
    nlohmann::ordered_json result { { "version", release.version }, { "currentVersion", release.current_version },
        { "body", release.notes ? nlohmann::ordered_json(*release.notes) : nlohmann::ordered_json(nullptr) } };
    // Release notes with invalid UTF-8 get replacement characters; the default handler would
    // throw.
    return result.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Null while the session shuts down: the installer stays staged for a calmer moment.
Result<json> win_update_install(shell::CommandCall& call)
{
    auto& app = call.app();
    auto state = TRY(call.state<os_ui::WinUpdateState>());
    // Must come before the exchange below, which empties staged_path.
    if (session_preparing_for_shutdown() == true) {
        spdlog::info("[win_update] session shutting down, install left for later");
        return json(nullptr);
    }
    std::optional<std::string> path;
    Sha256 digest {};
    {
        std::lock_guard lock(state->mutex);
        // Taking the path out lets only one of two calls start the installer. It is not put back
        // when the start fails, so the page has to stage again.
        path = std::exchange(state->staged_path, std::nullopt);
        digest = state->staged_sha256;
    }
    if (!path)
        return make_error(k_nothing_staged);
    if (auto started = start_staged_installer(*path, digest, { "/S", "/UPDATE" }); !started)
        return std::unexpected(prefixed("spawn installer: ", started.error()));
    // Nothing else of the exit path runs, but the next start must read an update, not a crash.
    if (auto lifecycle = app.state<lifecycle::LifecycleState>()) {
        // The installer is already running by now, so a failure here is only logged.
        if (auto recorded = lifecycle->record_clean_shutdown(); !recorded)
            spdlog::warn("[win_update] clean shutdown not recorded: {}", recorded.error().message);
    }
    spdlog::info("[win_update] installer started, exiting");
    // _Exit runs no destructors or exit handlers, so buffered log lines must be flushed by hand.
    spdlog::default_logger()->flush();
    std::_Exit(0);
}

} // namespace

bool hold_close_for_staged_update(shell::App& app, std::string const& label)
{
    if (label != "main")
        return false;
    auto state = app.state<os_ui::WinUpdateState>();
    if (!state)
        return false;
    {
        std::lock_guard lock(state->mutex);
        // Held once: a page that never answers cannot keep the window open.
        if (!state->staged_path || state->close_held)
            return false;
        state->close_held = true;
    }
    // Sent after the lock is released, so a page that answers at once with an install does not
    // wait for it.
    app.emit_to(label, k_close_requested_event, json { { "label", label } }.dump());
    spdlog::info("[win_update] close of `{}` held for the staged update", label);
    return true;
}

void bind_update_commands(shell::CommandBinder& b)
{
    b.blocking("win_update_stage", [](shell::CommandCall& call) -> Result<zv::json::RawJson> {
        // The result is already JSON text; RawJson passes it on without encoding it again as a
        // string.
        return zv::json::RawJson { TRY(win_update_stage(call, TRY(call.arg<bool>("dev")))) };
    });
    b.blocking("win_update_install", [](shell::CommandCall& call) -> Result<zv::json::RawJson> {
        // Returns only on an error or when the session is shutting down, since a successful start
        // ends the process.
        TRY(win_update_install(call));
        return zv::json::RawJson {};
    });
}

} // namespace zv::services
