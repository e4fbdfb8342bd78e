#pragma once
// One running helper: the child in its own process group, a writer on its input, a line
// reader on its output, and its error output drained by a small thread of its own.
#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zv::stt_adapter {

class HelperProcess {
public:
    // Starts the file open at `program` (its descriptor, so that nothing put at `path` since it
    // was judged runs instead) with no arguments and three new pipes; `path` is its name for the
    // program and in errors, `slot` names it in the debug log.
    static Result<HelperProcess> spawn(int program, std::filesystem::path const& path, std::string_view slot);

    HelperProcess(HelperProcess&& other) noexcept;
    HelperProcess& operator=(HelperProcess&&) = delete;
    HelperProcess(HelperProcess const&) = delete;
    // Closes the pipes only; `end` is what stops the child.
    ~HelperProcess();

    // True when the child has ended (and is reaped); false while it runs or the poll fails.
    bool has_exited();

    // Writes all of `text`; the error text otherwise.
    Result<void> write_all(std::string_view text);
    // The next line without its line feed, the last unterminated one at end of output, or
    // none when nothing is left.
    Result<std::optional<std::string>> read_line();

    // Closes input and output, gives the child 1.5 s to end, then kills its process group,
    // and reaps it.
    void end();

private:
    HelperProcess() = default;
    void close_pipes();

    pid_t m_pid { -1 };
    int m_stdin { -1 };
    int m_stdout { -1 };
    bool m_exited { false };
    std::string m_pending;
    bool m_eof { false };
};

} // namespace zv::stt_adapter
