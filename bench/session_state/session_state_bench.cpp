// 5,000 to-dos added one edit at a time: the last hundred edits against the first hundred; and a
// handover copy and cancel among 5,000 stored documents.
#include <bench_support.hpp>

#include <session_state/service.hpp>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zv::bench;
using namespace zv::session_state;

namespace {

std::unique_ptr<SessionStateService> service_in(fs::path const& root)
{
    SessionStateStore::Places places { root, [root]() -> zv::Result<fs::path> { return root / "home"; } };
    // The event is written as the page would receive it, then dropped.
    return std::make_unique<SessionStateService>(
        SessionStateStore(std::move(places), Clock::system()), [](std::string_view, std::string) {});
}

std::string todo_text(int i) { return fmt::format("Tâche numéro {} : vérifier le module {}", i, i % 97); }

double add_todos(SessionStateService& service, int from, int count)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = from; i < from + count; ++i)
        (void)service.update(std::string("conv-bench"), UpdateOp { AddTodo { todo_text(i) } });
    return seconds_since(start);
}

// The store's share of one edit: read the document, change it, save it, without the change
// event and the reply, which carry the whole document.
double store_edits(SessionStateStore const& store, int from, int count)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = from; i < from + count; ++i) {
        auto stored = store.load_session_state(std::string("conv-store"));
        bool const from_stored = stored.has_value();
        SessionStateDoc doc = from_stored ? std::move(*stored) : store.new_session_state_doc(std::string("conv-store"));
        int64_t const now = store.clock().now_ms();
        doc.todo.push_back(TodoItem { todo_text(i), false });
        doc.updated_at = moment_text(now);
        (void)store.save_session_state_edit(doc, "conv-store", UpdateOp { AddTodo { todo_text(i) } }, now, from_stored);
    }
    return seconds_since(start);
}

void todo_rows(fs::path const& root)
{
    constexpr int k_total = 5000;
    constexpr int k_slice = 100;
    auto service_owner = service_in(root);
    auto& service = *service_owner;
    double first = add_todos(service, 0, k_slice);
    (void)add_todos(service, k_slice, k_total - 2 * k_slice);
    double last = add_todos(service, k_total - k_slice, k_slice);
    // Every edit's event and reply carry the whole document, as the page expects: that share
    // grows with the list.
    report("session_state_update add_todo, the last 100 of 5,000 against the first 100", last, "first 100", first, 1.0);

    auto const& store = service.store();
    double store_first = store_edits(store, 0, k_slice);
    (void)store_edits(store, k_slice, k_total - 2 * k_slice);
    double store_last = store_edits(store, k_total - k_slice, k_slice);
    report("the store's share of those edits, the last 100 against the first 100", store_last, "first 100", store_first, 1.0);
}

// One handover copy and its cancellation, so that every round starts from the same documents.
std::pair<double, double> copy_and_cancel(SessionStateService& service, std::string const& target)
{
    auto start = std::chrono::steady_clock::now();
    (void)service.copy_to("group-a", target, true, std::nullopt);
    double const copy = seconds_since(start);
    start = std::chrono::steady_clock::now();
    (void)service.cancel_handover("group-a", target);
    return { copy, seconds_since(start) };
}

void handover_rows(fs::path const& root)
{
    // Both folders are made side by side and their rounds go by turns, so that both meet the same
    // machine load and the same file system: on one without a journal, a new file's inode is
    // looked for past every inode freed nearby in the last minutes (earlier runs, other
    // programs), which is no work of the copy's and would otherwise fall on one side only.
    auto lone_owner = service_in(root / "alone");
    auto& lone = *lone_owner;
    auto service_owner = service_in(root / "among");
    auto& service = *service_owner;
    (void)lone.update(std::string("group-a"), UpdateOp { AddTodo { "source" } });
    for (int i = 0; i < 5000; ++i)
        (void)service.update(fmt::format("other-{}", i), UpdateOp { AddTodo { "une tâche" } });
    (void)service.update(std::string("group-a"), UpdateOp { AddTodo { "source" } });

    std::vector<double> copies, cancels, lone_copies, lone_cancels;
    for (int i = 0; i < k_runs; ++i) {
        auto [copy, cancel] = copy_and_cancel(service, fmt::format("target-{}", i));
        copies.push_back(copy);
        cancels.push_back(cancel);
        auto [lone_copy, lone_cancel] = copy_and_cancel(lone, fmt::format("target-{}", i));
        lone_copies.push_back(lone_copy);
        lone_cancels.push_back(lone_cancel);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // What stays among 5,000 documents is one stat call per document, by which the group index
    // knows that none of them changed; no document is read.
    report("handover copy among 5,000 documents", median(copies), "the same with no other document",
        median(lone_copies), 1.5);
    fmt::print("handover cancel among 5,000 documents: {:.2f} ms, with no other document {:.2f} ms\n",
        median(cancels) * 1000, median(lone_cancels) * 1000);
    double const scan = median_of(k_runs, [&] { (void)service.store().load_group("group-a"); });
    fmt::print("finding the group among 5,000 documents: {:.2f} ms\n", scan * 1000);
}

} // namespace

int main()
{
    char pattern[] = "/tmp/zv-session-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    fs::path const root = pattern;
    todo_rows(root / "todos");
    handover_rows(root / "handover");
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
