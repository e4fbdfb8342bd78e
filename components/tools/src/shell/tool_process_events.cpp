#include <tools/shell/tool_process_events.hpp>

#include <tools/shell/bg_jobs.hpp>
#include <tools/shell/process.hpp>
#include <tools/shell/run_folder.hpp>
#include <tools/shell/sandbox.hpp>

#include <core/crypto_library.hpp>
#include <shell/app.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <spdlog/spdlog.h>

namespace zv::tools {

namespace {

    std::mutex g_mutex;
    std::optional<zv::ParkEventSink> g_sink;
    std::optional<PageEventEmitter> g_emitter;

} // namespace

void set_tools_app_handle(zv::shell::App& app)
{
    char const* pilot = std::getenv("KELVRA_TCR_PILOT");
    if (pilot && std::string_view(pilot) == "1")
        spdlog::warn("[unsafe-bash] KELVRA_TCR_PILOT=1 : les commandes hors sandbox s'exécutent sans consentement");
    set_tools_page_emitter([&app](std::string event, std::string payload) { app.emit(event, std::move(payload)); });
    // The data folders hold the invoke key and the endpoint: no confined command reads any,
    // this build's or another build's running beside it.
    set_sandbox_app_folders(data_folders_of_every_build(app.app_data_dir()));
}

void end_shell_processes()
{
    end_all_child_trees();
    // Their waiters then finish their records; none may still be writing while the process ends.
    wait_for_bg_job_waiters(std::chrono::seconds(5));
    remove_run_folder();
}

void set_tools_page_emitter(PageEventEmitter emitter)
{
    std::lock_guard lock(g_mutex);
    if (!g_emitter)
        g_emitter = std::move(emitter);
}

void set_tools_park_event_sink(zv::ParkEventSink sink)
{
    std::lock_guard lock(g_mutex);
    if (!g_sink)
        g_sink = std::move(sink);
}

std::string command_sha256_16(std::string_view command)
{
    auto digest = sha256(command);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xf]);
    }
    return out;
}

void emit_tool_process_event(std::string const& event, nlohmann::json record)
{
    std::optional<zv::ParkEventSink> sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    if (sink && *sink)
        (*sink)(event, std::move(record));
}

void emit_bg_job_finished(std::string const& id, std::string const& status)
{
    std::optional<PageEventEmitter> emitter;
    {
        std::lock_guard lock(g_mutex);
        emitter = g_emitter;
    }
    if (!emitter || !*emitter)
        return;
    nlohmann::json payload = { { "id", id }, { "status", status } };
    try {
        (*emitter)("bg-job-finished", payload.dump());
    } catch (...) {
        // A page that cannot be told still sees the job at its next poll.
    }
}

} // namespace zv::tools
