#pragma once
// Perl-style regular expressions with Unicode-aware \s, \w and \b, over libpcre2-8 opened at the
// first compile: a start that judges no shell command maps nothing of it.
#include <core/error.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::tools {

// The text a caller answers with when the library cannot be opened.
inline constexpr char const* k_pcre2_unavailable = "analyse shell indisponible : libpcre2 introuvable";

// True once the library is open; opens it on the first call.
bool pcre2_available();

struct RegexMatch {
    // Byte ranges of group 0 (the whole match) and of each group; none for a group left out.
    std::vector<std::optional<std::pair<size_t, size_t>>> groups;
    size_t start() const { return groups[0]->first; }
    size_t end() const { return groups[0]->second; }
    std::optional<std::string_view> group(size_t i, std::string_view subject) const;
};

class Regex {
public:
    // UTF mode with Unicode properties, line feed as the only newline. Fails when the library
    // is missing or the pattern does not compile.
    static Result<Regex> compile(std::string_view pattern);

    // The first match at or after byte `start`.
    std::optional<RegexMatch> find(std::string_view subject, size_t start = 0) const;
    // Every match, left to right, none overlapping.
    std::vector<RegexMatch> find_all(std::string_view subject) const;

private:
    std::shared_ptr<void> m_code;
};

// Every character that has a meaning in a pattern, backslash-escaped.
std::string regex_escape(std::string_view text);

namespace testing {
    // Names the library file to open instead of the system's; only before the first use.
    void use_pcre2_library_name(std::string name);
}

} // namespace zv::tools
