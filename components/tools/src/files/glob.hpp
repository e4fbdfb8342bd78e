#pragma once
// Glob patterns: "?", "*", "**" as a whole component, "[...]" classes with ranges and "!",
// and on request "{a,b}" brace sets.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct GlobOptions {
    bool case_insensitive { false }; // ASCII letters only
    bool literal_separator { false }; // "*", "?" and classes stop at "/"
    bool backslash_escape { false }; // "\x" stands for x (ignore files)
    bool brace_sets { false }; // "{a,b}" matches either
    bool name_anywhere { false }; // a form without "/" matches the last name at any depth; a leading "/" anchors it at the root
};

class Glob {
public:
    // The error is the matcher's description: "Pattern syntax error near position N: …".
    static std::expected<Glob, std::string> compile(std::string_view pattern, GlobOptions options);
    bool matches(std::string_view text) const;
    bool matches(std::u32string const& text) const;
    // False when no form of the pattern can match the valid UTF-8 `text`: its plain letters
    // tested on the bytes, before any decoding.
    bool may_match(std::string_view text) const;

    enum class Op : uint8_t {
        Literal,
        AnyChar,
        Star,
        RecursivePrefix,
        RecursiveMiddle,
        RecursiveSuffix,
        RecursiveAll,
        Class
    };
    struct Range {
        char32_t lo;
        char32_t hi;
    };
    struct Token {
        Op op;
        char32_t ch { 0 };
        bool negated { false };
        std::vector<Range> ranges;
    };

private:
    // One brace-free form of the pattern, with the literal text it must end with.
    struct Alternative {
        std::vector<Token> tokens;
        std::u32string suffix;
        // The literal letters before the first wildcard, of the whole text or (with
        // `prefix_of_name`) of its last name: a second cheap test.
        std::u32string prefix;
        bool prefix_of_name { false };
        // The longest run of literal letters anywhere in the pattern: a text without it fails.
        std::u32string inner;
        // The same three in UTF-8, folded when the pattern ignores case.
        std::string suffix8;
        std::string prefix8;
        std::string inner8;
    };
    std::vector<Alternative> m_alternatives;
    GlobOptions m_options;
};

// The glob of listing and search, matched against a path relative to the walked folder:
// "*", "?" and classes stay within one name, "**" spans folders, brace sets are read, a
// pattern without "/" matches the name at any depth, and one with a leading "/" only below the root.
std::expected<Glob, std::string> compile_path_glob(std::string_view pattern, bool case_insensitive);

std::u32string decode_utf8_lossy(std::string_view text);

} // namespace zv::tools
