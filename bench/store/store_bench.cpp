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

struct Paired {
    double ours;
    double floor;
};

// Times the floor and ours alternately, so that a drift of the disk's speed weighs on both alike.
// `prepare` runs untimed before each of ours: it stands for the command decoding its request.
template<typename Floor, typename Prepare, typename Ours> Paired paired_medians(int runs, Floor&& floor, Prepare&& prepare, Ours&& ours)
{
    std::vector<double> our_times;
    std::vector<double> floor_times;
    for (int i = 0; i < runs; ++i) {
        wait_for_indexer_idle();
        auto start = std::chrono::steady_clock::now();
        floor();
        floor_times.push_back(seconds_since(start));
        prepare();
        wait_for_indexer_idle();
        start = std::chrono::steady_clock::now();
        ours();
        our_times.push_back(seconds_since(start));
    }
    std::sort(our_times.begin(), our_times.end());
    std::sort(floor_times.begin(), floor_times.end());
    return { our_times[our_times.size() / 2], floor_times[floor_times.size() / 2] };
}

constexpr int k_store_runs = 21;

} // namespace

int main()
{
    auto dir = fs::temp_directory_path() / fmt::format("zv-store-bench-{}", ::getpid());
    fs::create_directories(dir / "conversations");
    zv::conversations::Folder folder(dir / "conversations");
    // Every save's reindex runs at once, so that each timed save can wait for the previous one's.
    zv::conversations::set_coalesce_ms(0);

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

    fmt::print("store: 2,000 messages, {:.1f} MB, median of {} runs each\n", payload.size() / 1e6, k_store_runs);
    // Beside the conversation, so that the floor meets what the folder holds as the saves do.
    auto floor_target = dir / "conversations" / "floor.json";
    auto floor = [&] { durable_rewrite(floor_target, payload); };
    zv::conversations::ConvSaveTiming steps;
    std::string sent;
    auto whole = paired_medians(
        k_store_runs, floor, [&] { sent = payload; },
        [&] { steps = zv::conversations::conv_save(folder, "bench", std::move(sent), meta).value(); });
    report("whole save", whole.ours, "durable rewrite", whole.floor, 1.1);
    fmt::print("  last save's own steps: path {:.2f} ms, folder {:.2f} ms, write {:.2f} ms, rename {:.2f} ms, index {:.2f} ms, "
               "total {:.2f} ms\n",
        steps.path_ms, steps.dir_ms, steps.write_ms, steps.rename_ms, steps.index_schedule_ms, steps.total_ms);

    uint64_t seq = 0;
    int64_t next_id = 2000;
    std::string one_message;
    std::string request_text;
    zv::conversations::ConvSaveDeltaResult last_delta;
    auto next_request = [&] {
        auto added = message(next_id);
        one_message = json::write(added);
        json::Object op;
        op["op"] = "set";
        op["msgId"] = static_cast<long long>(next_id++);
        op["message"] = std::move(added);
        json::Object request;
        request["baseSeq"] = seq;
        request["messageDeltas"] = json::Array { json::Value(std::move(op)) };
        request_text = json::write(json::Value(std::move(request)));
    };
    auto delta = paired_medians(k_store_runs, floor, next_request, [&] {
        last_delta = zv::conversations::conv_save_delta(folder, "bench", request_text, meta).value();
        seq = last_delta.seq;
    });
    report("delta save (one message added)", delta.ours, "durable rewrite", delta.floor, 1.2);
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
