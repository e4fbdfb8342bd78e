#include <app/headless_module.hpp>

#include <app/app_module.hpp>
#include <shell/app.hpp>

#include <mutex>
#include <system_error>

namespace zv::app {

namespace {

// Every call goes to the module's host once start() has made it; the shell calls start() first.
class DeferredHeadlessHost final : public shell::Host {
public:
    Result<void> start(shell::App& app) override
    {
        auto listener = TRY(shell::LoopbackListener::open());
        TRY(shell::write_headless_endpoint(app, listener.port(), {}));
        // A start that fails from here leaves no address that no server will answer.
        auto withdraw = [&](Error error) -> Result<void> {
            std::error_code ec;
            std::filesystem::remove(shell::headless_endpoint_path(app), ec);
            return std::unexpected(std::move(error));
        };
        auto const* module = load_headless_module();
        if (!module)
            return withdraw(Error { "the headless host module could not be opened" });
        m_host = module->make_host(std::move(listener));
        if (auto started = m_host->start(app); !started)
            return withdraw(started.error());
        return {};
    }

    Result<std::shared_ptr<shell::Window>> create_window(shell::App& app, shell::WindowConfig const& config) override
    {
        return m_host->create_window(app, config);
    }
    Result<void> deliver_event(std::optional<std::string> const& label, std::string const& event, std::string const& payload) override
    {
        return m_host->deliver_event(label, event, payload);
    }
    void post_main(std::function<void()> task) override { m_host->post_main(std::move(task)); }
    void run_loop(shell::App& app) override { m_host->run_loop(app); }
    void quit() override { m_host->quit(); }
    void pick_files(std::string const& window_label, shell::FileDialog dialog,
        std::function<void(std::optional<std::vector<std::string>>)> done) override
    {
        m_host->pick_files(window_label, std::move(dialog), std::move(done));
    }
    void show_message(std::string const& window_label, shell::MessageDialog dialog, std::function<void(bool)> done) override
    {
        m_host->show_message(window_label, std::move(dialog), std::move(done));
    }
    void write_clipboard(std::string text) override { m_host->write_clipboard(std::move(text)); }
    void read_clipboard(std::function<void(std::optional<std::string>)> done) override { m_host->read_clipboard(std::move(done)); }

private:
    std::unique_ptr<shell::Host> m_host;
};

} // namespace

HeadlessModule const* load_headless_module()
{
    static std::once_flag once;
    static HeadlessModule const* module = nullptr;
    std::call_once(once, [] {
        module = open_app_module<HeadlessModule>(k_headless_module_file, "zv_headless_module_entry", k_headless_module_version, "headless");
    });
    return module;
}

std::unique_ptr<shell::Host> make_deferred_headless_host() { return std::make_unique<DeferredHeadlessHost>(); }

} // namespace zv::app
