// Argument records read through the real command table: each row runs zv-invoke with one call
// and compares its printed answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Row {
    std::string body;
    std::string expected; // the printed answer, "ERR " and the text for a failure
};

class ThroughTheTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = fs::temp_directory_path() / ("zv-record-args-" + std::to_string(::getpid()));
        fs::create_directories(s_home / "data");
        ::setenv("HOME", s_home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (s_home / "data").c_str(), 1);
        ::unsetenv("APPDATA");
    }
    static void TearDownTestSuite() { fs::remove_all(s_home); }

    // Beside the test executable's folder: build/tests/ and build/bin/.
    static std::string tool_path()
    {
        if (char const* bin_dir = std::getenv("ZV_BINARY_DIR"))
            return std::string(bin_dir) + "/bin/zv-invoke";
        return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "zv-invoke").string();
    }

    static std::string invoke(std::string const& command, std::string const& body)
    {
        std::string tool = tool_path();
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return "pipe failed";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        std::vector<char*> argv { tool.data(), const_cast<char*>(command.c_str()), const_cast<char*>(body.c_str()), nullptr };
        pid_t pid = 0;
        int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<size_t>(n));
        ::close(pipe_fds[0]);
        if (spawned != 0)
            return "cannot run " + tool;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (out.ends_with('\n'))
            out.pop_back();
        return out;
    }

    static void check(std::string const& command, std::vector<Row> const& rows)
    {
        for (auto const& row : rows)
            EXPECT_EQ(invoke(command, row.body), row.expected) << command << " " << row.body;
    }

    static std::string refused(std::string const& command, std::string const& key, std::string const& text)
    {
        return "ERR invalid args `" + key + "` for command `" + command + "`: " + text;
    }

    static fs::path s_home;
};

fs::path ThroughTheTable::s_home;

std::string repeated(std::string const& element, size_t count)
{
    std::string out = "[";
    for (size_t i = 0; i < count; ++i)
        out += (i ? "," : "") + element;
    return out + "]";
}

} // namespace

TEST_F(ThroughTheTable, ConnectorCallReadsProviderAndRequestBeforeAnyBody)
{
    std::string const c = "connector_call";
    auto req = [&](std::string const& text) { return refused(c, "request", text); };
    // A well-formed call reaches the relay, which finds no session in the test's home.
    std::string const unbound = "ERR graph non connecté : connexion requise";
    check(c, {
        { "{}", refused(c, "provider", "command connector_call missing required key provider") },
        { R"({"provider":5,"request":{}})", refused(c, "provider", "invalid type: integer `5`, expected a string") },
        { R"({"provider":"graph"})", req("command connector_call missing required key request") },
        { R"({"provider":"graph","request":null})", req("invalid type: null, expected struct CallRequest") },
        { R"({"provider":"graph","request":{}})", req("missing field `method`") },
        { R"({"provider":"graph","request":{"method":"GET"}})", req("missing field `path`") },
        { R"({"provider":"graph","request":{"method":"GET","path":"/me"}})", unbound },
        { R"({"provider":"graph","request":{"method":"GET","path":"/me","headers":null}})", req("request.headers: invalid type: null, expected a map") },
        { R"({"provider":"graph","request":{"method":"GET","path":"/me","headers":"x"}})", req("request.headers: invalid type: string \"x\", expected a map") },
        { R"({"provider":"graph","request":{"method":"GET","path":"/me","headers":{"Prefer":1}}})", req("request.headers.Prefer: invalid type: integer `1`, expected a string") },
        { R"({"provider":"graph","request":{"method":"GET","path":"/me","headers":{"Prefer":"x"},"json":[1,{"a":null}]}})", unbound },
        { R"({"provider":"graph","request":{"method":"GET","path":"/me","body_b64":7}})", req("request.body_b64: invalid type: integer `7`, expected a string") },
        { R"({"provider":"graph","request":{"body_b64":7}})", req("request.body_b64: invalid type: integer `7`, expected a string") },
        { R"({"provider":"graph","request":[]})", req("invalid length 0, expected struct CallRequest with 5 elements") },
        { R"({"provider":"graph","request":["GET"]})", req("invalid length 1, expected struct CallRequest with 5 elements") },
        { R"({"provider":"graph","request":["GET","/me"]})", unbound },
        { R"({"provider":"graph","request":["GET","/me",null]})", req("request[2]: invalid type: null, expected a map") },
        { R"({"provider":"graph","request":["GET","/me",[]]})", req("request[2]: invalid type: sequence, expected a map") },
        { R"({"provider":"graph","request":["GET","/me",{},{"a":1},"AA=="]})", unbound },
        { R"({"provider":"graph","request":["GET","/me",{},null,null,1]})", req("invalid length 6, expected fewer elements in array") },
    });
}

