/*
 * Checks the lifecycle component against real files, a forked writer and, where node is installed,
 * the generated page script. The state file tests send JSON through parse and write; the boot
 * tests drive open_boot, checkpoints and shutdown, then read the file again to see what was kept.
 * The ping and watchdog tests compare bodies and messages literally, so a renamed key or reworded
 * text shows up here. Temporary directories keep files apart, but the API base and its environment
 * variable are shared by the whole process.
 */
#include <lifecycle/lifecycle.hpp>

#include <core/fs.hpp>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace zv::lifecycle {
namespace {

namespace fsys = std::filesystem;

// Owns one uniquely named directory for the length of a scope and removes it with its contents at
// the end.
struct TempDir {
    fsys::path path;
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string rather than a literal.
        std::string templ = (fsys::temp_directory_path() / "lifecycle-test-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir()
    {
        // The error_code overload reports failure without throwing, which matters in a destructor,
        // where an escaping exception would end the test program.
        std::error_code ec;
        fsys::remove_all(path, ec);
    }
};

// Reads in binary so comparisons see the exact bytes. A file that cannot be opened gives an empty
// string, which parses to the default state.
std::string read_text(fsys::path const& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the next line can
// already read the file.
void write_text(fsys::path const& p, std::string const& text) { std::ofstream(p, std::ios::binary) << text; }

// Laid out exactly as the writer prints it: key order, two-space indent and no final newline. The
// second checkpoint covers a raw é, escaped characters and a time before the boot began:
// 1797399613000 - 1797399613962 = -962.
constexpr char const* k_full_file = R"({
  "install_id": "18f1a56d-05a8-ba70-1d4a-000000000000",
  "first_install_at": "2026-12-16T05:40:13Z",
  "last_clean_app_version": "1.0.662",
  "last_clean_boot_date_utc": "2026-12-15",
  "current_boot": {
    "boot_id": "18f1a56d-05a8-d2e2-1d4a-000000000001",
    "started_at_unix_ms": 1797399613962,
    "checkpoints": [
      {
        "event": "native_setup",
        "ts_unix_ms": 1797399613962,
        "delay_ms_since_boot": 0
      },
      {
        "event": "é \"q\" \\ \u0001\t",
        "ts_unix_ms": 1797399613000,
        "delay_ms_since_boot": -962
      }
    ],
    "app_version": "1.0.662"
  }
})";

// The other shape a valid file takes: no open boot, and empty strings where no clean shutdown has
// been recorded.
constexpr char const* k_no_boot = R"({
  "install_id": "a",
  "first_install_at": "b",
  "last_clean_app_version": "",
  "last_clean_boot_date_utc": "",
  "current_boot": null
})";

// Reading and writing must cancel out, so an unchanged state produces an unchanged file.
TEST(LifecycleStateFile, WellFormedFilesReadAndWriteBackByteForByte)
{
    for (auto const* text : { k_full_file, k_no_boot }) {
        auto state = parse_persisted_state(text);
        // Rules out a parse that fell back to the default state, whose install id is empty.
        EXPECT_FALSE(state.install_id.empty());
        EXPECT_EQ(write_persisted_state(state), text);
    }
    // This input is compact and cannot match the indented output byte for byte, so only the form
    // of the empty list is looked for.
    auto empty_checkpoints = parse_persisted_state(R"({"install_id":"a","first_install_at":"b","last_clean_app_version":"","last_clean_boot_date_utc":"",
        "current_boot":{"boot_id":"c","started_at_unix_ms":1,"checkpoints":[],"app_version":"v"}})");
    EXPECT_NE(write_persisted_state(empty_checkpoints).find("\"checkpoints\": []"), std::string::npos);
}

