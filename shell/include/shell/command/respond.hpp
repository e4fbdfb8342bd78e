#pragma once
// Responders: turn an operation's outcome into the call's one answer.
//
//   respond(call.reply(), zv::Result<void> {});              // null
//   respond(call.reply(), zv::Result<bool>(false));          // false
//   respond(call.reply(), zv::Result<MyRecord>(rec));        // {"a":..,"b":..} in field order
//   respond(call.reply(), zv::Result<MyRecord>(zv::make_error("texte"))); // rejected "texte"
//
// A failure is answered with its text unchanged. Results are written by the record layer
// (<core/json/codec.hpp>), so records come out in declared field order; json::RawJson passes
// text that is already JSON; json::Value is written with its keys in byte order.
#include <core/error.hpp>
#include <core/json/codec.hpp>
#include <shell/invoke.hpp>

#include <string>
#include <utility>

namespace zv::shell {

template<typename T>
void respond(Reply& reply, Result<T> outcome)
{
    if (!outcome) {
        reply.reject(std::move(outcome.error().message));
        return;
    }
    if constexpr (std::is_void_v<T>) {
        reply.resolve("null");
    } else {
        reply.resolve(json::to_text(*outcome));
    }
}

// The JSON text of a value, for bodies that build their answer themselves.
template<typename T>
std::string answer_text(T const& value)
{
    return json::to_text(value);
}

} // namespace zv::shell
