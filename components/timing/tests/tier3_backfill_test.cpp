/*
 * Runs the backfill step against real child processes, with shell scripts as the helper and "sh"
 * as the interpreter. A layout provides the home, the database file and the program folder, and a
 * run returns the log text, which is mostly compared in full. Failure lines are throttled by text
 * within a process, so cases that share one must produce different lines. The step looks for the
 * database, then the helper, then an interpreter, and only then starts a child.
 */
#include <timing/backend.hpp>
#include <timing/tier3_backfill.hpp>

#include "log_capture.hpp"
#include "standin.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zv;
using namespace zv::timing;
using zv::timing::testing::LogCapture;
using zv::timing::testing::TempHome;

namespace {

std::string const k_prefix = "info [timing-tier3] backfill: ";
std::string const k_suffix = " (répétitions tues 10 min)";

// A home with the legacy database and an installed layout: <home>/app/bin/scripts/.
struct Layout {
    TempHome home;
    std::filesystem::path bin = home.dir() / "app" / "bin";
    int probes = 0;

    // The content is not a real database; these scripts never open it, and the step only needs the
    // file to be there.
    Layout() { home.put(home.dot() / "timing-spans.sqlite", "legacy"); }

    // The helper as a shell script, run by "sh" standing in for the interpreter.
    void script(std::filesystem::path const& folder, std::string const& body, unsigned mode = 0700) const
    {
        // The mode is set explicitly after writing because a new file's permissions depend on the
        // umask, and some tests turn on single permission bits.
        home.put(folder / "timing-tier3-pg.py", body);
        ::chmod((folder / "timing-tier3-pg.py").c_str(), mode);
    }
    BackfillDeps deps(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return BackfillDeps { HelperPlaces { bin / "scripts", std::nullopt },
            [this] {
                // Counting the lookups lets a test show that the step stopped before it needed an
                // interpreter.
                ++probes;
                return std::optional<std::vector<std::string>>({ "sh" });
            },
            limit };
    }
    std::string run(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        LogCapture log;
        run_tier3_backfill(home.dot(), deps(limit));
        return log.text();
    }
};

} // namespace

TEST(Tier3Backfill, EachHelperOutcomeHasItsLine)
{
    struct Row {
        std::string body;
        std::string logged;
    };
    // Only a positive whole number of migrated rows is announced; zero, a fraction or unreadable
    // output stays quiet, as does exit 3 with nothing on stderr. In the last row the byte \377 is
    // not valid UTF-8 and becomes the replacement character, and the blanks around the message are
    // trimmed.
    std::vector<Row> const rows {
        { "echo '{\"migrated\": 12}'", "info [timing-tier3] backfill SQLite → PG: 12 ligne(s)\n" },
        { "echo '{\"migrated\": 0}'", "" },
        { "echo '{\"migrated\": 1.5}'", "" },
        { "echo 'not json'", "" },
        { "exit 3", "" },
        { "echo boom >&2; exit 1", k_prefix + "exit 1 — boom" + k_suffix + "\n" },
        { "printf ' \\377x \\n' >&2; exit 2", k_prefix + "exit 2 — \xEF\xBF\xBDx" + k_suffix + "\n" },
    };
    for (auto const& row : rows) {
        Layout layout;
        layout.script(layout.bin / "scripts", row.body + "\n");
        EXPECT_EQ(layout.run(), row.logged) << row.body;
    }
}

TEST(Tier3Backfill, TheHelperGetsItsCommandLineInItsOwnFolder)
{
    Layout layout;
    auto record = layout.home.dir() / "argv.txt";
    // The script writes its own path, its arguments and its folder one per line, then tries to
    // read stdin. "stdin-open" is missing from the expected text, so the child must find no input
    // there.
    layout.script(layout.bin / "scripts",
        "printf '%s\\n' \"$0\" \"$@\" \"$(pwd)\" > '" + record.string() + "'; if read line; then echo stdin-open >> '"
            + record.string() + "'; fi\n");
    EXPECT_EQ(layout.run(), "");
    // The child may report its folder with symbolic links resolved, for instance when the
    // temporary directory is one, so the expected path is resolved too.
    auto scripts = std::filesystem::canonical(layout.bin / "scripts");
    EXPECT_EQ(TempHome::slurp(record),
        (layout.bin / "scripts" / "timing-tier3-pg.py").string() + "\nbackfill-tier3\n--sqlite\n"
            + (layout.home.dot() / "timing-spans.sqlite").string() + "\n" + scripts.string() + "\n");
}