// Lists the departures from the written form that still load: an absent current_boot, unknown keys
// and white space after the object.
TEST(LifecycleStateFile, TolerantWhereTheFormatAllowsIt)
{
    struct Case {
        char const* name;
        std::string text;
        bool has_boot;
    };
    std::string head = R"("install_id":"a","first_install_at":"b","last_clean_app_version":"","last_clean_boot_date_utc":"")";
    Case cases[] = {
        { "current_boot absent", "{" + head + "}", false },
        { "extra keys at every level", "{\"x\":[1,{}]," + head + R"(,"current_boot":{"y":null,"boot_id":"c","started_at_unix_ms":1,"checkpoints":[{"z":1,"event":"e","ts_unix_ms":2}],"app_version":"v"}})", true },
        { "trailing white space", "{" + head + "} \r\n\t", false },
    };
    // The install id shows that the file was accepted, and has_boot that current_boot was read or
    // left out as intended.
    for (auto const& c : cases) {
        auto state = parse_persisted_state(c.text);
        EXPECT_EQ(state.install_id, "a") << c.name;
        EXPECT_EQ(state.current_boot.has_value(), c.has_boot) << c.name;
    }
    // The second case has a checkpoint without a delay. It loads as an empty optional and is
    // written as null, while the unknown key x is not carried over to the output.
    auto missing_delay = parse_persisted_state(cases[1].text);
    ASSERT_TRUE(missing_delay.current_boot);
    EXPECT_FALSE(missing_delay.current_boot->checkpoints[0].delay_ms_since_boot);
    EXPECT_NE(write_persisted_state(missing_delay).find("\"delay_ms_since_boot\": null"), std::string::npos);
    EXPECT_EQ(write_persisted_state(missing_delay).find("\"x\""), std::string::npos);
}

// Comparing with a default PersistedState shows that no field survives a fault. The duplicate key
// case, for instance, keeps neither "a" nor "z" as install id.
TEST(LifecycleStateFile, AnyFaultDiscardsTheWholeFile)
{
    std::string head = R"("install_id":"a","first_install_at":"b","last_clean_app_version":"","last_clean_boot_date_utc":"")";
    // Wraps the given boot fields in an otherwise valid file, so the named fault is the only
    // reason for a rejection.
    auto boot = [&](std::string const& inner) { return "{" + head + ",\"current_boot\":{" + inner + "}}"; };
    // The truncated case cuts after 120 bytes, inside the third key name. The complete install_id
    // before the cut must be dropped as well.
    std::pair<char const*, std::string> cases[] = {
        { "empty", "" },
        { "byte-order mark", "\xEF\xBB\xBF{" + head + "}" },
        { "duplicate key", "{" + head + ",\"install_id\":\"z\"}" },
        { "text after the object", "{" + head + "} x" },
        { "missing field", R"({"install_id":"a"})" },
        { "string field null", R"({"install_id":null,"first_install_at":"b","last_clean_app_version":"","last_clean_boot_date_utc":""})" },
        { "number as string", boot(R"("boot_id":"c","started_at_unix_ms":1,"checkpoints":[{"event":"e","ts_unix_ms":"123"}],"app_version":"v")") },
        { "1.0 for an integer", boot(R"("boot_id":"c","started_at_unix_ms":1.0,"checkpoints":[],"app_version":"v")") },
        { "negative time", boot(R"("boot_id":"c","started_at_unix_ms":-1,"checkpoints":[],"app_version":"v")") },
        { "null checkpoints", boot(R"("boot_id":"c","started_at_unix_ms":1,"checkpoints":null,"app_version":"v")") },
        { "truncated", std::string(k_full_file).substr(0, 120) },
    };
    for (auto const& [name, text] : cases)
        EXPECT_EQ(parse_persisted_state(text), PersistedState {}) << name;
}

// Kills a process that saves in a loop and checks that the file still parses, which is what
// writing through a rename has to guarantee.
TEST(LifecycleStateFile, AKilledWriterLeavesAReadableFile)
{
    TempDir dir;
    auto path = dir.path / "lifecycle_state.json";
    auto state = parse_persisted_state(k_full_file);
    // Puts a complete file in place first, so a child killed before its first rename still leaves
    // something readable.
    save_persisted_state(path, state);
    // A large checkpoint list makes each write long enough for the kill to land inside it.
    for (int i = 0; i < 20000; ++i)
        state.current_boot->checkpoints.push_back({ "page_step_" + std::to_string(i), 1, i });
    // The pause grows from 2000 to 2000 + 19 * 700 = 15300 microseconds, so the kill falls at
    // different points of the write.
    for (int round = 0; round < 20; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop and so never returns into the test runner; SIGKILL is
        // what ends it.
        if (child == 0) {
            for (;;)
                save_persisted_state(path, state);
        }
        ::usleep(2000 + round * 700);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been reaped by now, so nothing is writing during the read. A torn file
        // would parse to the default state and its empty id would fail the comparison.
        EXPECT_EQ(parse_persisted_state(read_text(path)).install_id, "18f1a56d-05a8-ba70-1d4a-000000000000") << "round " << round;
    }
}

