#pragma once
// One page call as a command body sees it: its arguments and its context.
//
//   zv::Result<bool> set_mode(zv::shell::CommandCall& call)
//   {
//       auto delta = TRY(call.arg<bool>("delta"));                     // required
//       auto limit = TRY(call.arg<std::optional<uint64_t>>("limit"));  // missing or null: none
//       auto args = TRY(call.arg<BashArgs>("args"));                    // a record (codec.hpp)
//       auto watch = TRY(call.state<WebviewWatch>());                   // managed state
//       ...
//   }
//
// Every failure already holds the page's text: "invalid args `delta` for command `cmd`: ...",
// "... command cmd missing required key delta", or the bytes-payload text for a raw body.
// Arguments are read from the body parsed once into a tree (keys in byte order, last wins).
#include <core/error.hpp>
#include <core/json/codec.hpp>
#include <shell/invoke.hpp>

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zv::shell {

class App;
class Window;

// The text of an exception that escaped a body or a job ("panicked with message \"...\"").
std::string panic_description(std::exception_ptr const& error);

class CommandCall {
public:
    explicit CommandCall(Invoke&& invoke);
    CommandCall(CommandCall const&) = delete;
    CommandCall& operator=(CommandCall const&) = delete;

    std::string const& command() const { return m_invoke.command; }

    // ---- arguments ----

    // The argument under `key`, read by Codec<T>; T = std::optional<U> makes it optional.
    template<typename T>
    Result<T> arg(std::string_view key) const
    {
        using Opt = json::detail::IsOptional<T>;
        auto found = lookup(key, Opt::value);
        if (!found)
            return std::unexpected(std::move(found.error()));
        if (!*found)
            return T {};
        json::TreeSource src(**found, std::string(key));
        auto v = json::Codec<T>::read(src);
        if (!v)
            return std::unexpected(wrap(key, v.error().message));
        return v;
    }

    // An integer argument whose expectation word is not its type's (e.g. "usize").
    template<typename T>
    Result<T> arg(std::string_view key, std::string_view label) const
    {
        using Opt = json::detail::IsOptional<T>;
        auto found = lookup(key, Opt::value);
        if (!found)
            return std::unexpected(std::move(found.error()));
        if (!*found)
            return T {};
        json::TreeSource src(**found);
        if constexpr (Opt::value) {
            if ((*found)->is_null())
                return T {};
            auto v = json::detail::read_integer<typename Opt::Inner>(src, label);
            if (!v)
                return std::unexpected(wrap(key, v.error().message));
            return T(*v);
        } else {
            auto v = json::detail::read_integer<T>(src, label);
            if (!v)
                return std::unexpected(wrap(key, v.error().message));
            return v;
        }
    }

    // The whole body: raw bytes, or the JSON object (nullptr when the body is not an object).
    bool has_raw_body() const { return m_invoke.body.raw; }
    std::string const& raw_body() const { return m_invoke.body.bytes; }
    json::Value const* body() const { return m_body.is_object() ? &m_body : nullptr; }

    // ---- context ----

    App& app() const;
    bool has_app() const { return m_invoke.app != nullptr; }
    std::string const& window_label() const { return m_invoke.window_label; }
    // The calling window; an error when the calling web view is not one of our windows.
    Result<std::shared_ptr<Window>> window() const;

    // A state registered with App::manage<T>; `param` names it in the error when it is missing.
    template<typename T>
    Result<std::shared_ptr<T>> state(std::string_view param = "state") const
    {
        std::shared_ptr<T> s;
        if (m_invoke.app)
            s = app_state<T>();
        if (!s)
            return std::unexpected(missing_state(param));
        return s;
    }

    // ---- work elsewhere (from an asynchronous body only) ----

    // Runs `job` on the blocking pool and waits for it. A job that throws ends with
    // `join_text` with "{}" replaced by the failure's description ("peek_project join error: {}").
    template<typename F>
    auto run_blocking(std::string_view join_text, F&& job) -> Result<typename std::invoke_result_t<F>::value_type>
    {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        post_blocking([promise, job = std::forward<F>(job)]() mutable {
            try {
                promise->set_value(job());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        try {
            return future.get();
        } catch (...) {
            return std::unexpected(Error { format_join(join_text, panic_description(std::current_exception())) });
        }
    }

    // Runs `fn` on the main thread and waits for its value (the one-shot reply).
    template<typename F>
    auto on_main(F&& fn) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        post_main([promise, fn = std::forward<F>(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    promise->set_value();
                } else {
                    promise->set_value(fn());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future.get();
    }

    Invoke& invoke() { return m_invoke; }
    Reply& reply() { return m_invoke.reply; }

    // Answers a JSON body that does not parse before the command runs, whatever it reads (a
    // command without arguments must not act on garbage); true when it did.
    bool refuse_unreadable_body();

    // "invalid args `{key}` for command `{command}`: {detail}".
    Error wrap(std::string_view key, std::string_view detail) const;
    static std::string format_join(std::string_view join_text, std::string_view description);

private:
    // The value under `key`: nullptr when absent-or-null and optional; errors already wrapped.
    Result<json::Value const*> lookup(std::string_view key, bool optional) const;
    Error missing_state(std::string_view param) const;
    void post_blocking(std::function<void()> job) const;
    void post_main(std::function<void()> task) const;
    template<typename T>
    std::shared_ptr<T> app_state() const;

    Invoke m_invoke;
    json::Value m_body;
    std::optional<std::string> m_body_error;
};

} // namespace zv::shell

#include <shell/app.hpp>

template<typename T>
std::shared_ptr<T> zv::shell::CommandCall::app_state() const
{
    return m_invoke.app->state<T>();
}
