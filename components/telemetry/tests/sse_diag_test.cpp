// The stream diagnostics written through the bound commands into a temporary home.
#include <telemetry/commands.hpp>
#include <telemetry/sse_diag.hpp>

#include <core/fs.hpp>
#include <zv_test/app_fixture.hpp>

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

namespace zv::telemetry {
namespace {

namespace sfs = std::filesystem;
using Json = nlohmann::json;

// Each test gets a new fixture, drives the commands through the binder as the page would, then
// reads the files back from under `temp.dot()`.
class SseDiag : public zv::test::AppFixture {
protected:
    SseDiag()
        : AppFixture("zv-sse")
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(build_app("com.example.sse"));
        // The version is pinned because the line patterns below spell it out.
        bind_commands(binder, [] { return std::string("1.0.663"); });
    }

    zv::shell::testing::Answer call(std::string const& name, std::string const& entry)
    {
        // `entry` is spliced in as raw JSON, so a string must bring its own quotes: `"texte"`
        // gives `{"entry":"texte"}`.
        return AppFixture::call(name, R"({"entry":)" + entry + "}");
    }
    sfs::path journal() const { return temp.dot() / "sse-diag.jsonl"; }
    sfs::path last() const { return temp.dot() / "sse-diag-last.json"; }
    std::string slurp(sfs::path const& path) { return zv::fs::read_file(path).value_or(""); }
    void fill(size_t bytes)
    {
        // Writes exactly `bytes` bytes as a single line, the newline included. `bytes` must be at
        // least 1, since 0 would wrap around.
        sfs::create_directories(journal().parent_path());
        std::ofstream(journal(), std::ios::binary) << std::string(bytes - 1, 'x') << "\n";
    }

};

TEST_F(SseDiag, EntriesAreStampedInKeyOrderAndKeepThePagesKeys)
{
    struct Case {
        std::string entry;
        std::string line_pattern;
    };
    // Stamps fill in only absent keys, so the page's own `ts_server_ms` of 5 survives. Keys sort
    // by byte, which puts "Za" before "app_version", and values that are not objects pass through
    // unstamped.
    std::vector<Case> cases {
        { R"({"outcome":"done"})", R"(^\{"app_version":"1\.0\.663","outcome":"done","ts_server_ms":[0-9]{13}\}$)" },
        { R"({"ts_server_ms":5,"zz":1,"Za":2})", R"(^\{"Za":2,"app_version":"1\.0\.663","ts_server_ms":5,"zz":1\}$)" },
        { R"({"app_version":"page"})", R"(^\{"app_version":"page","ts_server_ms":[0-9]+\}$)" },
        { "[1,2]", R"(^\[1,2\]$)" },
        { R"("texte")", R"(^"texte"$)" },
    };
    for (auto const& c : cases) {
        sfs::remove(journal());
        auto appended = call("append_sse_diag", c.entry);
        ASSERT_TRUE(appended.ok) << appended.payload;
        EXPECT_EQ(appended.payload, "null");
        auto text = slurp(journal());
        ASSERT_TRUE(text.ends_with("\n")) << text;
        EXPECT_TRUE(std::regex_match(text.substr(0, text.size() - 1), std::regex(c.line_pattern))) << text;

        ASSERT_TRUE(call("set_sse_diag_last", c.entry).ok);
        EXPECT_TRUE(std::regex_match(slurp(last()), std::regex(c.line_pattern))) << slurp(last());
    }
    // Five writes leave only the fifth value, without a newline: this file is replaced, where the
    // journal is appended to.
    EXPECT_EQ(slurp(last()), R"("texte")");
}

TEST_F(SseDiag, TheJournalRotatesOnceItHoldsEightMebibytes)
{
    // 8 * 1024 * 1024 is 8,388,608. The size before the append decides: one byte less does not
    // rotate, although the new line then carries the file past the limit.
    for (auto [size, rotates] : std::vector<std::pair<size_t, bool>> { { 8'388'607, false }, { 8'388'608, true } }) {
        sfs::remove(sfs::path(journal().string() + ".1"));
        fill(size);
        ASSERT_TRUE(call("append_sse_diag", "{}").ok);
        EXPECT_EQ(sfs::exists(journal().string() + ".1"), rotates) << size;
        EXPECT_EQ(sfs::file_size(journal()) < size, rotates) << size;
    }
}

TEST_F(SseDiag, WithoutAHomeNothingIsWritten)
{
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOMEDRIVE");
    for (auto const* name : { "append_sse_diag", "set_sse_diag_last" }) {
        auto answer = call(name, R"({"a":1})");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, "HOME unavailable");
    }
    EXPECT_FALSE(sfs::exists(temp.dot()));
}

TEST_F(SseDiag, TwoProcessesAppendingAcrossTheThresholdLoseNoLine)
{
    // Starts 8 bytes short, so the first append crosses the threshold and a later one rotates
    // while both children write. The 400 entries are far too small to cause a second rotation, so
    // two files hold everything.
    fill(8'388'600);
    constexpr int per_child = 200;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        pid_t pid = ::fork();
        if (pid == 0) {
            bool ok = true;
            // The call stands before `&& ok` so that a failed append does not skip the remaining
            // ones.
            for (int i = 0; i < per_child; ++i)
                ok = append_sse_diag(Json { { "child", child }, { "i", i }, { "pad", std::string(200, 'p') } }, "v").has_value() && ok;
            // `_Exit` keeps the child from running the rest of the test and the fixture's teardown
            // on the folder it shares with its parent.
            std::_Exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (auto pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto all = slurp(journal().string() + ".1") + slurp(journal());
    size_t lines = 0, entries = 0;
    for (size_t at = 0; (at = all.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    for (size_t at = 0; (at = all.find("\"child\":", at)) != std::string::npos; ++at)
        ++entries;
    EXPECT_EQ(entries, 2u * per_child);
    // The extra line is the filler; a total of 401 also shows that no newline was lost or doubled.
    EXPECT_EQ(lines, 1u + 2 * per_child);
}

} // namespace
} // namespace zv::telemetry
