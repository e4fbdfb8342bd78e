#include <db/reports.hpp>

#include <core/utf8.hpp>

#include <algorithm>
#include <cstring>

namespace zv::db {

ConnSummary summary_of(Connection const& c)
{
    return { c.id, c.kind, c.host, c.port, c.database, c.user, c.tls, c.privileged_confirmed };
}

void add_schema_table(DbSchemaReport& report, DbTable table)
{
    if (report.tables.size() >= k_max_schema_tables) {
        report.truncated = true;
        return;
    }
    report.tables.push_back(std::move(table));
}

uint64_t select_row_limit(std::optional<uint64_t> max_rows)
{
    return std::max<uint64_t>(1, std::min<uint64_t>(max_rows.value_or(200), 2000));
}

void cut_select_rows(DbSelectResult& result)
{
    if (result.rows.size() > result.max_rows) {
        result.rows.resize(result.max_rows);
        result.truncated = true;
    }
}

bool cut_cell_text(std::string& text, size_t chars)
{
    auto kept = utf8_byte_prefix(text, k_max_cell_bytes);
    size_t end = 0, count = 0;
    for (; end < kept.size(); ++end) {
        if ((static_cast<unsigned char>(kept[end]) & 0xC0) != 0x80 && count++ == chars)
            break;
    }
    if (end == text.size())
        return false;
    text.resize(end);
    text += k_cell_cut_marker;
    return true;
}

std::string cut_server_text(std::string_view text)
{
    if (text.size() <= k_max_server_text_bytes)
        return std::string(text);
    auto kept = utf8_byte_prefix(text, k_max_server_text_bytes - k_cell_cut_marker.size());
    return std::string(kept) + std::string(k_cell_cut_marker);
}

std::string cut_server_text(char const* text)
{
    if (!text)
        return {};
    return cut_server_text(std::string_view(text, ::strnlen(text, k_max_server_text_bytes + 1)));
}

void cap_select_bytes(DbSelectResult& result)
{
    size_t bytes = 0;
    for (size_t r = 0; r < result.rows.size(); ++r) {
        for (auto& cell : result.rows[r]) {
            if (cell.is_string() && cut_cell_text(cell.as_string(), k_max_cell_bytes))
                result.truncated = true;
            bytes += (cell.is_string() ? cell.as_string().size() : 8) + k_cell_overhead_bytes;
        }
        if (bytes > k_max_reply_bytes) {
            result.rows.resize(r);
            result.truncated = true;
            return;
        }
    }
}

} // namespace zv::db
