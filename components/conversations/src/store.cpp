#include <conversations/conv_meta.hpp>
#include <conversations/delta_save.hpp>
#include <conversations/document_scan.hpp>
#include <conversations/index_service.hpp>
#include <conversations/lenient_json.hpp>
#include <conversations/meta_summary.hpp>
#include <conversations/store.hpp>
#include <conversations/store_paths.hpp>

#include <core/cut_values.hpp>
#include <core/utf8.hpp>

#include <core/fs.hpp>
#include <shell/task_pool.hpp>

#include <condition_variable>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace zv::conversations {

namespace {

    using Clock = std::chrono::steady_clock;

    // The whole file as UTF-8 text; the kind is kept so a missing file can be told apart.
    std::expected<std::string, IoError> read_text(std::filesystem::path const& path)
    {
        auto out = read_whole_file(path);
        if (out && !zv::is_valid_utf8(*out))
            return std::unexpected(IoError { EILSEQ, "stream did not contain valid UTF-8" });
        return out;
    }

    bool path_exists(std::filesystem::path const& path)
    {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    }

    struct Listed {
        std::filesystem::path path;
        std::string id;
    };

    // The conversation files of a folder, by name, in listing order, with the folder held open
    // so that each can be looked at without walking the path again.
    class Listing {
    public:
        // None for a missing folder.
        static Result<std::optional<Listing>> of(std::filesystem::path const& folder)
        {
            if (!path_exists(folder))
                return std::optional<Listing> {};
            Listing listing(folder);
            if (!listing.m_dir)
                return make_error(fmt::format("read_dir {}: {}", folder.string(), io_error_from_errno(errno).message));
            while (auto const* entry = ::readdir(listing.m_dir.get())) {
                std::string_view name = entry->d_name;
                if (zv::is_valid_utf8(name) && is_conversation_file_name(name))
                    listing.m_names.emplace_back(name);
            }
            return std::optional<Listing>(std::move(listing));
        }

        std::vector<std::string> const& names() const { return m_names; }
        int fd() const { return ::dirfd(m_dir.get()); }
        Listed file(std::string const& name) const
        {
            return { m_folder / name,
                name.substr(k_conv_prefix.size(), name.size() - k_conv_prefix.size() - k_conv_suffix.size()) };
        }

    private:
        explicit Listing(std::filesystem::path const& folder)
            : m_folder(folder)
            , m_dir(::opendir(folder.c_str()), &::closedir)
        {
        }

        std::filesystem::path m_folder;
        std::unique_ptr<DIR, int (*)(DIR*)> m_dir;
        std::vector<std::string> m_names;
    };

    // Conversation files of the folder in listing order; empty for a missing folder.
    Result<std::vector<Listed>> list_conversation_files(std::filesystem::path const& folder)
    {
        auto listing = TRY(Listing::of(folder));
        std::vector<Listed> out;
        if (listing) {
            for (auto const& name : listing->names())
                out.push_back(listing->file(name));
        }
        return out;
    }

    struct ScannedDocument {
        bool object { false };
        std::optional<std::string> conv_id;
    };

    // The whole text checked as the reader reads it, and its top-level `convId` when that is text
    // (the last one, as the reader keeps it).
    std::expected<ScannedDocument, ScanFailure> scan_document(std::string_view text)
    {
        ScannedDocument out;
        auto shape = scan_json(text, [&](TopLevelMember const& member) {
            if (member.key_escaped ? scanned_key(member) == "convId" : member.key == "convId")
                out.conv_id = scanned_string(member.value);
        });
        if (!shape)
            return std::unexpected(std::move(shape.error()));
        out.object = shape->object;
        return out;
    }

    // The `convId` a stored document holds; none when the file is missing, does not parse or has
    // no text id.
    std::optional<std::string> stored_conv_id(std::filesystem::path const& path)
    {
        if (auto own = own_write_owner(path))
            return own;
        auto text = read_text(path);
        if (!text)
            return std::nullopt;
        auto scanned = scan_document(*text);
        if (!scanned)
            return std::nullopt;
        return std::move(scanned->conv_id);
    }

