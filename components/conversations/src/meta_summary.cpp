#include <conversations/atomic_write.hpp>
#include <conversations/document_scan.hpp>
#include <conversations/meta_summary.hpp>

#include <core/fs.hpp>

#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace zv::conversations {

namespace {

    std::optional<uint64_t> plain_u64(std::string_view text)
    {
        uint64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    std::string line_of(MetaSummaryEntry const& entry) { return json::to_text(entry) + '\n'; }

} // namespace

MetaSummary MetaSummary::load(std::filesystem::path const& folder)
{
    MetaSummary summary;
    auto text = fs::read_file(folder / k_meta_summary_name);
    if (!text)
        return summary;
    summary.m_text = std::move(*text);
    std::string_view all = summary.m_text;
    summary.m_torn = !all.empty() && all.back() != '\n';
    while (!all.empty()) {
        auto end = all.find('\n');
        auto line = all.substr(0, end);
        all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
        if (line.empty())
            continue;
        ++summary.m_lines;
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
        if (!shape || !shape->object || !file || !bytes || !modified || !inode || !meta)
            continue;
        std::string_view name = file->substr(1, file->size() - 2);
        if (file_escaped) {
            auto decoded = scanned_string(*file);
            if (!decoded)
                continue;
            name = summary.m_decoded_names.emplace_back(std::move(*decoded));
        }
        summary.m_entries.insert_or_assign(name, Held { FileStamp { *bytes, *modified, *inode }, *meta });
    }
    return summary;
}

std::optional<std::string_view> MetaSummary::find(std::string_view file, FileStamp const& stamp) const
{
    auto found = m_entries.find(file);
    if (found == m_entries.end())
        return std::nullopt;
    auto const& held = found->second.stamp;
    if (held.bytes != stamp.bytes || held.modified_ns != stamp.modified_ns || held.inode != stamp.inode)
        return std::nullopt;
    return found->second.meta;
}

void MetaSummary::keep(std::string_view file)
{
    auto found = m_entries.find(file);
    if (found != m_entries.end() && !found->second.met) {
        found->second.met = true;
        ++m_met;
    }
}

void MetaSummary::record(std::string file, FileStamp const& stamp, std::string meta_text)
{
    m_new.push_back(MetaSummaryEntry { std::move(file), stamp.bytes, stamp.modified_ns, stamp.inode, json::RawJson { std::move(meta_text) } });
}

void MetaSummary::store(std::filesystem::path const& folder)
{
    size_t const live = m_met + m_new.size();
    bool const rewrite = m_torn || m_lines + m_new.size() > 2 * live + 64;
    if (m_new.empty() && !rewrite)
        return;
    auto const path = folder / k_meta_summary_name;
    std::string text;
    if (rewrite) {
        for (auto const& [name, held] : m_entries) {
            if (held.met)
                text += line_of(MetaSummaryEntry { std::string(name), held.stamp.bytes, held.stamp.modified_ns,
                    held.stamp.inode, json::RawJson { std::string(held.meta) } });
        }
    }
    for (auto const& entry : m_new)
        text += line_of(entry);
    // A cache checked entry by entry: a write that is lost or torn only costs its entries.
    if (rewrite) {
        (void)write_file_atomic(path, text, Durability::Cache);
        return;
    }
    // Whole lines in one append: another instance appending at the same time never splits one.
    fs::UniqueFd fd { ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) };
    if (fd)
        (void)!::write(fd.get(), text.data(), text.size());
}

} // namespace zv::conversations
