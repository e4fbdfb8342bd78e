/*
 * Gathers session documents from the app folders beside this one and from the folder of copies
 * under the home, and pairs them with a slot number where one can be worked out. For stored
 * documents the number comes from the folder's name, for copies from the branch name inside the
 * document. A slot counts as open when its loopback port accepts a TCP connection. Folders and
 * files that cannot be read are skipped, so a listing comes back shorter or empty instead of
 * failing.
 */
#include <session_state/session_list.hpp>

#include <session_state/doc_format.hpp>

#include "file_io.hpp"
#include "text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::session_state {

namespace fs = std::filesystem;

namespace {

    // Takes digits only: an empty text, a sign or a blank gives nothing, while leading zeros pass,
    // so "007" is 7.
    std::optional<uint16_t> read_u16(std::string_view digits)
    {
        if (digits.empty())
            return std::nullopt;
        uint32_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<uint32_t>(c - '0');
            // Tested after every digit, so value is at most 65535 before the next multiplication
            // and cannot overflow 32 bits. "65536" is refused at its last digit.
            if (value > 65535)
                return std::nullopt;
        }
        return static_cast<uint16_t>(value);
    }

    fs::path copies_folder(fs::path const& home) { return home / ".kelvra" / "ke-fix-sessions"; }

    std::optional<SessionStateDoc> read_copy(fs::path const& path)
    {
        auto text = file_io::read_text(path);
        if (!text)
            return std::nullopt;
        auto doc = parse_session_state_doc(*text);
        if (!doc)
            return std::nullopt;
        return std::move(*doc);
    }

    bool is_lower_hex(std::string_view id)
    {
        return id.size() == 8 && std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    }

}

// The last marker in the name counts: "x.slot-3" gives 3. A number that is malformed or above
// k_max_slot falls through to the dev name, which stands for slot 0.
std::optional<uint16_t> slot_from_folder_name(std::string_view name)
{
    constexpr std::string_view marker = ".slot-";
    if (auto const at = name.rfind(marker); at != std::string_view::npos) {
        auto slot = read_u16(name.substr(at + marker.size()));
        if (slot && *slot <= k_max_slot)
            return slot;
    }
    constexpr std::string_view dev = "zentrova-desktop.dev";
    if (name.size() >= 20 && name.ends_with(dev))
        return uint16_t { 0 };
    return std::nullopt;
}

std::optional<uint16_t> slot_from_branch_name(SessionStateDoc const& doc)
{
    // The second field is used only when the first is absent; a first one without the "is/" prefix
    // gives no slot, whatever the second holds.
    std::optional<std::string> const& name = doc.nom ? doc.nom : doc.sujet;
    if (!name || !name->starts_with("is/"))
        return std::nullopt;
    std::string_view rest = std::string_view(*name).substr(3);
    // Without a dash, find returns npos and the whole rest is kept. "is/+12-login" and "is/12"
    // both give 12. The result is not held to k_max_slot here; is_slot_open tests that.
    rest = rest.substr(0, rest.find('-'));
    if (rest.starts_with('+'))
        rest.remove_prefix(1);
    return read_u16(rest);
}

bool is_slot_open(uint16_t slot)
{
    if (slot > k_max_slot)
        return false;
    // Non-blocking, so that a port that does not answer costs at most the poll's 35 ms and not the
    // system's connect timeout.
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(k_slot_port_base + slot));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = false;
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) {
        open = true;
    } else if (errno == EINPROGRESS) {
        pollfd waiting { fd, POLLOUT, 0 };
        if (::poll(&waiting, 1, 35) == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            // poll also wakes up when the connection was refused, so the socket's own error tells
            // success from failure.
            open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return open;
}

std::vector<SessionListRow> list_slot_session_states(SessionStateStore const& store, fs::path const& app_data_dir)
{
    std::vector<SessionListRow> rows;
    fs::path const parent = app_data_dir.parent_path();
    if (parent.empty())
        return rows;
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec)
        return rows;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto slot = slot_from_folder_name(it->path().filename().string());
        // Tested before loading, so the documents of a closed slot are not read at all.
        if (!slot || !is_slot_open(*slot))
            continue;
        for (auto& doc : store.load_all_session_states(it->path() / "session_state"))
            rows.push_back(SessionListRow { slot, true, std::move(doc) });
    }
    return rows;
}

// Rows follow the order of the given ids, and an id given twice is listed twice. A copy whose slot
// is unknown or closed is still listed, marked as not open.
std::vector<SessionListRow> list_ke_fix_copies_for_ids(fs::path const& home, std::vector<std::string> const& id8s)
{
    std::vector<SessionListRow> rows;
    for (auto const& given : id8s) {
        std::string id(text::trim(given));
        std::transform(id.begin(), id.end(), id.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
        // Only eight hex digits get into the file name below, so an id cannot bring in a path
        // separator.
        if (!is_lower_hex(id))
            continue;
        auto doc = read_copy(copies_folder(home) / (id + ".json"));
        if (!doc)
            continue;
        auto slot = slot_from_branch_name(*doc);
        bool const open = slot && is_slot_open(*slot);
        rows.push_back(SessionListRow { slot, open, std::move(*doc) });
    }
    return rows;
}

// Keeps the copies with a non-blank done title whose file changed within the last hour.
std::vector<SessionListRow> list_recent_done_copies(fs::path const& home, std::chrono::system_clock::time_point now)
{
    std::vector<SessionListRow> rows;
    std::error_code ec;
    fs::directory_iterator it(copies_folder(home), ec);
    if (ec)
        return rows;
    auto const now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    constexpr int64_t hour_ns = int64_t { 3600 } * 1'000'000'000;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto const& path = it->path();
        if (path.extension() != ".json")
            continue;
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0)
            continue;
        int64_t const modified_ns = int64_t { info.st_mtim.tv_sec } * 1'000'000'000 + info.st_mtim.tv_nsec;
        int64_t const age = now_ns - modified_ns;
        // Exactly one hour still counts. A file stamped later than now has a negative age and is
        // left out.
        if (age < 0 || age > hour_ns)
            continue;
        auto doc = read_copy(path);
        if (!doc || !doc->done_title || text::trim(*doc->done_title).empty())
            continue;
        auto slot = slot_from_branch_name(*doc);
        // Marked not open without probing the port.
        rows.push_back(SessionListRow { slot, false, std::move(*doc) });
    }
    // Latest updated_at first; copies with equal values keep the order in which the folder listed
    // them.
    std::stable_sort(
        rows.begin(), rows.end(), [](auto const& a, auto const& b) { return a.doc.updated_at > b.doc.updated_at; });
    return rows;
}

} // namespace zv::session_state
