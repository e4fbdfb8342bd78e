// zv-invoke NAME ['JSON' | @FILE]: runs one command of the real command table in this process,
// with the application data folder of the product, and prints its JSON answer, or "ERR " and
// the error text. Exit code 0 on success, 1 on failure. @FILE sends the file's bytes as a raw body.
#include <app/big_stack.hpp>
#include <app/identity.hpp>
#include <app/connector_login.hpp>
#include <app/maker_login.hpp>
#include <app/openai_login.hpp>
#include <config/context.hpp>
#include <core/log.hpp>
#include <dispatch/dispatch.hpp>
#include <lifecycle/lifecycle.hpp>
#include <os_ui/desktop.hpp>
#include <shell/app.hpp>
#include <shell/host.hpp>
#include <tools/shell/tool_process_events.hpp>
#include <webview_watch/webview_watch.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

namespace {

// A host without windows whose main thread is the tool's: tasks posted to the main thread
// run while the tool waits for the answer.
class ToolHost final : public zv::shell::Host {
public:
    zv::Result<void> start(zv::shell::App&) override { return {}; }
    zv::Result<std::shared_ptr<zv::shell::Window>> create_window(zv::shell::App&, zv::shell::WindowConfig const&) override
    {
        return zv::make_error("zv-invoke has no windows");
    }
    zv::Result<void> deliver_event(std::optional<std::string> const&, std::string const&, std::string const&) override { return {}; }
    void post_main(std::function<void()> task) override
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_cv.notify_all();
    }
    void run_loop(zv::shell::App&) override { }
    void quit() override { }

    void answer(bool ok, std::string payload)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::make_pair(ok, std::move(payload));
        m_cv.notify_all();
    }

    // Runs main-thread tasks until the call is answered.
    std::pair<bool, std::string> wait_for_answer()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [&] { return m_answer || !m_tasks.empty(); });
            if (!m_tasks.empty()) {
                auto task = std::move(m_tasks.front());
                m_tasks.pop_front();
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            return *m_answer;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    std::optional<std::pair<bool, std::string>> m_answer;
};

[[noreturn]] void finish(bool ok, std::string const& payload)
{
    std::fputs(ok ? payload.c_str() : ("ERR " + payload).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    // The command's children and the per-run folder go with the tool, as with the application.
    zv::tools::end_shell_processes();
    // Background threads of components are not waited for.
    std::_Exit(ok ? 0 : 1);
}

bool is_lifecycle_command(std::string_view name)
{
    return name == "lifecycle_init" || name == "lifecycle_finalize_clean" || name == "lifecycle_register_checkpoint";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zv-invoke NAME ['JSON' | @FILE]\n");
        return 2;
    }
    // Standard output carries the answer alone, so that it can be piped into a JSON reader.
    zv::install_process_logger();
    std::string name = argv[1];
    zv::shell::InvokeBody body { false, argc == 3 ? argv[2] : "{}" };
    if (body.bytes.starts_with("@")) {
        std::ifstream in(body.bytes.substr(1), std::ios::binary);
        if (!in)
            finish(false, "cannot read " + body.bytes.substr(1));
        body = { true, std::string(std::istreambuf_iterator<char>(in), {}) };
    }

    zv::app::set_app_version(zv::app::k_version);
    zv::app::set_runtime_git_sha(zv::app::resolve_runtime_git_sha(zv::app::k_build_commit));
    zv::dispatch::install_commands();

    auto host = std::make_unique<ToolHost>();
    ToolHost* tool_host = host.get();
    zv::shell::AppBuilder builder;
    builder.invoke_handler(zv::dispatch::dispatch_app_command);
    auto app = builder.build(zv::app::create_context_on_big_stack(), std::move(host));
    if (!app)
        finish(false, "cannot build the application: " + app.error().message);

    // The states the start-up registers; the lifecycle state only for its own commands, since
    // creating it marks a run of the product.
    auto const& identifier = (*app)->config().identifier;
    zv::app::configure_openai_login(identifier);
    zv::app::configure_maker_login(identifier);
    zv::app::configure_connector_login(identifier);
    if (is_lifecycle_command(name)) {
        zv::lifecycle::set_builtin_api_base(zv::config::maker_api_base());
        (*app)->manage(zv::lifecycle::init_lifecycle(**app, { std::string(zv::app::k_version), zv::app::parse_app_slot(identifier, std::nullopt).label, std::nullopt }));
    }
    // As in the application: the data folder (invoke key, endpoint) hidden from confined commands.
    zv::tools::set_tools_app_handle(**app);
    (*app)->manage(std::make_shared<zv::os_ui::WindowMgrState>(2));
    (*app)->manage(std::make_shared<zv::webview_watch::WebviewWatch>());
    (*app)->manage(std::make_shared<zv::os_ui::WinUpdateState>());

    zv::shell::Invoke call;
    call.command = name;
    call.body = std::move(body);
    call.window_label = "main";
    call.reply = zv::shell::Reply([tool_host](bool ok, std::string payload) { tool_host->answer(ok, std::move(payload)); });
    (*app)->accept_call((*app)->invoke_key(), std::move(call));
    auto [ok, payload] = tool_host->wait_for_answer();
    finish(ok, payload);
}
