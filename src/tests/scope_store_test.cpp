// The scope-histogram store: merges, loads against the maker-API stand-in, the push thread's
// steps on a hand-moved clock, and the back-fill helper's outcomes.
#include <timing_scope_stats/scope_push.hpp>
#include <timing_scope_stats/scope_store.hpp>

#include <timing/span_store.hpp>

#include "log_capture.hpp"
#include "standin.hpp"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

using namespace zv;
using namespace zv::timing_scope_stats;
using namespace std::chrono_literals;
using zv::timing::testing::LogCapture;
using zv::timing::testing::MakerApiStandIn;
using zv::timing::testing::TempHome;

namespace {

std::string const k_buckets = "[1,0,0,0,0,0,0,0,0,0,2]";

ScopeHistRow row(std::string const& text)
{
    auto r = json::from_text<ScopeHistRow>(text);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(ScopeHistRow {});
}

ScopeHistRow delta(std::string const& scope, std::string extra = "")
{
    return row(R"({"scope":")" + scope
        + R"(","day":"2026-12-16","sum_wall_ms":1.5,"wall_count":3,"sum_cpu_ms":0.5,"cpu_count":1,"buckets":)"
        + k_buckets + extra + "}");
}

std::string spool_text() { return TempHome::slurp(*timing_scope_spool_path()); }

void clear_table()
{
    auto& t = pending_table();
    std::lock_guard lock(t.mutex);
    t.entries.clear();
    t.spooled.clear();
    t.oldest_pending.reset();
    flush_requested().store(false);
}

} // namespace

TEST(ScopeStore, AppliedDeltasAddUpUnderThisBuildsVersion)
{
    TempHome home;
    clear_table();
    ASSERT_TRUE(apply_scope_deltas({ delta("send", R"(,"label":"Envoi","app_version":"9.9")") }, false, "1.0.663-dev"));
    ASSERT_TRUE(apply_scope_deltas({ delta("send"), delta("open", R"(,"label":"Ouvrir")") }, false, "1.0.663-dev"));
    EXPECT_EQ(spool_text(),
        R"({"deltas":[{"scope":"open","day":"2026-12-16","app_version":"1.0.663-dev","label":"Ouvrir","sum_wall_ms":1.5,"wall_count":3,"sum_cpu_ms":0.5,"cpu_count":1,"buckets":[1,0,0,0,0,0,0,0,0,0,2]},)"
        R"({"scope":"send","day":"2026-12-16","app_version":"1.0.663-dev","label":"Envoi","sum_wall_ms":3.0,"wall_count":6,"sum_cpu_ms":1.0,"cpu_count":2,"buckets":[2,0,0,0,0,0,0,0,0,0,4]}]})");
    EXPECT_FALSE(flush_requested().load());

    std::string const before = spool_text();
    std::pair<char const*, char const*> const wrong[] = {
        { "[0,0,0,0,0,0,0,0,0,0]", "delta 10 buckets, attendu 11" },
        { "[0,0,0,0,0,0,0,0,0,0,0,0]", "delta 12 buckets, attendu 11" },
    };
    for (auto [buckets, text] : wrong) {
        auto refused = apply_scope_deltas(
            { delta("send"), row(R"({"scope":"x","day":"d","buckets":)" + std::string(buckets) + "}") }, true,
            "1.0.663-dev");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, text);
    }
    EXPECT_EQ(spool_text(), before) << "nothing of a refused batch is applied";
    EXPECT_FALSE(flush_requested().load());

    EXPECT_TRUE(apply_scope_deltas({}, true, "1.0.663-dev"));
    EXPECT_FALSE(flush_requested().load()) << "an empty batch raises nothing";
    EXPECT_TRUE(apply_scope_deltas({ delta("open", R"(,"label":null)") }, true, "1.0.663-dev"));
    EXPECT_TRUE(flush_requested().load());
    EXPECT_NE(spool_text().find(R"("label":"Ouvrir","sum_wall_ms":3.0)"), std::string::npos)
        << "a null label keeps the earlier one";
}