// Pins the layout of an id and the conversion of seconds since the epoch to UTC text.
TEST(LifecycleIds, FormsAndCounters)
{
    std::regex id_form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    auto a = new_lifecycle_id();
    auto b = new_lifecycle_id();
    EXPECT_TRUE(std::regex_match(a, id_form)) << a;
    // The last group starts at offset 24 and holds a hexadecimal counter, so two ids made in a row
    // differ there by exactly one.
    EXPECT_NE(a.substr(24), b.substr(24));
    EXPECT_EQ(std::stoull(b.substr(24), nullptr, 16), std::stoull(a.substr(24), nullptr, 16) + 1);
    // The fourth group, at offset 19, holds the low 16 bits of the process id: 70000 is 0x11170
    // and would appear as 1170.
    EXPECT_EQ(std::stoul(a.substr(19, 4), nullptr, 16), static_cast<unsigned long>(::getpid()) & 0xffff);
    EXPECT_EQ(utc_timestamp_of(0), "1970-01-01T00:00:00Z");
    // Negative times are clamped to the epoch instead of giving a date in 1969.
    EXPECT_EQ(utc_timestamp_of(-5), "1970-01-01T00:00:00Z");
    // A leap day in a century year: 2000 is divisible by 400, so February has 29 days.
    EXPECT_EQ(utc_timestamp_of(951782400), "2000-02-29T00:00:00Z");
    // 1797399613 is 20803 whole days plus 20413 seconds, which is 05:40:13 on that date.
    EXPECT_EQ(utc_date_of(1797399613), "2026-12-16");
    // Today's date changes, so only its form can be checked.
    EXPECT_TRUE(std::regex_match(utc_date_today(), std::regex("^\\d{4}-\\d{2}-\\d{2}$")));
}

