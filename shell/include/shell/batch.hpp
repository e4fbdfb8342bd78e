#pragma once
// Several page calls in one request, so that a boot's calls cost one round trip.
//
//   POST <ipc>/__batch   [{"cmd":"js_boot_probe","args":{}},{"cmd":"plugin:store|get","args":{...}}]
//   200                  [{"ok":true,"value":3},{"ok":false,"error":"Command plugin:store|get not allowed by ACL"}]
//
// Each call runs exactly as if it had come alone from the same window (same routing, same
// capability check, synchronous on the main thread or asynchronous on the runtime); the answer
// goes out once every call has its outcome, in the order of the request. A request that is not
// a well-formed batch within the bounds is refused as a whole and runs nothing.
#include <core/error.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv::shell {

class Reply;

inline constexpr std::string_view k_batch_command = "__batch";
inline constexpr size_t k_batch_max_calls = 64;
inline constexpr size_t k_batch_max_bytes = 4u << 20;

struct BatchCall {
    std::string command;
    // The call's arguments as the page wrote them: what its body would have been alone.
    std::string body;
};

// Reads the request: a JSON array of {cmd, args}; `args` may be left out (an empty object).
Result<std::vector<BatchCall>> parse_batch(std::string_view body);

// Gathers the outcomes of a batch's calls and answers `reply` once the last one is in. A call
// whose every reply channel is dropped unanswered counts as failed, so one lost call cannot
// hold the others for ever.
class BatchAnswer {
public:
    BatchAnswer(std::vector<BatchCall> const& calls, Reply reply);

    // The reply channel of call `index`, to hand to that call.
    Reply reply_for(size_t index);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace zv::shell
