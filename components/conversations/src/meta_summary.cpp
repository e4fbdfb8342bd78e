/*
 * Keeps, per conversation file, a JSON line with its size, modification time, inode and list
 * record, so that a listing can reuse the records of unchanged files. MetaSummary::load or a
 * MetaSummaryReader gets the text and read splits it into lines. For each listed file the caller
 * asks find, then reports the record it used through met_kept or met_new. store comes last and
 * writes the reported lines back, unless they match what was read.
 */
#include <conversations/atomic_write.hpp>
#include <conversations/document_scan.hpp>
#include <conversations/meta_summary.hpp>

#include <core/fs.hpp>
#include <core/paths.hpp>

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>

namespace zv::conversations {

namespace {

    // The number must fill the whole text: "12" gives 12, while "12.0", "-1", an empty text or a
    // value over 64 bits gives none.
    std::optional<uint64_t> plain_u64(std::string_view text)
    {
        uint64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

} // namespace

MetaSummary MetaSummary::load(std::filesystem::path const& folder)
{
    auto text = read_whole_file(folder / k_meta_summary_name);
    return read(text ? std::move(*text) : std::string());
}

// Empty text, which is also what a failed read passes on, gives a summary without lines that
// counts as unchanged.
MetaSummary MetaSummary::read(std::string text)
{
    MetaSummary summary;
    summary.m_text = std::move(text);
    std::string_view all = summary.m_text;
    // A last line cut short, as a full disk leaves it, makes the summary be written anew.
    summary.m_unchanged = all.empty() || all.back() == '\n';
    summary.m_lines.reserve(static_cast<size_t>(std::count(all.begin(), all.end(), '\n')) + 1);
    while (!all.empty()) {
        auto end = all.find('\n');
        auto line = all.substr(0, end);
        all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
        std::optional<std::string_view> file;
        bool file_escaped = false;
        std::optional<uint64_t> bytes;
        std::optional<uint64_t> modified;
        std::optional<uint64_t> inode;
        std::optional<std::string_view> meta;
        // The summary's own keys are plain: a key written otherwise is one it does not know.
        auto shape = scan_json(line, [&](TopLevelMember const& member) {
            if (member.key_escaped)
                return;
            if (member.key == "file" && member.value.size() >= 2 && member.value.front() == '"') {
                file = member.value;
                file_escaped = member.value.find('\\') != std::string_view::npos;
            } else if (member.key == "shard_bytes") {
                bytes = plain_u64(member.value);
            } else if (member.key == "modified_ns") {
                modified = plain_u64(member.value);
            } else if (member.key == "inode") {
                inode = plain_u64(member.value);
            } else if (member.key == "meta") {
                meta = member.value;
            }
        });
        // A line that does not parse or lacks a field is dropped alone; the others stay usable,
        // and the flag makes store write the file without it.
        if (!shape || !shape->object || !file || !bytes || !modified || !inode || !meta) {
            summary.m_unchanged = false;
            continue;
        }
        // The scanned value still has its quotes. Without escapes the name can be viewed in place;
        // otherwise the decoded string needs an owner, m_owned.
        std::string_view name = file->substr(1, file->size() - 2);
        if (file_escaped) {
            auto decoded = scanned_string(*file);
            if (!decoded) {
                summary.m_unchanged = false;
                continue;
            }
            name = summary.m_owned.emplace_back(std::move(*decoded));
        }
        summary.m_lines.push_back(Line { name, FileStamp { *bytes, *modified, *inode }, *meta });
    }
    summary.m_met.reserve(summary.m_lines.size());
    return summary;
}

// Expects files in the summary's own order, so the usual lookup is one comparison at m_next. The
// first mismatch builds an index by name, where the last of duplicate lines wins. With lines A, B,
// C and a listing of A, C, the second call finds C at 2 and sets m_next to 3.
std::optional<size_t> MetaSummary::position_of(std::string_view file)
{
    if (m_next < m_lines.size() && m_lines[m_next].file == file)
        return m_next++;
    m_unchanged = false;
    if (!m_index) {
        m_index.emplace();
        m_index->reserve(m_lines.size());
        for (size_t i = 0; i < m_lines.size(); ++i)
            m_index->insert_or_assign(m_lines[i].file, i);
    }
    auto found = m_index->find(file);
    if (found == m_index->end())
        return std::nullopt;
    // The listing goes on in the summary's order from there.
    m_next = found->second + 1;
    return found->second;
}

// A stamp that differs in any field gives none, though the position has already moved on, so the
// next file still matches in order.
std::optional<std::string_view> MetaSummary::find(std::string_view file, FileStamp const& stamp)
{
    auto at = position_of(file);
    if (!at)
        return std::nullopt;
    auto const& held = m_lines[*at].stamp;
    if (held.bytes != stamp.bytes || held.modified_ns != stamp.modified_ns || held.inode != stamp.inode)
        return std::nullopt;
    return m_lines[*at].meta;
}

void MetaSummary::met_kept(std::string_view file, FileStamp const& stamp, std::string_view meta)
{
    m_met.push_back(Line { file, stamp, meta });
}

// The line refers to its name and record, so both strings are first moved into m_owned to last
// until store.
void MetaSummary::met_new(std::string file, FileStamp const& stamp, std::string meta)
{
    m_unchanged = false;
    auto const& name = m_owned.emplace_back(std::move(file));
    auto const& text = m_owned.emplace_back(std::move(meta));
    m_met.push_back(Line { name, stamp, text });
}

// The count matters because a missing last file causes no mismatch: with lines A, B, C and only A,
// B met, m_unchanged stays true but 2 differs from 3.
void MetaSummary::store(std::filesystem::path const& folder)
{
    // Files gone since are lines the listing did not meet.
    if (m_unchanged && m_met.size() == m_lines.size())
        return;
    std::string text;
    text.reserve(m_text.size() + 4096);
    for (auto const& line : m_met) {
        text += json::to_text(MetaSummaryEntry { std::string(line.file), line.stamp.bytes, line.stamp.modified_ns,
            line.stamp.inode, json::RawJson { std::string(line.meta) } });
        text += '\n';
    }
    // A cache checked entry by entry: a write that is lost or torn only costs its entries.
    (void)write_file_atomic(folder / k_meta_summary_name, text, Durability::Cache);
}

// Starts reading the summary in the background so the caller can list the folder meanwhile.
// Without a file to open no thread starts, and take gives an empty summary.
MetaSummaryReader::MetaSummaryReader(std::filesystem::path const& folder)
    : m_fd(::open((folder / k_meta_summary_name).c_str(), O_RDONLY | O_CLOEXEC))
{
    if (!m_fd)
        return;
    struct stat st { };
    if (::fstat(m_fd.get(), &st) == 0 && st.st_size > 0)
        m_text.reserve(static_cast<size_t>(st.st_size) + 1);
    // If the thread cannot be started, the exception is swallowed and take does the read itself.
    try {
        m_thread = std::thread([this] {
            zv::set_current_thread_name("conv-meta-summary");
            m_read = read_rest(m_fd.get(), m_text).has_value();
        });
    } catch (...) {
    }
}

// The thread uses this object's members, and destroying a joinable std::thread would end the
// process, so a reader that was never taken waits here.
MetaSummaryReader::~MetaSummaryReader()
{
    if (m_thread.joinable())
        m_thread.join();
}

MetaSummary MetaSummaryReader::take()
{
    // The join must come before m_read and m_text are looked at, since the thread writes both. A
    // read that failed on the thread is not tried again.
    if (m_thread.joinable())
        m_thread.join();
    else if (m_fd && !m_read)
        m_read = read_rest(m_fd.get(), m_text).has_value();
    // Text from a failed read may be partial, so it is dropped.
    return MetaSummary::read(m_read ? std::move(m_text) : std::string());
}

} // namespace zv::conversations