TEST(ScopeStore, TheSpoolIsRestoredAtStartAndTheOlderFileRemoved)
{
    TempHome home;
    clear_table();
    timing::set_instance_tag("com.kelvra.zentrova-desktop.slot-4");
    home.put(home.dot() / "timing-scope-spool.slot-4.json",
        R"({"deltas":[{"scope":"s","day":"d","app_version":"","buckets":[1,1,1,1,1,1,1,1,1,1,1]},{"scope":"s","day":"d","buckets":[1,0,0,0,0,0,0,0,0,0,0],"wall_count":2}]})");
    home.put(home.dot() / "timing-scope-push.slot-4.json", "{}");
    ScopePendingTable table;
    restore_scope_spool(table);
    remove_older_push_file();
    ASSERT_EQ(table.entries.size(), 1u) << "an empty and a missing version share the key unknown";
    auto const& entry = table.entries.begin()->second;
    EXPECT_EQ(entry.app_version, "unknown");
    EXPECT_EQ(entry.buckets[0], 2);
    EXPECT_EQ(entry.wall_count, 2);
    EXPECT_TRUE(table.oldest_pending);
    EXPECT_FALSE(std::filesystem::exists(home.dot() / "timing-scope-push.slot-4.json"));
}

// Two processes on one spool (the app and a zv-invoke run): each write merges what it changed
// into what the other wrote, and a push takes away only what it sent.
TEST(ScopeStore, TwoProcessesOnOneSpoolKeepEachOthersDeltas)
{
    TempHome home;
    ScopePendingTable app, invoke;
    restore_scope_spool(app);
    restore_scope_spool(invoke);
    auto now = std::chrono::steady_clock::now();
    auto wall = [](ScopePendingTable& table) {
        std::map<std::string, int64_t> counts;
        for (auto const& [key, row] : table.entries)
            counts[row.scope] = row.wall_count;
        return counts;
    };
    auto on_disk = [] {
        ScopePendingTable fresh;
        restore_scope_spool(fresh);
        std::map<std::string, int64_t> counts;
        for (auto const& [key, row] : fresh.entries)
            counts[row.scope] = row.wall_count;
        return counts;
    };
    using Counts = std::map<std::string, int64_t>;

    for (int round = 0; round < 10; ++round) {
        std::lock_guard a(app.mutex), b(invoke.mutex);
        merge_scope_deltas(app, { delta("send") }, now);
        ASSERT_TRUE(spool_write(app));
        merge_scope_deltas(invoke, { delta(round % 2 ? "send" : "open") }, now);
        ASSERT_TRUE(spool_write(invoke));
    }
    EXPECT_EQ(on_disk(), (Counts { { "open", 15 }, { "send", 45 } })) << spool_text();

    std::lock_guard a(app.mutex);
    auto batch = snapshot(app);
    EXPECT_EQ(wall(app), (Counts { { "open", 15 }, { "send", 42 } })) << "the app saw all but the other's last write";
    merge_scope_deltas(app, { delta("late") }, now);
    subtract_pushed_rows(app, batch, now);
    ASSERT_TRUE(spool_write(app));
    EXPECT_EQ(on_disk(), (Counts { { "late", 3 }, { "send", 3 } }))
        << "what the other process wrote after the push's snapshot stays: " << spool_text();
    EXPECT_EQ(wall(app), on_disk());
}

TEST(ScopeLoad, ServerRowsAreCachedAndThePendingDeltasFoldedIn)
{
    TempHome home;
    clear_table();
    MakerApiStandIn api;
    home.put(home.dot() / "desktop_api_key", "zk_scope");
    timing::set_build_identity({ "dev", "1.0.663-dev", api.url() });
    ASSERT_TRUE(apply_scope_deltas({ delta("send"), delta("new") }, false, "1.0.663-dev"));

    api.queue("/telemetry/timing-scope-hist",
        R"({"status":200,"body":"{\"rows\":[{\"scope\":\"send\",\"day\":\"2026-12-16\",\"app_version\":\"1.0.663-dev\",\"label\":\"Envoi\",\"wall_count\":10,\"buckets\":[5,0,0,0,0,0,0,0,0,0,0]}]}"})");
    auto rows = load_shared_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].scope, "send");
    EXPECT_EQ(rows[0].label, "Envoi");
    EXPECT_EQ(rows[0].wall_count, 13);
    EXPECT_EQ(rows[0].buckets[0], 6);
    EXPECT_EQ(rows[1].scope, "new");
    auto cached = TempHome::slurp(home.dot() / "timing-scope-cache.unknown.json");
    EXPECT_NE(cached.find(R"("wall_count":10,)"), std::string::npos)
        << "the cache keeps the rows as received: " << cached;

    // Unreachable: the cache, with the pending deltas again.
    LogCapture log;
    api.queue("/telemetry/timing-scope-hist", R"({"status":503})");
    rows = load_shared_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].wall_count, 13);
    EXPECT_EQ(log.count("info [timing-scope] load: backend injoignable — affichage depuis le cache local\n"), 1u)
        << log.text();

    // An answer without a row list empties the cache.
    api.queue("/telemetry/timing-scope-hist", R"({"status":200,"body":"{\"rows\":\"x\"}"})");
    rows = load_shared_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].wall_count, 3) << "only the pending deltas";
    EXPECT_EQ(TempHome::slurp(home.dot() / "timing-scope-cache.unknown.json"), R"({"deltas":[]})");

    // This machine's rows come from its own path.
    auto host = timing::read_build_host_id();
    ASSERT_TRUE(host);
    load_host_rows();
    EXPECT_EQ(api.requests("/telemetry/timing-scope-hist/host/" + *host).as_array().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(home.dot() / "timing-scope-host-cache.unknown.json"));
}

