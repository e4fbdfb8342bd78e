#include <tools/shell/guard_subject.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::tools;

namespace {

std::string subject(std::string args)
{
    auto read = json::from_text<GuardArgs>(args);
    if (!read)
        return "ERR " + read.error().message;
    auto s = guard_subject(*read, std::filesystem::path("/home/u"));
    if (!s)
        return "allow";
    return std::string(s->kind == GuardSubject::Kind::command ? "command " : "path ") + s->text + (s->cwd ? " in " + *s->cwd : "");
}

} // namespace

TEST(GuardSubject, OnlyTheThreeWritingToolsWithSomethingToJudgeAreJudged)
{
    struct Row {
        std::string args;
        std::string expected;
    };
    std::vector<Row> rows {
        { R"({"tool":"run_bash"})", "allow" },
        { R"({"tool":"run_bash","command":"","cwd":"/p"})", "allow" },
        { R"({"tool":"run_bash","command":"git commit","cwd":"/p"})", "command git commit in /p" },
        { R"({"tool":"run_bash","command":"git commit","cwd":""})", "command git commit" },
        { R"({"tool":"run_bash","path":"/p/a"})", "allow" },
        { R"({"tool":"RUN_BASH","command":"git commit"})", "allow" },
        { R"({"tool":"write_file","path":"/p/a"})", "allow" },
        { R"({"tool":"edit_file","path":"notes.md"})", "allow" },
        { R"({"tool":"edit_file","path":"notes.md","cwd":"/p/src"})", "path /p/src/notes.md in /p/src" },
        { R"({"tool":"edit_file","path":"../x.md","cwd":"/p/src"})", "path /p/src/../x.md in /p/src" },
        { R"({"tool":"create_file","path":"/p/a.txt"})", "path /p/a.txt" },
        { R"({"tool":"create_file","path":"~"})", "path /home/u" },
        { R"({"tool":"create_file","path":"~/a.txt"})", "path /home/u/a.txt" },
        { R"({"tool":"create_file","path":"~a.txt"})", "allow" },
        { R"({"tool":"create_file","command":"rm -rf /"})", "allow" },
        { R"(["edit_file","a.md",null,"/p"])", "path /p/a.md in /p" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(subject(row.args), row.expected) << row.args;
}

TEST(GuardSubject, TheBypassCommandIsOfferedOnlyForPlainConversationIds)
{
    EXPECT_EQ(bypass_offer(std::string("conv-12.a_b/c")).value(),
        "\n   mkdir -p ~/.kelvra/guard-bypass && printf 'ke_main_ok=<motif>\\nke_guard_session=conv-12.a_b/c\\n' > ~/.kelvra/guard-bypass/b.token");
    EXPECT_TRUE(bypass_offer(std::string("abc")));
    for (std::string id : { "ab", "", "conv 1", "conv-é", "c'; rm -rf ~; '", "a$(x)" })
        EXPECT_FALSE(bypass_offer(id)) << id;
    EXPECT_FALSE(bypass_offer(std::nullopt));
}
