// A whole save and a delta save of a 2,000-message conversation, beside the floor of writing
// the same bytes to a temporary file, fsyncing it and renaming it, and beside an fsynced append.
#include <bench_support.hpp>

#include <conversations/indexer.hpp>
#include <conversations/store.hpp>
#include <core/json/writer.hpp>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
namespace json = zv::json;
using namespace zv::bench;

namespace {

json::Value message(int64_t id)
{
    json::Object m;
    m["id"] = static_cast<long long>(id);
    m["type"] = id % 2 ? "assistant" : "user";
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += fmt::format("Paragraph {} of message {}: some \"quoted\" words, a path C:\\temp and é à ü.\n", i, id);
    m["content"] = text;
    m["timestamp"] = static_cast<long long>(1'700'000'000'000 + id);
    return json::Value(std::move(m));
}

void durable_rewrite(fs::path const& target, std::string const& bytes)
{
    auto temp = target.string() + ".floor.tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    (void)!::write(fd, bytes.data(), bytes.size());
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
}

void durable_append(fs::path const& target, std::string const& bytes)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    (void)!::write(fd, bytes.data(), bytes.size());
    ::fsync(fd);
    ::close(fd);
}

// Saves come seconds apart in use, and the indexer has long finished the previous one: each
// timed save starts once the indexer is idle, so its disk writes are not counted twice.
void wait_for_indexer_idle()
{
    for (int i = 0; i < 6000; ++i) {
        auto [pending, busy] = zv::conversations::indexer_backlog();
        if (pending == 0 && !busy)
            return;
        ::usleep(5000);
    }
}

template<typename F> double median_of_paced(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        wait_for_indexer_idle();
        auto start = std::chrono::steady_clock::now();
        f();
        times.push_back(seconds_since(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main()
{
    auto dir = fs::temp_directory_path() / fmt::format("zv-store-bench-{}", ::getpid());
    fs::create_directories(dir / "conversations");
    zv::conversations::Folder folder(dir / "conversations");

    json::Object doc;
    doc["convId"] = "bench";
    doc["title"] = "A long conversation";
    json::Array messages;
    for (int64_t id = 0; id < 2000; ++id)
        messages.push_back(message(id));
    doc["messages"] = std::move(messages);
    auto payload = json::write(json::Value(std::move(doc)));
    json::Object meta_object;
    meta_object["title"] = "A long conversation";
    json::Value meta(std::move(meta_object));
    fmt::print("store: 2,000 messages, {:.1f} MB, median of {} runs\n", payload.size() / 1e6, k_runs);

    auto floor_target = dir / "floor.json";
    double rewrite = median_of(k_runs, [&] { durable_rewrite(floor_target, payload); });
    zv::conversations::ConvSaveTiming steps;
    double whole = median_of_paced(k_runs, [&] { steps = zv::conversations::conv_save(folder, "bench", payload, meta).value(); });
    report("whole save", whole, "durable rewrite", rewrite, 1.5);
    fmt::print("  last save's own steps: path {:.2f} ms, folder {:.2f} ms, write {:.2f} ms, rename {:.2f} ms, index {:.2f} ms, "
               "total {:.2f} ms\n",
        steps.path_ms, steps.dir_ms, steps.write_ms, steps.rename_ms, steps.index_schedule_ms, steps.total_ms);

    uint64_t seq = 0;
    int64_t next_id = 2000;
    std::string one_message;
    zv::conversations::ConvSaveDeltaResult last_delta;
    double delta = median_of_paced(k_runs, [&] {
        auto added = message(next_id);
        one_message = json::write(added);
        json::Object op;
        op["op"] = "set";
        op["msgId"] = static_cast<long long>(next_id++);
        op["message"] = std::move(added);
        json::Object request;
        request["baseSeq"] = seq;
        request["messageDeltas"] = json::Array { json::Value(std::move(op)) };
        auto result = zv::conversations::conv_save_delta(folder, "bench", json::write(json::Value(std::move(request))), meta);
        last_delta = result.value();
        seq = last_delta.seq;
    });
    report("delta save (one message added)", delta, "durable rewrite", rewrite, 1.5);
    fmt::print("  last delta's own steps: apply {:.2f} ms, serialize {:.2f} ms, write {:.2f} ms, rename {:.2f} ms, index {:.2f} ms, "
               "total {:.2f} ms\n",
        last_delta.apply_ms, last_delta.serialize_ms, last_delta.timing.write_ms, last_delta.timing.rename_ms,
        last_delta.timing.index_schedule_ms, last_delta.timing.total_ms);
    auto append_target = dir / "append.log";
    double append = median_of(k_runs, [&] { durable_append(append_target, one_message); });
    fmt::print("  durable append of the one message: {:.2f} ms\n", append * 1000);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
