#pragma once
// How a component attaches its command bodies to the fixed command table.
//
// Each component exposes one header `<component>/commands.hpp`:
//
//   namespace zv::conversations {
//   void bind_commands(zv::shell::CommandBinder& binder);
//   }
//
// and defines it with one line per command it owns:
//
//   void bind_commands(zv::shell::CommandBinder& b)
//   {
//       // Synchronous: runs on the main thread; answered before the dispatcher returns.
//       b.sync("fts_set_reindex_mode", [](zv::shell::CommandCall& call) -> zv::Result<bool> {
//           auto delta = TRY(call.arg<bool>("delta"));
//           return set_reindex_mode(delta);
//       });
//       // Asynchronous, awaited directly in its task on app.runtime().
//       b.async("conv_delete", [](zv::shell::CommandCall& call) -> zv::Result<void> {
//           auto id = TRY(call.arg<std::string>("convId"));
//           return delete_conversation(call.app(), id);
//       });
//       // Asynchronous whose work is one blocking-pool job; a throwing job answers the join text.
//       b.blocking("peek_project", "peek_project join error: {}", [](zv::shell::CommandCall& call) -> zv::Result<PeekResult> {
//           auto args = TRY(call.arg<PeekArgs>("args"));
//           return peek(args);
//       });
//   }
//
// A body returns zv::Result<T> for any T the record layer writes (void answers null). It is
// answered exactly once on every path: an argument error, an error value, a thrown exception
// ("command <name> panicked with message ..."), or the result. Binding a name that is not in
// the table, with the wrong kind, or twice, stops the program at start-up with a message.
// Bodies that answer the call themselves use sync_raw / async_raw and call.reply().
#include <core/error.hpp>
#include <shell/command/call.hpp>
#include <shell/command/join_texts.hpp>
#include <shell/command/respond.hpp>
#include <shell/invoke.hpp>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace zv::shell {

enum class CommandKind : uint8_t {
    Sync,
    Async,
};

// Runs `body` and answers with its outcome; an escaping exception is answered as an error.
template<typename F>
void run_command_body(CommandCall& call, F& body)
{
    if (call.refuse_unreadable_body())
        return;
    try {
        using R = std::invoke_result_t<F&, CommandCall&>;
        if constexpr (std::is_void_v<R>) {
            body(call);
        } else {
            respond(call.reply(), body(call));
        }
    } catch (...) {
        call.reply().reject("command " + call.command() + " " + panic_description(std::current_exception()));
    }
    // A raw body that forgot to answer must not leave the page waiting for ever.
    if (!call.reply().answered())
        call.reply().reject("command " + call.command() + " returned without answering");
}

// Posts `task` on the runtime of the call's application (or a process-wide one without app).
void post_runtime(Invoke const& invoke, std::function<void()> task);
void post_blocking(Invoke const& invoke, std::function<void()> task);

class CommandBinder {
public:
    // What the dispatcher calls with the moved-in page call.
    using Launch = std::function<void(Invoke&&)>;

    virtual ~CommandBinder() = default;

    // The one primitive: attaches a launcher of the given kind to a table name.
    virtual void attach(std::string_view name, CommandKind kind, Launch launch) = 0;

    template<typename F>
    void sync(std::string_view name, F body)
    {
        attach(name, CommandKind::Sync, [body = std::move(body)](Invoke&& invoke) mutable {
            CommandCall call(std::move(invoke));
            run_command_body(call, body);
        });
    }

    template<typename F>
    void async(std::string_view name, F body)
    {
        attach(name, CommandKind::Async, [body = std::move(body)](Invoke&& invoke) mutable {
            auto shared = std::make_shared<Invoke>(std::move(invoke));
            post_runtime(*shared, [shared, body]() mutable {
                CommandCall call(std::move(*shared));
                run_command_body(call, body);
            });
        });
    }

    // The whole body runs as one blocking-pool job, so no runtime worker waits on it; a throwing
    // job is answered with `join_text`, "{}" replaced by the failure's description.
    template<typename F>
    void blocking(std::string_view name, std::string_view join_text, F body)
    {
        attach(name, CommandKind::Async, [body = std::move(body), join = std::string(join_text)](Invoke&& invoke) mutable {
            auto shared = std::make_shared<Invoke>(std::move(invoke));
            post_blocking(*shared, [shared, body, join]() mutable {
                CommandCall call(std::move(*shared));
                if (call.refuse_unreadable_body())
                    return;
                try {
                    respond(call.reply(), body(call));
                } catch (...) {
                    call.reply().reject(CommandCall::format_join(join, panic_description(std::current_exception())));
                }
            });
        });
    }

    // The same with the command's own join text (join_texts.hpp), or "<name> join error: {}".
    template<typename F>
    void blocking(std::string_view name, F body)
    {
        std::string_view text = blocking_join_text(name);
        blocking(name, text.empty() ? std::string(name) + " join error: {}" : std::string(text), std::move(body));
    }
};

} // namespace zv::shell