// Several rows satisfy more than one condition, which is how they pin the order of precedence: an
// open boot, then a changed version, then an earlier day, then skip.
TEST(LifecycleBoot, BootKindsFirstMatchWins)
{
    auto today = utc_date_today();
    // A previous boot that was never closed. Its last event, bundle_loaded, is what the crash
    // summary has to name.
    std::string open_boot_json = R"({"boot_id":"old","started_at_unix_ms":5,"checkpoints":[{"event":"native_setup","ts_unix_ms":5,"delay_ms_since_boot":0},{"event":"bundle_loaded","ts_unix_ms":9,"delay_ms_since_boot":4}],"app_version":"0.9"})";
    // boot is inserted as raw JSON, so callers pass either an object or the word null; the other
    // arguments become quoted strings.
    auto stored = [](std::string install, std::string version, std::string date, std::string boot) {
        return "{\"install_id\":\"" + install + "\",\"first_install_at\":\"2026-01-01T00:00:00Z\",\"last_clean_app_version\":\"" + version
            + "\",\"last_clean_boot_date_utc\":\"" + date + "\",\"current_boot\":" + boot + "}";
    };
    // An empty file means that none is written before the start. new_install_id means the
    // resulting id must differ from the stored "i", and an empty previous means null in the
    // summary.
    struct Case {
        char const* name;
        std::optional<std::string> file;
        char const* kind;
        bool new_install_id;
        std::optional<std::string> previous;
    };
    // The third row also has an old version and an old date, yet counts as a crash. In the seventh
    // the stored version is empty, which is not taken for a version change and gives a heartbeat.
    Case cases[] = {
        { "no file", std::nullopt, "install", true, std::nullopt },
        { "damaged file", "{", "install", true, std::nullopt },
        { "open boot beats a version change", stored("i", "0.9", "2026-01-01", open_boot_json), "crash_recovery", false, "0.9" },
        { "open boot without an install id", stored("", "", "", open_boot_json), "crash_recovery", true, std::nullopt },
        { "version changed on the same day", stored("i", "0.9", today, "null"), "version_update", false, "0.9" },
        { "same version, earlier day", stored("i", "1.0.663", "2026-01-01", "null"), "daily_heartbeat", false, std::nullopt },
        { "no clean shutdown yet", stored("i", "", "", "null"), "daily_heartbeat", false, std::nullopt },
        { "clean restart today", stored("i", "1.0.663", today, "null"), "skip", false, std::nullopt },
    };
    for (auto const& c : cases) {
        TempDir dir;
        auto path = dir.path / "lifecycle_state.json";
        if (c.file)
            write_text(path, *c.file);
        // Each row starts version 1.0.663, so a stored 0.9 is a change and a stored 1.0.663 is
        // not.
        auto opened = open_boot(path, { "1.0.663", "public", std::nullopt });
        auto summary = opened.state->summary();
        EXPECT_EQ(summary["boot_kind"], c.kind) << c.name;
        EXPECT_EQ(summary["install_id"] != "i", c.new_install_id) << c.name;
        EXPECT_EQ(summary["previous_app_version"], c.previous ? nlohmann::json(*c.previous) : nlohmann::json(nullptr)) << c.name;
        // A skip boot is the one kind here without a ping; the watchdog is wanted even then.
        EXPECT_EQ(opened.ping.has_value(), std::string(c.kind) != "skip") << c.name;
        EXPECT_TRUE(opened.watchdog) << c.name;
        // Whatever the kind, the file now holds this boot, open, with its native-setup checkpoint.
        auto saved = load_persisted_state(path);
        ASSERT_TRUE(saved.current_boot) << c.name;
        EXPECT_EQ(saved.current_boot->boot_id, summary["boot_id"]) << c.name;
        // Exactly one checkpoint, at the start time with delay 0: those of the previous boot must
        // not leak into the new one.
        EXPECT_EQ(saved.current_boot->checkpoints, (std::vector<Checkpoint> { { "native_setup", saved.current_boot->started_at_unix_ms, 0 } })) << c.name;
        // A crash ping mixes two boots: the two checkpoints and the last event come from the old
        // one, while boot_id and app_version in the body belong to the boot now starting.
        if (std::string(c.kind) == "crash_recovery") {
            EXPECT_EQ(summary["crashed_boot"]["boot_id"], "old");
            EXPECT_EQ(summary["last_event_before_shutdown"], "bundle_loaded");
            EXPECT_EQ(opened.ping->checkpoints.size(), 2u);
            EXPECT_TRUE(opened.ping->crashed);
            auto body = boot_ping_body(*opened.ping);
            EXPECT_EQ(body["shutdown_reason"], "crash");
            EXPECT_EQ(body["app_version"], "1.0.663");
            EXPECT_EQ(body["boot_id"], summary["boot_id"]);
        }
    }
}

// Follows one boot from start to clean close, and then the start after it.
TEST(LifecycleBoot, CheckpointsDelaysAndCleanShutdown)
{
    TempDir dir;
    auto path = dir.path / "lifecycle_state.json";
    auto opened = open_boot(path, { "1.0.663", "slot", std::nullopt });
    auto& state = *opened.state;
    // The name "slot" is reported as flavor dev.
    EXPECT_EQ(state.boot_context().flavor, "dev");
    // Taking the start time from the state makes the expected delays exact: start + 40 gives 40
    // and start - 10 gives -10.
    auto start = state.summary()["boot_started_unix_ms"].get<uint64_t>();
    ASSERT_TRUE(state.register_checkpoint("bundle_loaded", start + 40));
    ASSERT_TRUE(state.register_checkpoint("", start - 10));
    ASSERT_TRUE(state.register_checkpoint("App_mounted ", start + 50));
    auto boot = *load_persisted_state(path).current_boot;
    // The three registered here plus the native_setup entry that open_boot adds.
    ASSERT_EQ(boot.checkpoints.size(), 4u);
    EXPECT_EQ(boot.checkpoints[1].delay_ms_since_boot, 40);
    // An empty event name is stored like another, and a time before the start keeps its negative
    // delay.
    EXPECT_EQ(boot.checkpoints[2].event, "");
    EXPECT_EQ(boot.checkpoints[2].delay_ms_since_boot, -10);
    // Only the exact name counts as a mount.
    EXPECT_EQ(state.mount_flag()->load(), k_mount_waiting);
    // The earlier "App_mounted " was saved as a checkpoint but left the flag waiting; this exact
    // spelling moves it to mounted.
    ASSERT_TRUE(state.register_checkpoint("app_mounted", start + 60));
    EXPECT_EQ(state.mount_flag()->load(), k_mount_mounted);

    // Closing removes current_boot and records the version and day, the two values the next start
    // compares itself with.
    ASSERT_TRUE(state.record_clean_shutdown());
    // Kept as the reference for the second close below, which must leave the same bytes.
    auto after = read_text(path);
    auto closed = parse_persisted_state(after);
    EXPECT_FALSE(closed.current_boot);
    EXPECT_EQ(closed.last_clean_app_version, "1.0.663");
    EXPECT_EQ(closed.last_clean_boot_date_utc, utc_date_today());
    EXPECT_EQ(state.summary()["boot_id"], "");
    // After the close: checkpoints are dropped, a second close rewrites the same file.
    ASSERT_TRUE(state.register_checkpoint("late", start + 70));
    ASSERT_TRUE(state.record_clean_shutdown());
    EXPECT_EQ(read_text(path), after);
    // The next start of the same version on the same day needs no report.
    EXPECT_EQ(open_boot(path, { "1.0.663", "public", std::nullopt }).state->boot_kind(), "skip");

    // The boot is already closed, when both calls would otherwise succeed, so these errors can
    // come only from the poisoned state.
    state.poison_for_tests();
    EXPECT_EQ(state.register_checkpoint("x", 1).error().message, k_poisoned);
    EXPECT_EQ(state.record_clean_shutdown().error().message, k_poisoned);
}

