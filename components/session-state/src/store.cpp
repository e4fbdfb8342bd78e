#include <session_state/store.hpp>

#include <session_state/doc_format.hpp>

#include "file_io.hpp"

#include <core/id_file_key.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <system_error>
#include <unistd.h>

namespace zv::session_state {

namespace fs = std::filesystem;

namespace {

    using file_io::read_text;

    std::optional<SessionStateDoc> read_doc_file(fs::path const& path)
    {
        auto text = read_text(path);
        if (!text)
            return std::nullopt;
        return read_stored_session_state(*text);
    }

    // A file under a name two ids may share belongs to the id its document names.
    bool belongs_to(SessionStateDoc const& doc, std::string const& conv_id, bool name_is_shared)
    {
        if (doc.conv_id)
            return *doc.conv_id == conv_id;
        return !name_is_shared;
    }

}

std::string session_state_key(std::string_view conv_id) { return id_file_key(conv_id, k_session_state_key_chars); }

std::string legacy_session_state_key(std::string_view conv_id)
{
    return legacy_id_file_key(conv_id, k_session_state_key_chars);
}

std::optional<std::string> ke_fix_copy_name(std::string_view id8)
{
    std::string digits;
    for (char c : id8) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        if (digits.size() == 8)
            return digits;
    }
    return std::nullopt;
}

SessionStateStore::SessionStateStore(Places places, Clock clock)
    : m_places(std::move(places))
    , m_clock(std::move(clock))
{
}

Result<fs::path> SessionStateStore::app_data_dir() const
{
    if (!m_places.app_data_dir)
        return make_error("app_data_dir: " + m_places.app_data_dir.error().message);
    return *m_places.app_data_dir;
}

std::optional<fs::path> SessionStateStore::home_dir() const
{
    if (!m_places.home_dir)
        return std::nullopt;
    auto home = m_places.home_dir();
    if (!home)
        return std::nullopt;
    return std::move(*home);
}

Result<fs::path> SessionStateStore::session_state_dir() const
{
    auto dir = TRY(app_data_dir());
    return dir / "session_state";
}

Result<fs::path> SessionStateStore::session_state_file_path(std::optional<std::string> const& conv_id) const
{
    auto dir = TRY(session_state_dir());
    if (!conv_id || conv_id->empty())
        return dir / "session_state.json";
    return dir / ("session_state__" + session_state_key(*conv_id) + ".json");
}

std::optional<fs::path> SessionStateStore::legacy_session_state_file_path(std::string const& conv_id) const
{
    auto dir = session_state_dir();
    if (!dir || conv_id.empty() || is_plain_file_id(conv_id, k_session_state_key_chars))
        return std::nullopt;
    return *dir / ("session_state__" + legacy_session_state_key(conv_id) + ".json");
}

std::optional<SessionStateDoc> SessionStateStore::load_session_state(std::optional<std::string> const& conv_id) const
{
    auto path = session_state_file_path(conv_id);
    if (!path)
        return std::nullopt;
    if (!conv_id || conv_id->empty())
        return read_doc_file(*path);
    if (auto doc = read_doc_file(*path))
        return belongs_to(*doc, *conv_id, false) ? std::move(doc) : std::nullopt;
    // Written before ids got names of their own: taken only when it names this id.
    auto legacy = legacy_session_state_file_path(*conv_id);
    if (!legacy)
        return std::nullopt;
    auto doc = read_doc_file(*legacy);
    if (!doc || !belongs_to(*doc, *conv_id, true))
        return std::nullopt;
    return doc;
}

void SessionStateStore::move_unreadable_aside(fs::path const& target, std::optional<std::string> const& owner) const
{
    std::error_code ec;
    if (!fs::is_regular_file(target, ec))
        return;
    auto text = read_text(target);
    auto stored = text ? read_stored_session_state(*text) : std::nullopt;
    if (stored && (!owner || belongs_to(*stored, *owner, false)))
        return;
    // Another id's document under an old shared name moves to its own name, never overwritten.
    if (stored && stored->conv_id && !stored->conv_id->empty()) {
        auto own = session_state_file_path(stored->conv_id);
        if (own && *own != target && !fs::exists(fs::symlink_status(*own, ec))
            && ::rename(target.c_str(), own->c_str()) == 0)
            return;
    }
    // Whatever the file held stays on disk for the user to recover.
    fs::path aside = target;
    aside += fmt::format(".unreadable-{}", m_clock.now_ms());
    fs::rename(target, aside, ec);
}