TEST_F(ThroughTheTable, CalendarAddReadsEveryRecordThenAnswersMacOsOnly)
{
    std::string const c = "apple_calendar_add";
    std::string const platform = "ERR Calendrier, Rappels, Contacts, Notes et Mail Apple : macOS seulement";
    auto ev = [&](std::string const& text) { return refused(c, "events", text); };
    auto rem = [&](std::string const& text) { return refused(c, "reminders", text); };
    std::string const event = R"("title":"a","start":1700000000,"end":1700003600.5)";
    check(c, {
        { "{}", platform },
        { R"({"events":null,"reminders":null,"calendar":null})", platform },
        { R"({"events":{}})", ev("invalid type: map, expected a sequence") },
        { R"({"events":[null]})", ev("events[0]: invalid type: null, expected struct NewEvent") },
        { R"({"events":[{}]})", ev("events[0]: missing field `title`") },
        { R"({"events":[{"title":"a","start":1}]})", ev("events[0]: missing field `end`") },
        { R"({"events":[{)" + event + R"(}],"calendar":"Travail"})", platform },
        { R"({"events":[{"title":"a","start":"2024-05-01","end":2}]})", ev("events[0].start: invalid type: string \"2024-05-01\", expected f64") },
        { R"({"events":[{)" + event + R"(,"all_day":null}]})", ev("events[0].all_day: invalid type: null, expected a boolean") },
        { R"({"events":[{)" + event + R"(,"alarms_min":null}]})", ev("events[0].alarms_min: invalid type: null, expected a sequence") },
        { R"({"events":[{)" + event + R"(,"alarms_min":[0,40320]}]})", platform },
        { R"({"events":[{)" + event + R"(,"alarms_min":[-1]}]})", ev("events[0].alarms_min[0]: invalid value: integer `-1`, expected u32") },
        { R"({"events":[{)" + event + R"(,"alarms_min":[4294967296]}]})", ev("events[0].alarms_min[0]: invalid value: integer `4294967296`, expected u32") },
        { R"({"events":[{)" + event + R"(,"alarms_min":[1.5]}]})", ev("events[0].alarms_min[0]: invalid type: floating point `1.5`, expected u32") },
        { R"({"events":[{)" + event + R"(,"timezone":null,"location":null,"notes":null,"repeat":null}]})", platform },
        { R"({"events":[{)" + event + R"(,"repeat":"weekly"}]})", ev("events[0].repeat: invalid type: string \"weekly\", expected struct Repeat") },
        { R"({"events":[{)" + event + R"(,"repeat":{}}]})", ev("events[0].repeat: missing field `freq`") },
        { R"({"events":[{)" + event + R"(,"repeat":{"freq":"WEEKLY","days":null}}]})", ev("events[0].repeat.days: invalid type: null, expected a sequence") },
        { R"({"events":[{)" + event + R"(,"repeat":{"freq":"WEEKLY","days":["MO",1]}}]})", ev("events[0].repeat.days[1]: invalid type: integer `1`, expected a string") },
        { R"({"events":[{)" + event + R"(,"repeat":{"freq":"x","until":"2024"}}]})", ev("events[0].repeat.until: invalid type: string \"2024\", expected f64") },
        { R"({"events":[{)" + event + R"(,"repeat":["DAILY",1,null,null]}]})", platform },
        { R"({"events":[["a",1,2,false,null,null,null,[],["DAILY",null,3,null,["MO"]]]]})", platform },
        { R"({"events":[["a",1,2,false,null,null,null,[]]]})", ev("events[0]: invalid length 8, expected struct NewEvent with 9 elements") },
        { R"({"events":[["a",1,2]]})", ev("events[0]: invalid length 4, expected struct NewEvent with 9 elements") },
        { R"({"reminders":[{"title":"r"}]})", platform },
        { R"({"reminders":[["r",null,false,null,null]]})", platform },
        { R"({"reminders":[["r"]]})", rem("reminders[0]: invalid length 1, expected struct NewReminder with 6 elements") },
        { R"({"reminders":[{}]})", rem("reminders[0]: missing field `title`") },
        { R"({"reminders":[{"title":"r","priority":1.5}]})", rem("reminders[0].priority: invalid type: floating point `1.5`, expected u32") },
        { R"({"reminders":[{"title":"r","due":"demain"}]})", rem("reminders[0].due: invalid type: string \"demain\", expected f64") },
        { R"({"reminders":[{"title":"r","alarms_min":null}]})", rem("reminders[0].alarms_min: invalid type: null, expected a sequence") },
        { R"({"events":[{}],"reminders":[{}]})", ev("events[0]: missing field `title`") },
        { R"({"calendar":1})", refused(c, "calendar", "invalid type: integer `1`, expected a string") },
    });
}

