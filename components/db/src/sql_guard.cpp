#include <db/sql_guard.hpp>

#include "native_libraries.hpp"

#include <core/cut_values.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <algorithm>
#include <span>
#include <optional>
#include <utility>

namespace zv::db {

namespace {

    constexpr std::string_view k_empty = "requête vide";
    constexpr std::string_view k_two_statements = "une seule instruction par requête (« ; » au milieu)";
    constexpr std::string_view k_slow_to_lex = "requête trop lente à analyser pour le serveur : de longues suites de "
                                               "signes collés (« /**/ », « +- ») — les séparer par des espaces";

    // PostgreSQL's lexer reads a run of operator characters again from each token or comment
    // that starts inside it, to the run's end, and nothing interrupts it there ("/**/" repeated
    // over 1 MiB keeps a server busy for minutes). Each run costs the sum 1 + 2 + … + its length.
    constexpr uint64_t k_max_lexer_work = 64 * 1024 * 1024;

    bool slow_to_lex(std::string_view text)
    {
        constexpr std::string_view operator_chars = "+-*/<>=~!@#%^&|`?";
        uint64_t work = 0, run = 0;
        for (char c : text) {
            run = operator_chars.find(c) == std::string_view::npos ? 0 : run + 1;
            work += run;
            if (work > k_max_lexer_work)
                return true;
        }
        return false;
    }

    // ICU's property and category numbers (uchar.h).
    constexpr int k_alphabetic = 0;
    constexpr int8_t k_decimal_number = 9, k_letter_number = 10, k_other_number = 11;

    // Word characters; ICU answers only for non-ASCII ones, so ASCII statements never open it.
    class WordClass {
    public:
        Result<bool> is_word(char32_t c)
        {
            if (c < 0x80)
                return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!m_icu)
                m_icu = TRY(icu_library());
            auto cp = static_cast<int32_t>(c);
            if (m_icu->has_binary_property(cp, k_alphabetic))
                return true;
            auto type = m_icu->char_type(cp);
            return type == k_decimal_number || type == k_letter_number || type == k_other_number;
        }

    private:
        Icu const* m_icu { nullptr };
    };

    // Step 2: white space and semicolons off the end.
    std::string_view without_trailing_semicolons(std::string_view text)
    {
        size_t end = 0;
        for (size_t i = 0; i < text.size();) {
            char32_t c = decode_utf8_lenient(text, i);
            if (c != ';' && !is_white_space(c))
                end = i;
        }
        return text.substr(0, end);
    }

    // The end of a quoted run opened at `open`, one past its closing quote; none when unclosed.
    // With `backslashes`, a backslash escapes the next character.
    std::optional<size_t> quoted_end(std::string_view text, size_t open, bool backslashes)
    {
        char quote = text[open];
        for (size_t i = open + 1; i < text.size(); ++i) {
            if (backslashes && text[i] == '\\') {
                ++i;
                continue;
            }
            if (text[i] != quote)
                continue;
            if (i + 1 < text.size() && text[i + 1] == quote) {
                ++i;
                continue;
            }
            return i + 1;
        }
        return std::nullopt;
    }

    // One past the comment opening at `at` (the text's end when it never closes), or `at` when
    // none opens there. A line comment stops before its line break, a carriage return too. Both
    // servers nest block comments; Databricks reads "/*+" as a hint, whose content is statement
    // text, and inside a comment a "/*+" opens nothing there.
    size_t comment_end(std::string_view text, size_t at, SqlDialect dialect)
    {
        if (text.substr(at, 2) == "--")
            return std::min(text.find_first_of("\r\n", at + 2), text.size());
        auto opens = [&](size_t i) {
            return text.substr(i, 2) == "/*" && (dialect == SqlDialect::postgres || text.substr(i + 2, 1) != "+");
        };
        if (!opens(at))
            return at;
        size_t depth = 1;
        for (size_t i = at + 2; i < text.size();) {
            if (opens(i)) {
                ++depth;
                i += 2;
            } else if (text.substr(i, 2) == "*/") {
                i += 2;
                if (--depth == 0)
                    return i;
            } else {
                ++i;
            }
        }
        return text.size();
    }

