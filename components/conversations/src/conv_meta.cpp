/*
 * Derives a small summary from a whole conversation document and caches it in a sidecar file, so
 * that listing conversations need not parse each one. The sidecar records the document's size and
 * modification time, and a read accepts it only while both still match the file on disk. The
 * document must therefore be written before its sidecar. A save may first set the old sidecar
 * aside under the temporary name that the next cache write from the same thread will use.
 */
#include <conversations/atomic_write.hpp>
#include <conversations/conv_meta.hpp>
#include <conversations/store_paths.hpp>

#include <core/utf8.hpp>

#include <core/fs.hpp>
#include <fcntl.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::conversations {

namespace {

    // Doubles, strings and null give nothing, as does an unsigned value above INT64_MAX:
    // 9223372036854775808 is dropped rather than wrapped to a negative number.
    std::optional<int64_t> as_i64(json::Value const* v)
    {
        if (!v)
            return std::nullopt;
        if (v->kind() == json::Kind::Int)
            return v->as_int();
        if (v->kind() == json::Kind::UInt && v->as_uint() <= static_cast<uint64_t>(INT64_MAX))
            return static_cast<int64_t>(v->as_uint());
        return std::nullopt;
    }

} // namespace

json::Value build_conv_meta(json::Value const& document)
{
    json::Object meta;
    for (auto key : { "convId", "title", "titleSource", "model", "messageIndex", "savedAt", "starred", "archived",
             "projectPath", "reviewerRole" }) {
        auto const* v = document.find(key);
        // A key missing from the document is stored as null, so readers of the summary find the
        // same keys for every conversation.
        meta[key] = v ? *v : json::Value();
    }
    uint64_t count = 0;
    std::optional<int64_t> last;
    if (auto const* messages = document.find("messages"); messages && messages->is_array()) {
        for (auto const& m : messages->as_array()) {
            if (auto const* type = m.find("type"); type && type->is_string()) {
                auto const& t = type->as_string();
                if (t == "user" || t == "assistant" || t == "tool")
                    ++count;
            }
            // Counts for messages of any type, unlike messageCount. With a user message at 100,
            // one of type "system" at 250 and an assistant one at 200, the count is 2 and the
            // latest time 250.
            if (auto at = as_i64(m.find("receivedAt")))
                last = last ? std::max(*last, *at) : *at;
        }
    }
    // The document's own value wins even when it is earlier than the time found in the messages.
    if (auto top = as_i64(document.find("lastMessageAt")))
        last = top;
    meta["messageCount"] = count;
    meta["lastMessageAt"] = last ? json::Value(static_cast<long long>(*last)) : json::Value();
    return meta;
}

namespace {

    FileStamp stamp_of(struct stat const& st)
    {
        FileStamp stamp;
        stamp.bytes = static_cast<uint64_t>(st.st_size);
        stamp.inode = static_cast<uint64_t>(st.st_ino);
        // A time before 1970 would wrap to a huge number in the unsigned cast, so the field then
        // keeps its initial value. Otherwise 2 s and 5 ns become 2000000005.
        if (st.st_mtim.tv_sec >= 0)
            stamp.modified_ns
                = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
        return stamp;
    }

} // namespace

std::expected<FileStamp, IoError> file_stamp(std::filesystem::path const& path)
{
    return file_stamp_at(AT_FDCWD, path.c_str());
}

std::expected<FileStamp, IoError> file_stamp_at(int dir_fd, char const* name)
{
    struct stat st { };
    // With flags at 0 a symbolic link is followed, so the stamp describes the file it points to.
    // An absolute name ignores dir_fd.
    if (::fstatat(dir_fd, name, &st, 0) != 0)
        return std::unexpected(io_error_from_errno(errno));
    return stamp_of(st);
}

std::expected<void, IoError> write_meta_cache(
    std::filesystem::path const& conv_file, std::string_view conv_id, json::Value const& meta)
{
    auto folder = conv_file.parent_path();
    if (folder.empty())
        return std::unexpected(IoError { EINVAL, "conversation sans parent" });
    auto stamp = file_stamp(conv_file);
    if (!stamp)
        return std::unexpected(stamp.error());
    // The stamp is that of the file as it stands now, so meta must come from those same bytes.
    // Summarising older content would pair it with the new stamp, and read_meta_cache would accept
    // it.
    CachedConvMeta cached { stamp->bytes, stamp->modified_ns, meta };
    auto text = json::to_text(cached);
    // The sidecar is checked against its document's size and time when read: a lost or torn
    // one only costs a read of the document.
    auto written = write_file_atomic(
        meta_sidecar_of(conv_file).value_or(meta_sidecar_path(folder, conv_id)), text, Durability::Cache);
    if (!written)
        return std::unexpected(written.error());
    return {};
}

std::optional<json::Value> read_meta_cache(std::filesystem::path const& conv_file, std::string_view conv_id)
{
    auto folder = conv_file.parent_path();
    // Taken before the sidecar is read: if a save lands in between, the newer sidecar carries
    // another stamp and is refused, which only costs a read of the document.
    auto stamp = file_stamp(conv_file);
    if (!stamp)
        return std::nullopt;
    auto text = fs::read_file(meta_sidecar_of(conv_file).value_or(meta_sidecar_path(folder, conv_id)));
    if (!text)
        return std::nullopt;
    auto cached = json::from_text<CachedConvMeta>(*text);
    if (!cached)
        return std::nullopt;
    // Either difference is enough: a sidecar recorded at 4096 bytes is refused once the document
    // has 4100, whatever its time. The inode is neither stored nor compared.
    if (cached->shard_bytes != stamp->bytes || cached->modified_ns != stamp->modified_ns)
        return std::nullopt;
    return std::move(cached->meta);
}

namespace {

    std::optional<std::filesystem::path> sidecar_of_store_file(std::filesystem::path const& conv_file)
    {
        if (!zv::is_valid_utf8(conv_file.filename().string()))
            return std::nullopt;
        return meta_sidecar_of(conv_file);
    }

} // namespace

void remove_meta_sidecar(std::filesystem::path const& conv_file)
{
    auto sidecar = sidecar_of_store_file(conv_file);
    if (!sidecar)
        return;
    // Taking an error code keeps remove from throwing; a failure is ignored.
    std::error_code ec;
    std::filesystem::remove(*sidecar, ec);
}

// Once renamed, the old summary can no longer be found under its real name, and its file is ready
// to be overwritten in place. The temporary name holds the process and thread ids, so the
// write_meta_cache that follows must run on this same thread to pick it up.
void set_aside_meta_sidecar(std::filesystem::path const& conv_file)
{
    auto sidecar = sidecar_of_store_file(conv_file);
    if (!sidecar)
        return;
    // ENOENT means there was no sidecar to move. After any other failure it is deleted instead, so
    // that the old one does not stay in place.
    if (::rename(sidecar->c_str(), atomic_temp_path(*sidecar).c_str()) != 0 && errno != ENOENT)
        remove_meta_sidecar(conv_file);
}

// For a save that ends without a new sidecar; it must run on the thread that set the old one
// aside, or the name will differ. After a successful cache write the temporary name is already
// gone and the unlink does nothing.
void drop_set_aside_meta_sidecar(std::filesystem::path const& conv_file)
{
    if (auto sidecar = sidecar_of_store_file(conv_file))
        ::unlink(atomic_temp_path(*sidecar).c_str());
}

} // namespace zv::conversations
