// What a log line or the journal keeps of a database's error text: the server's own words and
// its code, never a value the server echoes, quoted or not.
#include <core/text.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Row {
    std::string text;
    std::string kept;
};

} // namespace

TEST(ServerValues, NoValueAServerEchoesSurvivesTheScrub)
{
    Row const rows[] = {
        // A value holding quotes: nothing after the first quote is read as the server's.
        { R"(invalid input syntax for type integer: "ab" TAIL "x" (22P02))",
            "invalid input syntax for type integer… (22P02)" },
        { R"(invalid input syntax for type uuid: "a"b SECRET" (22P02))",
            "invalid input syntax for type uuid… (22P02)" },
        // Echoed without quotes: after a colon, as a function's or a column's name, as a number.
        { "operator does not exist: secretvalue (42883)", "operator does not exist… (42883)" },
        { "operator does not exist: pg_catalog.secret (42883)", "operator does not exist… (42883)" },
        { "function secret_fn_42() does not exist (42883)", "function … does not exist (42883)" },
        { "function lower(bigint) does not exist (42883)", "function … does not exist (42883)" },
        { "column t.secret_col does not exist (42703)", "column … does not exist (42703)" },
        { "array size exceeds the maximum allowed (134217727) (54000)",
            "array size exceeds the maximum allowed … (54000)" },
        { R"(malformed array literal: "{1,2" (22P02))", "malformed array literal… (22P02)" },
        { "cannot execute nextval() in a read-only transaction (25006)",
            "cannot execute … in a read-only transaction (25006)" },
        // A server speaking French quotes with guillemets.
        { "la syntaxe en entrée est invalide pour le type integer : « SECRET » (22P02)",
            "la syntaxe en entrée est invalide pour le type integer… (22P02)" },
        // A value cut short, its closing quote gone.
        { "value \"7777777… [valeur coupée] (22003)", "value… (22003)" },
        { R"("SECRET" is not a number (22P02))", "… (22P02)" },
        // Databricks: a single-quoted value, an unquoted number, a backquoted name.
        { "[CAST_INVALID_INPUT] The value 'SECRET' of the type \"STRING\" cannot be cast to \"INT\" because it is "
          "malformed. SQLSTATE: 22018 (CAST_INVALID_INPUT)",
            "[CAST_INVALID_INPUT] The value… (CAST_INVALID_INPUT)" },
        { "[NUMERIC_VALUE_OUT_OF_RANGE] 12345678901234567890 cannot be represented as Decimal(10, 2). SQLSTATE: 22003 "
          "(NUMERIC_VALUE_OUT_OF_RANGE)",
            "[NUMERIC_VALUE_OUT_OF_RANGE] … cannot be represented as … SQLSTATE… (NUMERIC_VALUE_OUT_OF_RANGE)" },
        { "[UNRESOLVED_COLUMN.WITH_SUGGESTION] A column, variable, or function parameter with name `SECRET` cannot "
          "be resolved (UNRESOLVED_COLUMN.WITH_SUGGESTION)",
            "[UNRESOLVED_COLUMN.WITH_SUGGESTION] A column, variable, or function parameter with name… "
            "(UNRESOLVED_COLUMN.WITH_SUGGESTION)" },
        // A Databricks message without its error class: its SQLSTATE marks it all as the server's.
        { "[NUMERIC_VALUE_OUT_OF_RANGE] 12345678901234567890 cannot be represented. SQLSTATE: 22003",
            "[NUMERIC_VALUE_OUT_OF_RANGE] … cannot be represented. SQLSTATE…" },
        // After the code only the system's own words stay; a value there is cut as well.
        { R"(duplicate key value violates unique constraint "users_key" (23505) "a@SECRET")",
            "duplicate key value violates unique constraint… (23505)…" },
        { "no encryption (28000) — le serveur refuse TLS : « disable » seulement sur un réseau sûr",
            "no encryption (28000) — le serveur refuse TLS : « disable » seulement sur un réseau sûr" },
        // Without a code: the system's own text whole, a quoted or glued value cut.
        { R"(error connecting to server : could not translate host name "SECRET" to address)",
            "error connecting to server : could not translate host name…" },
        { "Databricks injoignable : Could not resolve host: SECRET",
            "Databricks injoignable : Could not resolve host…" },
        // Allowed neighbours: the server's text with no value, and the system's own refusals.
        { "division by zero (22012)", "division by zero (22012)" },
        { "integer out of range (22003)", "integer out of range (22003)" },
        { "canceling statement due to statement timeout (57014)",
            "canceling statement due to statement timeout (57014)" },
        { "[DIVIDE_BY_ZERO] Division by zero. (DIVIDE_BY_ZERO)",
            "[DIVIDE_BY_ZERO] Division by zero. (DIVIDE_BY_ZERO)" },
        { "lecture seule : appel de « lo_export » refusé (effet hors de la transaction)",
            "lecture seule : appel de « lo_export » refusé (effet hors de la transaction)" },
        { "délai de 30 s dépassé", "délai de 30 s dépassé" },
        { "connection closed", "connection closed" },
    };
    for (auto const& row : rows) {
        auto kept = zv::without_server_values(row.text);
        EXPECT_EQ(kept, row.kept) << row.text;
        EXPECT_EQ(kept.find("SECRET"), std::string::npos) << row.text;
        EXPECT_EQ(zv::without_server_values(kept), kept) << "scrubbed twice: " << row.text;
    }
}
