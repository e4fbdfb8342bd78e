/*
 * Runs the browser part of a sign-in: listens on a loopback port, opens the browser, and waits for
 * the redirect that brings back the code and the state. callback_through_browser does this on a
 * thread of its own through wait_for_callback, which passes each request to read_callback_target
 * and then judge_callback and answers it with a page. Requests that are ignored leave the wait
 * running until its deadline. The remaining functions build the form body and the result page.
 */
#include <core/sign_in.hpp>

#include <core/loopback_listener.hpp>
#include <core/text.hpp>
#include <core/url_safe.hpp>
#include <core/utf8.hpp>

#include <fmt/format.h>

#include <thread>

namespace zv {

namespace {

    // "%XX" decoded, "+" kept; a stray "%" stays as written.
    std::string callback_value(std::string_view raw)
    {
        std::string value;
        for (size_t i = 0; i < raw.size(); ++i) {
            // Both digits must lie inside the text: "%41" becomes "A", while "%4" at the end stays
            // as written.
            if (raw[i] == '%' && i + 2 < raw.size() && hex_digit_value(raw[i + 1]) >= 0
                && hex_digit_value(raw[i + 2]) >= 0) {
                value += static_cast<char>(hex_digit_value(raw[i + 1]) * 16 + hex_digit_value(raw[i + 2]));
                i += 2;
            } else
                value += raw[i];
        }
        // When decoding yields invalid UTF-8, the undecoded text is returned: "%FF" stays "%FF".
        return is_valid_utf8(value) ? value : std::string(raw);
    }

    // The last value of `name` in the query, decoded.
    std::optional<std::string> query_value(std::string_view target, std::string_view name)
    {
        auto q = target.find('?');
        auto query = q == std::string_view::npos ? std::string_view {} : target.substr(q + 1);
        std::optional<std::string> found;
        while (true) {
            auto amp = query.find('&');
            auto piece = query.substr(0, amp);
            // A piece without "=" is skipped and a later match replaces an earlier one, so
            // "a=1&a=2" gives "2" for a. An empty value still counts as present.
            if (auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == name)
                found = callback_value(piece.substr(eq + 1));
            if (amp == std::string_view::npos)
                break;
            query.remove_prefix(amp + 1);
        }
        return found;
    }

} // namespace

// Empty for another path, a callback when both code and state are there, else a message. The state
// is not compared here; judge_callback does that.
std::optional<std::variant<SignInCallback, std::string>> read_callback_target(
    std::string_view target, std::string_view path)
{
    auto q = target.find('?');
    if (target.substr(0, q) != path)
        return std::nullopt;
    auto code = query_value(target, "code");
    auto state = query_value(target, "state");
    if (code && state)
        return SignInCallback { std::move(*code), std::move(*state) };
    return fmt::format("Callback sans code/state : {}", target);
}

CallbackVerdict judge_callback(std::optional<std::variant<SignInCallback, std::string>> const& read,
    std::string_view target, std::string_view expected_state)
{
    // A page the user visits can reach the port and name any path or error, but not the state.
    if (!read || expected_state.empty())
        return CallbackVerdict::Ignored;
    auto state = query_value(target, "state");
    if (!state || *state != expected_state)
        return CallbackVerdict::Ignored;
    // Tested after the state, so that only a request carrying the expected state can end the wait
    // with a refusal. It also wins over a code in the same target.
    if (query_value(target, "error"))
        return CallbackVerdict::Refused;
    return std::holds_alternative<SignInCallback>(*read) ? CallbackVerdict::Accepted : CallbackVerdict::Ignored;
}

Result<SignInCallback> wait_for_callback(CallbackListener const& spec, std::function<Result<void>()> const& bound)
{
    auto listener = LoopbackListener::bind(spec.port, spec.hosts);
    if (!listener)
        return make_error(fmt::format(
            "Impossible de bind {} ({}). Port déjà utilisé ?", listener.error().address, listener.error().cause));
    // Runs once the port is listening, so that a browser opened here finds it even if the redirect
    // comes at once. An error ends the wait.
    TRY(bound());

    // Set once, after bound has returned: the time spent opening the browser is not counted, and
    // ignored requests do not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + spec.wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return make_error(std::string(spec.timeout_text));
        auto request = listener->next(left);
        // An error from the listener is reported with the same text as a timeout.
        if (!request)
            return make_error(std::string(spec.timeout_text));
        if (!*request)
            continue;
        auto const& target = (*request)->target();
        auto read = read_callback_target(target, spec.path);
        auto verdict = judge_callback(read, target, spec.expected_state);
        (*request)->answer_html(spec.page(verdict == CallbackVerdict::Accepted));
        // Accepted implies that read holds a SignInCallback, so std::get cannot throw.
        if (verdict == CallbackVerdict::Accepted)
            return std::get<SignInCallback>(std::move(*read));
        if (verdict == CallbackVerdict::Refused)
            return make_error(fmt::format("Callback sans code/state : {}", target));
    }
}

Result<SignInCallback> callback_through_browser(CallbackListener const& listener, std::string const& url,
    std::function<Result<void>(std::string const& url)> const& open)
{
    // Written by the thread and read only after join, which is why it needs no lock. It stays
    // empty when the thread caught an exception, which would otherwise end the process.
    std::optional<Result<SignInCallback>> outcome;
    std::thread waiting([&] {
        try {
            outcome = wait_for_callback(listener, [&]() -> Result<void> {
                if (auto opened = open(url); !opened)
                    return make_error("Ouverture navigateur : " + opened.error().message);
                return {};
            });
        } catch (...) {
            outcome.reset();
        }
    });
    waiting.join();
    if (!outcome)
        return make_error("thread callback paniqué");
    return std::move(*outcome);
}

// Joins the fields as "a=1&b=2". Only values are encoded, so names must already fit a form.
std::string token_form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields)
{
    std::string out;
    for (auto const& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += name;
        out += '=';
        out += percent_encode(value);
    }
    return out;
}

// The title and background go into the markup as written, so they must already be valid there; the
// style attribute is enclosed in single quotes.
std::string callback_result_page(std::string_view title, std::string_view background, bool succeeded)
{
    auto style = fmt::format("font-family:system-ui;text-align:center;padding:48px;background:{};color:#cfe2ff", background);
    if (succeeded)
        return fmt::format("<html><body style='{}'><h2>✓ {} réussie</h2><p>Vous pouvez fermer cet onglet et retourner "
                           "dans Zentrova.</p></body></html>",
            style, title);
    return fmt::format("<html><body style='{}'><h2>{} non aboutie. Revenez dans Zentrova.</h2></body></html>", style, title);
}

} // namespace zv