void SessionStateStore::write_ke_fix_copy(SessionStateDoc const& doc, std::string const& bytes) const
{
    if (!doc.id8 || doc.id8->empty())
        return;
    auto name = ke_fix_copy_name(*doc.id8);
    if (!name)
        return;
    auto home = home_dir();
    if (!home)
        return;
    fs::path const folder = *home / ".kelvra" / "ke-fix-sessions";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return;
    // Readers of the copies (other slots, the listings) see the old copy or the new one whole.
    (void)file_io::replace_file(folder / (*name + ".json"), bytes, 0600);
}

Result<void> SessionStateStore::save_session_state(
    SessionStateDoc const& doc, std::optional<std::string> const& conv_id) const
{
    auto dir = TRY(session_state_dir());
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec)
            return make_error(fmt::format("mkdir {}: {}", dir.string(), ec.message()));
    }
    auto target = TRY(session_state_file_path(conv_id));
    std::string const bytes = write_session_state_doc(doc);
    if (!target.has_filename())
        return make_error(fmt::format("chemin sans nom de fichier : {}", target.string()));
    bool const keyed = conv_id && !conv_id->empty();
    move_unreadable_aside(target, keyed ? conv_id : std::nullopt);
    TRY(file_io::replace_file(target, bytes));
    if (keyed)
        remove_legacy_file(*conv_id);
    write_ke_fix_copy(doc, bytes);
    return {};
}

void SessionStateStore::remove_legacy_file(std::string const& conv_id) const
{
    auto legacy = legacy_session_state_file_path(conv_id);
    if (!legacy)
        return;
    auto doc = read_doc_file(*legacy);
    if (doc && belongs_to(*doc, conv_id, true))
        ::unlink(legacy->c_str());
}

Result<void> SessionStateStore::remove_session_state(std::optional<std::string> const& conv_id) const
{
    auto path = TRY(session_state_file_path(conv_id));
    bool const keyed = conv_id && !conv_id->empty();
    if (keyed)
        remove_legacy_file(*conv_id);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return {};
    // Another id's document left under this name by the old rule is not this id's to remove.
    if (keyed) {
        auto doc = read_doc_file(path);
        if (doc && !belongs_to(*doc, *conv_id, false))
            return {};
    }
    fs::remove(path, ec);
    if (ec)
        return make_error(fmt::format("remove {}: {}", path.string(), ec.message()));
    return {};
}

std::vector<SessionStateDoc> SessionStateStore::load_all_session_states(fs::path const& folder) const
{
    std::vector<SessionStateDoc> docs;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return docs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto const& path = it->path();
        if (path.extension() != ".json")
            continue;
        auto text = read_text(path);
        if (!text)
            continue;
        if (auto doc = read_stored_session_state(*text))
            docs.push_back(std::move(*doc));
    }
    return docs;
}

std::vector<SessionStateDoc> SessionStateStore::load_all_session_states() const
{
    auto dir = session_state_dir();
    if (!dir)
        return {};
    return load_all_session_states(*dir);
}

Result<void> SessionStateStore::save_session_states(std::vector<SessionStateWrite> const& writes) const
{
    for (size_t k = 0; k < writes.size(); ++k) {
        auto written = save_session_state(writes[k].doc, writes[k].conv_id);
        if (written)
            continue;
        std::vector<std::string> restore_errors;
        for (size_t j = k; j-- > 0;) {
            auto const& entry = writes[j];
            auto restored = entry.previous ? save_session_state(*entry.previous, entry.conv_id)
                                           : remove_session_state(entry.conv_id);
            if (!restored)
                restore_errors.push_back(restored.error().message);
        }
        std::string outcome = "rollback appliqué";
        if (!restore_errors.empty())
            outcome = fmt::format("rollback incomplet : {}", fmt::join(restore_errors, " ; "));
        return make_error(fmt::format("{} ({})", written.error().message, outcome));
    }
    return {};
}

std::string SessionStateStore::restore_session_states(std::vector<SessionStateWrite> const& writes) const
{
    bool complete = true;
    for (size_t j = writes.size(); j-- > 0;) {
        auto const& entry = writes[j];
        auto restored
            = entry.previous ? save_session_state(*entry.previous, entry.conv_id) : remove_session_state(entry.conv_id);
        complete = complete && restored.has_value();
    }
    return complete ? "rollback appliqué" : "rollback incomplet";
}

SessionStateDoc SessionStateStore::new_session_state_doc(std::optional<std::string> conv_id) const
{
    return session_state::new_session_state_doc(std::move(conv_id), m_clock.now_text());
}

} // namespace zv::session_state