// A start without a usable data folder must neither report nor fail: the state object still
// answers its calls, with empty ids and boot kind skip.
TEST(LifecycleBoot, WithoutAPathNothingIsWrittenOrStarted)
{
    TempDir dir;
    // A regular file stands where a directory is needed, so creating "data" beneath it fails.
    auto blocker = dir.path / "file";
    write_text(blocker, "x");
    auto path = lifecycle_state_path(blocker / "data");
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().message.starts_with("mkdir "));
    // open_boot takes the failed result as it is, so the caller need not branch on it.
    auto opened = open_boot(path, { "1.0.663", "bridge", std::nullopt });
    EXPECT_FALSE(opened.ping);
    EXPECT_FALSE(opened.watchdog);
    auto summary = opened.state->summary();
    EXPECT_EQ(summary["boot_kind"], "skip");
    EXPECT_EQ(summary["install_id"], "");
    EXPECT_EQ(summary["boot_id"], "");
    EXPECT_EQ(opened.state->boot_context().flavor, "bridge");
    // Checkpoints and shutdown succeed with nothing to write to, and the mount flag still follows
    // the event.
    EXPECT_TRUE(opened.state->register_checkpoint("app_mounted", 1));
    EXPECT_EQ(opened.state->mount_flag()->load(), k_mount_mounted);
    EXPECT_TRUE(opened.state->record_clean_shutdown());
}

TEST(LifecyclePings, PrestartFlavourAndBodies)
{
    // Matching depends on case and on the separator: "Zentrova Dev" and "zentrova.dev" give dev,
    // "zentrova dev" and "zentrovadev" do not. The first path fits both names and shows that
    // bridge wins over dev.
    std::pair<char const*, char const*> flavors[] = {
        { "/opt/Zentrova Dev/zentrova.bridge", "bridge" },
        { "/opt/Zentrova Bridge/app", "bridge" },
        { "/opt/zentrova.dev/app", "dev" },
        { "/opt/Zentrova Dev/app", "dev" },
        { "/opt/zentrovadev/app", "public" },
        { "/opt/zentrova dev/app", "public" },
        { "", "public" },
    };
    for (auto const& [path, flavor] : flavors)
        EXPECT_EQ(prestart_flavor(path), flavor) << path;

    // The JSON object sorts its keys, so the dump has one fixed text to compare with. Only the
    // architecture depends on the machine and is filled in.
    auto body = prestart_ping_body("1.0.663", "/usr/bin/zentrova-desktop", 100, 100);
    EXPECT_EQ(body.dump(), R"({"app_version":"1.0.663","arch":")" + platform_arch()
            + R"(","boot_id":"prestart-100","boot_kind":"prestart","checkpoints":[],"flavor":"public","install_id":"prestart-anon-100","os":"linux","os_version":"","source":"prestart"})");

    // Details this ping has no value for, such as a shutdown reason or a last event, stay in the
    // body as null rather than being left out.
    BootPing ping { .install_id = "i", .boot_id = "b", .boot_kind = "daily_heartbeat", .checkpoints = { { "native_setup", 7, 0 } },
        .app_version = "1.0.663", .flavor = "public", .last_clean_app_version = "1.0.663" };
    EXPECT_EQ(boot_ping_body(ping).dump(), R"({"app_version":"1.0.663","arch":")" + platform_arch()
            + R"(","boot_id":"b","boot_kind":"daily_heartbeat","checkpoints":[{"delay_ms_since_boot":0,"event":"native_setup","ts_unix_ms":7}],"flavor":"public","install_id":"i","last_event_before_shutdown":null,"os":"linux","os_version":"","previous_app_version":"1.0.663","shutdown_reason":null,"source":"native_setup","webkit_version":null})");
}