TEST_F(ThroughTheTable, GuardArgsAllowWhatThereIsNothingToJudge)
{
    std::string const c = "worktree_guard_decide";
    auto args = [&](std::string const& text) { return refused(c, "args", text); };
    std::string const allow = R"({"decision":"allow","reason":null})";
    // Judged, and allowed: no isolated repository lies on these paths.
    std::string const judged = allow;
    check(c, {
        { "{}", args("command worktree_guard_decide missing required key args") },
        { R"({"args":{}})", args("missing field `tool`") },
        { R"({"args":{"tool":null}})", args("args.tool: invalid type: null, expected a string") },
        { R"({"args":{"tool":"run_bash"}})", allow },
        { R"({"args":["run_bash"]})", allow },
        { R"({"args":[]})", args("invalid length 0, expected struct GuardArgs with 5 elements") },
        { R"({"args":["run_bash",null,"echo",null,null,1]})", args("invalid length 6, expected fewer elements in array") },
        { R"({"args":{"tool":"run_bash","path":null,"command":null,"cwd":null,"conv_id":null}})", allow },
        { R"({"args":{"tool":"run_bash","command":""}})", allow },
        { R"({"args":{"tool":"run_bash","command":"git commit -am x","Tool":"x"}})", judged },
        { R"({"args":{"tool":"Run_bash","command":"git commit -am x"}})", allow },
        { R"({"args":{"tool":"write_file","path":"/etc/x"}})", allow },
        { R"({"args":{"tool":"create_zip","path":"/etc/x"}})", allow },
        { R"({"args":{"tool":"edit_file","path":"notes.md"}})", allow },
        { R"({"args":{"tool":"edit_file","path":"notes.md","cwd":""}})", allow },
        { R"({"args":{"tool":"edit_file","path":"notes.md","cwd":"/work/p"}})", judged },
        { R"({"args":{"tool":"create_file","path":"/work/p/a.txt"}})", judged },
        { R"({"args":{"tool":"create_file","path":"~/a.txt"}})", judged },
        { R"({"args":{"tool":"create_file","path":""}})", allow },
        { R"({"args":{"tool":"edit_file","command":"rm -rf /"}})", allow },
        { R"({"args":{"tool":"run_bash","command":5}})", args("args.command: invalid type: integer `5`, expected a string") },
    });
}

TEST_F(ThroughTheTable, DbTestReadsTheConnectionInput)
{
    std::string const c = "db_test";
    auto conn = [&](std::string const& text) { return refused(c, "conn", text); };
    // Calls without an id only list the (empty) store, whatever else they carry.
    std::string const listed = R"({"tested":null,"connections":[],"unreadable":[]})";
    std::string const base = R"("host":"h","database":"d","user":"u")";
    check(c, {
        { "{}", listed },
        { R"({"id":"main","conn":{}})", conn("missing field `host`") },
        { R"({"conn":{"host":"h"}})", conn("missing field `database`") },
        { R"({"conn":{"host":"h","database":"d"}})", conn("missing field `user`") },
        { R"({"conn":{"kind":"databricks","host":"h","database":"/sql/1.0/warehouses/w1/","user":""}})", listed },
        { R"({"conn":{)" + base + R"(,"kind":"Postgres"}})", conn("conn.kind: unknown variant `Postgres`, expected `postgres` or `databricks`") },
        { R"({"conn":{)" + base + R"(,"kind":"mysql"}})", conn("conn.kind: unknown variant `mysql`, expected `postgres` or `databricks`") },
        { R"({"conn":{)" + base + R"(,"kind":null,"tls":null,"port":null,"password":null}})", listed },
        { R"({"conn":{)" + base + R"(,"tls":"none"}})", conn("conn.tls: unknown variant `none`, expected one of `verify`, `require`, `disable`") },
        { R"({"conn":{)" + base + R"(,"tls":1}})", conn("conn.tls: invalid type: integer `1`, expected string or map") },
        { R"({"conn":{)" + base + R"(,"tls":{"require":null}}})", listed },
        { R"({"conn":{)" + base + R"(,"tls":{}}})", conn("conn.tls: invalid value: map, expected map with a single key") },
        { R"({"conn":{)" + base + R"(,"port":70000}})", conn("conn.port: invalid value: integer `70000`, expected u16") },
        { R"({"conn":{)" + base + R"(,"port":-1}})", conn("conn.port: invalid value: integer `-1`, expected u16") },
        { R"({"conn":{)" + base + R"(,"port":5432.0}})", conn("conn.port: invalid type: floating point `5432.0`, expected u16") },
        { R"({"conn":{)" + base + R"(,"port":65535,"password":""}})", listed },
        { R"({"conn":[null,"h",null,"d","u",null]})", conn("invalid length 6, expected struct ConnInput with 7 elements") },
        { R"({"conn":[null,"h",null,"d","u",null,null]})", listed },
        { R"({"conn":[null,"h",null,"d","u",null,null,1]})", conn("invalid length 8, expected fewer elements in array") },
        { R"({"id":5})", refused(c, "id", "invalid type: integer `5`, expected a string") },
        { R"({"id":"x","forget":"yes"})", refused(c, "forget", "invalid type: string \"yes\", expected a boolean") },
    });
}