    // The delimiter "$tag$" opening at `at`, or none when this "$" is an ordinary character.
    Result<std::optional<std::string_view>> dollar_delimiter(std::string_view text, size_t at, WordClass& words)
    {
        size_t i = at + 1;
        if (i < text.size() && text[i] >= '0' && text[i] <= '9')
            return std::optional<std::string_view> {};
        while (i < text.size()) {
            size_t next = i;
            char32_t c = decode_utf8_lenient(text, next);
            if (!TRY(words.is_word(c)))
                break;
            i = next;
        }
        if (i < text.size() && text[i] == '$')
            return std::optional<std::string_view> { text.substr(at, i + 1 - at) };
        return std::optional<std::string_view> {};
    }

    // PostgreSQL's identifier bytes: a letter, "_" or any byte of a multibyte character starts
    // one; digits and "$" continue it.
    bool starts_identifier(char c)
    {
        auto b = static_cast<unsigned char>(c);
        return b >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    bool continues_identifier(char c) { return starts_identifier(c) || (c >= '0' && c <= '9') || c == '$'; }

    // Functions whose call changes something outside the read-only transaction (sessions,
    // server files, configuration, locks, other servers, heap pages), whatever the role's rights.
    constexpr std::string_view k_side_effect_names[] = { "pg_terminate_backend", "pg_cancel_backend", "pg_reload_conf",
        "pg_switch_wal", "pg_rotate_logfile", "pg_logfile_rotate", "set_config", "pg_promote",
        "pg_log_backend_memory_contexts", "pg_stat_file", "pg_notify", "loread", "lowrite",
        "pg_replication_slot_advance", "pg_drop_replication_slot", "pg_sync_replication_slots",
        "pg_stat_statements_reset", "pg_prewarm", "pg_import_system_collations", "gin_clean_pending_list",
        "pg_start_backup", "pg_stop_backup", "pg_logdir_ls", "pg_truncate_visibility_map" };
    constexpr std::string_view k_side_effect_prefixes[] = { "lo_", "pg_file_", "pg_read_", "pg_ls_", "pg_advisory",
        "pg_try_advisory", "pg_stat_reset", "pg_replication_origin_", "pg_create_", "pg_copy_", "pg_logical_",
        "pg_backup_", "pg_wal_replay_", "brin_", "autoprewarm_", "heap_force_", "pg_restore_", "pg_clear_" };
    // Functions that run a query given as text, in which any name may hide ('pg_term' || …), or
    // one built from the names given (connectby, xpath_table), or that read tables the plan does
    // not show (*_to_xml of a table, schema or database), whatever their arguments.
    constexpr std::string_view k_query_text_names[] = { "ts_stat", "ts_rewrite", "connectby", "xpath_table" };
    constexpr std::string_view k_query_text_prefixes[] = { "query_to_xml", "cursor_to_xml", "table_to_xml",
        "schema_to_xml", "database_to_xml", "crosstab", "dblink", "pg_background_" };

    // Databricks: calls that reach another service (HTTP, model serving, vector search, another
    // database, message streams), run the server's own code (Java methods) or read files of the
    // storage behind the warehouse.
    constexpr std::string_view k_databricks_effect_names[] = { "http_request", "reflect", "java_method", "try_reflect",
        "read_files", "remote_query", "vector_search", "read_kafka", "read_kinesis", "read_pubsub", "read_pulsar",
        "read_statestore", "read_state_metadata", "cloud_files_state" };
    constexpr std::string_view k_databricks_effect_prefixes[] = { "ai_" };
    // Databricks: calls that hand the workspace's secret scopes (values or names) to the reader.
    constexpr std::string_view k_databricks_secret_names[] = { "secret", "try_secret", "list_secrets" };

    bool reads_secrets(std::string_view name, SqlDialect dialect)
    {
        auto lowered = ascii_lower(name);
        return dialect == SqlDialect::databricks
            && std::ranges::find(k_databricks_secret_names, std::string_view(lowered)) != std::end(k_databricks_secret_names);
    }

    bool named_in(
        std::string_view lowered, std::span<std::string_view const> names, std::span<std::string_view const> prefixes)
    {
        return std::ranges::find(names, lowered) != names.end()
            || std::ranges::any_of(prefixes, [&](std::string_view p) { return lowered.starts_with(p); });
    }

    bool has_side_effects(std::string_view name, SqlDialect dialect)
    {
        auto lowered = ascii_lower(name);
        if (dialect == SqlDialect::postgres)
            return named_in(lowered, k_side_effect_names, k_side_effect_prefixes)
                || named_in(lowered, k_query_text_names, k_query_text_prefixes);
        return named_in(lowered, k_databricks_effect_names, k_databricks_effect_prefixes)
            || reads_secrets(name, dialect);
    }

    // The function a Databricks IDENTIFIER('…') names: the last part of its dotted text.
    std::string named_function(std::string_view literal)
    {
        auto dot = literal.rfind('.');
        std::string name(dot == std::string_view::npos ? literal : literal.substr(dot + 1));
        std::erase(name, '`');
        return std::string(trim_white_space(name));
    }

    // The name a U&"…" identifier spells, its escapes ("\0070", "\+000070", "\\") decoded.
    std::string unicode_name(std::string_view body, char escape)
    {
        std::string out;
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] != escape) {
                out += body[i];
                continue;
            }
            if (i + 1 < body.size() && body[i + 1] == escape) {
                out += escape;
                ++i;
                continue;
            }
            size_t digits = i + 1 < body.size() && body[i + 1] == '+' ? 6 : 4;
            size_t from = i + 1 + (digits == 6);
            if (from + digits > body.size()) {
                out += body[i];
                continue;
            }
            uint32_t cp = 0;
            bool hex = true;
            for (size_t k = from; k < from + digits; ++k) {
                char h = body[k];
                int v = h >= '0' && h <= '9' ? h - '0'
                    : h >= 'a' && h <= 'f'  ? h - 'a' + 10
                    : h >= 'A' && h <= 'F'  ? h - 'A' + 10
                                            : -1;
                hex = hex && v >= 0;
                cp = cp * 16 + static_cast<uint32_t>(std::max(v, 0));
            }
            if (!hex || cp > 0x10FFFF) {
                out += body[i];
                continue;
            }
            // Only ASCII letters spell the names compared; any other character stands as one that
            // no name holds.
            out += cp < 0x80 ? static_cast<char>(cp) : '?';
            i = from + digits - 1;
        }
        return out;
    }

    // What the scan of step 3 finds: a semicolon between statements, and the first call of a
    // function with side effects.
    struct ScanFindings {
        bool semicolon { false };
        std::optional<std::string> side_effect_call;
        std::optional<std::string> path_table; // Databricks
    };

    // A Databricks name that reads files by their path (csv.`/Volumes/…`, delta.`s3://…`): a
    // leading "/" or a URI scheme.
    bool names_a_path(std::string_view name)
    {
        name = trim_white_space(name);
        auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        if (name.starts_with('/'))
            return true;
        if (name.empty() || !letter(name[0]))
            return false;
        size_t i = 1;
        while (i < name.size()
            && (letter(name[i]) || (name[i] >= '0' && name[i] <= '9') || name[i] == '+' || name[i] == '.'
                || name[i] == '-'))
            ++i;
        return name.substr(i, 2) == ":/";
    }

    // The path a name given by a text names, in any of its backquoted parts or as a whole.
    std::optional<std::string> path_in_literal(std::string_view literal)
    {
        for (size_t from = 0; from <= literal.size();) {
            auto tick = std::min(literal.find('`', from), literal.size());
            if (names_a_path(literal.substr(from, tick - from)))
                return std::string(trim_white_space(literal.substr(from, tick - from)));
            from = tick + 1;
        }
        return std::nullopt;
    }

    class Scanner {
    public:
        Scanner(std::string_view text, SqlDialect dialect, WordClass& words)
            : m_text(text)
            , m_dialect(dialect)
            , m_words(words)
        {
        }

        Result<ScanFindings> run()
        {
            ScanFindings found;
            bool postgres = m_dialect == SqlDialect::postgres;
            size_t i = 0, token = 0;
            while (i < m_text.size()) {
                note_token(token, i);
                token = i;
                char c = m_text[i];
                bool boundary = i == 0 || !continues_identifier(m_text[i - 1]);
                if (c == '\'' || (c == '"' && !postgres)) {
                    auto end = quoted_end(m_text, i, !postgres);
                    if (!end)
                        break;
                    i = *end;
                } else if (c == '"') {
                    auto end = quoted_end(m_text, i, false);
                    if (!end)
                        break;
                    note_name(quoted_name(m_text.substr(i + 1, *end - i - 2)), *end, found);
                    i = *end;
                } else if (!postgres && c == '`') {
                    // A quoted name: a semicolon inside still counts, a call of it is judged,
                    // and a path in it is a table read from the storage.
                    auto end = quoted_end(m_text, i, false);
                    if (!end) {
                        ++i;
                        continue;
                    }
                    if (m_text.substr(i, *end - i).find(';') != std::string_view::npos) {
                        found.semicolon = true;
                        return found;
                    }
                    auto name = quoted_name(m_text.substr(i + 1, *end - i - 2), '`');
                    if (!found.path_table && names_a_path(name))
                        found.path_table = std::string(trim_white_space(name));
                    note_name(std::move(name), *end, found);
                    i = *end;
                } else if (boundary && starts_identifier(c)) {
                    size_t end = i;
                    while (end < m_text.size() && continues_identifier(m_text[end]))
                        ++end;
                    auto word = m_text.substr(i, end - i);
                    bool quote_next = end < m_text.size() && (m_text[end] == '\'' || m_text[end] == '"');
                    if (!postgres && (word == "r" || word == "R") && quote_next) {
                        // A raw string: there a backslash is itself.
                        auto close = quoted_end(m_text, end, false);
                        if (!close)
                            break;
                        i = *close;
                    } else if (!postgres && ascii_lower(word) == "identifier") {
                        note_identifier_clause(end, found);
                        i = end;
                    } else if (!postgres) {
                        note_name(std::string(word), end, found);
                        i = end;
                    } else if ((word == "e" || word == "E") && end < m_text.size() && m_text[end] == '\'') {
                        // An escape string: there a backslash escapes the quote.
                        auto close = quoted_end(m_text, end, true);
                        if (!close)
                            break;
                        i = *close;
                    } else if ((word == "u" || word == "U") && m_text.substr(end, 2) == "&\"") {
                        auto close = quoted_end(m_text, end + 1, false);
                        if (!close)
                            break;
                        auto body = quoted_name(m_text.substr(end + 2, *close - end - 3));
                        auto [escape, after] = unicode_escape(*close);
                        note_name(unicode_name(body, escape), after, found);
                        i = after;
                    } else {
                        note_name(std::string(word), end, found);
                        i = end;
                    }
                } else if (c == '$' && postgres && !boundary) {
                    ++i; // inside a number or an identifier: "$" opens nothing there
                } else if (c == '$' && postgres) {
                    auto delimiter = TRY(dollar_delimiter(m_text, i, m_words));
                    if (!delimiter) {
                        ++i;
                        continue;
                    }
                    auto close = m_text.find(*delimiter, i + delimiter->size());
                    if (close == std::string_view::npos)
                        break;
                    i = close + delimiter->size();
                } else if (auto end = comment_end(m_text, i, m_dialect); end != i) {
                    i = end;
                } else if (!postgres && (m_text.substr(i, 3) == "/*+" || m_text.substr(i, 2) == "*/")) {
                    i += c == '/' ? 3 : 2; // a hint's bounds, each one token there
                } else if (c == ';') {
                    found.semicolon = true;
                    return found;
                } else {
                    ++i;
                }
            }
            return found;
        }

    private:
        static std::string quoted_name(std::string_view body, char quote = '"')
        {
            std::string out;
            for (size_t i = 0; i < body.size(); ++i) {
                out += body[i];
                if (body[i] == quote && i + 1 < body.size() && body[i + 1] == quote)
                    ++i;
            }
            return out;
        }

        // Past white space and comments from `at`.
        size_t skip_blanks(size_t at) const
        {
            for (;;) {
                size_t next = at;
                if (at < m_text.size() && is_white_space(decode_utf8_lenient(m_text, next))) {
                    at = next;
                } else if (auto end = comment_end(m_text, at, m_dialect); end != at) {
                    at = end;
                } else {
                    return at;
                }
            }
        }

        // The escape character of a U&"…" identifier ending at `at` ("\\" unless a UESCAPE
        // clause follows), and where the scan goes on.
        std::pair<char, size_t> unicode_escape(size_t at) const
        {
            size_t next = skip_blanks(at);
            if (ascii_lower(m_text.substr(next, 7)) != "uescape")
                return { '\\', at };
            size_t quote = skip_blanks(next + 7);
            if (quote + 2 < m_text.size() && m_text[quote] == '\'' && m_text[quote + 2] == '\'')
                return { m_text[quote + 1], quote + 3 };
            return { '\\', at };
        }

        // Databricks' IDENTIFIER(…) names a function or a table by a text: one literal naming a
        // refused function is that call, and anything but one literal cannot be judged.
        void note_identifier_clause(size_t after, ScanFindings& found) const
        {
            size_t open = skip_blanks(after);
            if (found.side_effect_call || open >= m_text.size() || m_text[open] != '(')
                return;
            size_t quote = skip_blanks(open + 1);
            std::optional<size_t> end;
            if (quote < m_text.size() && (m_text[quote] == '\'' || m_text[quote] == '"'))
                end = quoted_end(m_text, quote, true);
            size_t close = end ? skip_blanks(*end) : m_text.size();
            if (!end || close >= m_text.size() || m_text[close] != ')') {
                found.side_effect_call = "identifier";
                return;
            }
            auto literal = m_text.substr(quote + 1, *end - quote - 2);
            if (auto path = path_in_literal(literal); path && !found.path_table)
                found.path_table = std::move(path);
            auto name = named_function(literal);
            if (has_side_effects(name, m_dialect))
                found.side_effect_call = std::move(name);
        }

        // The last bytes of the two tokens before the current one; blanks and comments are none.
        void note_token(size_t from, size_t to)
        {
            if (to == from || m_text[from] == ' ' || m_text[from] == '\t' || m_text[from] == '\n'
                || m_text[from] == '\r' || m_text[from] == '\f' || comment_end(m_text, from, m_dialect) != from)
                return;
            m_before_last = m_last;
            m_last = m_text[to - 1];
        }

        // A name followed by "(" is a function call. On PostgreSQL so is a name selected as a
        // field of a parenthesised or subscripted value: "(x).f" and "a[1].f" are f(x) and f(a[1]).
        void note_name(std::string name, size_t after, ScanFindings& found) const
        {
            if (found.side_effect_call || !has_side_effects(name, m_dialect))
                return;
            bool field
                = m_dialect == SqlDialect::postgres && m_last == '.' && (m_before_last == ')' || m_before_last == ']');
            size_t next = skip_blanks(after);
            if (field || (next < m_text.size() && m_text[next] == '('))
                found.side_effect_call = std::move(name);
        }

        std::string_view m_text;
        SqlDialect m_dialect;
        WordClass& m_words;
        char m_last { 0 };
        char m_before_last { 0 };
    };

    // Step 4: the first word after leading white space, parentheses and comments.
    Result<std::string> first_word(std::string_view text, SqlDialect dialect, WordClass& words)
    {
        size_t i = 0;
        for (;;) {
            if (i >= text.size())
                return std::string();
            size_t next = i;
            char32_t c = decode_utf8_lenient(text, next);
            if (c == '(' || is_white_space(c)) {
                i = next;
            } else if (auto end = comment_end(text, i, dialect); end != i) {
                i = end;
            } else {
                break;
            }
        }
        size_t end = i;
        while (end < text.size()) {
            size_t next = end;
            if (!TRY(words.is_word(decode_utf8_lenient(text, next))))
                break;
            end = next;
        }
        std::string word(text.substr(i, end - i));
        for (auto& ch : word) {
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        }
        return word;
    }

} // namespace

