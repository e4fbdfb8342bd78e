/*
 * Puts a downloaded installer on disk and later runs it. staging_folder picks the folder and has
 * private_folder check it, write_staged_installer writes the bytes under a temporary name and
 * renames the finished file into place, and start_staged_installer hashes that file again and
 * executes it through the descriptor it hashed. The caller carries the folder, the path and the
 * expected digest from one call to the next. System call failures come back as errno text, mostly
 * with the path in front.
 */
#include <services/staged_installer.hpp>

#include <core/crypto_library.hpp>
#include <core/random.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zv::services {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Closes a descriptor on every path.
struct Fd {
    int fd { -1 };
    explicit Fd(int f)
        : fd(f)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // since.
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
};

// A folder of ours alone: made 0700, or an existing real folder owned by us, set back to 0700.
Result<void> private_folder(std::filesystem::path const& path)
{
    // EEXIST is let through because the checks below decide whether what is already there will do.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error(fmt::format("{}: {}", path.string(), errno_text(errno)));
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails S_ISDIR instead of being judged by
    // its target.
    if (::lstat(path.c_str(), &st) != 0)
        return make_error(fmt::format("{}: {}", path.string(), errno_text(errno)));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return make_error(fmt::format("{} is not a folder of this user", path.string()));
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return make_error(fmt::format("{}: {}", path.string(), errno_text(errno)));
    return {};
}

bool write_all(int fd, std::string_view bytes)
{
    // write may take only part: of 100 bytes with 60 written, the next round sends the last 40.
    // Empty input succeeds without a call.
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Hashes from the descriptor's current offset to its end, so it needs a freshly opened one. The
// fixed buffer keeps memory use the same for a file of any size.
Result<Sha256> sha256_of_fd(int fd)
{
    auto const& c = crypto_library();
    std::unique_ptr<EVP_MD_CTX, decltype(c.md_ctx_free)> ctx(c.md_ctx_new(), c.md_ctx_free);
    if (!ctx || c.digest_init_ex(ctx.get(), c.sha256(), nullptr) != 1)
        return make_error("SHA-256 unavailable");
    char buffer[64 * 1024];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return make_error(errno_text(errno));
        if (n == 0)
            break;
        c.digest_update(ctx.get(), buffer, static_cast<size_t>(n));
    }
    Sha256 out {};
    unsigned size = 0;
    c.digest_final_ex(ctx.get(), out.data(), &size);
    return out;
}

} // namespace

Sha256 sha256_of(std::string_view bytes)
{
    return sha256(bytes);
}

bool is_manifest_version(std::string_view version)
{
    // "1.2" and "1.2.3-beta.1" match; "1" has too few numbers and "1.2.3.4.5" too many. No slash
    // can match, so the version cannot add a folder to the file name.
    static std::regex const pattern(R"(^[0-9]+(\.[0-9]+){1,3}([-+][0-9A-Za-z.-]+)?$)");
    return version.size() <= 64 && std::regex_match(version.begin(), version.end(), pattern);
}

Result<std::filesystem::path> staging_folder(std::filesystem::path const& app_data, std::string_view identifier)
{
    std::filesystem::path folder;
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        folder = std::filesystem::path(runtime) / fmt::format("{}-update", identifier);
    else {
        // The error is not read: if the parent is still missing, the mkdir in private_folder fails
        // and reports it.
        std::error_code ec;
        std::filesystem::create_directories(app_data, ec);
        folder = app_data / "update";
    }
    TRY(private_folder(folder));
    return folder;
}

Result<std::filesystem::path> write_staged_installer(std::filesystem::path const& folder, std::string_view version, std::string_view bytes)
{
    if (!is_manifest_version(version))
        return make_error("version de manifeste invalide");
    // The later openat, renameat and unlinkat work relative to this descriptor, so they stay in
    // the folder opened here even if its path comes to name another.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0)
        return make_error(fmt::format("{}: {}", folder.string(), errno_text(errno)));
    unsigned char nonce[8];
    if (!fill_random(nonce, sizeof nonce))
        return make_error("no random source");
    std::string temp = ".stage-";
    for (auto b : nonce)
        temp += fmt::format("{:02x}", b);
    auto name = fmt::format("Zentrova-update-{}-setup", version);
    {
        // O_EXCL refuses a name that already exists. The inner block closes this descriptor before
        // the rename, since Linux refuses to execute a file still open for writing.
        Fd file(::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (file.fd < 0)
            return make_error(fmt::format("{}: {}", (folder / temp).string(), errno_text(errno)));
        // fchmod restores any mode bits the umask removed, and fsync comes before the rename so
        // that the final name is not given to unwritten data.
        bool ok = write_all(file.fd, bytes) && ::fchmod(file.fd, 0700) == 0 && ::fsync(file.fd) == 0;
        if (!ok) {
            // Saved first, because unlinkat may change errno.
            auto e = errno;
            ::unlinkat(dir.fd, temp.c_str(), 0);
            return make_error(fmt::format("{}: {}", (folder / name).string(), errno_text(e)));
        }
    }
    if (::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0) {
        auto e = errno;
        ::unlinkat(dir.fd, temp.c_str(), 0);
        return make_error(fmt::format("{}: {}", (folder / name).string(), errno_text(e)));
    }
    return folder / name;
}

Result<void> start_staged_installer(std::filesystem::path const& path, Sha256 const& expected, std::vector<std::string> const& args)
{
    Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0)
        return make_error(fmt::format("{}: {}", path.string(), errno_text(errno)));
    // The digest and the exec use one descriptor, so a file put at this path in between is not the
    // one started.
    auto digest = TRY(sha256_of_fd(file.fd));
    if (digest != expected)
        return make_error("installeur modifié depuis sa vérification");

    // Everything the child needs is made before the fork: it only calls async-signal-safe code.
    std::vector<std::string> argv_text { path.string() };
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into argv_text, which must not change or go away before the exec.
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int report[2];
    // Close-on-exec makes the pipe tell the outcome: a successful exec closes the child's write
    // end and the parent reads 0 bytes, while a failed one sends its errno.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return make_error(errno_text(errno));
    pid_t pid = ::fork();
    if (pid < 0) {
        auto e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return make_error(errno_text(e));
    }
    if (pid == 0) {
        // Its own session, so that it outlives us; the descriptor stays open for a script's
        // interpreter, which reads it through /proc/self/fd.
        ::setsid();
        ::fcntl(file.fd, F_SETFD, 0);
        ::fexecve(file.fd, argv.data(), environ);
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    int child_errno = 0;
    ssize_t n;
    do
        n = ::read(report[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A full int means that the exec failed and the child is exiting, so the wait is short and
    // leaves no zombie.
    if (n == sizeof child_errno) {
        ::waitpid(pid, nullptr, 0);
        return make_error(errno_text(child_errno));
    }
    // Success means that the installer was started; its exit status is not collected.
    return {};
}

} // namespace zv::services