TEST(ScopeLoad, APublicBuildReadsOnlyItsCacheAndThePendingDeltas)
{
    TempHome home;
    clear_table();
    MakerApiStandIn api;
    home.put(home.dot() / "desktop_api_key", "zk_scope");
    ::setenv("KELVRA_API_URL", api.url().c_str(), 1);
    timing::set_build_identity({ "public", "1.0.663", "" });
    ASSERT_TRUE(apply_scope_deltas({ delta("send") }, false, "1.0.663"));
    LogCapture log;
    std::string const line = "info [timing-scope] load: backend injoignable — affichage depuis le cache local";
    for (int i = 1; i <= 120; ++i) {
        auto rows = load_shared_rows();
        ASSERT_EQ(rows.size(), 1u);
        if (i == 1) {
            EXPECT_EQ(log.text(), line + "\n");
        }
    }
    EXPECT_EQ(log.text(), line + "\n" + line + " (×60)\n" + line + " (×120)\n");
    EXPECT_TRUE(api.requests("").as_array().empty());
    ::unsetenv("KELVRA_API_URL");
}

namespace {

// A push over a table of its own, a clock moved by hand and a scripted server.
struct PushRig {
    TempHome home;
    ScopePendingTable table;
    SteadyTime now { std::chrono::steady_clock::time_point {} + 1000h };
    std::deque<timing::BackendOutcome> answers;
    std::vector<json::Value> posted;
    std::vector<std::string> bodies;
    std::function<void()> during_post;
    int ids { 0 };
    ScopePusher pusher { table, env() };

    ScopePushEnv env()
    {
        return ScopePushEnv {
            [this] { return now; },
            [] { return true; },
            [] { return std::optional<std::string>("0123456789abcdef"); },
            [this] { return "batch-" + std::to_string(++ids); },
            [this](std::string const& body) {
                posted.push_back(*json::parse(body));
                bodies.push_back(body);
                if (during_post)
                    during_post();
                if (answers.empty())
                    return timing::BackendOutcome { timing::BackendOk {} };
                auto a = answers.front();
                answers.pop_front();
                return a;
            },
        };
    }
    void add(std::vector<ScopeHistRow> rows)
    {
        std::lock_guard lock(table.mutex);
        merge_scope_deltas(table, rows, now);
    }
};

} // namespace

TEST(ScopePush, ADeltaWaitsTenSecondsUnlessAFlushIsAsked)
{
    flush_requested().store(false);
    PushRig rig;
    rig.add({ delta("send") });
    rig.now += 9s;
    rig.pusher.tick();
    EXPECT_TRUE(rig.posted.empty());
    rig.now += 1s;
    rig.pusher.tick();
    ASSERT_EQ(rig.posted.size(), 1u);
    EXPECT_TRUE(rig.bodies[0].starts_with(
        R"({"batch_id":"batch-1","host_id":"0123456789abcdef","deltas":[{"scope":"send","day":"2026-12-16","app_version":"unknown",)"))
        << rig.bodies[0];
    EXPECT_TRUE(rig.table.entries.empty());

    rig.add({ delta("send") });
    flush_requested().store(true);
    rig.pusher.tick();
    EXPECT_EQ(rig.posted.size(), 2u) << "a flush goes on the next tick";
    EXPECT_FALSE(flush_requested().load());

    std::vector<ScopeHistRow> many;
    for (int i = 0; i < 256; ++i)
        many.push_back(delta("s" + std::to_string(i)));
    rig.add(many);
    rig.pusher.tick();
    EXPECT_EQ(rig.posted.size(), 3u) << "256 entries go at once";
}

