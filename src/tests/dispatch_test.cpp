#include <dispatch/bindings.hpp>
#include <dispatch/core_commands.hpp>
#include <dispatch/dispatch.hpp>

#include <shell/app.hpp>
#include <shell/command/keepalive.hpp>
#include <shell/testing/test_host.hpp>
#include <webview_watch/webview_watch.hpp>

#include <cstdlib>
#include <new>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace zv;
using namespace zv::dispatch;

// Counts allocations of the current thread while a lookup runs. The replacement pairs malloc
// with free, which the compiler cannot see through once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool t_counting = false;
thread_local int t_allocations = 0;
}
void* operator new(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr char const* k_sync_names =
    "append_park_event park_events_recent runtime_app_identity audio_capture_keepalive js_boot_probe "
    "webview_take_recovery_flag fts_index_snapshot fts_set_coalesce_ms fts_set_reindex_mode "
    "fts_set_search_repair_worker claude_cli_get_enabled claude_cli_set_enabled "
    "git_remote_get_enabled git_remote_set_enabled unsafe_bash_get_enabled unsafe_bash_set_enabled "
    "artifact_path_validate artifact_zip_create vs_create_worktrees vs_remove_worktrees "
    "worktree_guard_decide connector_logout connector_status image_generation_key_clear "
    "image_generation_key_status image_generation_key_write kelvra_account_status kelvra_logout "
    "kelvra_user_read oauth_openai_status preprod_api_key_clear preprod_api_key_read "
    "preprod_api_key_write shared_api_key_clear shared_api_key_read shared_api_key_write "
    "tts_mistral_status tts_play tts_stop tts_voices audio_capture_adopt_dictation_press "
    "audio_capture_device_name audio_capture_release audio_capture_set_press_allowed "
    "audio_capture_start audio_capture_start_cold audio_capture_stop audio_capture_warm "
    "audio_input_probe stt_local_set_idle_unload stt_local_status dictation_adopt_press_target "
    "dictation_glass_set dictation_popup_ready dictation_return_previous_app dictation_set_theme "
    "dictation_show_ready dictation_window_hide focus_chat_window list_chat_windows "
    "open_os_settings_url set_global_dictation_shortcut set_global_focus_shortcut welcome_save_copy "
    "timing_scope_hist_apply timing_process_cpu_snapshot timing_webview_cpu_snapshot append_sse_diag bug_reporter_direct_send_enabled "
    "bug_reporter_set_direct_send_enabled lifecycle_finalize_clean lifecycle_init "
    "lifecycle_register_checkpoint machine_load_snapshot network_audit_append_batch "
    "network_audit_export network_audit_purge network_audit_snapshot set_sse_diag_last "
    "telemetry_os_info";
constexpr char const* k_async_names =
    "conv_delete conv_import_legacy conv_is_migrated conv_load_all conv_load_meta_all conv_load_one "
    "conv_mark_migrated conv_save conv_save_delta conv_search handover_plan_read "
    "handover_plan_update session_state_cancel_handover session_state_chrono session_state_clear "
    "session_state_clear_preflight session_state_copy_to session_state_list_all "
    "session_state_list_for_ids session_state_list_recent_done session_state_read "
    "session_state_record_heavy_tool session_state_update bash_bg_drain bash_bg_kill bash_bg_list "
    "bash_bg_promote bash_bg_remove bash_bg_start bash_bg_status exec_bash exec_bash_no_sandbox "
    "peek_project request_no_sandbox_consent search_files_grep exists_scoped fs_permissions_evaluate "
    "fs_permissions_grant fs_permissions_list fs_permissions_revoke list_files_glob "
    "list_project_files pdf_extract_text pdf_extract_text_bytes read_dir_scoped read_file_scoped "
    "read_file_scoped_b64 read_file_scoped_range_b64 resolve_probe_exists write_file_scoped checkout_is_git_repo "
    "exec_claude_cli exec_git_remote session_checkout_finalize apple_calendar_access "
    "apple_calendar_add apple_calendar_delete apple_calendar_list apple_contacts_search "
    "apple_mail_draft apple_notes connector_call connector_login image_generate kelvra_login "
    "kelvra_renew oauth_openai_call oauth_openai_get_access_token oauth_openai_get_usage "
    "oauth_openai_login oauth_openai_logout oauth_openai_reimport ollama_get_usage stt_local_delete "
    "stt_local_download stt_local_stream_finish stt_local_stream_push stt_local_stream_start "
    "stt_local_transcribe dictation_send_keystroke open_new_chat_window win_update_install "
    "win_update_stage dev_slot_wait_ready timing_flush_spans timing_persist_span timing_persist_spans "
    "timing_scope_hist_host_load timing_scope_hist_load flush_pending_native_crashes "
    "flush_pending_panics ui_issue_capture_webview webview_heartbeat db_schema db_select db_test "
    "ke_fix_git_inventory recent_shared_builds";

std::vector<std::string> words(char const* text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

struct Answer {
    int count { 0 };
    bool ok { false };
    std::string payload;
};

shell::Invoke call_to(std::string name, Answer& answer, std::string body = "{}")
{
    shell::Invoke call;
    call.command = std::move(name);
    call.body.bytes = std::move(body);
    call.reply = shell::Reply([&answer](bool ok, std::string payload) {
        ++answer.count;
        answer.ok = ok;
        answer.payload = std::move(payload);
    });
    return call;
}

} // namespace

TEST(CommandTable, HoldsEveryNameWithItsKind)
{
    std::set<std::string> seen;
    auto check = [&](char const* list, shell::CommandKind kind) {
        for (auto const& name : words(list)) {
            auto index = find_command(name);
            ASSERT_TRUE(index) << name;
            EXPECT_EQ(command_table()[*index].kind, kind) << name;
            EXPECT_TRUE(seen.insert(name).second) << name;
        }
    };
    check(k_sync_names, shell::CommandKind::Sync);
    check(k_async_names, shell::CommandKind::Async);
    EXPECT_EQ(words(k_sync_names).size(), 80u);
    EXPECT_EQ(words(k_async_names).size(), 98u);
    EXPECT_EQ(command_table().size(), seen.size());
}

TEST(CommandTable, MatchesExactNamesOnly)
{
    EXPECT_TRUE(find_command("db_test"));
    EXPECT_TRUE(find_command("bug_reporter_set_direct_send_enabled"));
    for (std::string_view name : { "DB_TEST", "db_test ", " db_test", "db_tes", "Js_boot_probe", "bug_reporter_set_direct_send_enabledx",
             "plugin:store|get", "", "not_a_command_at_all" })
        EXPECT_FALSE(find_command(name)) << name;
}

TEST(CommandTable, LookupAllocatesNothing)
{
    std::string names[] = { "db_test", "bug_reporter_set_direct_send_enabled", "conv_save_delta", "conv_save_deltX", "x" };
    t_allocations = 0;
    t_counting = true;
    size_t found = 0;
    for (auto const& name : names)
        found += find_command(name).has_value();
    t_counting = false;
    EXPECT_EQ(found, 3u);
    EXPECT_EQ(t_allocations, 0);
}

TEST(Dispatcher, UnknownNamesAreReleasedAndTableNamesWithoutBodyAnswerNotFound)
{
    Answer answer;
    EXPECT_FALSE(dispatch_app_command(call_to("db_tes", answer)));
    EXPECT_FALSE(dispatch_app_command(call_to("JS_BOOT_PROBE", answer)));
    EXPECT_EQ(answer.count, 0);

    // A table name whose component is not bound answers "not found", so the page's fallback
    // applies; bound, the same name runs its body.
    CommandDispatcher unbound([](shell::CommandBinder&) {});
    EXPECT_TRUE(unbound.dispatch(call_to("kelvra_user_read", answer)));
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "Command kelvra_user_read not found");
}

