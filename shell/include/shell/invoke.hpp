#pragma once
// One page call as the shell hands it to a command handler.
#include <functional>
#include <memory>
#include <string>

namespace zv::shell {

class App;
struct ResolvedScope;

// JSON text of one object (the usual case), or the raw bytes of the one raw-body command.
struct InvokeBody {
    bool raw { false };
    std::string bytes;
};

// The reply channel of one call. Copies share one state; the first answer wins and every
// later one is ignored, so a call is answered exactly once whatever path answers it.
class Reply {
public:
    // ok: `payload` is JSON text; failure: `payload` is the error text.
    using Sink = std::function<void(bool ok, std::string payload)>;

    Reply() = default;
    explicit Reply(Sink sink);

    bool resolve(std::string json);
    bool reject(std::string error_text);
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct Invoke {
    std::string command;
    InvokeBody body;
    std::string window_label;
    App* app { nullptr };
    Reply reply;
    // For shell-service calls: the scopes of the grants that let the call through.
    std::shared_ptr<ResolvedScope const> scope;
};

// Returns true when it took the call (and so guarantees its answer), false for an unknown name.
using CommandHandler = std::function<bool(Invoke&&)>;

} // namespace zv::shell