Result<std::string> check_read_only_sql(std::string_view sql, SqlDialect dialect)
{
    if (sql.size() > k_max_statement_bytes)
        return make_error(std::string(k_statement_too_long));
    auto candidate = without_trailing_semicolons(trim_white_space(sql));
    if (candidate.empty())
        return make_error(std::string(k_empty));
    WordClass words;
    auto found = TRY(Scanner(candidate, dialect, words).run());
    if (found.semicolon)
        return make_error(std::string(k_two_statements));
    auto word = TRY(first_word(candidate, dialect, words));
    if (word != "select" && word != "with" && word != "table" && word != "values")
        return make_error("lecture seule : SELECT, WITH, TABLE ou VALUES en tête (reçu « " + word + " »)");
    if (found.side_effect_call)
        return make_error("lecture seule : appel de « " + *found.side_effect_call + " » refusé ("
            + (dialect == SqlDialect::postgres              ? "effet hors de la transaction"
                  : reads_secrets(*found.side_effect_call, dialect) ? "secret de l'espace de travail"
                                                                    : "effet hors de la requête")
            + ")");
    if (found.path_table)
        return make_error("lecture seule : lecture du chemin « " + cut_with_ellipsis(*found.path_table, 200)
            + " » refusée (fichiers hors du catalogue)");
    if (dialect == SqlDialect::postgres && slow_to_lex(candidate))
        return make_error(std::string(k_slow_to_lex));
    return std::string(candidate);
}

std::string wrap_with_limit(std::string_view sql, uint64_t limit)
{
    return "SELECT * FROM (" + std::string(sql) + "\n) AS zentrova_q LIMIT " + std::to_string(limit + 1);
}

} // namespace zv::db
