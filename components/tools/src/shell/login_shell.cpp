/*
 * Runs the user's interactive login shell once, keeps the functions and aliases it defines in a
 * private file, and passes that file to later shells through BASH_ENV. login_shell_launch compares
 * a fingerprint of the watched start-up files with the cached one and captures again when they
 * differ or the file is gone. A capture that fails at any step gives a launch with the program
 * alone. The cache is guarded by a mutex, while a timed-out capture sets a flag that lasts until
 * reset_login_shell_cache.
 */
#include <tools/shell/bash_command.hpp>
#include <tools/shell/login_shell.hpp>
#include <tools/shell/process.hpp>
#include <tools/shell/run_folder.hpp>
#include <tools/shell/sandbox.hpp>
#include <tools/shell/shell_discovery.hpp>

#include <core/paths.hpp>
#include <core/siphash.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::tools {

namespace {

    // The timeout warning below spells out the same ten seconds, so the two change together.
    constexpr auto k_capture_limit = std::chrono::seconds(10);

    std::mutex g_cache_mutex;
    std::optional<std::pair<uint64_t, ShellLaunch>> g_cache;
    // A capture that hung is not tried again in this run: every command would wait on it.
    std::atomic<bool> g_capture_hung { false };
    // Gives each capture a folder of its own, so a new file never replaces one that a running
    // shell may still be reading.
    std::atomic<uint64_t> g_env_folder_counter { 0 };

    // Placed ahead of the captured definitions, since a non-interactive bash expands aliases only
    // with expand_aliases on. KELVRA_BASE keeps a value it has, else takes KELVRA_ROOT, else is
    // searched upwards from PWD: in /w/K.Elvra.Desktop/src it becomes /w.
    constexpr std::string_view k_init_text = R"ke(shopt -s expand_aliases
if [ -z "${KELVRA_BASE:-}" ] && [ -n "${KELVRA_ROOT:-}" ]; then
  KELVRA_BASE="$KELVRA_ROOT"
fi
if [ -z "${KELVRA_BASE:-}" ]; then
  _kelvra_probe="$PWD"
  while [ -n "$_kelvra_probe" ] && [ "$_kelvra_probe" != "/" ]; do
    if [ "${_kelvra_probe##*/}" = "K.Elvra.Desktop" ]; then
      KELVRA_BASE="${_kelvra_probe%/*}"
      break
    fi
    if [ -d "$_kelvra_probe/K.Elvra.Desktop" ]; then
      KELVRA_BASE="$_kelvra_probe"
      break
    fi
    _kelvra_parent="${_kelvra_probe%/*}"
    [ "$_kelvra_parent" = "$_kelvra_probe" ] && break
    _kelvra_probe="$_kelvra_parent"
  done
  unset _kelvra_probe _kelvra_parent
fi
if [ -n "${KELVRA_BASE:-}" ] && command -v cygpath >/dev/null 2>&1; then
  KELVRA_BASE="$(cygpath -u "$KELVRA_BASE" 2>/dev/null || printf '%s' "$KELVRA_BASE")"
fi
export KELVRA_BASE
)ke";

    // Low byte first and always eight bytes, whatever the machine's byte order.
    void put_u64(std::string& out, uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }

    // A variable set to nothing counts as unset.
    std::optional<std::string> env_value(char const* name)
    {
        char const* v = std::getenv(name);
        if (!v || !*v)
            return std::nullopt;
        return std::string(v);
    }

    // Runs the interactive login shell and returns what it printed, or nothing when it could not
    // start or did not finish in time.
    std::optional<std::string> run_capture_shell(std::filesystem::path const& program)
    {
        ChildSpec spec;
        spec.program = program.string();
        // -i and -l together make the shell read both its interactive and its login files. The two
        // markers fence the definitions off from whatever those files print.
        spec.args = { "-ilc",
            fmt::format("printf '{}\\n'; declare -f; alias 2>/dev/null; printf '{}\\n'", k_defs_start_marker,
                k_defs_end_marker) };
        // ZDOTDIR would make zsh take its start-up files from another folder than the one watched.
        spec.env_remove = { "ZDOTDIR", "BASH_ENV" };
        spec.stderr_pipe = false;
        // The start-up files may have been planted by an earlier command: they run confined too,
        // with nothing writable but a temporary folder of their own.
        auto plan = plan_sandbox(std::nullopt, {});
        // When planning fails the shell is not run at all; a plan that is present but empty starts
        // it without confine_child.
        if (!plan)
            return std::nullopt;
        if (*plan) {
            spec.cwd = (*plan)->tmp->path();
            confine_child(spec, **plan);
        }
        auto child = spawn_child(spec);
        if (!child)
            return std::nullopt;
        auto outcome = read_child_pipes(*child, std::chrono::steady_clock::now() + k_capture_limit);
        if (std::holds_alternative<PipesTimedOut>(outcome)) {
            // The whole tree is killed, since children of the shell may hang too, and the wait
            // then reaps the shell.
            kill_process_tree(*child);
            (void)child->wait();
            g_capture_hung = true;
            spdlog::warn("[tools] capture de l'environnement du shell de connexion interrompue après 10 s ; "
                         "les commandes s'exécutent sans BASH_ENV");
            return std::nullopt;
        }
        return std::move(std::get<PipesDone>(outcome).out);
    }

    ShellLaunch capture(std::filesystem::path const& program)
    {
        // Every early return below hands back this launch, with the program and no BASH_ENV.
        ShellLaunch result { program, {} };
        if (g_capture_hung)
            return result;
        auto output = run_capture_shell(program);
        if (!output)
            return result;
        auto defs = parse_captured_definitions(*output);
        if (defs.find_first_not_of(" \t\r\n\f\v") == std::string::npos)
            return result;
        auto root = run_folder();
        if (!root)
            return result;
        // The folder carries the process id and is shared by all captures of this run, so its
        // mkdir may find it there already. The numbered folder inside must be new, and its mkdir
        // is checked.
        auto base = *root / fmt::format("kelvra-run-bash-{}", ::getpid());
        ::mkdir(base.c_str(), 0700);
        auto folder = base / std::to_string(g_env_folder_counter.fetch_add(1));
        if (::mkdir(folder.c_str(), 0700) != 0)
            return result;
        auto path = folder / "ke-bash-env.sh";
        // Shells will execute this file, so it must be created here: O_EXCL refuses an existing
        // file, O_NOFOLLOW a link, and mode 0600 keeps it to the user.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return result;
        std::string content = std::string(k_init_text) + defs;
        size_t written = 0;
        // write may take fewer bytes than asked, so it goes on from where the last one stopped.
        while (written < content.size()) {
            ssize_t n = ::write(fd, content.data() + written, content.size() - written);
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        // BASH_ENV is set only after a complete write and a successful close, as a cut file could
        // end in the middle of a function.
        bool ok = written == content.size() && ::close(fd) == 0;
        if (!ok)
            return result;
        result.env.emplace_back("BASH_ENV", path.string());
        return result;
    }

} // namespace