    // The file of `conv_id`. An id that is not plain had, in earlier versions, a file under its
    // readable form alone; when that file holds this conversation it moves to the new name.
    std::filesystem::path conv_file_for(std::filesystem::path const& dir, std::string const& conv_id)
    {
        auto path = conv_file_path_in(dir, conv_id);
        if (is_plain_conv_id(conv_id) || path_exists(path))
            return path;
        auto legacy = dir / (std::string(k_conv_prefix) + legacy_conv_file_key(conv_id) + std::string(k_conv_suffix));
        if (stored_conv_id(legacy) == conv_id) {
            remove_meta_sidecar(legacy);
            if (::rename(legacy.c_str(), path.c_str()) != 0 && errno != ENOENT)
                spdlog::warn("[conversations] move {} to {} failed: {}", legacy.string(), path.string(),
                    io_error_from_errno(errno).message);
        }
        return path;
    }

    // What the store acknowledges must read back: text the reader refuses would load as nothing.
    // The index takes a document's id from the document itself, so a document saved under another
    // id (or none) would be found under one after a save and under the other after a rebuild.
    // Text that is JSON but not an object is kept as it is: no index holds it either way.
    // One scan checks the whole text and meets the top-level `convId` on its way.
    Result<void> check_document(std::string_view payload, std::string const& conv_id)
    {
        auto shape = scan_document(payload);
        if (!shape && shape.error().fault == ScanFault::TooDeep)
            return make_error(
                fmt::format("conv_save: document imbriqué sur plus de {} niveaux, rien n'est écrit", json::k_max_nesting));
        if (!shape)
            return make_error(fmt::format(
                "conv_save: `payload` n'est pas un JSON lisible ({}), rien n'est écrit", shape.error().message));
        if (!shape->object)
            return {};
        auto const& own = shape->conv_id;
        if (!own || own->empty())
            return make_error("conv_save: le document n'a pas de `convId` (texte non vide), rien n'est écrit");
        if (*own != conv_id)
            return make_error(fmt::format("conv_save: le `convId` du document ({}) n'est pas celui de l'appel ({}), rien n'est écrit",
                cut_with_ellipsis(*own, 200), cut_with_ellipsis(conv_id, 200)));
        return {};
    }

    // A save's check of its document, run on a thread of its own while the document's bytes go to
    // disk. Whoever needs the verdict while the check has not started yet runs it there and then,
    // so a save never waits for a thread that is busy or gone (in a forked child, for instance).
    class CheckBesideWrite {
    public:
        explicit CheckBesideWrite(std::function<Result<void>()> check)
            : m_shared(std::make_shared<Shared>())
        {
            m_shared->check = std::move(check);
            // One thread, made at the first save and kept until the process ends.
            static auto* pool = new zv::shell::TaskPool(1, "conv-save-check");
            try {
                pool->post([shared = m_shared] { shared->run(); });
            } catch (std::system_error const&) {
                // No thread to be had: the verdict is taken here when asked for.
            }
        }
        CheckBesideWrite(CheckBesideWrite const&) = delete;
        CheckBesideWrite& operator=(CheckBesideWrite const&) = delete;
        // The check reads the caller's text: it must be over, or never begin, before the text goes.
        ~CheckBesideWrite()
        {
            std::unique_lock lock(m_shared->mutex);
            if (!m_shared->started) {
                m_shared->started = true;
                return;
            }
            m_shared->cv.wait(lock, [&] { return m_shared->done; });
        }

        // What the check found; what it threw is thrown here, on the caller's thread.
        Result<void> const& verdict()
        {
            m_shared->run();
            std::unique_lock lock(m_shared->mutex);
            m_shared->cv.wait(lock, [&] { return m_shared->done; });
            if (m_shared->thrown)
                std::rethrow_exception(m_shared->thrown);
            return *m_shared->result;
        }

