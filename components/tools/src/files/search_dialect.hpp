#pragma once
// The expression dialect the model writes (rg's) read into the engine's: what the engine writes
// otherwise is rewritten (\u00e9, \p{ASCII}, \p{Letter}, verbose mode, class set operations and
// nested classes); what no rewriting can give is refused in French, naming the feature.
#include <expected>
#include <string>
#include <string_view>

namespace zv::tools {

// The class bodies of Unicode "\w" and "\s" (the White_Space property), as the engine writes them.
inline constexpr std::string_view k_word_body = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\p{Nl}\\x{200C}\\x{200D}";
inline constexpr std::string_view k_space_body
    = "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// The pattern in the engine's syntax, or the refusal's text (without the "regex invalide : "
// lead). `case_sensitive` is needed to work out set operations as the search will fold them.
std::expected<std::string, std::string> to_engine_dialect(std::string_view pattern, bool case_sensitive);

// The engine's refusal of a pattern with its cause in French before the engine's own text.
std::string explain_engine_error(std::string_view pattern, int error_code, std::string const& engine_text);

} // namespace zv::tools
