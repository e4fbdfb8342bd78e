#include <db/reports.hpp>

#include <algorithm>

namespace zv::db {

ConnSummary summary_of(Connection const& c)
{
    return { c.id, c.kind, c.host, c.port, c.database, c.user, c.tls };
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

} // namespace zv::db