TEST(ScopePush, AcceptanceRemovesExactlyWhatWasPushed)
{
    flush_requested().store(false);
    PushRig rig;
    rig.add({ delta("send"), delta("open") });
    rig.now += 10s;
    // Deltas arriving while the request is under way stay.
    rig.during_post = [&] { rig.add({ delta("send"), delta("late") }); };
    rig.pusher.tick();
    ASSERT_EQ(rig.posted.size(), 1u);
    ASSERT_EQ(rig.table.entries.size(), 2u);
    auto send = rig.table.entries.at(RowKey { "send", "2026-12-16", "unknown" });
    EXPECT_EQ(send.wall_count, 3);
    EXPECT_EQ(send.buckets[10], 2);
    EXPECT_DOUBLE_EQ(send.sum_wall_ms, 1.5);
    EXPECT_TRUE(rig.table.entries.contains(RowKey { "late", "2026-12-16", "unknown" }));
    EXPECT_EQ(rig.table.oldest_pending, rig.now);
    auto spool = TempHome::slurp(*timing_scope_spool_path());
    EXPECT_EQ(spool.find(R"("scope":"open")"), std::string::npos) << spool;
}

TEST(ScopePush, AFailedBatchIsResentUnchangedAfterTheBackOff)
{
    flush_requested().store(false);
    PushRig rig;
    LogCapture log;
    rig.add({ delta("send") });
    rig.answers = { timing::BackendUnavailable {},
        timing::BackendFailed { "HTTP 400 sur /telemetry/timing-scope-hist" }, timing::BackendOk {} };
    rig.now += 10s;
    rig.pusher.tick();
    rig.add({ delta("meanwhile") });
    rig.now += 9s;
    rig.pusher.tick();
    EXPECT_EQ(rig.posted.size(), 1u) << "waits 10 s after a first failure";
    rig.now += 1s;
    rig.pusher.tick();
    ASSERT_EQ(rig.posted.size(), 2u);
    EXPECT_EQ(rig.posted[1], rig.posted[0]) << "same id, same rows";
    EXPECT_EQ(log.count("info [timing-scope] push: HTTP 400 sur /telemetry/timing-scope-hist\n"), 1u) << log.text();
    rig.now += 10s;
    rig.pusher.tick();
    EXPECT_EQ(rig.posted.size(), 2u) << "20 s after a second failure";
    rig.now += 10s;
    rig.pusher.tick();
    ASSERT_EQ(rig.posted.size(), 3u);
    EXPECT_EQ(rig.posted[2], rig.posted[0]);
    EXPECT_EQ(log.count("info [timing-scope] push: reprise, spool poussé\n"), 1u);
    EXPECT_EQ(rig.pusher.failures(), 0u);
    ASSERT_EQ(rig.table.entries.size(), 1u);
    EXPECT_EQ(rig.table.entries.begin()->second.scope, "meanwhile");
}

// The app and another process on one spool: whichever pushes first sends what both wrote, the
// other finds the spool claimed meanwhile, and nothing either wrote is sent twice.
TEST(ScopePush, TwoProcessesOnOneSpoolSendEachDeltaOnce)
{
    flush_requested().store(false);
    PushRig rig;
    ScopePendingTable other;
    ScopePusher other_pusher { other, rig.env() };
    auto sent = [&] {
        std::map<std::string, int64_t> counts;
        for (auto const& body : rig.posted)
            for (auto const& row : body.find("deltas")->as_array())
                counts[row.find("scope")->as_string()] += static_cast<int64_t>(row.find("wall_count")->as_f64());
        return counts;
    };
    auto write_in = [&](ScopePendingTable& table, std::string const& scope) {
        std::lock_guard lock(table.mutex);
        merge_scope_deltas(table, { delta(scope) }, rig.now);
        ASSERT_TRUE(spool_write(table));
    };
    write_in(rig.table, "send");
    write_in(other, "open");
    rig.now += 10s;
    rig.during_post = [&] {
        rig.during_post = nullptr;
        other_pusher.tick();
    };
    rig.pusher.tick();
    ASSERT_EQ(rig.posted.size(), 1u) << "the other process found the spool claimed";
    other_pusher.tick();
    EXPECT_EQ(rig.posted.size(), 1u) << "what the other had merged was sent already";
    write_in(other, "late");
    rig.now += 10s;
    other_pusher.tick();
    EXPECT_EQ(sent(), (std::map<std::string, int64_t> { { "late", 3 }, { "open", 3 }, { "send", 3 } }));
}

