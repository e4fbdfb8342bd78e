#include "edit_log.hpp"

#include <session_state/records_json.hpp>
#include <session_state/update_ops.hpp>

#include "file_io.hpp"

#include <core/json/reader.hpp>
#include <core/json/writer.hpp>

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::session_state::edit_log {

namespace fs = std::filesystem;

namespace {

    std::string header_line(BaseMark const& base)
    {
        return fmt::format("{{\"base\":[{},{},{},{}]}}\n", base.device, base.inode, base.size, base.modified_ns);
    }

    std::string edit_line(UpdateOp const& op, int64_t now_ms)
    {
        return fmt::format("{{\"now_ms\":{},\"op\":{}}}\n", now_ms, json::to_text(op));
    }

    // Every byte, or the error of the write that stopped.
    Result<void> write_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t const n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return make_error(file_io::system_error_text(n < 0 ? errno : EIO));
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

}

fs::path path_beside(fs::path const& document)
{
    fs::path log = document;
    log += ".edits";
    return log;
}

std::optional<BaseMark> mark_of(fs::path const& document)
{
    struct stat info { };
    if (::stat(document.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return BaseMark { static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
        static_cast<int64_t>(info.st_size),
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec };
}

Result<std::string> apply_edit(SessionStateDoc& doc, UpdateOp const& op, int64_t now_ms)
{
    Clock const at { [now_ms] { return now_ms; } };
    auto outcome = apply_update_op(doc, op, at);
    if (!outcome)
        return make_error(outcome.error());
    doc.updated_at = at.now_text();
    return std::move(*outcome);
}

size_t replay(SessionStateDoc& doc, std::string_view log_text, BaseMark const& base)
{
    auto const first_end = log_text.find('\n');
    if (first_end == std::string_view::npos || log_text.substr(0, first_end + 1) != header_line(base))
        return 0;
    size_t applied = 0;
    size_t at = first_end + 1;
    while (at < log_text.size()) {
        auto const end = log_text.find('\n', at);
        if (end == std::string_view::npos)
            break;
        auto tree = json::parse(log_text.substr(at, end - at));
        at = end + 1;
        if (!tree || !tree->is_object())
            break;
        auto const* now = tree->find("now_ms");
        auto const* op_tree = tree->find("op");
        if (!now || !now->is_integer() || !op_tree)
            break;
        auto op = json::from_value<UpdateOp>(*op_tree);
        if (!op)
            break;
        int64_t const now_ms = now->kind() == json::Kind::UInt ? static_cast<int64_t>(now->as_uint()) : now->as_int();
        // An edit that failed when it was made was never written: one that fails now changes nothing.
        (void)apply_edit(doc, *op, now_ms);
        ++applied;
    }
    return applied;
}

Result<int64_t> append(fs::path const& log, BaseMark const& base, UpdateOp const& op, int64_t now_ms)
{
    int const fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return make_error(fmt::format("write {}: {}", log.string(), file_io::system_error_text(errno)));
    auto fail = [&](std::string cause, off_t keep) -> Result<int64_t> {
        if (keep >= 0)
            (void)!::ftruncate(fd, keep);
        ::close(fd);
        return make_error(fmt::format("write {}: {}", log.string(), cause));
    };
    std::string const header = header_line(base);
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return fail(file_io::system_error_text(errno), -1);
    // The log goes on only when it follows this version; a torn last line (a kill in the middle
    // of a write) is cut back to the line before it.
    bool follows = false;
    off_t start = info.st_size;
    if (static_cast<size_t>(info.st_size) >= header.size()) {
        std::string head(header.size(), '\0');
        follows = ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) && head == header;
        char last = '\0';
        if (follows && (::pread(fd, &last, 1, info.st_size - 1) != 1 || last != '\n')) {
            std::string all(static_cast<size_t>(info.st_size), '\0');
            follows = ::pread(fd, all.data(), all.size(), 0) == static_cast<ssize_t>(all.size());
            start = follows ? static_cast<off_t>(all.rfind('\n') + 1) : 0;
            follows = follows && ::ftruncate(fd, start) == 0;
        }
    }
    std::string bytes;
    if (!follows) {
        if (::ftruncate(fd, 0) != 0)
            return fail(file_io::system_error_text(errno), -1);
        start = 0;
        bytes = header;
    }
    bytes += edit_line(op, now_ms);
    if (::lseek(fd, start, SEEK_SET) < 0)
        return fail(file_io::system_error_text(errno), start);
    if (auto written = write_all(fd, bytes); !written)
        return fail(written.error().message, start);
    if ((follows ? ::fdatasync(fd) : ::fsync(fd)) != 0)
        return fail(file_io::system_error_text(errno), start);
    ::close(fd);
    return static_cast<int64_t>(start) + static_cast<int64_t>(bytes.size());
}

} // namespace zv::session_state::edit_log
