#include <tools/shell/sandbox_classifier.hpp>

#include <gtest/gtest.h>

using namespace zv::tools;

namespace {

struct Case {
    char const* name;
    char const* command;
    char const* out;
    char const* err;
    bool extended;
    std::optional<SandboxBlockKind> kind;
    char const* description;
};

TEST(SandboxClassifierTest, RefusalsAreClassifiedByTheFixedTables)
{
    using K = SandboxBlockKind;
    Case const cases[] = {
        { "git push, unresolved host in any case", "git push origin main", "",
            "fatal: Could Not Resolve Host: github.com", true, K::network, "Accès réseau sortant vers (host inconnu)" },
        { "curl names its host", "curl https://api.example.com/v1 -o x", "",
            "curl: (7) Failed to connect to api.example.com port 443: Connection refused", true, K::network,
            "Accès réseau sortant vers api.example.com" },
        { "short unrelated stderr of a network command", "wget http://h/x", "", "19 bytes of text..", true, K::network,
            "Accès réseau sortant vers h" },
        { "twenty bytes fall through", "wget http://h/x", "", "20 bytes of text...!", true, std::nullopt, nullptr },
        { "touch names the quoted path before the refusal", "touch /home/u/x", "",
            "touch: cannot touch '/home/u/x': Permission denied", true, K::filesystem_write,
            "Écriture hors du projet : /home/u/x" },
        { "the shell is not the refused path", "echo x > /home/u/y", "",
            "/usr/bin/bash: line 1: /home/u/y: Read-only file system", true, K::filesystem_write,
            "Écriture hors du projet : /home/u/y" },
        { "a message naming no path", "touch x", "", "touch: cannot touch: Permission denied", true,
            K::filesystem_write, "Écriture hors du projet : (chemin inconnu)" },
        { "the path before the colon is used", "touch /home/u/x", "", "/home/u/x: Permission denied", true,
            K::filesystem_write, "Écriture hors du projet : /home/u/x" },
        { "a redirection is a write", "python3 gen.py > /etc/out", "", "bash: /etc/out: PERMISSION DENIED", true,
            K::filesystem_write, "Écriture hors du projet : /etc/out" },
        { "other system operation", "python3 x.py", "", "OSError: Operation Not Permitted", true, K::other,
            "Opération système bloquée par la sandbox" },
        { "index.lock of a worktree", "git status", "",
            "fatal: Unable to create '/r/.git/worktrees/a/index.lock': Operation not permitted", true,
            K::filesystem_write,
            "Écriture index.lock dans .git (worktree hors projet) : /r/.git/worktrees/a/index.lock" },
        { "codex state", "codex", "", "Error: failed to initialize sqlite state runtime at /home/u/.codex/state", true,
            K::filesystem_write, "Codex doit écrire son état local hors du projet : ~/.codex" },
        { "write refusal only on stdout gives nothing", "touch /x", "touch: /x: Permission denied", "", true,
            std::nullopt, nullptr },
        { "stdout refusal ignored without the classifier", "python3 x.py",
            "PermissionError(1, 'Operation not permitted') urlopen", "", false, std::nullopt, nullptr },
        { "python network refusal on stdout", "python3 x.py",
            "PermissionError(1, 'Operation not permitted') in urlopen", "", true, K::network,
            "Connexion sortante bloquée par la sandbox" },
    };
    for (auto const& c : cases) {
        auto v = classify_sandbox_failure(c.command, c.out, c.err, c.extended);
        ASSERT_EQ(v.has_value(), c.kind.has_value()) << c.name;
        if (v) {
            EXPECT_EQ(v->kind, *c.kind) << c.name;
            EXPECT_EQ(v->description, c.description) << c.name;
        }
    }
}

TEST(SandboxClassifierTest, ANetworkCommandWithEmptyStderrExplainsTheEmptiness)
{
    auto v = classify_sandbox_failure("curl -s http://x/", "", "", true);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->detail, "(stderr vide — silent mode ou échec avant output)");
}

TEST(SandboxClassifierTest, TheExcerptIsTheFirstThreeLinesAsCaptured)
{
    EXPECT_EQ(first_lines_excerpt("A\r\nb\nc\nd"), "A\nb\nc");
    EXPECT_EQ(first_lines_excerpt(""), "");
    EXPECT_EQ(extract_error_path("x\ny\nz\nw\nv\n/p: e"), std::nullopt);
    EXPECT_EQ(extract_error_path(" /a/b : e"), "/a/b");
}

TEST(SandboxClassifierTest, LowerCasingCoversMoreThanAscii) { EXPECT_EQ(unicode_lower("ÉCRITURE Ä"), "écriture ä"); }

} // namespace
