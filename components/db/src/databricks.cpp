/*
 * Runs statements on a Databricks SQL warehouse through one blocking HTTPS POST each and turns the
 * JSON answer into rows. Selects, the schema and the connection test share that path: build the
 * body, send it within a time limit, decode the text, then read the HTTP status and the
 * statement's state. User SQL passes the read-only check and gets a row limit first; the other two
 * send fixed queries. Bodies are capped while they arrive. The only shared state is a certificate
 * path for tests, kept under a lock.
 */
#include <db/databricks.hpp>
#include <db/sql_guard.hpp>

#include "cell_values.hpp"

#include <core/curl_library.hpp>
#include <core/json/codec.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace zv::db {

// The order matters to the reader of these rows: columns of one table must be adjacent to be
// grouped. The descending comparison puts the current catalog first, since true sorts above false.
std::string_view const k_databricks_schema_query
    = "SELECT c.table_catalog, c.table_schema, c.table_name, t.table_type,\n"
      "    c.column_name, c.full_data_type, c.is_nullable\n"
      "  FROM system.information_schema.columns c\n"
      "  JOIN system.information_schema.tables t\n"
      "    USING (table_catalog, table_schema, table_name)\n"
      "  WHERE c.table_schema <> 'information_schema' AND c.table_catalog <> 'system'\n"
      "  ORDER BY c.table_catalog = current_catalog() DESC, c.table_catalog, c.table_schema,\n"
      "    c.table_name, c.ordinal_position";

namespace {

    constexpr std::string_view k_wait_timeout = "20s";
    // Longer than the service's own 20 s wait, so its answer about a cancelled statement has 8 s
    // to arrive before curl gives up.
    constexpr long k_request_timeout_ms = 28000;

    // Guards the path below, which a test may set while another thread runs a statement.
    std::mutex g_ca_lock;
    std::string g_ca_for_tests;

    struct StatementRequest {
        std::string statement;
        std::string warehouse_id;
        std::string wait_timeout;
        std::string on_wait_timeout;
        std::string disposition;
        std::string format;
        uint64_t row_limit { 0 };
    };

    // The names given here are the JSON keys the service reads, so renaming one changes the
    // request.
    auto json_record(json::Tag<StatementRequest>)
    {
        using namespace zv::json;
        return record<StatementRequest>("StatementRequest", field("statement", &StatementRequest::statement),
            field("warehouse_id", &StatementRequest::warehouse_id),
            field("wait_timeout", &StatementRequest::wait_timeout),
            field("on_wait_timeout", &StatementRequest::on_wait_timeout),
            field("disposition", &StatementRequest::disposition), field("format", &StatementRequest::format),
            field("row_limit", &StatementRequest::row_limit));
    }

    uint64_t elapsed_ms(Clock::time_point since)
    {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
    }

    // A null or non-object value gives null, so calls can be nested along a path and a gap
    // anywhere ends as null rather than a crash.
    json::Value const* member(json::Value const* value, std::string_view key)
    {
        return value && value->is_object() ? value->find(key) : nullptr;
    }

    std::optional<std::string> text_of(json::Value const* value)
    {
        if (value && value->is_string())
            return value->as_string();
        return std::nullopt;
    }

    // Counts characters, not bytes, so the cut does not fall inside a UTF-8 sequence: "é" takes
    // two bytes but counts once.
    std::string first_characters(std::string_view text, size_t count)
    {
        size_t i = 0;
        for (size_t n = 0; n < count && i < text.size(); ++n)
            decode_utf8_lenient(text, i);
        return std::string(text.substr(0, i));
    }