    private:
        struct Shared {
            std::mutex mutex;
            std::condition_variable cv;
            bool started { false };
            bool done { false };
            std::function<Result<void>()> check;
            std::optional<Result<void>> result;
            std::exception_ptr thrown;

            void run()
            {
                {
                    std::lock_guard lock(mutex);
                    if (started)
                        return;
                    started = true;
                }
                std::optional<Result<void>> r;
                std::exception_ptr e;
                try {
                    r = check();
                } catch (...) {
                    e = std::current_exception();
                }
                {
                    std::lock_guard lock(mutex);
                    result = std::move(r);
                    thrown = e;
                    done = true;
                }
                cv.notify_all();
            }
        };
        std::shared_ptr<Shared> m_shared;
    };

} // namespace

Result<std::filesystem::path> resolve_conversations_dir(std::filesystem::path const& app_data_dir)
{
    if (app_data_dir.empty())
        return make_error("app_data_dir: no application data folder");
    return conversations_dir_of(app_data_dir);
}

Result<std::filesystem::path> ensure_conversations_dir(Folder const& folder)
{
    auto dir = TRY(folder);
    if (!path_exists(dir)) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec)
            return make_error(fmt::format("mkdir {}: {}", dir.string(), io_error_from_errno(ec.value()).message));
    }
    return dir;
}

Result<ConvSaveTiming> conv_save(Folder const& folder, std::string const& conv_id, std::string payload, json::Value const& meta)
{
    auto start = Clock::now();
    if (conv_id.empty())
        return make_error("conv_save: conv_id vide");
    auto dir = TRY(folder);
    auto path = conv_file_for(dir, conv_id);
    ConvSaveTiming timing;
    timing.path_ms = elapsed_ms(start);

    std::optional<std::string> foreign;
    std::optional<Error> refused;
    auto written = with_conv_write_lock(conv_id, [&]() -> std::expected<AtomicWriteTiming, IoError> {
        if (auto stored = stored_conv_id(path); stored && *stored != conv_id) {
            foreign = std::move(*stored);
            return AtomicWriteTiming {};
        }
        // The document is checked while its bytes go to disk; only then does its old list
        // record go, right before the new document takes its place.
        CheckBesideWrite check([&] { return check_document(payload, conv_id); });
        auto done = write_file_atomic(path, payload, Durability::Flushed, [&] {
            if (auto const& checked = check.verdict(); !checked) {
                refused = checked.error();
                return false;
            }
            set_aside_meta_sidecar(path);
            return true;
        });
        if (done)
            note_own_write(path, conv_id);
        return done;
    });
    if (foreign)
        return make_error(fmt::format("conv_save: {} contient la conversation {}, rien n'est écrit", path.string(), *foreign));
    if (refused)
        return std::unexpected(std::move(*refused));
    if (!written) {
        drop_set_aside_meta_sidecar(path);
        return make_error(fmt::format("write atomique {}: {}", path.string(), written.error().message));
    }
    if (auto cached = write_meta_cache(path, conv_id, meta); !cached) {
        drop_set_aside_meta_sidecar(path);
        spdlog::warn("[conversations] meta cache write {} failed: {}", conv_id, cached.error().message);
    }

    auto t_index = Clock::now();
    schedule_conv_reindex(dir, conv_id, std::move(payload));
    timing.index_schedule_ms = elapsed_ms(t_index);
    timing.dir_ms = written->dir_ms;
    timing.write_ms = written->write_ms;
    timing.rename_ms = written->rename_ms;
    timing.attempts = written->attempts;
    timing.total_ms = elapsed_ms(start);
    return timing;
}

