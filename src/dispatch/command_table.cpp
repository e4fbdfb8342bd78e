/*
 * Holds the command names in one constant array and turns a name into its position there by binary
 * search. The dispatcher keeps its launchers in an array of the same size under the same
 * positions, and reads an entry's kind back through command_table. One ordering, before, serves
 * both the compile-time check and the search, so a misplaced entry stops the build instead of
 * making a command impossible to find. The array is constant-initialised, so bindings can be made
 * while other static objects are still being set up.
 */
#include <dispatch/command_table.hpp>

#include <algorithm>
#include <array>

namespace zv::dispatch {

using shell::CommandKind;

namespace {

// A new command goes where its length and then its bytes put it, and k_command_count rises with
// it. Too many entries do not compile; with too few, the tail is filled with empty names, and the
// order check fails because 36 is not below 0. The kind must match the one passed at binding, or
// the process aborts at start. As for placement, tts_stop (8 bytes) precedes conv_save (9)
// although t follows c, and tts_play precedes tts_stop because p comes before s.
constexpr std::array<CommandEntry, k_command_count> k_table { {
    { "db_test", CommandKind::Async, 17 },
    { "tts_play", CommandKind::Sync, 12 },
    { "tts_stop", CommandKind::Sync, 12 },
    { "conv_save", CommandKind::Async, 6 },
    { "db_schema", CommandKind::Async, 17 },
    { "db_select", CommandKind::Async, 17 },
    { "exec_bash", CommandKind::Async, 9 },
    { "tts_voices", CommandKind::Sync, 12 },
    { "apple_notes", CommandKind::Async, 12 },
    { "conv_delete", CommandKind::Async, 6 },
    { "conv_search", CommandKind::Async, 6 },
    { "bash_bg_kill", CommandKind::Async, 9 },
    { "bash_bg_list", CommandKind::Async, 9 },
    { "kelvra_login", CommandKind::Async, 12 },
    { "kelvra_renew", CommandKind::Async, 12 },
    { "peek_project", CommandKind::Async, 9 },
    { "bash_bg_drain", CommandKind::Async, 9 },
    { "bash_bg_start", CommandKind::Async, 9 },
    { "conv_load_all", CommandKind::Async, 6 },
    { "conv_load_one", CommandKind::Async, 6 },
    { "exists_scoped", CommandKind::Async, 10 },
    { "js_boot_probe", CommandKind::Sync, 2 },
    { "kelvra_logout", CommandKind::Sync, 12 },
    { "bash_bg_remove", CommandKind::Async, 9 },
    { "bash_bg_status", CommandKind::Async, 9 },
    { "connector_call", CommandKind::Async, 12 },
    { "image_generate", CommandKind::Async, 12 },
    { "lifecycle_init", CommandKind::Sync, 16 },
    { "append_sse_diag", CommandKind::Sync, 16 },
    { "bash_bg_promote", CommandKind::Async, 9 },
    { "connector_login", CommandKind::Async, 12 },
    { "conv_save_delta", CommandKind::Async, 6 },
    { "exec_claude_cli", CommandKind::Async, 11 },
    { "exec_git_remote", CommandKind::Async, 11 },
    { "list_files_glob", CommandKind::Async, 10 },
    { "read_dir_scoped", CommandKind::Async, 10 },
    { "apple_mail_draft", CommandKind::Async, 12 },
    { "connector_logout", CommandKind::Sync, 12 },
    { "connector_status", CommandKind::Sync, 12 },
    { "conv_is_migrated", CommandKind::Async, 6 },
    { "kelvra_user_read", CommandKind::Sync, 12 },
    { "ollama_get_usage", CommandKind::Async, 12 },
    { "pdf_extract_text", CommandKind::Async, 10 },
    { "read_file_scoped", CommandKind::Async, 10 },
    { "stt_local_delete", CommandKind::Async, 13 },
    { "stt_local_status", CommandKind::Sync, 13 },
    { "win_update_stage", CommandKind::Async, 14 },
    { "append_park_event", CommandKind::Sync, 1 },
    { "audio_input_probe", CommandKind::Sync, 13 },
    { "focus_chat_window", CommandKind::Sync, 14 },
    { "list_chat_windows", CommandKind::Sync, 14 },
    { "oauth_openai_call", CommandKind::Async, 12 },
    { "search_files_grep", CommandKind::Async, 9 },
    { "set_sse_diag_last", CommandKind::Sync, 16 },
    { "telemetry_os_info", CommandKind::Sync, 16 },
    { "webview_heartbeat", CommandKind::Async, 16 },
    { "welcome_save_copy", CommandKind::Sync, 14 },
    { "write_file_scoped", CommandKind::Async, 10 },
    { "apple_calendar_add", CommandKind::Async, 12 },
    { "audio_capture_stop", CommandKind::Sync, 13 },
    { "audio_capture_warm", CommandKind::Sync, 13 },
    { "conv_import_legacy", CommandKind::Async, 6 },
    { "conv_load_meta_all", CommandKind::Async, 6 },
    { "conv_mark_migrated", CommandKind::Async, 6 },
    { "fts_index_snapshot", CommandKind::Sync, 6 },
    { "handover_plan_read", CommandKind::Async, 7 },
    { "list_project_files", CommandKind::Async, 10 },
    { "oauth_openai_login", CommandKind::Async, 12 },
    { "park_events_recent", CommandKind::Sync, 1 },
    { "session_state_read", CommandKind::Async, 7 },
    { "stt_local_download", CommandKind::Async, 13 },
    { "timing_flush_spans", CommandKind::Async, 15 },
    { "tts_mistral_status", CommandKind::Sync, 12 },
    { "win_update_install", CommandKind::Async, 14 },
    { "apple_calendar_list", CommandKind::Async, 12 },
    { "artifact_zip_create", CommandKind::Sync, 10 },
    { "audio_capture_start", CommandKind::Sync, 13 },
    { "dev_slot_wait_ready", CommandKind::Async, 9 },
    { "dictation_glass_set", CommandKind::Sync, 14 },
    { "dictation_set_theme", CommandKind::Sync, 14 },
    { "fs_permissions_list", CommandKind::Async, 10 },
    { "fts_set_coalesce_ms", CommandKind::Sync, 6 },
    { "network_audit_purge", CommandKind::Sync, 16 },
    { "oauth_openai_logout", CommandKind::Async, 12 },
    { "oauth_openai_status", CommandKind::Sync, 12 },
    { "session_state_clear", CommandKind::Async, 7 },
    { "shared_api_key_read", CommandKind::Sync, 12 },
    { "timing_persist_span", CommandKind::Async, 15 },
    { "vs_create_worktrees", CommandKind::Sync, 11 },
    { "vs_remove_worktrees", CommandKind::Sync, 11 },
    { "checkout_is_git_repo", CommandKind::Async, 11 },
    { "dictation_show_ready", CommandKind::Sync, 14 },
    { "exec_bash_no_sandbox", CommandKind::Async, 9 },
    { "flush_pending_panics", CommandKind::Async, 16 },
    { "fs_permissions_grant", CommandKind::Async, 10 },
    { "fts_set_reindex_mode", CommandKind::Sync, 6 },
    { "handover_plan_update", CommandKind::Async, 7 },
    { "ke_fix_git_inventory", CommandKind::Async, 11 },
    { "network_audit_export", CommandKind::Sync, 16 },
    { "open_new_chat_window", CommandKind::Async, 14 },
    { "open_os_settings_url", CommandKind::Sync, 14 },
    { "preprod_api_key_read", CommandKind::Sync, 12 },
    { "read_file_scoped_b64", CommandKind::Async, 10 },
    { "recent_shared_builds", CommandKind::Async, 11 },
    { "resolve_probe_exists", CommandKind::Async, 10 },
    { "runtime_app_identity", CommandKind::Sync, 1 },
    { "session_state_chrono", CommandKind::Async, 7 },
    { "session_state_update", CommandKind::Async, 7 },
    { "shared_api_key_clear", CommandKind::Sync, 12 },
    { "shared_api_key_write", CommandKind::Sync, 12 },
    { "stt_local_transcribe", CommandKind::Async, 13 },
    { "timing_persist_spans", CommandKind::Async, 15 },
    { "apple_calendar_access", CommandKind::Async, 12 },
    { "apple_calendar_delete", CommandKind::Async, 12 },
    { "apple_contacts_search", CommandKind::Async, 12 },
    { "audio_capture_release", CommandKind::Sync, 13 },
    { "dictation_popup_ready", CommandKind::Sync, 14 },
    { "dictation_window_hide", CommandKind::Sync, 14 },
    { "fs_permissions_revoke", CommandKind::Async, 10 },
    { "kelvra_account_status", CommandKind::Sync, 12 },
    { "machine_load_snapshot", CommandKind::Sync, 16 },
    { "oauth_openai_reimport", CommandKind::Async, 12 },
    { "preprod_api_key_clear", CommandKind::Sync, 12 },
    { "preprod_api_key_write", CommandKind::Sync, 12 },
    { "session_state_copy_to", CommandKind::Async, 7 },
    { "stt_local_stream_push", CommandKind::Async, 13 },
    { "worktree_guard_decide", CommandKind::Sync, 11 },
    { "artifact_path_validate", CommandKind::Sync, 10 },
    { "claude_cli_get_enabled", CommandKind::Sync, 9 },
    { "claude_cli_set_enabled", CommandKind::Sync, 9 },
    { "git_remote_get_enabled", CommandKind::Sync, 9 },
    { "git_remote_set_enabled", CommandKind::Sync, 9 },
    { "network_audit_snapshot", CommandKind::Sync, 16 },
    { "oauth_openai_get_usage", CommandKind::Async, 12 },
    { "pdf_extract_text_bytes", CommandKind::Async, 10 },
    { "session_state_list_all", CommandKind::Async, 7 },
    { "stt_local_stream_start", CommandKind::Async, 13 },
    { "timing_scope_hist_load", CommandKind::Async, 15 },
    { "audio_capture_keepalive", CommandKind::Sync, 2 },
    { "fs_permissions_evaluate", CommandKind::Async, 10 },
    { "stt_local_stream_finish", CommandKind::Async, 13 },
    { "timing_scope_hist_apply", CommandKind::Sync, 15 },
    { "unsafe_bash_get_enabled", CommandKind::Sync, 9 },
    { "unsafe_bash_set_enabled", CommandKind::Sync, 9 },
    { "audio_capture_start_cold", CommandKind::Sync, 13 },
    { "dictation_send_keystroke", CommandKind::Async, 14 },
    { "lifecycle_finalize_clean", CommandKind::Sync, 16 },
    { "ui_issue_capture_webview", CommandKind::Async, 16 },
    { "audio_capture_device_name", CommandKind::Sync, 13 },
    { "session_checkout_finalize", CommandKind::Async, 11 },
    { "set_global_focus_shortcut", CommandKind::Sync, 14 },
    { "stt_local_set_idle_unload", CommandKind::Sync, 13 },
    { "image_generation_key_clear", CommandKind::Sync, 12 },
    { "image_generation_key_write", CommandKind::Sync, 12 },
    { "network_audit_append_batch", CommandKind::Sync, 16 },
    { "read_file_scoped_range_b64", CommandKind::Async, 10 },
    { "request_no_sandbox_consent", CommandKind::Async, 9 },
    { "session_state_list_for_ids", CommandKind::Async, 7 },
    { "webview_take_recovery_flag", CommandKind::Sync, 2 },
    { "image_generation_key_status", CommandKind::Sync, 12 },
    { "timing_process_cpu_snapshot", CommandKind::Sync, 15 },
    { "timing_scope_hist_host_load", CommandKind::Async, 15 },
    { "timing_webview_cpu_snapshot", CommandKind::Sync, 15 },
    { "dictation_adopt_press_target", CommandKind::Sync, 14 },
    { "flush_pending_native_crashes", CommandKind::Async, 16 },
    { "fts_set_search_repair_worker", CommandKind::Sync, 6 },
    { "dictation_return_previous_app", CommandKind::Sync, 14 },
    { "lifecycle_register_checkpoint", CommandKind::Sync, 16 },
    { "oauth_openai_get_access_token", CommandKind::Async, 12 },
    { "session_state_cancel_handover", CommandKind::Async, 7 },
    { "session_state_clear_preflight", CommandKind::Async, 7 },
    { "set_global_dictation_shortcut", CommandKind::Sync, 14 },
    { "session_state_list_recent_done", CommandKind::Async, 7 },
    { "audio_capture_set_press_allowed", CommandKind::Sync, 13 },
    { "session_state_record_heavy_tool", CommandKind::Async, 7 },
    { "bug_reporter_direct_send_enabled", CommandKind::Sync, 16 },
    { "audio_capture_adopt_dictation_press", CommandKind::Sync, 13 },
    { "bug_reporter_set_direct_send_enabled", CommandKind::Sync, 16 },
} };

// Lengths are compared first and bytes only on a tie, so names of different length are ordered
// without reading their text. The order is strict: for equal names the result is false, which both
// the duplicate check and std::lower_bound rely on. On a tie the underscore sorts after digits and
// before lowercase letters, as in ASCII.
constexpr bool before(std::string_view a, std::string_view b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Checking neighbours is enough because the order is transitive: if each name comes before the
// next, no two are equal anywhere. A repeated name fails just as a misplaced one does.
constexpr bool sorted_and_unique()
{
    // Starts at 1 because each step looks back at i - 1; 178 entries make 177 comparisons, done by
    // the compiler.
    for (size_t i = 1; i < k_table.size(); ++i) {
        if (!before(k_table[i - 1].name, k_table[i].name))
            return false;
    }
    return true;
}
// Without this order lower_bound could step past an existing name, and find_command would report a
// listed command as unknown.
static_assert(sorted_and_unique(), "the command table must stay sorted by length, then bytes");
// In a table sorted by length the first name is the shortest and the last the longest, so two
// entries prove both limits: db_test has 7 bytes and bug_reporter_set_direct_send_enabled has 36.
// A new 37-byte name stops the build here until k_max_name_length follows; otherwise find_command
// would turn that name away before searching.
static_assert(k_table.front().name.size() == k_min_name_length && k_table.back().name.size() == k_max_name_length);

} // namespace

// The view stays valid for the life of the process, as the array is static and the names are
// string literals. Its indices are those that find_command returns.
std::span<CommandEntry const> command_table()
{
    return k_table;
}

// Takes any text: an empty, overlong or unknown name gives nullopt. The index holds for this build
// only, since an inserted entry shifts the ones after it, so it must not be stored beyond the
// process.
std::optional<size_t> find_command(std::string_view name)
{
    // A shortcut, not a condition of the search: a shorter name would land on the first entry and
    // a longer one at the end, and both would fail the test below.
    if (name.size() < k_min_name_length || name.size() > k_max_name_length)
        return std::nullopt;
    // Finds the first entry not ordered before the name by halving the range, about 8 comparisons
    // for 178 entries. exec_bash, for example, lands on index 6, after one 7-byte name, two 8-byte
    // names and three others of 9 bytes.
    auto it = std::lower_bound(k_table.begin(), k_table.end(), name,
        [](CommandEntry const& e, std::string_view n) { return before(e.name, n); });
    // lower_bound gives a place, not a match. conv_load, which is not listed, lands on conv_save
    // and is refused by the comparison. A 36-byte name that sorts after the last entry gives end,
    // which is tested first because it cannot be dereferenced.
    if (it == k_table.end() || it->name != name)
        return std::nullopt;
    return static_cast<size_t>(it - k_table.begin());
}

} // namespace zv::dispatch