    // UTF-16 in the byte order given, unpaired halves as U+FFFD.
    std::string from_utf16(std::string_view bytes, bool big_endian)
    {
        std::u32string chars;
        // Stops before a lone last byte, which is handled after the loop.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            auto unit = [&](size_t at) -> char16_t {
                auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
                return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
            };
            char16_t u = unit(i);
            // A high half needs two more bytes for its partner. D83D followed by DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600.
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
                char16_t low = unit(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    chars.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    // Together with the loop's own step this passes all four bytes of the pair.
                    i += 2;
                    continue;
                }
            }
            chars.push_back(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
        }
        // An odd length means the last unit was cut; a replacement character marks the place.
        if (bytes.size() % 2)
            chars.push_back(0xFFFD);
        std::string out;
        for (char32_t c : chars)
            append_utf8(out, c);
        return out;
    }

    std::string from_latin1(std::string_view bytes)
    {
        std::string out;
        // Each Latin-1 byte is its own code point. Reading it as unsigned keeps 0xE9 from turning
        // negative where char is signed.
        for (unsigned char c : bytes)
            append_utf8(out, c);
        return out;
    }

    // A byte-order mark first, then the charset of the Content-Type, then UTF-8.
    std::string body_text(std::string_view bytes, std::string_view content_type)
    {
        if (bytes.starts_with("\xEF\xBB\xBF"))
            return utf8_lossy(bytes.substr(3));
        if (bytes.starts_with("\xFF\xFE"))
            return from_utf16(bytes.substr(2), false);
        if (bytes.starts_with("\xFE\xFF"))
            return from_utf16(bytes.substr(2), true);
        auto type = ascii_lower(content_type);
        std::string charset;
        // The value runs to the next semicolon, or to the end when there is none. Quotes and
        // blanks then go, so 'charset="UTF-16LE"; x=1' compares as "utf-16le".
        if (auto at = type.find("charset="); at != std::string::npos) {
            charset = type.substr(at + 8);
            charset = charset.substr(0, charset.find(';'));
            std::erase(charset, '"');
            charset = std::string(trim_ascii(charset));
        }
        if (charset == "utf-16le" || charset == "utf-16")
            return from_utf16(bytes, false);
        if (charset == "utf-16be")
            return from_utf16(bytes, true);
        if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii")
            return from_latin1(bytes);
        return utf8_lossy(bytes);
    }

    // Prefers the "message" of a JSON answer. Any other body, such as a proxy's HTML page, is
    // quoted up to 300 characters.
    std::string status_failure(long status, std::string_view body)
    {
        std::string detail;
        auto parsed = json::from_text<json::Value>(body);
        if (parsed) {
            if (auto message = text_of(member(&*parsed, "message")))
                detail = cut_server_text(*message);
            else
                detail = first_characters(body, 300);
        } else {
            detail = first_characters(body, 300);
        }
        auto code = std::to_string(status);
        if (status == 401 || status == 403)
            return "jeton refusé (" + code
                + ") : en créer un dans Databricks › Paramètres › Developer › Access tokens — " + detail;
        if (status == 404)
            return "entrepôt introuvable (404) : vérifier l'hôte et l'id du warehouse — " + detail;
        // The body is searched too, because the word may stand in a field other than the message
        // or beyond the part kept in detail. The tests above come first, so a 403 keeps its token
        // advice.
        if (detail.find("INACTIVE") != std::string::npos || body.find("\"INACTIVE\"") != std::string::npos)
            return "espace Databricks désactivé (" + code + ") : s'y connecter dans le navigateur — " + detail;
        return "Databricks " + code + " : " + detail;
    }

    StatementResult statement_result(json::Value const& answer)
    {
        StatementResult out;
        auto const* columns = member(member(member(&answer, "manifest"), "schema"), "columns");
        // Names and types grow together, one pair per column, even when a field is missing. The
        // rows below rely on that.
        if (columns && columns->is_array()) {
            for (auto const& column : columns->as_array()) {
                out.columns.push_back(text_of(member(&column, "name")).value_or(""));
                out.types.push_back(text_of(member(&column, "type_name")).value_or("STRING"));
            }
        }
        auto const* result = member(&answer, "result");
        auto const* data = member(result, "data_array");
        if (data && data->is_array()) {
            for (auto const& row : data->as_array()) {
                std::vector<json::Value> cells;
                // The column list sets the width: a short row is filled with nulls, and cells past
                // the last column are dropped.
                for (size_t i = 0; i < out.types.size(); ++i) {
                    bool present = row.is_array() && i < row.as_array().size();
                    cells.push_back(
                        present ? databricks_cell_to_json(row.as_array()[i], out.types[i]) : json::Value(nullptr));
                }
                out.rows.push_back(std::move(cells));
            }
        }
        // Only the first chunk is read, so the mention of a next one means rows are missing even
        // when the flag is not set.
        auto const* truncated = member(member(&answer, "manifest"), "truncated");
        auto const* next_chunk = member(result, "next_chunk_index");
        out.truncated
            = (truncated && truncated->is_bool() && truncated->as_bool()) || (next_chunk && !next_chunk->is_null());
        return out;
    }

    // The path set in the process wins over the environment. An empty result leaves curl on its
    // default certificates.
    std::string ca_bundle_for_tests()
    {
        std::lock_guard guard(g_ca_lock);
        if (!g_ca_for_tests.empty())
            return g_ca_for_tests;
        // The same seam for tests that drive the real executable.
        char const* file = std::getenv("ZV_TEST_DATABRICKS_CA_FILE");
        return file ? file : "";
    }

    // Filled by the two callbacks during the transfer. The flags let the caller tell an
    // unreachable host, an answer cut midway and an oversized one apart.
    struct Response {
        std::string body;
        bool headers_seen { false };
        bool too_large { false };
    };

    // Past the cap the transfer ends: a longer answer is never held.
    size_t collect_body(char* data, size_t size, size_t count, void* out)
    {
        auto& response = *static_cast<Response*>(out);
        // Checked before the append, so the body stays within the cap. Returning fewer bytes than
        // were offered makes curl abort, and the flag records why.
        if (response.body.size() + size * count > k_max_databricks_body_bytes) {
            response.too_large = true;
            return 0;
        }
        response.body.append(data, size * count);
        return size * count;
    }

    // A length announced past the cap ends the transfer before any of the body is read.
    size_t note_header(char* data, size_t size, size_t count, void* out)
    {
        auto& response = *static_cast<Response*>(out);
        response.headers_seen = true;
        std::string_view line(data, size * count);
        // The prefix is 15 characters long and header names ignore case, hence the lowering. An
        // answer without this header is still bounded by collect_body.
        if (ascii_lower(line.substr(0, 15)) == "content-length:") {
            auto announced = parse_u64_decimal(trim_ascii(line.substr(15)));
            if (announced && *announced > k_max_databricks_body_bytes) {
                response.too_large = true;
                return 0;
            }
        }
        return size * count;
    }

    std::string lower_unicode_ascii(std::string text)
    {
        // Type names are ASCII words; lower-casing them in ASCII is the Unicode mapping for them.
        return ascii_lower(text);
    }

    // A missing or non-string cell reads as empty text, so callers need not check the width of a
    // row.
    std::string cell_text(std::vector<json::Value> const& row, size_t i)
    {
        if (i < row.size() && row[i].is_string())
            return row[i].as_string();
        return "";
    }

} // namespace