TEST(Dispatcher, EveryBindingFitsTheTable)
{
    CommandDispatcher real(bind_all_commands);
    EXPECT_TRUE(real.problems().empty()) << real.problems().front();
    // Every name the page may call reaches a body.
    for (auto const& entry : command_table())
        EXPECT_TRUE(real.is_bound(entry.name)) << entry.name;
    EXPECT_TRUE(real.is_bound("js_boot_probe"));
    EXPECT_TRUE(real.is_bound("runtime_app_identity"));
    EXPECT_TRUE(real.is_bound("park_events_recent"));
    EXPECT_TRUE(real.is_bound("kelvra_login"));
    for (auto name : { "oauth_openai_login", "oauth_openai_status", "oauth_openai_get_access_token", "oauth_openai_logout",
             "oauth_openai_call", "oauth_openai_get_usage", "oauth_openai_reimport" })
        EXPECT_TRUE(real.is_bound(name)) << name;
    EXPECT_TRUE(real.is_bound("vs_create_worktrees"));
    EXPECT_TRUE(real.is_bound("vs_remove_worktrees"));
    EXPECT_TRUE(real.is_bound("checkout_is_git_repo"));
    EXPECT_TRUE(real.is_bound("session_checkout_finalize"));
    for (auto name : { "ollama_get_usage", "image_generate", "image_generation_key_status", "image_generation_key_write",
             "image_generation_key_clear", "apple_calendar_access", "apple_calendar_list", "apple_calendar_delete",
             "apple_contacts_search", "apple_notes", "apple_mail_draft" })
        EXPECT_TRUE(real.is_bound(name)) << name;
    for (char const* name : { "open_new_chat_window", "focus_chat_window", "list_chat_windows", "open_os_settings_url", "welcome_save_copy" })
        EXPECT_TRUE(real.is_bound(name)) << name;
    for (char const* name : { "flush_pending_panics", "flush_pending_native_crashes", "telemetry_os_info", "win_update_stage", "win_update_install",
             "ui_issue_capture_webview", "bug_reporter_direct_send_enabled", "bug_reporter_set_direct_send_enabled" })
        EXPECT_TRUE(real.is_bound(name)) << name;

    CommandDispatcher wrong([](shell::CommandBinder& b) {
        b.sync("no_such_command", [](shell::CommandCall&) -> Result<void> { return {}; });
        b.sync("conv_delete", [](shell::CommandCall&) -> Result<void> { return {}; });
        b.async("tts_stop", [](shell::CommandCall&) -> Result<void> { return {}; });
        b.sync("tts_play", [](shell::CommandCall&) -> Result<void> { return {}; });
        b.sync("tts_play", [](shell::CommandCall&) -> Result<void> { return {}; });
    });
    std::vector<std::string> expected {
        "command no_such_command is not in the command table",
        "command conv_delete is asynchronous in the command table",
        "command tts_stop is synchronous in the command table",
        "command tts_play is bound twice",
    };
    EXPECT_EQ(wrong.problems(), expected);
}