Result<json::Value> conv_load_one(Folder const& folder, std::string const& conv_id)
{
    if (conv_id.empty())
        return json::Value();
    auto dir = TRY(folder);
    auto path = conv_file_for(dir, conv_id);
    auto text = read_text(path);
    if (!text) {
        if (text.error().code == ENOENT)
            return json::Value();
        return make_error(fmt::format("read {}: {}", path.string(), text.error().message));
    }
    auto doc = parse_json_lenient(*text);
    if (!doc) {
        spdlog::warn("[conversations] load_one corrupt {} skipped: {}", path.string(), doc.error().message);
        return json::Value();
    }
    return std::move(*doc);
}

Result<json::Array> conv_load_all(Folder const& folder)
{
    auto dir = TRY(folder);
    auto files = TRY(list_conversation_files(dir));
    json::Array out;
    for (auto const& file : files) {
        auto text = read_text(file.path);
        if (!text) {
            spdlog::warn("[conversations] read {} failed: {}", file.path.string(), text.error().message);
            continue;
        }
        auto doc = parse_json_lenient(*text);
        if (!doc) {
            spdlog::warn("[conversations] corrupt {} skipped: {}", file.path.string(), doc.error().message);
            continue;
        }
        out.push_back(std::move(*doc));
    }
    return out;
}

namespace {

    // The list record of one file read from its sidecar or, failing that, from the document
    // itself (the sidecar then rewritten when the cache is on); none with the warning when the
    // document cannot be read.
    std::optional<json::Value> meta_of_file(Listed const& file, bool use_cache)
    {
        if (use_cache) {
            if (auto cached = read_meta_cache(file.path, file.id))
                return cached;
        }
        auto text = read_text(file.path);
        if (!text) {
            spdlog::warn("[conversations] meta read {} failed: {}", file.path.string(), text.error().message);
            return std::nullopt;
        }
        auto doc = parse_json_lenient(*text);
        if (!doc) {
            spdlog::warn("[conversations] meta corrupt {} skipped: {}", file.path.string(), doc.error().message);
            return std::nullopt;
        }
        auto meta = build_conv_meta(*doc);
        if (use_cache)
            (void)write_meta_cache(file.path, file.id, meta);
        return meta;
    }

    constexpr size_t k_trim_after_bytes = 1u << 20;

    void append_record(std::string& answer, std::string_view record)
    {
        answer += answer.size() > 1 ? "," : "";
        answer += record;
    }

} // namespace

Result<json::RawJson> conv_load_meta_all(Folder const& folder, bool use_cache)
{
    auto dir = TRY(folder);
    json::RawJson answer { "[" };
    if (!use_cache) {
        auto listing = TRY(Listing::of(dir));
        for (size_t i = 0; listing && i < listing->names().size(); ++i) {
            if (auto meta = meta_of_file(listing->file(listing->names()[i]), false))
                append_record(answer.text, json::write(*meta));
        }
    } else {
        MetaSummaryReader reader(dir);
        auto listing = TRY(Listing::of(dir));
        if (listing && !listing->names().empty()) {
            auto summary = reader.take();
            answer.text.reserve(summary.text_size());
            for (auto const& name : listing->names()) {
                // The time is taken before the record is read: a file that changes in between is
                // met with a newer time next time, never trusted with an older record.
                auto stamp = file_stamp_at(listing->fd(), name.c_str());
                if (stamp) {
                    if (auto kept = summary.find(name, *stamp)) {
                        append_record(answer.text, *kept);
                        summary.met_kept(name, *stamp, *kept);
                        continue;
                    }
                }
                auto meta = meta_of_file(listing->file(name), true);
                if (!meta)
                    continue;
                auto text = json::write(*meta);
                append_record(answer.text, text);
                if (stamp)
                    summary.met_new(name, *stamp, std::move(text));
            }
            summary.store(dir);
        }
    }
    answer.text += ']';
    // A large history leaves its summary, names and records in this thread's arena.
    if (answer.text.size() > k_trim_after_bytes)
        ::malloc_trim(0);
    return answer;
}