TEST(ScopePush, APublicBuildNeverSends)
{
    PushRig rig;
    auto env = rig.env();
    env.internal = [] { return false; };
    ScopePusher pusher(rig.table, env);
    rig.add({ delta("send") });
    flush_requested().store(true);
    rig.now += 1h;
    pusher.tick();
    EXPECT_TRUE(rig.posted.empty());
    EXPECT_EQ(rig.table.entries.size(), 1u);
}

namespace {

struct ScopeBackfillRig {
    TempHome home;
    std::filesystem::path scripts = home.dir() / "app" / "bin" / "scripts";
    std::filesystem::path record = home.dir() / "ran.txt";

    ScopeBackfillRig() { home.put(home.dot() / "timed-paths-hist.sqlite", "legacy"); }
    void script(std::string const& python_body, unsigned mode = 0700)
    {
        home.put(scripts / "timing-pg.py",
            "import json, os, sys, time\nopen(" + json::write(json::Value(record.string()))
                + ", 'a').write(' '.join(sys.argv[1:]) + ' @ ' + os.getcwd() + '\\n')\n" + python_body + "\n");
        ::chmod((scripts / "timing-pg.py").c_str(), mode);
    }
    std::string run(std::chrono::milliseconds limit = 20s)
    {
        LogCapture log;
        ScopeBackfillDeps deps { timing::HelperPlaces { scripts, std::nullopt }, limit };
        backfill_scope_hist(home.dot(), "backfill", "backfill", "backfill SQLite → PG global", deps);
        backfill_scope_hist(home.dot(), "backfill-host", "backfill_host", "backfill SQLite → PG machine", deps);
        return log.text();
    }
};

} // namespace

TEST(ScopeBackfill, EachOutcomeOfTheHelperHasItsLine)
{
    struct Row {
        std::string body;
        std::string logged;
    };
    std::vector<Row> const rows {
        { R"(print(json.dumps({"migrated": 12})))",
            "info [timing-scope] backfill SQLite → PG global : 12 ligne(s) reversée(s)\ninfo [timing-scope] backfill "
            "SQLite → PG machine : 12 ligne(s) reversée(s)\n" },
        { R"(print(json.dumps({"migrated": 0})))", "" },
        { "sys.exit(3)", "" },
        { "sys.stderr.write('boom\\n'); sys.exit(1)",
            "info [timing-scope] backfill: timing-pg.py exit 1 — boom\ninfo [timing-scope] backfill_host: timing-pg.py "
            "exit 1 — boom\n" },
    };
    for (auto const& row : rows) {
        ScopeBackfillRig rig;
        rig.script(row.body);
        EXPECT_EQ(rig.run(), row.logged) << row.body;
        auto db = (rig.home.dot() / "timed-paths-hist.sqlite").string();
        auto scripts = std::filesystem::canonical(rig.scripts).string();
        EXPECT_EQ(TempHome::slurp(rig.record),
            "backfill --sqlite " + db + " @ " + scripts + "\nbackfill-host --sqlite " + db + " @ " + scripts + "\n");
    }
}

TEST(ScopeBackfill, NoDatabaseNoChild)
{
    ScopeBackfillRig rig;
    std::filesystem::remove(rig.home.dot() / "timed-paths-hist.sqlite");
    rig.script("pass");
    EXPECT_EQ(rig.run(), "");
    EXPECT_FALSE(std::filesystem::exists(rig.record));
}