TEST_F(ThroughTheTable, SpanArgumentsAreReadWholeOrRefusedWhole)
{
    std::string const one = "timing_persist_span";
    std::string const many = "timing_persist_spans";
    std::string const stored = "null";
    std::string const span = R"({"at_ms":1000,"name":"conv_save","family":"ipc_cmd","dur_ms":12})";
    check(one, {
        { R"({"args":)" + span + "}", stored },
        { R"({"args":{"at_ms":2.5,"name":"n","family":"f","dur_ms":1}})", refused(one, "args", "args.at_ms: invalid type: floating point `2.5`, expected u64") },
        { R"({"args":{"at_ms":-1,"name":"n","family":"f","dur_ms":1}})", refused(one, "args", "args.at_ms: invalid value: integer `-1`, expected u64") },
        { R"({"args":{"at_ms":1,"name":"n","dur_ms":1}})", refused(one, "args", "missing field `family`") },
        { R"({"args":{"at_ms":1,"name":"n","family":"f","dur_ms":"1"}})", refused(one, "args", "args.dur_ms: invalid type: string \"1\", expected f64") },
        { R"({"args":{"at_ms":1,"name":"n","family":"f","dur_ms":1,"children":{"any":[1]},"children_json":"[","x":1}})", stored },
        { R"({"args":{"at_ms":1,"name":"n","family":"f","dur_ms":1,"children_json":5}})", refused(one, "args", "args.children_json: invalid type: integer `5`, expected a string") },
        { R"({"args":[1,"n","f",1.5,null,null,null]})", stored },
        { R"({"args":[1,"n","f",1.5,null,null]})", refused(one, "args", "invalid length 6, expected struct PersistSpanArgs with 7 elements") },
        { R"({"args":[1,"n","f",1.5,null,null,null,null]})", refused(one, "args", "invalid length 8, expected fewer elements in array") },
        // A duration outside 0 .. one day is a broken clock, not a measure.
        { R"({"args":{"at_ms":1,"name":"n","family":"f","dur_ms":-1}})", refused(one, "args", "dur_ms must be between 0 and 86400000 (ms)") },
        { R"({"args":{"at_ms":1,"name":"n","family":"f","dur_ms":1e300}})", refused(one, "args", "dur_ms must be between 0 and 86400000 (ms)") },
        { R"({"args":{"at_ms":1,"name":"n","family":"f","dur_ms":86400000}})", stored },
        { R"({"args":{"at_ms":1,"name":"n","family":"f","dur_ms":0}})", stored },
    });
    check(many, {
        { R"({"args":{"spans":)" + repeated(span, 61) + "}}", stored },
        { R"({"args":{"spans":[]}})", stored },
        { R"({"args":{"spans":[)" + span + "," + span + R"(,{"at_ms":1,"name":"n","dur_ms":1}]}})", refused(many, "args", "args.spans[2]: missing field `family`") },
        { R"({"args":{"spans":[1]}})", refused(many, "args", "args.spans[0]: invalid type: integer `1`, expected struct PersistSpanArgs") },
        { R"({"args":{"spans":null}})", refused(many, "args", "args.spans: invalid type: null, expected a sequence") },
        { R"({"args":{}})", refused(many, "args", "missing field `spans`") },
        { R"({"args":[]})", refused(many, "args", "invalid length 0, expected struct PersistSpansArgs with 1 element") },
        { R"({"args":[[)" + span + "]]}", stored },
        { R"({"args":[[],1]})", refused(many, "args", "invalid length 2, expected fewer elements in array") },
        { R"({"args":{"spans":[)" + span + R"(,{"at_ms":1,"name":"n","family":"f","dur_ms":-5}]}})", refused(many, "args", "dur_ms must be between 0 and 86400000 (ms)") },
    });
}

TEST_F(ThroughTheTable, PathsWithANulAndKeysThatCannotBeAHeaderAreRefusedByName)
{
    auto nul = [&](std::string const& c, std::string const& key) { return refused(c, key, "path holds a NUL character"); };
    check("fs_permissions_evaluate", {
        { R"({"targetPath":"/tmp/a\u0000b"})", nul("fs_permissions_evaluate", "targetPath") },
        { R"({"projectPath":"/tmp/p\u0000","targetPath":"/tmp/a"})", nul("fs_permissions_evaluate", "projectPath") },
    });
    check("fs_permissions_list", { { R"({"projectPath":"/tmp/p\u0000/x"})", nul("fs_permissions_list", "projectPath") } });
    check("vs_remove_worktrees", {
        { R"({"repoPath":"/tmp/r\u0000","dirs":[]})", nul("vs_remove_worktrees", "repoPath") },
        { R"({"repoPath":"/tmp/r","dirs":["/tmp/d\u0000"]})", nul("vs_remove_worktrees", "dirs") },
    });
    check("request_no_sandbox_consent", {
        { R"({"args":{"command":"ls","project_path":"/tmp/p\u0000"}})",
            refused("request_no_sandbox_consent", "args", "project_path holds a NUL character") },
        { R"({"args":{"command":"ls\u0000; rm -rf ~","project_path":"/tmp/p"}})",
            refused("request_no_sandbox_consent", "args", "command holds a NUL character") },
    });
    check("bash_bg_start", {
        { R"({"args":{"id":"bg-nul","command":"true\u0000; rm -rf ~","project_path":"/tmp"}})",
            refused("bash_bg_start", "args", "command holds a NUL character") },
    });
    auto grant = [](std::string const& project, std::string const& target) {
        return R"({"input":{"project_path":")" + project + R"(","target_path":")" + target + R"(","kind":"file"}})";
    };
    check("fs_permissions_grant", {
        { grant("/tmp/p\\u0000", "/tmp/p/a"), refused("fs_permissions_grant", "input", "input.project_path: path holds a NUL character") },
        { grant("/tmp/p", "/tmp/p/a\\u0000b"), refused("fs_permissions_grant", "input", "input.target_path: path holds a NUL character") },
        { grant("tmp/p", "/tmp/p/a"), refused("fs_permissions_grant", "input", "input.project_path: expected an absolute path (starting with /)") },
        { grant("/tmp/p", "a"), refused("fs_permissions_grant", "input", "input.target_path: expected an absolute path (starting with /)") },
    });
    std::string const now = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count());
    auto checkpoint = [](std::string const& event, std::string const& ts) {
        return R"({"event":")" + event + R"(","tsUnixMs":)" + ts + "}";
    };
    auto const bad_ts = invoke("lifecycle_register_checkpoint", checkpoint("app_mounted", "0"));
    EXPECT_TRUE(bad_ts.starts_with(refused("lifecycle_register_checkpoint", "tsUnixMs", "expected between "))) << bad_ts;
    EXPECT_NE(bad_ts.find("(this run's start less a minute, now plus a minute)"), std::string::npos) << bad_ts;
    check("lifecycle_register_checkpoint", {
        { checkpoint("app\\u0000mounted", now), refused("lifecycle_register_checkpoint", "event", "expected at most 256 characters, without control characters") },
        { checkpoint(std::string(257, 'e'), now), refused("lifecycle_register_checkpoint", "event", "expected at most 256 characters, without control characters") },
        { checkpoint("app_mounted", now), "null" },
    });
    // The twins: the same paths without the NUL are read and reach the command.
    EXPECT_FALSE(invoke("fs_permissions_grant", grant("/tmp/p", "/tmp/p/a")).starts_with("ERR"));
    EXPECT_FALSE(invoke("fs_permissions_evaluate", R"({"targetPath":"/tmp/a"})").starts_with("ERR"));
    EXPECT_FALSE(invoke("fs_permissions_list", R"({"projectPath":"/tmp/p"})").starts_with("ERR"));

    std::string const key_text = "expected at most 4096 characters, without control characters";
    for (std::string const c : { "shared_api_key_write", "preprod_api_key_write" }) {
        check(c, {
            { R"({"key":"sk-a\u0000b"})", refused(c, "key", key_text) },
            { R"({"key":"sk-a\r\nX-Injected: 1"})", refused(c, "key", key_text) },
            { R"({"key":")" + std::string(4097, 'k') + R"("})", refused(c, "key", key_text) },
            { R"({"key":")" + std::string(4096, 'k') + R"("})", "null" },
            { R"({"key":"sk-live-123"})", "null" },
        });
    }
}

