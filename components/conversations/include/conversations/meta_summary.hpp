#pragma once
// The history listing's summary: one file beside the conversations holding, for each
// conversation file, its list record with the size and last-write time of the file it was made
// from, so that a listing costs one read of the summary and one metadata query per file instead
// of one sidecar read per file. An entry counts only while its file still has that size, time
// and inode (a save replaces the file, so the inode tells even two saves in one clock tick
// apart); a summary that is lost, torn, stale or changed by another instance
// only costs those sidecar reads again, and the listing that paid for them writes the entries.
#include <conversations/conv_meta.hpp>

#include <core/fs.hpp>
#include <core/json.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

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
    // The summary from the text of its file.
    static MetaSummary read(std::string text);

    // The size of the summary as read, a measure of the answer it makes.
    size_t text_size() const { return m_text.size(); }

    // The record text of `file` when its stamp is still the one recorded. The listing asks for
    // its files in its own order, the order the summary is written in, so the next line is
    // usually the one; others are looked up.
    std::optional<std::string_view> find(std::string_view file, FileStamp const& stamp);

    // Each file the listing met, in its order, with the record it answered: the summary written
    // next. `kept` for a record `find` gave, a new record otherwise.
    void met_kept(std::string_view file, FileStamp const& stamp, std::string_view meta);
    void met_new(std::string file, FileStamp const& stamp, std::string meta);

    // Writes the summary anew from what the listing met, unless that is what was read.
    void store(std::filesystem::path const& folder);

private:
    struct Line {
        std::string_view file;
        FileStamp stamp;
        std::string_view meta;
    };

    std::optional<size_t> position_of(std::string_view file);

    std::string m_text;
    std::deque<std::string> m_owned;
    std::vector<Line> m_lines;
    size_t m_next { 0 };
    // The last line of each file, made the first time the listing's order is left.
    std::optional<std::unordered_map<std::string_view, size_t>> m_index;
    bool m_unchanged { true };
    std::vector<Line> m_met;
};

// The summary's file read on a thread of its own while the caller lists the folder, both of
// which take a while in a large history, into a buffer the caller's thread made, so that the
// memory goes back where the caller trims it; read by `take` itself when no thread could be had.
class MetaSummaryReader {
public:
    explicit MetaSummaryReader(std::filesystem::path const& folder);
    ~MetaSummaryReader();
    MetaSummaryReader(MetaSummaryReader const&) = delete;
    MetaSummaryReader& operator=(MetaSummaryReader const&) = delete;

    MetaSummary take();

private:
    zv::fs::UniqueFd m_fd;
    std::string m_text;
    bool m_read { false };
    std::thread m_thread;
};

} // namespace zv::conversations