Result<void> conv_delete(Folder const& folder, std::string const& conv_id)
{
    auto dir = TRY(folder);
    auto path = conv_file_for(dir, conv_id);
    auto removed = with_conv_write_lock(conv_id, [&]() -> Result<void> {
        remove_meta_sidecar(path);
        if (!path_exists(path))
            return {};
        if (::unlink(path.c_str()) != 0)
            return make_error(fmt::format("remove {}: {}", path.string(), io_error_from_errno(errno).message));
        return {};
    });
    if (!removed)
        return removed;
    schedule_conv_deindex(dir, conv_id);
    return {};
}

Result<bool> conv_is_migrated(Folder const& folder)
{
    auto dir = TRY(folder);
    return path_exists(dir / k_migrated_marker);
}

Result<void> conv_mark_migrated(Folder const& folder)
{
    auto dir = TRY(ensure_conversations_dir(folder));
    auto marker = dir / k_migrated_marker;
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return make_error(fmt::format("write marker: {}", io_error_from_errno(errno).message));
    bool ok = ::write(fd, "1", 1) == 1;
    int err = errno;
    ::close(fd);
    if (!ok)
        return make_error(fmt::format("write marker: {}", io_error_from_errno(err).message));
    return {};
}

Result<ConvSaveDeltaResult> conv_save_delta(
    Folder const& folder, std::string const& conv_id, std::string const& delta, json::Value const& meta)
{
    auto start = Clock::now();
    if (conv_id.empty())
        return make_error("conv_save_delta: conv_id vide");
    auto request = from_text_lenient<ConvSaveDeltaRequest>(delta);
    if (!request)
        return make_error("delta illisible: " + request.error().message);
    auto dir = TRY(folder);
    auto path = conv_file_for(dir, conv_id);
    ConvSaveDeltaResult result;
    result.timing.path_ms = elapsed_ms(start);

    set_aside_meta_sidecar(path);
    auto applied = apply_conv_delta(path, conv_id, *request);
    if (!applied || !write_meta_cache(path, conv_id, meta))
        drop_set_aside_meta_sidecar(path);
    if (!applied)
        return make_error(delta_failure_text(applied.error()));

    auto t_index = Clock::now();
    schedule_conv_reindex_from_file(dir, conv_id);
    result.timing.index_schedule_ms = elapsed_ms(t_index);
    result.seq = applied->seq;
    result.apply_ms = applied->apply_ms;
    result.serialize_ms = applied->serialize_ms;
    result.timing.dir_ms = applied->write.dir_ms;
    result.timing.write_ms = applied->write.write_ms;
    result.timing.rename_ms = applied->write.rename_ms;
    result.timing.attempts = applied->write.attempts;
    result.timing.total_ms = elapsed_ms(start);
    return result;
}

Result<uint64_t> conv_import_legacy(Folder const& folder, json::Array const& payloads)
{
    auto dir = TRY(ensure_conversations_dir(folder));
    uint64_t count = 0;
    for (auto const& payload : payloads) {
        auto const* id = payload.find("convId");
        if (!payload.is_object() || !id || !id->is_string() || id->as_string().empty())
            continue;
        auto const& conv_id = id->as_string();
        auto path = conv_file_for(dir, conv_id);
        auto text = json::write(payload);
        // An import never replaces a conversation that is already on disk, only a file that
        // does not read as one (left torn by an older import, for instance).
        auto written = with_conv_write_lock(conv_id, [&] {
            return write_file_atomic_new(path, text, [](std::filesystem::path const& existing) {
                auto old = read_text(existing);
                return old && !parse_json_lenient(*old);
            });
        });
        if (!written)
            spdlog::warn("[conversations] import {} failed: {}", path.string(), written.error().message);
        bool wrote = written && *written;
        if (!wrote)
            continue;
        index_conversation_now(dir, conv_id, payload);
        ++count;
    }
    return count;
}

} // namespace zv::conversations
