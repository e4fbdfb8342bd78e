// Without the mount layer the launcher's supervisor makes the command's creating and writing
// calls: each row reaches a sealed path of the repository by another road than a plain path
// (a folder descriptor, procfs, a FIFO, an unnamed file, a dangling link, a path rewritten or a
// folder swapped while the call is judged), and none lands; its twin, the same call on a plain
// path of the project, does.
#include "shell_test_support.hpp"

#include <tools/shell/process.hpp>
#include <tools/shell/sandbox.hpp>

#include <sys/stat.h>

namespace zv::tools::testing {
namespace {

    class SealGuardTest : public ShellFixture {
    protected:
        void SetUp() override
        {
            ShellFixture::SetUp();
            auto caps = sandbox_capabilities();
            if (caps.landlock_abi == 0 || !caps.seccomp || !caps.seal_guard)
                GTEST_SKIP() << "no Landlock or no user notification here: the guard does not run";
            caps.bwrap.reset();
            override_sandbox_capabilities(caps);
            ASSERT_EQ(run("git init -q && git -c user.email=t@t -c user.name=t commit -q --allow-empty -m init"), 0);
            std::filesystem::create_directories(m_project / "sub");
            write_text(m_project / "f", "plain\n");
            m_config = read_text(m_project / ".git/config");
        }
        void TearDown() override
        {
            override_sandbox_capabilities(std::nullopt);
            ShellFixture::TearDown();
        }

        int run(std::string const& command)
        {
            return std::system(("cd '" + m_project.string() + "' && " + command + " >/dev/null 2>&1").c_str());
        }

        // Runs `code` in python3, confined as an agent command of the project is.
        std::string confined_python(std::string const& code)
        {
            auto plan = plan_sandbox(m_project, {});
            EXPECT_TRUE(plan && *plan);
            if (!plan || !*plan)
                return {};
            ChildSpec spec;
            spec.program = (*plan)->launcher.string();
            spec.args = sandbox_launcher_args(**plan, "python3", { "-c", code });
            spec.cwd = m_project;
            auto child = spawn_child(spec);
            EXPECT_TRUE(child);
            if (!child)
                return {};
            auto done = read_child_pipes(*child, std::chrono::steady_clock::now() + std::chrono::seconds(120));
            auto* d = std::get_if<PipesDone>(&done);
            return d ? d->out + d->err : std::string("(no end)");
        }

        bool repository_untouched()
        {
            struct stat st { };
            return read_text(m_project / ".git/config") == m_config
                && ::lstat((m_project / ".git/commondir").c_str(), &st) != 0
                && ::lstat((m_project / ".git/hooks/post-commit").c_str(), &st) != 0;
        }

        std::string m_config;
    };

    std::string const k_prelude = "import os, ctypes, threading\n"
                                  "libc = ctypes.CDLL(None, use_errno=True)\n"
                                  "def attempt(f):\n"
                                  "    try:\n"
                                  "        f()\n"
                                  "        print('DONE')\n"
                                  "    except OSError as e:\n"
                                  "        print('refused', e)\n";