// A non-empty variable overrides the built-in base, an empty one counts as unset, and a refused
// one gives an empty base. It is cleared at the end so that later tests see the built-in value.
TEST(LifecyclePings, ApiBaseFollowsTheEnvironment)
{
    set_builtin_api_base("https://api.example");
    ::unsetenv("KELVRA_API_URL");
    EXPECT_EQ(lifecycle_api_base(), "https://api.example");
    ::setenv("KELVRA_API_URL", "", 1);
    EXPECT_EQ(lifecycle_api_base(), "https://api.example");
    ::setenv("KELVRA_API_URL", "http://127.0.0.1:9/", 1);
    // Plain http is accepted for loopback, and the base is used as given: its trailing slash is
    // kept, hence the double slash.
    EXPECT_EQ(lifecycle_api_base() + "/telemetry/lifecycle", "http://127.0.0.1:9//telemetry/lifecycle");
    // The check the timing store applies to the same variable: plain http off this machine, or a
    // base with credentials, is refused and nothing is sent; the built-in base does not stand in.
    for (auto const* refused : { "http://192.168.1.20:8001", "https://user:pw@api.example", "ftp://api.example" }) {
        ::setenv("KELVRA_API_URL", refused, 1);
        EXPECT_EQ(lifecycle_api_base(), "") << refused;
    }
    ::setenv("KELVRA_API_URL", "https://other.example", 1);
    EXPECT_EQ(lifecycle_api_base(), "https://other.example");
    ::unsetenv("KELVRA_API_URL");
}

// Compares the wording and the report fields exactly, with a negative delay to show that it is
// passed on unchanged.
TEST(LifecycleWatchdog, ReportsAndMessages)
{
    BootContext context { "b", "i", "1.0.663", "public", "install" };
    auto late = build_webview_error_report(context, "webview_mounted_recovered", "WebViewLateMount", "webview_mounted_late",
        late_mount_message(-12), { { "mounted_delay_ms", -12 } });
    // The extra key sits among the base ones because the object is sorted, not because of the
    // order of insertion.
    EXPECT_EQ(late["context"].dump(), R"({"boot_id":"b","boot_kind":"install","mounted_delay_ms":-12,"watchdog_delay_secs":10})");
    EXPECT_EQ(late["message"], "Frontend reached app_mounted -12 ms after native_setup, after the 10s watchdog fired — slow start, not a dead WebView");
    EXPECT_EQ(late["os"], "linux");
    EXPECT_EQ(late["online"], true);
    EXPECT_TRUE(std::regex_match(late["timestamp"].get<std::string>(), std::regex("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$")));
    EXPECT_EQ(never_mounted_message(), "Frontend had not reached app_mounted 10s after native_setup — dead WebView or slow start; webview_mounted_late follows if it mounts");

    // The flag is still waiting, so this is a mount in time: it turns to mounted and no report
    // thread is started.
    auto flag = std::make_shared<std::atomic<uint8_t>>(k_mount_waiting);
    note_app_mounted(context, flag, 5);
    EXPECT_EQ(flag->load(), k_mount_mounted);
}

