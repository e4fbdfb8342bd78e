/*
 * Turns errno codes into IoError values and reads files into strings. read_whole_file opens a
 * path, reserves room from the reported size and hands the descriptor to read_rest, which appends
 * to the string until end of file. A failed open or read comes back as an IoError.
 */
#include <conversations/io_error.hpp>

#include <core/fs.hpp>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::conversations {

IoError io_error_from_errno(int code)
{
    return IoError { code, fmt::format("{} (os error {})", std::strerror(code), code) };
}

std::expected<void, IoError> read_rest(int fd, std::string& out)
{
    // Zero means keep reading, -1 end of file, and a positive value is the errno of a failed read;
    // only the last becomes an error.
    int failure = 0;
    // Read straight into the string, without filling it first; a file longer than the room is
    // read on to its end.
    for (size_t room = std::max(out.capacity(), out.size() + 1); failure == 0; room = out.size() + 65536) {
        size_t before = out.size();
        out.resize_and_overwrite(room, [&](char* data, size_t size) {
            size_t done = before;
            while (done < size) {
                auto n = ::read(fd, data + done, size - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    failure = n < 0 ? errno : -1;
                    break;
                }
                done += static_cast<size_t>(n);
            }
            return done;
        });
    }
    if (failure > 0)
        return std::unexpected(io_error_from_errno(failure));
    return {};
}

std::expected<std::string, IoError> read_whole_file(std::filesystem::path const& path)
{
    zv::fs::UniqueFd fd { ::open(path.c_str(), O_RDONLY | O_CLOEXEC) };
    if (!fd)
        return std::unexpected(io_error_from_errno(errno));
    struct stat st { };
    std::string out;
    // The extra byte leaves room for the read that returns 0: a 100-byte file gets 101, so its end
    // is found without growing the string.
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size) + 1);
    if (auto read = read_rest(fd.get(), out); !read)
        return std::unexpected(read.error());
    return out;
}

} // namespace zv::conversations
