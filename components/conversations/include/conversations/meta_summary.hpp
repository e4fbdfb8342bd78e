#pragma once
// The history listing's summary: one file beside the conversations holding, for each
// conversation file, its list record with the size and last-write time of the file it was made
// from, so that a listing costs one read of the summary and one metadata query per file instead
// of one sidecar read per file. An entry counts only while its file still has that size, time
// and inode (a save replaces the file, so the inode tells even two saves in one clock tick
// apart); a summary that is lost, torn, stale or changed by another instance
// only costs those sidecar reads again, and the listing that paid for them writes the entries.
#include <conversations/conv_meta.hpp>

#include <core/json.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zv::conversations {

inline constexpr std::string_view k_meta_summary_name = ".meta_summary.jsonl";

// One line of the summary.
struct MetaSummaryEntry {
    std::string file;
    uint64_t shard_bytes { 0 };
    uint64_t modified_ns { 0 };
    uint64_t inode { 0 };
    json::RawJson meta;
};

inline auto json_record(json::Tag<MetaSummaryEntry>)
{
    using namespace zv::json;
    return record<MetaSummaryEntry>("MetaSummaryEntry", field("file", &MetaSummaryEntry::file),
        field("shard_bytes", &MetaSummaryEntry::shard_bytes), field("modified_ns", &MetaSummaryEntry::modified_ns),
        field("inode", &MetaSummaryEntry::inode), field("meta", &MetaSummaryEntry::meta));
}

class MetaSummary {
public:
    // The summary of the folder as stored; every problem leaves entries out.
    static MetaSummary load(std::filesystem::path const& folder);

    // The record text of `file` when its stamp is still the one recorded.
    std::optional<std::string_view> find(std::string_view file, FileStamp const& stamp) const;

    // Notes that the listing met `file` with the entry it had.
    void keep(std::string_view file);
    // Notes a record made anew for `file` as it stood at `stamp`.
    void record(std::string file, FileStamp const& stamp, std::string meta_text);

    // Writes what changed: new entries are appended, or the summary is written anew from the
    // entries the listing met when the old lines would outnumber them (files gone, records
    // replaced) or its last line was torn.
    void store(std::filesystem::path const& folder);

private:
    struct Held {
        FileStamp stamp;
        std::string_view meta;
        bool met { false };
    };

    std::string m_text;
    std::deque<std::string> m_decoded_names;
    std::unordered_map<std::string_view, Held> m_entries;
    size_t m_lines { 0 };
    bool m_torn { false };
    std::vector<MetaSummaryEntry> m_new;
    size_t m_met { 0 };
};

} // namespace zv::conversations
