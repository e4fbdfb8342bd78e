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

// The family fontconfig matches for the pattern {system-ui, sans-serif}; asked once per process,
// on a thread started when the windowed code loads; the first call waits for that answer (it is
// there long before the first window, GTK's start takes longer) and logs it; the answer, or its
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