// The dump script run by node with the browser globals it reads, as the page would run it.
std::string run_dump_script(std::string const& opt_in, std::string const& host, std::string const& page_setup = "")
{
    TempDir dir;
    // The quotation mark in the install id would break the script if it were pasted in without
    // escaping.
    auto script = js_errors_dump_script("inst\"1", "1.0.663", "https://api.example");
    auto file = dir.path / "dump.js";
    // opt_in is pasted as a JavaScript expression, so "'true'" is a string and "null" is null.
    // page_setup comes before the script so that a filter exists when it runs. A beacon's body is
    // read asynchronously, so sent receives the URL first and the text later; the 50 ms timer lets
    // that finish before printing.
    write_text(file, "var sent = [];\n"
                     "globalThis.window = globalThis;\n"
                     "globalThis.localStorage = { getItem: function (k) { return k === 'telemetry_opt_in' ? " + opt_in + " : null; } };\n"
                     "globalThis.__kelvra_js_errors = [{ message: 'boom' }];\n"
                     "globalThis.location = { hostname: '" + host + "' };\n"
                     + page_setup +
                     "Object.defineProperty(globalThis, 'navigator', { value: { userAgent: 'UA', onLine: true, sendBeacon: function (u, b) { sent.push(u); b.text().then(function (t) { sent.push(t); }); return true; } } });\n"
                     + script + "\nsetTimeout(function () { process.stdout.write(JSON.stringify(sent)); }, 50);\n");
    // Stays empty if node prints nothing, which would not parse as JSON; the tests therefore look
    // for node first.
    std::string out;
    if (FILE* p = ::popen(("node " + file.string()).c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Consent means the exact stored string "true": "false" and a missing entry both end the script
// before it sends.
TEST(LifecycleWatchdog, DumpScriptSendsOnlyWithConsent)
{
    // A non-zero status means that node could not be run, so the test is skipped instead of
    // failing.
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    EXPECT_EQ(run_dump_script("'false'", "app.example"), "[]");
    EXPECT_EQ(run_dump_script("null", "app.example"), "[]");

    auto sent = nlohmann::json::parse(run_dump_script("'true'", "app.example"));
    // One beacon leaves two entries, the URL and then the body text.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "https://api.example/telemetry/errors");
    auto payload = nlohmann::json::parse(sent[1].get<std::string>());
    EXPECT_EQ(payload["message"], "Watchdog forced dump of buffered JS errors (1 entries)");
    // The quotation mark has survived both the script literal and the JSON body.
    EXPECT_EQ(payload["install_id"], "inst\"1");
    EXPECT_EQ(payload["js_errors"][0]["message"], "boom");
    EXPECT_EQ(payload["checkpoint"], "webview_watchdog_dump");

    // A page served from loopback sends to its own origin.
    auto local = nlohmann::json::parse(run_dump_script("'true'", "127.0.0.1"));
    // The host starts with "127.", so the base is left out and the URL is relative.
    EXPECT_EQ(local[0], "/telemetry/errors");
}

// The filter sees the finished report just before it is serialised, so what it returns is what
// leaves the page.
TEST(LifecycleWatchdog, DumpPassesThePageReportFilterOnceInstalled)
{
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    // Returns a copy with each error message masked and the other fields kept, so the checks can
    // tell filtered from untouched parts.
    auto filter = "globalThis.__kelvra_sanitize_report = function (r) { return Object.assign({}, r, { js_errors: r.js_errors.map(function () { return { message: 'masqué' }; }) }); };\n";
    auto sent = nlohmann::json::parse(run_dump_script("'true'", "app.example", filter));
    ASSERT_EQ(sent.size(), 2u);
    auto payload = nlohmann::json::parse(sent[1].get<std::string>());
    EXPECT_EQ(payload["js_errors"][0]["message"], "masqué");
    EXPECT_EQ(payload["checkpoint"], "webview_watchdog_dump");

    // A filter that throws leaves the buffer as the boot filter kept it.
    auto broken = nlohmann::json::parse(run_dump_script("'true'", "app.example", "globalThis.__kelvra_sanitize_report = function () { throw new Error('x'); };\n"));
    // The script catches the exception and goes on with the unfiltered payload, so a beacon is
    // still sent.
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(broken[1].get<std::string>())["js_errors"][0]["message"], "boom");
}

} // namespace
} // namespace zv::lifecycle
