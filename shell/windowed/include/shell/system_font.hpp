#pragma once
// The concrete family the system font stack resolves to, asked of fontconfig once per process and
// handed to our own pages before their first style: a user style sheet at document start sets
// `--zv-system-font` on :root, which the page's stacks name before `system-ui` and `sans-serif`,
// so WebKit matches one real family instead of trying the generic aliases glyph run by glyph run.
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace zv::shell {

// The custom property our pages read.
inline constexpr char k_system_font_property[] = "--zv-system-font";

// Asks fontconfig on a thread of its own, once per process, from the host's start. Not when the
// windowed code loads: fontconfig reads the environment meanwhile, so a thread running from then
// on would race every later setenv of the process (a crash in glibc's getenv).
void start_system_font_query();

// The name of that thread while it asks.
inline constexpr char k_query_thread[] = "zv-fontconfig";

// The family fontconfig matches for the pattern {system-ui, sans-serif}; the first call waits for
// the answer of that thread (started here when the host did not) and logs it; the answer, or its
// absence, is kept for the process.
std::optional<std::string> resolved_system_font();

// `text` as a CSS string literal between double quotes: quotes, backslashes, control and other
// ASCII punctuation as hexadecimal escapes, invalid UTF-8 as U+FFFD; a font name is outside input.
std::string css_string_literal(std::string_view text);

// The style sheet ":root{--zv-system-font:<literal>}" for `family`.
std::string system_font_style_sheet(std::string_view family);

// Adds that style sheet to `content` for the top frame of the pages `allow` lists (a null-ended
// list of URI patterns, as WebKit takes it); with an empty family it adds nothing and says so.
bool add_system_font_style(WebKitUserContentManager* content, std::string_view family, char const* const* allow);

} // namespace zv::shell