std::string databricks_host(std::string_view host)
{
    auto text = trim_white_space(host);
    if (text.starts_with("https://"))
        text.remove_prefix(8);
    return std::string(text.substr(0, text.find('/')));
}

std::string databricks_warehouse_id(std::string_view database)
{
    auto text = trim_white_space(database);
    // Slashes at the end are dropped before the last one is sought, so a path and a bare id give
    // the same result.
    while (text.ends_with('/'))
        text.remove_suffix(1);
    auto slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::string databricks_request_body(std::string_view statement, std::string_view warehouse_id, uint64_t row_limit)
{
    // The values follow the declaration order of StatementRequest, and as most are strings a swap
    // would still compile. CANCEL ends the statement when the wait runs out instead of leaving it
    // running; INLINE with JSON_ARRAY puts the rows in the answer itself, their values as strings.
    return json::to_text(StatementRequest { std::string(statement), std::string(warehouse_id),
        std::string(k_wait_timeout), "CANCEL", "INLINE", "JSON_ARRAY", row_limit });
}

// A number that the cell rules refuse falls through to the last line and stays text: a DECIMAL of
// 22 digits keeps them all instead of being rounded.
json::Value databricks_cell_to_json(json::Value const& cell, std::string_view type)
{
    // SQL NULL arrives as a JSON null; any other non-string becomes null as well.
    if (!cell.is_string())
        return json::Value(nullptr);
    auto const& text = cell.as_string();
    if (type == "INT" || type == "BYTE" || type == "SHORT" || type == "LONG") {
        if (auto v = cell_integer(text))
            return *v;
    } else if (type == "FLOAT" || type == "DOUBLE" || type == "DECIMAL") {
        if (auto v = cell_float(text))
            return *v;
    } else if (type == "BOOLEAN") {
        return json::Value(text == "true");
    }
    return json::Value(text);
}

Result<StatementResult> read_databricks_answer(long status, std::string_view body)
{
    // The HTTP status comes first because an error body need not have the shape of an answer. A
    // 2xx status only means the request was handled: the statement may still have failed, which
    // the state tells.
    if (status < 200 || status > 299)
        return make_error(status_failure(status, body));
    auto answer = json::from_text<json::Value>(body);
    if (!answer)
        return make_error("réponse illisible : " + answer.error().message);
    auto const* state_value = member(member(&*answer, "status"), "state");
    auto state = text_of(state_value).value_or("");
    if (state == "SUCCEEDED")
        return statement_result(*answer);
    // Server text is cut before it enters a message, and the code, when there is one, follows in
    // brackets.
    if (state == "FAILED") {
        auto const* error = member(member(&*answer, "status"), "error");
        auto message = cut_server_text(text_of(member(error, "message")).value_or("échec sans message"));
        if (auto code = text_of(member(error, "error_code")))
            return make_error(message + " (" + cut_server_text(first_characters(*code, 100)) + ")");
        return make_error(message);
    }
    // The request asks for cancellation at the end of the wait, so a statement not finished by
    // then is reported as cancelled whichever of these states it shows.
    if (state == "PENDING" || state == "RUNNING" || state == "CANCELED")
        return make_error("requête annulée après " + std::string(k_wait_timeout)
            + " : entrepôt en démarrage ou requête trop longue — réessayer, ou agréger en SQL");
    return make_error("état Databricks inattendu « " + first_characters(state, 100) + " »");
}

// Sends one statement and blocks until the answer, a failure or the time limit. The statement is
// sent as given, so user SQL must be checked by the caller. A deadline already past returns before
// any network traffic.
Result<StatementResult> run_databricks_statement(
    Connection const& connection, std::string_view statement, uint64_t row_limit, std::optional<Deadline> deadline)
{
    auto const* curl = curl_library();
    if (!curl)
        return make_error(std::string("client HTTP : ") + k_curl_unavailable);
    std::unique_ptr<CURL, void (*)(CURL*)> easy { curl->easy_init(), curl->easy_cleanup };
    if (!easy)
        return make_error("client HTTP : curl_easy_init failed");
    auto url = "https://" + databricks_host(connection.host) + "/api/2.0/sql/statements";
    auto body = databricks_request_body(statement, databricks_warehouse_id(connection.database), row_limit);
    auto authorization = "Authorization: Bearer " + connection.password;
    // The stored password is the access token here.
    curl_slist* headers = curl->slist_append(nullptr, authorization.c_str());
    headers = curl->slist_append(headers, "Content-Type: application/json");
    // No interim 100 answer: a header seen means the service's own answer began.
    headers = curl->slist_append(headers, "Expect:");
    // curl keeps a pointer to this list, so it must live until the transfer is over.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list { headers, curl->slist_free_all };
    long timeout = k_request_timeout_ms;
    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline->at - Clock::now()).count();
        // Besides saving a pointless request, this keeps zero from reaching curl, where a timeout
        // of 0 means no limit.
        if (left <= 0)
            return make_error(deadline->text);
        // The shorter limit wins: with 5 s left the transfer gets 5000 ms, with 60 s left it keeps
        // 28000.
        timeout = std::min<long>(timeout, static_cast<long>(left));
    }
    Response response;
    auto* e = easy.get();
    curl->easy_setopt(e, CURLOPT_URL, url.c_str());
    // Any other scheme is refused, so the token does not travel in plain text.
    curl->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl->easy_setopt(e, CURLOPT_POST, 1L);
    // curl does not copy the body with this option; the string must stay unchanged until the
    // transfer ends.
    curl->easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
    curl->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl->easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl->easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout);
    // Keeps curl from using signals for its timeouts, which is needed when several threads run.
    curl->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host being called.
    curl->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl->easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_body);
    curl->easy_setopt(e, CURLOPT_WRITEDATA, &response);
    curl->easy_setopt(e, CURLOPT_HEADERFUNCTION, note_header);
    curl->easy_setopt(e, CURLOPT_HEADERDATA, &response);
    auto ca = ca_bundle_for_tests();
    if (!ca.empty())
        curl->easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    auto code = curl->easy_perform(e);
    // A transfer bounded by the command's deadline that times out ran into that deadline, even when
    // curl's clock fires a moment before ours reaches it.
    bool bound_by_deadline = deadline && timeout < k_request_timeout_ms;
    // Tested before the curl code: a callback that stops the transfer also shows up as a curl
    // error, which would be reported as a cut answer.
    if (response.too_large)
        return make_error(std::string(k_databricks_too_large));
    if (code != CURLE_OK) {
        // Any other failure that surfaces once the deadline has passed is reported as the deadline
        // too.
        if (bound_by_deadline && (code == CURLE_OPERATION_TIMEDOUT || Clock::now() >= deadline->at))
            return make_error(deadline->text);
        std::string cause = curl->easy_strerror(code);
        return make_error(
            (response.headers_seen ? "réponse Databricks coupée : " : "Databricks injoignable : ") + cause);
    }
    long status = 0;
    curl->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // Points into the handle's memory, so it is read while the handle lives, and stays null when
    // the answer has no such header.
    char* content_type = nullptr;
    curl->easy_getinfo(e, CURLINFO_CONTENT_TYPE, &content_type);
    auto text = body_text(response.body, content_type ? content_type : "");
    // Swapping with an empty string frees the raw bytes, so they are not held beside the decoded
    // text while the JSON is parsed.
    std::string().swap(response.body);
    return read_databricks_answer(status, text);
}

