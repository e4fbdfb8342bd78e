#pragma once
// Glob patterns: "?", "*", "**" as a whole component, "[...]" classes with ranges and "!".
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
};

class Glob {
public:
    // The error is the matcher's description: "Pattern syntax error near position N: …".
    static std::expected<Glob, std::string> compile(std::string_view pattern, GlobOptions options);
    bool matches(std::string_view text) const;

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
    std::vector<Token> m_tokens;
    GlobOptions m_options;
};

std::u32string decode_utf8_lossy(std::string_view text);

} // namespace zv::tools