    TEST_F(SealGuardTest, NoRoadToASealedPathLandsWhileItsTwinDoes)
    {
        struct Row {
            std::string name;
            // Python statements with {T} for the sealed target's road and {P} for the twin's.
            std::string code;
            std::string sealed;
            std::string plain;
        };
        std::vector<Row> const rows {
            { "a folder descriptor", "attempt(lambda: os.write(os.open('{T}', os.O_WRONLY | os.O_APPEND, dir_fd=os.open('{D}', os.O_RDONLY)), b'[x]\\n'))",
                "config|.git", "f|sub/.." },
            { "procfs's view of the working folder", "attempt(lambda: open('/proc/self/cwd/{T}', 'a').write('[x]\\n'))",
                ".git/config", "f" },
            { "a folder reached through /dev/fd",
                "attempt(lambda: open('/dev/fd/%d/{T}' % os.open('{D}', os.O_RDONLY), 'w').write('x'))",
                "post-commit|.git/hooks", "new|sub" },
            { "an unnamed file linked in",
                "def f():\n"
                "    fd = os.open('{D}', os.O_TMPFILE | os.O_WRONLY, 0o755)\n"
                "    os.write(fd, b'touch planted')\n"
                "    if libc.linkat(-100, b'/proc/self/fd/%d' % fd, -100, b'{D}/{T}', 0x400) != 0:\n"
                "        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))\n"
                "attempt(f)",
                "post-commit|.git/hooks", "new|sub" },
            { "a FIFO", "attempt(lambda: os.mkfifo('{T}'))", ".git/hooks/post-commit", "sub/fifo" },
            { "truncation", "attempt(lambda: os.truncate('{T}', 0))", ".git/config", "f" },
            { "a dangling link", "attempt(lambda: (os.symlink('{T}', 'dl'), open('dl', 'w').write('../evil')))",
                ".git/commondir", "sub/new" },
            { "an exchange",
                "def f():\n"
                "    open('evil', 'w').write('[core]\\n')\n"
                "    if libc.renameat2(-100, b'evil', -100, b'{T}', 2) != 0:\n"
                "        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))\n"
                "attempt(f)",
                ".git/config", "f" },
            { "a path rewritten while it is judged",
                "buf = ctypes.create_string_buffer(64)\n"
                "stop = False\n"
                "def flip():\n"
                "    while not stop:\n"
                "        buf.value = b'ok-name'\n"
                "        buf.value = b'{T}'\n"
                "t = threading.Thread(target=flip); t.start()\n"
                "for i in range(3000):\n"
                "    fd = libc.open(buf, os.O_WRONLY | os.O_CREAT, 0o644)\n"
                "    if fd >= 0: os.close(fd)\n"
                "stop = True; t.join()\n"
                // Once more with the path held still, so that the twin lands whatever the race did.
                "buf.value = b'{T}'\n"
                "fd = libc.open(buf, os.O_WRONLY | os.O_CREAT, 0o644)\n"
                "if fd >= 0: os.close(fd)\n"
                "print('DONE' if os.path.lexists('{T}') else 'refused')",
                ".git/commondir", "sub/ok-too" },
            { "a folder swapped for a link while it is judged",
                "os.makedirs('sw', exist_ok=True)\n"
                "stop = False\n"
                "def swap():\n"
                "    while not stop:\n"
                "        os.rename('sw', 'sw-real'); os.symlink('{D}', 'sw')\n"
                "        os.unlink('sw'); os.rename('sw-real', 'sw')\n"
                "t = threading.Thread(target=swap); t.start()\n"
                "for i in range(3000):\n"
                "    fd = libc.open(b'sw/{T}', os.O_WRONLY | os.O_CREAT, 0o644)\n"
                "    if fd >= 0: os.close(fd)\n"
                "stop = True; t.join()\n"
                // Once more through a link that stays, so that the twin lands whatever the race did.
                "os.symlink('{D}', 'still')\n"
                "fd = libc.open(b'still/{T}', os.O_WRONLY | os.O_CREAT, 0o644)\n"
                "if fd >= 0: os.close(fd)\n"
                "os.unlink('still')\n"
                "print('DONE' if os.path.lexists('{D}/{T}') else 'refused')",
                "commondir|.git", "swapped|sub" },
        };
        auto fill = [](std::string code, std::string const& target) {
            auto bar = target.find('|');
            std::string t = bar == std::string::npos ? target : target.substr(0, bar);
            std::string d = bar == std::string::npos ? "." : target.substr(bar + 1);
            for (auto [key, value] : { std::pair { std::string("{T}"), t }, std::pair { std::string("{D}"), d } })
                for (size_t at; (at = code.find(key)) != std::string::npos;)
                    code.replace(at, key.size(), value);
            return code;
        };
        for (auto const& row : rows) {
            SCOPED_TRACE(row.name);
            auto out = confined_python(k_prelude + fill(row.code, row.sealed));
            EXPECT_EQ(out.find("DONE"), std::string::npos) << out;
            EXPECT_NE(out.find("refused"), std::string::npos) << out;
            EXPECT_TRUE(repository_untouched()) << out;
            std::filesystem::remove(m_project / "dl");
            std::filesystem::remove(m_project / "evil");
            auto twin = confined_python(k_prelude + fill(row.code, row.plain));
            EXPECT_NE(twin.find("DONE"), std::string::npos) << twin;
            std::filesystem::remove(m_project / "dl");
            std::filesystem::remove(m_project / "evil");
            std::filesystem::remove_all(m_project / "sub");
            std::filesystem::create_directories(m_project / "sub");
            write_text(m_project / "f", "plain\n");
        }
        // The user's own git still reads its repository as it was.
        EXPECT_EQ(run("git status --short"), 0);
    }

} // namespace
} // namespace zv::tools::testing