TEST(Tier3Backfill, NoDatabaseMeansNoProbeAndNoChild)
{
    Layout layout;
    std::filesystem::remove(layout.home.dot() / "timing-spans.sqlite");
    layout.script(layout.bin / "scripts", "echo '{\"migrated\": 12}'\n");
    EXPECT_EQ(layout.run(), "");
    // The database is checked first: without it even a working helper is left alone.
    EXPECT_EQ(layout.probes, 0);
}

TEST(Tier3Backfill, OnlyTheTwoKnownPlacesAndOnlyClosedScriptsAreUsed)
{
    std::string const missing
        = "helper introuvable: ni au-dessus du binaire, ni " ZV_TEST_SOURCE_DIR "/scripts/timing-tier3-pg.py";
    {
        Layout layout;
        // A folder above the program is never searched.
        layout.script(layout.bin.parent_path() / "scripts", "echo '{\"migrated\": 5}'\n");
        // Both misplaced helpers would work and log 5 rows, so picking up either would show in the
        // text.
        layout.script(layout.home.dir() / "scripts", "echo '{\"migrated\": 5}'\n");
        EXPECT_EQ(layout.run(), k_prefix + missing + k_suffix + "\n");
        // The helper is located before an interpreter is looked for.
        EXPECT_EQ(layout.probes, 0);
    }
    {
        Layout layout;
        // 0766 lets group and others write, which is enough to refuse the script; the message
        // differs from the one for a missing helper, so the throttle does not swallow it.
        layout.script(layout.bin / "scripts", "echo '{\"migrated\": 5}'\n", 0766);
        EXPECT_EQ(layout.run(), k_prefix + missing + " (droits trop larges)" + k_suffix + "\n")
            << "a script others may write";
    }
    {
        Layout layout;
        layout.script(layout.bin / "scripts", "echo '{\"migrated\": 5}'\n", 0755);
        EXPECT_EQ(layout.run(), "info [timing-tier3] backfill SQLite → PG: 5 ligne(s)\n") << "others may read it";
    }
}

// The throttle keeps one line per text for ten minutes, so this text gets a process of its own.
TEST(Tier3Backfill, AScriptInAFolderAnyoneMayWriteIsRefused)
{
    {
        Layout layout;
        // The script itself is closed (0700), but write access to its folder lets others replace
        // it, so the folder's mode counts too.
        layout.script(layout.bin / "scripts", "echo '{\"migrated\": 6}'\n");
        ::chmod((layout.bin / "scripts").c_str(), 0777);
        EXPECT_NE(layout.run().find("(droits trop larges)"), std::string::npos) << "a folder anyone may write into";
        ::chmod((layout.bin / "scripts").c_str(), 0700);
        EXPECT_EQ(layout.run(), "info [timing-tier3] backfill SQLite → PG: 6 ligne(s)\n") << "its closed twin runs";
    }
}

TEST(Tier3Backfill, AHungHelperIsStoppedAtTheLimit)
{
    Layout layout;
    // The background sleep inherits the script's output streams. Stopping just the shell and then
    // waiting for the output to end would take the full minute, past the 30 s allowed below.
    layout.script(layout.bin / "scripts", "sleep 60 &\nsleep 60\n");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(layout.run(std::chrono::seconds(1)), k_prefix + "timeout 1 s" + k_suffix + "\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(Tier3Backfill, WithoutAnInterpreterTheStepSaysWhatItTried)
{
    Layout layout;
    layout.script(layout.bin / "scripts", "exit 0\n");
    auto deps = layout.deps();
    deps.interpreter = [] { return std::optional<std::vector<std::string>> {}; };
    {
        LogCapture log;
        run_tier3_backfill(layout.home.dot(), deps);
        EXPECT_EQ(
            log.text(), k_prefix + "aucun interpréteur Python (essayés : python3, python, py -3)" + k_suffix + "\n");
    }
    // An interpreter is a program followed by its leading arguments, as in "py -3"; the spawn
    // error names them together.
    deps.interpreter = [] { return std::optional<std::vector<std::string>>({ "zv-no-python-here", "-3" }); };
    LogCapture log;
    run_tier3_backfill(layout.home.dot(), deps);
    EXPECT_EQ(log.text(), k_prefix + "spawn zv-no-python-here -3: No such file or directory" + k_suffix + "\n");
}

TEST(PythonProbe, NothingWhenNoCandidateRuns)
{
    ::setenv("PATH", "/nonexistent", 1);
    // PATH is not restored, so the change holds for the rest of the process.
    EXPECT_FALSE(probe_python_interpreter());
}