TEST_F(ThroughTheTable, ScopeHistogramDeltasAreReadByTheRowRules)
{
    std::string const c = "timing_scope_hist_apply";
    auto deltas = [&](std::string const& text) { return refused(c, "deltas", text); };
    std::string const applied = "null";
    std::string const buckets = "[0,0,0,0,0,0,0,0,0,0,0]";
    check(c, {
        { "{}", deltas("command timing_scope_hist_apply missing required key deltas") },
        { R"({"deltas":{}})", deltas("invalid type: map, expected a sequence") },
        { R"({"deltas":[{"scope":"s","day":"2024-05-01","buckets":)" + buckets + "}]}", applied },
        { R"({"deltas":[{"scope":"s","day":"d","buckets":[1],"app_version":null,"wall_count":-1}],"flushNow":null})", "ERR delta 1 buckets, attendu 11" },
        { R"({"deltas":[{"scope":"s","day":"d","buckets":[],"sum_wall_ms":null}]})", deltas("deltas[0].sum_wall_ms: invalid type: null, expected f64") },
        { R"({"deltas":[{"scope":"s","day":"d","buckets":[],"wall_count":9223372036854775808}]})", deltas("deltas[0].wall_count: invalid value: integer `9223372036854775808`, expected i64") },
        { R"({"deltas":[{"scope":"s","day":"d","buckets":[1.5]}]})", deltas("deltas[0].buckets[0]: invalid type: floating point `1.5`, expected i64") },
        { R"({"deltas":[{"scope":"s","day":"d","buckets":null}]})", deltas("deltas[0].buckets: invalid type: null, expected a sequence") },
        { R"({"deltas":[{"scope":"s","buckets":[]}]})", deltas("deltas[0]: missing field `day`") },
        { R"({"deltas":[["s","d",null,null,0,0,0,0,[]]]})", "ERR delta 0 buckets, attendu 11" },
        { R"({"deltas":[["s","d",null,null,0,0,0,0]]})", deltas("deltas[0]: invalid length 8, expected struct ScopeHistRow with 9 elements") },
        { R"({"deltas":[["s","d"]]})", deltas("deltas[0]: invalid length 8, expected struct ScopeHistRow with 9 elements") },
        { R"({"deltas":[["s"]]})", deltas("deltas[0]: invalid length 1, expected struct ScopeHistRow with 9 elements") },
        { R"({"deltas":[[]]})", deltas("deltas[0]: invalid length 0, expected struct ScopeHistRow with 9 elements") },
        { R"({"deltas":[["s","d",null,null,0,0,0,0,[],1]]})", deltas("invalid length 10, expected fewer elements in array") },
        { R"({"deltas":[1]})", deltas("deltas[0]: invalid type: integer `1`, expected struct ScopeHistRow") },
        { R"({"deltas":[],"flushNow":"yes"})", refused(c, "flushNow", "invalid type: string \"yes\", expected a boolean") },
    });
}

