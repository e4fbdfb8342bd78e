/*
 * Turns response bodies and session facts into the records and texts of the account commands,
 * keeping secrets out of what is shown. A token body that fails to parse gives a fixed message
 * without the body. A mint body is quoted in its error, but passes first through a masking scan,
 * which walks the text by its string boundaries because the body may be no valid JSON.
 */
#include <oauth_kelvra/records.hpp>

#include <core/utf8.hpp>

namespace zv::oauth_kelvra {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the JSON string starting at `open` (its closing quote), or npos when unclosed.
size_t string_end(std::string_view text, size_t open)
{
    for (size_t i = open + 1; i < text.size(); ++i) {
        // An escaped character cannot close the string: in `"a\"b"` the scan jumps over the inner
        // quote and stops at the last one.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return std::string_view::npos;
}

// The end (one past) of the scalar or string value starting at `at`.
size_t value_end(std::string_view text, size_t at)
{
    if (at < text.size() && text[at] == '"') {
        size_t close = string_end(text, at);
        // An unclosed string runs to the end of the text, so a cut-off key is still replaced
        // whole.
        return close == std::string_view::npos ? text.size() : close + 1;
    }
    size_t i = at;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !is_blank(text[i]))
        ++i;
    return i;
}

} // namespace

KelvraAccountStatus account_status(bool session_read, std::optional<std::string> email)
{
    if (!session_read)
        return {};
    return { true, std::move(email) };
}

std::string api_key_suffix(std::string_view key)
{
    auto chars = utf8_characters(key);
    if (chars.size() <= 4)
        return std::string(key);
    // Counts characters, not bytes, so a multi-byte one is not split: `zk_abcd` has 7, the one at
    // index 3 starts at byte 3, and the result is `abcd`. The subtraction needs views that point
    // into `key`.
    return std::string(key.substr(static_cast<size_t>(chars[chars.size() - 4].data() - key.data())));
}

Result<TokenResponse> read_token_response(std::string_view body, TokenFlow flow)
{
    auto token = json::from_text<TokenResponse>(body);
    if (!token)
        return make_error(std::string(flow == TokenFlow::Login ? "Parse réponse token : " : "Parse réponse refresh : ")
            + "error decoding response body");
    return token;
}

std::string mask_key_members(std::string_view text)
{
    std::string out;
    // Text before this offset is already in `out`, or was replaced there.
    size_t copied = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"')
            continue;
        size_t close = string_end(text, i);
        if (close == std::string_view::npos)
            break;
        size_t after = close + 1;
        while (after < text.size() && is_blank(text[after]))
            ++after;
        // The colon tells a member name from a value that happens to be `key`.
        bool is_key_member = text.substr(i, close + 1 - i) == "\"key\"" && after < text.size() && text[after] == ':';
        if (!is_key_member) {
            i = close;
            continue;
        }
        size_t value = after + 1;
        while (value < text.size() && is_blank(text[value]))
            ++value;
        size_t end = value_end(text, value);
        out.append(text.substr(copied, value - copied));
        out += "\"«masquée»\"";
        copied = end;
        // The loop's `++i` then resumes at `end`, on the comma or brace after the value.
        i = end == 0 ? 0 : end - 1;
    }
    out.append(text.substr(copied));
    return out;
}

Result<MintKeyResponse> read_mint_response(std::string_view body)
{
    auto mint = json::from_text<MintKeyResponse>(body);
    if (!mint)
        return make_error("Parse réponse mint : " + mint.error().message + " — " + mask_key_members(body));
    return mint;
}

} // namespace zv::oauth_kelvra