// Both limits ask for one row more than wanted, as only an extra row can show that more exist: a
// maximum of 100 asks for 101. The time reported covers the check as well as the request.
Result<DbSelectResult> databricks_select(
    Connection const& connection, std::string_view sql, uint64_t max_rows, std::optional<Deadline> deadline)
{
    auto started = Clock::now();
    auto admitted = TRY(check_read_only_sql(sql, SqlDialect::databricks));
    auto statement
        = TRY(run_databricks_statement(connection, wrap_with_limit(admitted, max_rows), max_rows + 1, deadline));
    DbSelectResult result;
    result.columns = std::move(statement.columns);
    for (auto& type : statement.types)
        result.types.push_back(lower_unicode_ascii(type));
    result.rows = std::move(statement.rows);
    result.max_rows = max_rows;
    cut_select_rows(result);
    cap_select_bytes(result);
    // Joins the two sources, so a cut made by the service is not lost when the rows kept here fit.
    result.truncated = result.truncated || statement.truncated;
    result.ms = elapsed_ms(started);
    return result;
}

Result<DbSchemaReport> databricks_schema(Connection const& connection, std::optional<Deadline> deadline)
{
    // The limit counts columns, not tables, as each row describes one column.
    auto statement = TRY(run_databricks_statement(connection, k_databricks_schema_query, 5000, deadline));
    DbSchemaReport report;
    report.truncated = statement.truncated;
    for (auto const& row : statement.rows) {
        auto name = cell_text(row, 0) + "." + cell_text(row, 1) + "." + cell_text(row, 2);
        DbColumn column { cell_text(row, 4), ascii_lower(cell_text(row, 5)), cell_text(row, 6) == "YES" };
        // Only the last table is compared, which is enough because the query sorts by catalog,
        // schema and table. In another order one table would appear several times.
        if (!report.tables.empty() && report.tables.back().name == name) {
            report.tables.back().columns.push_back(std::move(column));
            continue;
        }
        auto type = cell_text(row, 3);
        DbTable table;
        table.name = std::move(name);
        // A type not listed here is shown as a plain table.
        table.kind = type == "VIEW"                   ? "vue"
            : type == "FOREIGN" || type == "EXTERNAL" ? "table externe"
            : type == "MATERIALIZED_VIEW"             ? "vue matérialisée"
                                                      : "table";
        table.columns.push_back(std::move(column));
        add_schema_table(report, std::move(table));
    }
    return report;
}

// Running a real statement tries the host, the token and the warehouse at once. An answer without
// rows leaves user and database at their defaults.
Result<DbTestedServer> databricks_server_info(Connection const& connection, std::optional<Deadline> deadline)
{
    auto started = Clock::now();
    auto statement = TRY(run_databricks_statement(connection, "SELECT current_user(), current_catalog()", 1, deadline));
    DbTestedServer info;
    info.server = "Databricks SQL";
    if (!statement.rows.empty()) {
        info.user = cell_text(statement.rows[0], 0);
        info.database = cell_text(statement.rows[0], 1);
    }
    // No read-only transaction backs the session here; the lexical check on user SQL is what
    // restricts it.
    info.read_only = false;
    info.ms = elapsed_ms(started);
    return info;
}

void set_databricks_ca_bundle_for_tests(std::string path)
{
    std::lock_guard guard(g_ca_lock);
    g_ca_for_tests = std::move(path);
}

} // namespace zv::db
