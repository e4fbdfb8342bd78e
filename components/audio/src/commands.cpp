/*
 * Binds the synchronous commands that drive microphone capture. The warm and cold-start commands
 * ensure a capture thread exists and differ only in `start_now`, while start and stop hand a
 * command to the capture control. The handlers share the state behind `capture_control()`: its
 * dormant flag, its press permission and its current device name.
 */
#include <audio/commands.hpp>
#include <audio/dictation_capture.hpp>

#include "capture_engine.hpp"

#include <core/json/codec.hpp>
#include <shell/command/call.hpp>

namespace zv::audio {

void bind_commands(shell::CommandBinder& b, bool file_input_seam)
{
    // Runs before the first handler is bound, so no command can be served ahead of the choice.
    choose_input_host_from_environment(file_input_seam);

    b.sync("audio_capture_warm", [](shell::CommandCall& call) -> Result<void> {
        capture_control().dormant_prewarm = false;
        return ensure_capture_thread(call.app(), { .start_now = false, .exclusive = false, .play_now = true });
    });
    b.sync("audio_capture_start_cold", [](shell::CommandCall& call) -> Result<void> {
        capture_control().dormant_prewarm = false;
        return ensure_capture_thread(call.app(), { .start_now = true, .exclusive = false, .play_now = true });
    });
    b.sync("audio_capture_start", [](shell::CommandCall&) -> Result<void> {
        capture_control().dormant_prewarm = false;
        return capture_control_guard({ CaptureCommand::Kind::Start });
    });
    b.sync("audio_capture_stop", [](shell::CommandCall&) -> Result<void> {
        // The stop instant is read here, when the command is handled, so any later delay in
        // carrying it out does not move it.
        return capture_control_guard({ CaptureCommand::Kind::Stop, SteadyClock::now() });
    });
    b.sync("audio_capture_release",
        [](shell::CommandCall& call) -> Result<void> { return audio_capture_release(call.app()); });
    b.sync("audio_capture_set_press_allowed", [](shell::CommandCall& call) -> Result<void> {
        // A missing or mistyped argument returns its error here, before the permission is changed.
        bool allowed = TRY(call.arg<bool>("allowed"));
        capture_control().press_allowed = allowed;
        // Withdrawing the permission only stores the flag; granting it also schedules the dormant
        // prewarm.
        if (allowed)
            schedule_dormant_prewarm(call.app());
        return {};
    });
    b.sync("audio_capture_adopt_dictation_press", [](shell::CommandCall&) -> Result<json::RawJson> {
        return json::RawJson { adopted_press_json(adopt_dictation_press()) };
    });
    b.sync("audio_capture_device_name", [](shell::CommandCall&) -> Result<std::optional<std::string>> {
        // A failed lock and an unset name both reach the caller as an empty result.
        if (auto name = capture_control().current_device_name.lock())
            return **name;
        return std::nullopt;
    });
    b.sync("audio_input_probe", [](shell::CommandCall& call) -> Result<std::string> {
        auto duration = TRY(call.arg<std::optional<uint64_t>>("durationMs"));
        return run_input_probe(call.app(), duration);
    });
}

} // namespace zv::audio
