#pragma once
// The sign-ins with an authorization code through the browser: the redirect caught on a loopback
// port (the maker and OpenAI sign-ins each with their own port, path, page and wait text) and the
// token endpoint's form.
#include <core/error.hpp>
#include <core/loopback_listener.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zv {

struct SignInCallback {
    std::string code;
    std::string state;
};

// What one request gives: none when its path (the target before "?") is not exactly `path`, else
// the code and state, or "Callback sans code/state : <target>". Values are percent-decoded ("+"
// kept; bytes that are not UTF-8 keep the raw value); the last occurrence of a name wins.
std::optional<std::variant<SignInCallback, std::string>> read_callback_target(
    std::string_view target, std::string_view path);

struct CallbackListener {
    uint16_t port { 0 };
    std::string_view path; // the exact path that carries the result
    std::chrono::milliseconds wait { std::chrono::seconds(300) };
    std::string_view timeout_text;
    // The page for a request: success only for the callback that ends the wait.
    std::function<std::string(bool succeeded)> page;
    // The redirect names `localhost`: ::1 is held as well as 127.0.0.1.
    LoopbackHosts hosts { LoopbackHosts::Ipv4 };
    // The state this sign-in sent; only a callback carrying it ends the wait.
    std::string expected_state;
};

// What a request to the callback listener does to the wait.
enum class CallbackVerdict : uint8_t {
    Accepted, // the code with this sign-in's state: the wait ends with it
    Refused, // the provider's error with this sign-in's state: the wait ends with its text
    Ignored, // any other request, a forged or stray one among them: failure page, the wait goes on
};
CallbackVerdict judge_callback(std::optional<std::variant<SignInCallback, std::string>> const& read,
    std::string_view target, std::string_view expected_state);

// The page a sign-in's browser tab shows, on that sign-in's background colour: "✓ {title} réussie"
// with the hint to go back, or "{title} non aboutie. Revenez dans Zentrova.".
std::string callback_result_page(std::string_view title, std::string_view background, bool succeeded);

// Binds 127.0.0.1:<port>, and [::1]:<port> for `localhost` ("Impossible de bind … Port déjà
// utilisé ?"), calls `bound` (the browser is opened there; an error from it ends the wait at once
// with that error), then answers every request until the callback with the expected state, a
// refusal carrying that state, or `wait`. The port is released on every way out.
Result<SignInCallback> wait_for_callback(CallbackListener const& listener, std::function<Result<void>()> const& bound);

// The browser's part of a sign-in: the listener on a thread of its own, `url` opened with `open`
// once it is bound (its failure: "Ouverture navigateur : …", the listener closed), and the wait
// for that thread ("thread callback paniqué" when it ended abnormally).
Result<SignInCallback> callback_through_browser(CallbackListener const& listener, std::string const& url,
    std::function<Result<void>(std::string const& url)> const& open);

// "name=value&…" in the given order, each value percent-encoded.
std::string token_form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

} // namespace zv