TEST_F(ThroughTheTable, NetworkAuditBatchIsCheckedWholeBeforeAnythingIsWritten)
{
    std::string const c = "network_audit_append_batch";
    auto events = [&](std::string const& text) { return refused(c, "events", text); };
    std::string const accepted = "null";
    auto event = [](std::string const& extra, std::string origin = "https://api.example:8443") {
        return R"({"timestamp_utc":"2024-05-01T10:00:00.000Z","correlation_id":"net-abc-1","phase":"attempt","transport":"web-fetch","feature":"conversation-ia","origin":")"
            + origin + "\"" + extra + "}";
    };
    auto batch = [](std::string const& list) { return R"({"events":)" + list + "}"; };
    std::string const ts40(40, '1');
    check(c, {
        { "{}", events("command network_audit_append_batch missing required key events") },
        { batch("{}"), events("invalid type: map, expected a sequence") },
        { batch("[1]"), events("events[0]: invalid type: integer `1`, expected struct NetworkAuditEvent") },
        { batch("[]"), "ERR lot audit réseau vide ou trop grand" },
        { batch(repeated(event(""), 201)), "ERR lot audit réseau vide ou trop grand" },
        { batch(repeated(event(""), 200)), accepted },
        { batch("[" + event(R"(,"method":null,"result":null,"status":null,"duration_ms":null,"retry":null,"x":[1])") + "]"), accepted },
        { batch(R"([{"timestamp_utc":")" + ts40 + R"(","correlation_id":"c","phase":"p","transport":"t","feature":"f","origin":"ws://h"}])"), accepted },
        { batch(R"([{"timestamp_utc":")" + ts40 + R"(1","correlation_id":"c","phase":"p","transport":"t","feature":"f","origin":"ws://h"}])"), "ERR timestamp_utc invalide" },
        { batch(R"([{"timestamp_utc":"t","correlation_id":"c","phase":"a/b","transport":"t","feature":"f","origin":"ws://h"}])"), "ERR phase invalide" },
        { batch(R"([{"timestamp_utc":"t","correlation_id":"c","phase":"é","transport":"t","feature":"f","origin":"ws://h"}])"), "ERR phase invalide" },
        { batch(R"([{"timestamp_utc":"t","correlation_id":"c","phase":"a b","transport":"t","feature":"f","origin":"ws://h"}])"), accepted },
        { batch(R"([{"correlation_id":"c","phase":"p","transport":"t","feature":"f","origin":"ws://h"}])"), events("events[0]: missing field `timestamp_utc`") },
        { batch("[" + event(R"(,"method":"")") + "]"), "ERR method invalide" },
        { batch("[" + event(R"(,"method":"ABCDEFGHIJKLM")") + "]"), "ERR method invalide" },
        { batch("[" + event(R"(,"method":"ABCDEFGHIJKL","result":"headers-ok")") + "]"), accepted },
        { batch("[" + event("", "https://api.example:8443/") + "]"), "ERR origin doit exclure chemin, query, fragment et credentials" },
        { batch("[" + event("", "https://") + "]"), "ERR origin doit exclure chemin, query, fragment et credentials" },
        { batch("[" + event("", "https://u@h") + "]"), "ERR origin doit exclure chemin, query, fragment et credentials" },
        { batch("[" + event("", "ftp://h") + "]"), "ERR origin doit être une origine http(s)/ws(s)://" },
        { batch("[" + event("", "HTTPS://h") + "]"), "ERR origin doit être une origine http(s)/ws(s)://" },
        { batch("[" + event("", "https://a b") + "]"), "ERR origin invalide" },
        { batch("[" + event("", "") + "]"), "ERR origin invalide" },
        { batch("[" + event("", "https://" + std::string(253, 'h')) + "]"), "ERR origin invalide" },
        { batch("[" + event("", "https://" + std::string(252, 'h')) + "]"), accepted },
        { batch("[" + event(R"(,"status":70000)") + "]"), events("events[0].status: invalid value: integer `70000`, expected u16") },
        { batch("[" + event(R"(,"duration_ms":12.5)") + "]"), events("events[0].duration_ms: invalid type: floating point `12.5`, expected u64") },
        { batch("[" + event("") + "," + event(R"(,"feature":"mise à jour")") + "]"), "ERR feature invalide" },
        { batch(R"([["t","c","p","t","f","https://h",null,null,null,null,null]])"), accepted },
        { batch(R"([["t","c","p","t","f","https://h",null,null,null,null]])"), events("events[0]: invalid length 10, expected struct NetworkAuditEvent with 11 elements") },
    });
}

TEST_F(ThroughTheTable, BadBodiesAndValuesAreRefusedNamingTheFieldBeforeAnythingRuns)
{
    ASSERT_EQ(invoke("shared_api_key_write", R"({"key":"k1"})"), "null");
    fs::create_directories(s_home / "proj");
    std::string const proj = (s_home / "proj").string();
    struct Case {
        std::string command;
        std::string body;
        std::string expected;
    };
    for (auto const& c : std::vector<Case> {
             { "peek_project", R"({"args":{"project_path":5}})",
                 refused("peek_project", "args", "args.project_path: invalid type: integer `5`, expected a string") },
             { "session_state_update", R"({"convId":"c","op":{"operation":"add_note","text":5}})",
                 refused("session_state_update", "op", "op.text: invalid type: integer `5`, expected a string") },
             { "shared_api_key_clear", "garbage",
                 "ERR invalid args for command `shared_api_key_clear`: invalid JSON body: expected value at line 1 column 1" },
             { "conv_delete", R"({"convId":"a"} x)",
                 "ERR invalid args for command `conv_delete`: invalid JSON body: trailing characters at line 1 column 16" },
             { "write_file_scoped", R"({"projectPath":")" + proj + R"(","targetPath":")" + proj + R"(/a\u0000b.txt","content":"x"})",
                 refused("write_file_scoped", "targetPath", "path holds a NUL character") },
             { "artifact_path_validate", R"({"projectPath":")" + proj + R"(","targetPath":")" + proj + R"(/ok.html\u0000.zip"})",
                 refused("artifact_path_validate", "targetPath", "path holds a NUL character") },
             { "conv_search", R"({"query":"a","mode":"fuzzy"})",
                 refused("conv_search", "mode", "unknown variant `fuzzy`, expected one of `tokens`, `substring`, `regex`") },
             { "conv_search", R"({"query":"a","scope":"titles"})",
                 refused("conv_search", "scope", "unknown variant `titles`, expected one of `all`, `title`, `body`") },
             { "session_state_record_heavy_tool",
                 R"({"convId":"c","tool":"t","input":{},"result":"r","chars":1,"approxTokens":-3,"bypassed":false})",
                 refused("session_state_record_heavy_tool", "approxTokens",
                     "invalid value: integer `-3`, expected a non-negative i64") },
             { "append_park_event", R"({"entry":[1]})",
                 refused("append_park_event", "entry", "invalid type: sequence, expected a map") },
         })
        EXPECT_EQ(invoke(c.command, c.body), c.expected) << c.command << " " << c.body;
    // Nothing ran: the key is still there and no file was cut at the NUL.
    EXPECT_EQ(invoke("shared_api_key_read", "{}"), "\"k1\"");
    EXPECT_FALSE(fs::exists(s_home / "proj" / "a"));
    // The allowed neighbours of the refused values pass the argument reading.
    EXPECT_EQ(invoke("conv_search", R"({"query":"a","mode":"regex","scope":"body"})").find("invalid args"), std::string::npos);
}

// A new user's first search, and the one id rule of a save: the index reads a conversation under
// its document's own `convId`, so a save under another id (or none) is refused naming it.
TEST_F(ThroughTheTable, ConversationSearchAndSaveAgreeOnTheConversationId)
{
    auto const home = s_home / "conversation-search";
    fs::create_directories(home / "data");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    auto body = [](std::string const& id, std::string const& document) {
        std::string quoted;
        for (char c : document)
            quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
        return R"({"convId":")" + id + R"(","payload":")" + quoted + R"(","meta":null})";
    };
    EXPECT_EQ(invoke("conv_search", R"({"query":"orage"})"),
        R"({"excludedCurrent":false,"results":[],"totalConversations":0,"totalHits":0})")
        << "an empty data folder";

    std::string const missing = "ERR conv_save: le document n'a pas de `convId` (texte non vide), rien n'est écrit";
    struct Case {
        char const* what;
        std::string id;
        std::string document;
        std::string expected; // a prefix of the answer
    } const cases[] = {
        { "no convId", "lost", R"({"title":"orage sans id"})", missing },
        { "an empty convId", "blank", R"({"convId":"","title":"orage vide"})", missing },
        { "a convId that is not text", "number", R"({"convId":7,"title":"orage chiffré"})", missing },
        { "another convId", "mine", R"({"convId":"theirs","title":"orage d'un autre"})",
            "ERR conv_save: le `convId` du document (theirs) n'est pas celui de l'appel (mine), rien n'est écrit" },
        // The twin: the document under its own id is saved.
        { "its own convId", "orage-1", R"({"convId":"orage-1","title":"orage à soi"})", R"({"pathMs":)" },
    };
    for (auto const& row : cases) {
        auto answer = invoke("conv_save", body(row.id, row.document));
        EXPECT_TRUE(answer.starts_with(row.expected)) << row.what << ": " << answer;
    }
    auto const conversations = home / "data" / "com.kelvra.zentrova-desktop" / "conversations";
    for (auto const* refused_id : { "lost", "blank", "number", "mine", "theirs" })
        EXPECT_FALSE(fs::exists(conversations / ("conv__" + std::string(refused_id) + ".json"))) << refused_id;
    EXPECT_TRUE(fs::exists(conversations / "conv__orage-1.json"));

    ::setenv("HOME", s_home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (s_home / "data").c_str(), 1);
}

// A value of tens of KB sent to a journal or a stored note is kept as its first few KB and a
// mark; a short one is kept whole.
TEST_F(ThroughTheTable, LongValuesAreCutInJournalsAndNotes)
{
    std::string const big = std::string(20'000, 'v');
    std::string const cut = std::string(4096, 'v') + "\u2026";
    auto last_line_of = [](fs::path const& path) {
        std::ifstream in(path);
        std::string line, last;
        while (std::getline(in, line))
            last = line;
        return last;
    };
    struct Case {
        char const* what;
        std::string command;
        std::function<std::string(std::string const&)> body;
        fs::path journal;
    } const cases[] = {
        { "park event", "append_park_event",
            [](std::string const& v) { return R"({"entry":{"event":"probe","detail":{"message":")" + v + R"("}}})"; },
            s_home / ".kelvra" / "park-events.jsonl" },
        { "SSE diagnostic", "append_sse_diag",
            [](std::string const& v) { return R"({"entry":{"kind":"probe","raw":")" + v + R"("}})"; },
            s_home / ".kelvra" / "sse-diag.jsonl" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(invoke(row.command, row.body(big)), "null");
        auto line = last_line_of(row.journal);
        EXPECT_NE(line.find('"' + cut + '"'), std::string::npos) << line.substr(0, 200);
        EXPECT_LT(line.size(), 6000u);
        // The twin: a short value is kept whole.
        ASSERT_EQ(invoke(row.command, row.body("court")), "null");
        EXPECT_NE(last_line_of(row.journal).find("\"court\""), std::string::npos);
    }
    auto note = invoke("session_state_update", R"({"convId":"notes","op":{"operation":"add_note","text":")" + big + R"("}})");
    EXPECT_NE(note.find("note[0] ajout\u00e9e : " + cut), std::string::npos) << note.substr(0, 200);
    EXPECT_EQ(note.find(big), std::string::npos);
    auto short_note = invoke("session_state_update", R"({"convId":"notes","op":{"operation":"add_note","text":"court"}})");
    EXPECT_NE(short_note.find("note[1] ajout\u00e9e : court"), std::string::npos) << short_note.substr(0, 200);
}
