#include <core/panic.hpp>
#include <shell/app.hpp>
#include <shell/command/binder.hpp>
#include <shell/command/call.hpp>

namespace zv::shell {

namespace {

// Calls built without an application (tools, tests) still need somewhere to run.
TaskPool& fallback_pool()
{
    static TaskPool pool(2, "zv-fallback");
    return pool;
}

} // namespace

// Every boundary that answers an escaping exception describes it here, once: the one place
// that also hands it to the panic records.
std::string panic_description(std::exception_ptr const& error)
{
    note_panic(error);
    try {
        std::rethrow_exception(error);
    } catch (std::exception const& e) {
        return "panicked with message " + json::debug_quote(e.what());
    } catch (...) {
        return "panicked";
    }
}

void post_runtime(Invoke const& invoke, std::function<void()> task)
{
    if (invoke.app)
        invoke.app->runtime().post(std::move(task));
    else
        fallback_pool().post(std::move(task));
}

void post_blocking(Invoke const& invoke, std::function<void()> task)
{
    if (invoke.app)
        invoke.app->blocking_pool().post(std::move(task));
    else
        fallback_pool().post(std::move(task));
}

CommandCall::CommandCall(Invoke&& invoke)
    : m_invoke(std::move(invoke))
{
    if (!m_invoke.body.raw) {
        // A body that is valid JSON but not an object has no keys; one that is not JSON at all
        // is refused before the command runs rather than read as an empty call.
        if (auto tree = json::parse(m_invoke.body.bytes))
            m_body = std::move(*tree);
        else
            m_body_error = tree.error().message;
    }
}

bool CommandCall::refuse_unreadable_body()
{
    // An empty body is a call without arguments, as callers of those commands send it.
    if (!m_body_error || m_invoke.body.bytes.empty())
        return false;
    m_invoke.reply.reject("invalid args for command `" + m_invoke.command + "`: invalid JSON body: " + *m_body_error);
    return true;
}

Error CommandCall::wrap(std::string_view key, std::string_view detail) const
{
    return Error { "invalid args `" + std::string(key) + "` for command `" + m_invoke.command + "`: " + std::string(detail) };
}

Result<json::Value const*> CommandCall::lookup(std::string_view key, bool optional) const
{
    if (m_invoke.body.raw)
        return std::unexpected(wrap(key, "command " + m_invoke.command + " expected a value for key " + std::string(key) + " but the IPC call used a bytes payload"));
    if (m_body_error)
        return std::unexpected(wrap(key, "invalid JSON body: " + *m_body_error));
    json::Value const* v = m_body.find(key);
    if (!v) {
        if (optional)
            return nullptr;
        return std::unexpected(wrap(key, "command " + m_invoke.command + " missing required key " + std::string(key)));
    }
    if (optional && v->is_null())
        return nullptr;
    return v;
}

App& CommandCall::app() const
{
    return *m_invoke.app;
}

Result<std::shared_ptr<Window>> CommandCall::window() const
{
    std::shared_ptr<Window> w;
    if (m_invoke.app && !m_invoke.window_label.empty())
        w = m_invoke.app->window(m_invoke.window_label);
    if (!w)
        return make_error("command " + m_invoke.command + " was called from a web view that is not one of its windows");
    return w;
}

Error CommandCall::missing_state(std::string_view param) const
{
    return Error { "state not managed for field `" + std::string(param) + "` on command `" + m_invoke.command + "`" };
}

std::string CommandCall::format_join(std::string_view join_text, std::string_view description)
{
    std::string out(join_text);
    auto at = out.find("{}");
    if (at == std::string::npos)
        return out + std::string(description);
    out.replace(at, 2, description);
    return out;
}

void CommandCall::post_blocking(std::function<void()> job) const
{
    shell::post_blocking(m_invoke, std::move(job));
}

void CommandCall::post_main(std::function<void()> task) const
{
    if (m_invoke.app)
        m_invoke.app->run_on_main(std::move(task));
    else
        task();
}

} // namespace zv::shell