std::string_view login_env_init_text() { return k_init_text; }

// Lines before the start marker are dropped, so a greeting printed by a start-up file does not
// reach the result. Without an end marker, everything up to the end of the output is kept.
std::string parse_captured_definitions(std::string_view output)
{
    std::string captured;
    bool collecting = false;
    size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        auto line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (line == k_defs_end_marker)
            break;
        if (line == k_defs_start_marker)
            collecting = true;
        else if (collecting) {
            captured += line;
            captured += '\n';
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return captured;
}

// Files are listed whether they exist or not, so that creating one later changes the fingerprint.
std::vector<std::filesystem::path> login_watched_files()
{
    std::vector<std::filesystem::path> files;
    if (auto home = find_home_dir()) {
        for (char const* name : { ".bashrc", ".bash_profile", ".profile", ".zshrc", ".zshenv" })
            files.push_back(*home / name);
    }
    auto base = env_value("KELVRA_ROOT");
    if (!base)
        base = env_value("KELVRA_BASE");
    if (base) {
        files.push_back(std::filesystem::path(*base) / "K.Elvra.Doc/shared/aliases.bash.windows");
        files.push_back(std::filesystem::path(*base) / "K.Elvra.Doc/shared/aliases.zsh");
    }
    return files;
}

// Each file adds its path, a 0xff byte that UTF-8 text cannot contain, then 16 bytes of size and
// modification time, or a single zero byte when stat fails. Creating, removing or resizing a file
// therefore changes the input of the hash.
uint64_t login_fingerprint(std::vector<std::filesystem::path> const& files)
{
    std::string bytes;
    for (auto const& file : files) {
        bytes += file.string();
        bytes.push_back(static_cast<char>(0xff));
        struct stat st { };
        if (::stat(file.c_str(), &st) == 0) {
            put_u64(bytes, static_cast<uint64_t>(st.st_size));
            put_u64(bytes, st.st_mtime < 0 ? 0 : static_cast<uint64_t>(st.st_mtime));
        } else {
            bytes.push_back('\0');
        }
    }
    return siphash13(bytes);
}

ShellLaunch login_shell_launch()
{
    // Taken before the capture: a start-up file edited while the shell runs no longer matches at
    // the next call and is captured again.
    auto fingerprint = login_fingerprint(login_watched_files());
    {
        std::lock_guard lock(g_cache_mutex);
        // An environment file removed with the per-run folder is made again.
        bool file_gone = g_cache && !g_cache->second.env.empty()
            && !std::filesystem::exists(g_cache->second.env.front().second);
        if (g_cache && g_cache->first == fingerprint && !file_gone)
            return g_cache->second;
    }
    auto bash = find_bash();
    // Runs without the lock, as it can take ten seconds. Two callers may capture at once; each
    // writes its own file and the last to finish fills the cache.
    auto result = capture(bash ? *bash : std::filesystem::path("bash"));
    std::lock_guard lock(g_cache_mutex);
    g_cache = { fingerprint, result };
    return result;
}

void reset_login_shell_cache()
{
    std::lock_guard lock(g_cache_mutex);
    g_cache.reset();
    // Clearing the flag along with the cache lets the next launch try a capture again.
    g_capture_hung = false;
}

} // namespace zv::tools