TEST(ScopeBackfill, AHelperThatSleepsIsStoppedAndOneAboveTheProgramIsNeverRun)
{
    {
        ScopeBackfillRig rig;
        rig.script("time.sleep(60)");
        EXPECT_EQ(
            rig.run(1s), "info [timing-scope] backfill: timeout 1 s\ninfo [timing-scope] backfill_host: timeout 1 s\n");
    }
    {
        ScopeBackfillRig rig;
        rig.home.put(
            rig.scripts.parent_path().parent_path() / "scripts" / "timing-pg.py", "print('{\"migrated\": 5}')\n");
        auto text = rig.run();
        EXPECT_NE(text.find("info [timing-scope] backfill: timing-pg.py introuvable : ni au-dessus du binaire, ni "),
            std::string::npos)
            << text;
        EXPECT_EQ(text.find("(droits trop larges)"), std::string::npos);
    }
    {
        ScopeBackfillRig rig;
        rig.script(R"(print(json.dumps({"migrated": 5})))", 0646);
        auto text = rig.run();
        EXPECT_NE(text.find("timing-pg.py (droits trop larges)"), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(rig.record));
    }
}

TEST(ScopeBackfill, WithoutPython3OnThePathTheStartIsRefusedByTheSystem)
{
    ScopeBackfillRig rig;
    rig.script("pass");
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(rig.run(),
        "info [timing-scope] backfill: spawn python3 KO : No such file or directory\n"
        "info [timing-scope] backfill_host: spawn python3 KO : No such file or directory\n");
}

namespace {

// One call through the product's command table, in a zv-invoke process of its own.
std::string invoke(std::string const& command, std::string const& body)
{
    char const* bin_dir = std::getenv("ZV_BINARY_DIR");
    auto tool = bin_dir
        ? std::filesystem::path(bin_dir) / "bin" / "zv-invoke"
        : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "zv-invoke";
    auto ran = timing::run_child(timing::ChildCommand { { tool.string(), command, body } });
    if (!ran)
        return "cannot run zv-invoke: " + ran.error().message;
    auto out = ran->out;
    if (out.ends_with('\n'))
        out.pop_back();
    return out;
}

} // namespace

TEST(ScopeCommands, AnAppliedDeltaIsInTheNextRunsLoadsAndInTheSpool)
{
    TempHome home;
    std::string const d
        = R"({"scope":"chat.send","day":"2026-12-16","label":"Envoi","wall_count":2,"sum_wall_ms":5.5,"buckets":[0,2,0,0,0,0,0,0,0,0,0]})";
    EXPECT_EQ(invoke("timing_scope_hist_apply", R"({"deltas":[)" + d + "]}"), "null");
    EXPECT_EQ(invoke("timing_scope_hist_apply", R"({"deltas":[)" + d + R"(],"flushNow":true})"), "null");
    auto spool = TempHome::slurp(home.dot() / "timing-scope-spool.unknown.json");
    EXPECT_NE(spool.find(R"({"deltas":[{"scope":"chat.send","day":"2026-12-16","app_version":")"), std::string::npos)
        << spool;
    EXPECT_NE(
        spool.find(
            R"("label":"Envoi","sum_wall_ms":11.0,"wall_count":4,"sum_cpu_ms":0.0,"cpu_count":0,"buckets":[0,4,)"),
        std::string::npos)
        << spool;

    for (auto const* command : { "timing_scope_hist_load", "timing_scope_hist_host_load" }) {
        for (auto const* args : { "{}", R"({"background":false})", R"({"background":null})" }) {
            auto answer = invoke(command, args);
            EXPECT_TRUE(answer.starts_with(R"([{"scope":"chat.send","day":"2026-12-16",)"))
                << command << " " << args << ": " << answer;
            EXPECT_NE(answer.find(R"("wall_count":4,)"), std::string::npos) << answer;
        }
    }
    EXPECT_EQ(invoke("timing_scope_hist_apply", R"({"deltas":[{"scope":"s","day":"d","buckets":[1]}]})"),
        "ERR delta 1 buckets, attendu 11");
}

TEST(SpanCommands, WithoutAHomeTheFlushSaysTheStoreIsUnavailable)
{
    TempHome home;
    ::unsetenv("HOME");
    EXPECT_EQ(invoke("timing_persist_span", R"({"args":{"at_ms":1,"name":"n","family":"ipc_cmd","dur_ms":1}})"), "null");
    EXPECT_EQ(invoke("timing_flush_spans", "{}"), "ERR timing store indisponible");
}