TEST(CoreCommands, BootProbeCountsKeepaliveGrowsRecoveryFlagIsTakenOnce)
{
    Answer answer;
    uint32_t before = boot_probe_counter().load();
    ASSERT_TRUE(dispatch_app_command(call_to("js_boot_probe", answer)));
    EXPECT_EQ(answer.count, 1); // answered before the dispatcher returned
    EXPECT_EQ(answer.payload, std::to_string(before));
    ASSERT_TRUE(dispatch_app_command(call_to("js_boot_probe", answer, "")));
    EXPECT_EQ(answer.payload, std::to_string(before + 1));

    uint64_t alive = shell::audio_keepalive_counter().load();
    ASSERT_TRUE(dispatch_app_command(call_to("audio_capture_keepalive", answer)));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    EXPECT_EQ(shell::audio_keepalive_counter().load(), alive + 1);

    ASSERT_TRUE(dispatch_app_command(call_to("runtime_app_identity", answer)));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload.rfind("{\"version\":\"zvd_", 0), 0u) << answer.payload;
}


TEST(CoreCommands, RecoveryFlagThroughTheShell)
{
    auto dir = std::filesystem::temp_directory_path() / ("zv-dispatch-test-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::unsetenv("APPDATA");
    shell::Context context;
    context.config.identifier = "com.example.dispatch";
    shell::AppBuilder builder;
    int plugin_calls = 0;
    builder.plugin({ "store", [&plugin_calls](shell::App&, shell::Invoke&& call, std::string_view) {
                        ++plugin_calls;
                        call.reply.resolve("null");
                    } });
    builder.invoke_handler(dispatch_app_command);
    auto app = builder.build(std::move(context), std::make_unique<shell::testing::RecordingHost>());
    ASSERT_TRUE(app) << app.error().message;
    auto watch = std::make_shared<webview_watch::WebviewWatch>();
    (*app)->manage(watch);

    auto take = [&] {
        Answer answer;
        auto call = call_to("webview_take_recovery_flag", answer);
        call.app = app->get();
        EXPECT_TRUE((*app)->accept_call((*app)->invoke_key(), std::move(call)));
        EXPECT_EQ(answer.count, 1);
        return answer.payload;
    };
    EXPECT_EQ(take(), "false");
    watch->recovering = true;
    EXPECT_EQ(take(), "true");
    EXPECT_EQ(take(), "false");

    Answer answer;
    auto unknown = call_to("Js_boot_probe", answer);
    unknown.app = app->get();
    (*app)->accept_call((*app)->invoke_key(), std::move(unknown));
    EXPECT_EQ(answer.payload, "Command Js_boot_probe not found");

    // A "plugin:" name is the shell's own and never reaches the dispatcher.
    uint32_t probes = boot_probe_counter().load();
    auto plugin = call_to("plugin:js_boot_probe|x", answer);
    plugin.app = app->get();
    (*app)->accept_call((*app)->invoke_key(), std::move(plugin));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(boot_probe_counter().load(), probes);
    EXPECT_EQ(plugin_calls, 0);
    std::filesystem::remove_all(dir);
}
