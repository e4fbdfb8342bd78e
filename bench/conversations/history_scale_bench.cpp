// The history at scale: the listing and a common word's search over 100,000 conversations and
// over a 1 GB folder, on folders generated once and kept under the build folder (a first run
// spends minutes making and indexing them).
#include <bench_support.hpp>

#include <conversations/conv_meta.hpp>
#include <conversations/fts/indexing.hpp>
#include <conversations/fts/schema.hpp>
#include <conversations/index_service.hpp>
#include <conversations/meta_summary.hpp>
#include <conversations/store.hpp>
#include <core/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
namespace json = zv::json;
namespace conv = zv::conversations;
namespace fts = zv::conversations::fts;
using namespace zv::bench;

namespace {

// Bump when the generated folders change, so that cached ones are made again.
constexpr char const* k_generation = "history-scale v1";
// The word searched: frequent in the generated text, as "projet" is in a working user's history.
constexpr char const* k_common_word = "projet";

struct Shape {
    std::string name;
    // Its folder under the build folder's bench-data.
    std::string folder;
    int conversations;
    int messages;
    int words;
    // The common word's search: a goal, or none where only what it does is reported.
    std::optional<double> search_goal_ms;
};

// Words in order of frequency (Zipf): common French words first, then made-up ones.
class Vocabulary {
public:
    Vocabulary()
    {
        for (auto const* w : { "le", "de", "la", "et", "les", "des", "un", k_common_word, "une", "est", "en", "que", "qui",
                 "pour", "pas", "dans", "sur", "avec", "ce", "il", "elle", "nous", "vous", "fichier", "erreur", "serveur",
                 "code", "fonction", "donc", "alors", "très", "peut", "aussi", "être", "avoir", "faire", "après", "déjà",
                 "réponse", "problème", "même", "données", "système", "début", "créer", "vérifier", "modèle", "écrire" })
            m_words.emplace_back(w);
        char const* syllables[] = { "ba", "be", "bi", "bo", "ca", "ce", "ci", "co", "da", "de", "di", "do", "fa", "fe", "fi",
            "ga", "gi", "la", "le", "li", "lo", "ma", "me", "mi", "mo", "na", "ne", "ni", "no", "ra", "re", "ri", "ro", "sa",
            "se", "si", "so", "ta", "te", "ti", "to", "va", "ve", "vi", "zé", "gé", "ré", "pé" };
        std::mt19937_64 rng(42);
        while (m_words.size() < 12000) {
            std::string w;
            for (int s = 0, n = 2 + static_cast<int>(rng() % 3); s < n; ++s)
                w += syllables[rng() % std::size(syllables)];
            m_words.push_back(std::move(w));
        }
        double sum = 0;
        for (size_t r = 0; r < m_words.size(); ++r)
            m_cumulative.push_back(sum += 1.0 / static_cast<double>(r + 1));
    }

    std::string const& draw(std::mt19937_64& rng) const
    {
        double u = static_cast<double>(rng() >> 11) * 0x1.0p-53 * m_cumulative.back();
        auto at = std::upper_bound(m_cumulative.begin(), m_cumulative.end(), u) - m_cumulative.begin();
        return m_words[std::min<size_t>(static_cast<size_t>(at), m_words.size() - 1)];
    }

    std::string sentence(std::mt19937_64& rng, int words) const
    {
        std::string out;
        for (int i = 0; i < words; ++i) {
            if (i)
                out += ' ';
            out += draw(rng);
        }
        return out;
    }

private:
    std::vector<std::string> m_words;
    std::vector<double> m_cumulative;
};

std::string conversation_text(Vocabulary const& vocabulary, std::mt19937_64& rng, int index, Shape const& shape)
{
    json::Object doc;
    int64_t const saved = 1'700'000'000'000 + static_cast<int64_t>(index) * 60'000;
    doc["version"] = 4;
    doc["convId"] = fmt::format("bench-{:06}", index);
    doc["title"] = vocabulary.sentence(rng, 4);
    doc["model"] = "kelvra-large";
    json::Array messages;
    for (int m = 0; m < shape.messages; ++m) {
        json::Object msg;
        msg["id"] = m;
        msg["type"] = m % 2 ? "assistant" : "user";
        int words = shape.words / 2 + static_cast<int>(rng() % static_cast<uint64_t>(shape.words));
        msg["content"] = vocabulary.sentence(rng, words);
        msg["receivedAt"] = static_cast<long long>(saved - (shape.messages - m) * 1000);
        messages.push_back(json::Value(std::move(msg)));
    }
    doc["messages"] = std::move(messages);
    doc["messageIndex"] = shape.messages / 2;
    doc["nextMsgId"] = shape.messages;
    doc["savedAt"] = static_cast<long long>(saved);
    doc["lastMessageAt"] = static_cast<long long>(saved);
    if (index % 13 == 0)
        doc["starred"] = true;
    if (index % 29 == 0)
        doc["archived"] = true;
    return json::write(json::Value(std::move(doc)));
}

// The folder of `shape` under the build folder, made and indexed unless a finished one is there.
fs::path generated_folder(fs::path const& cache, Shape const& shape)
{
    auto dir = cache / shape.folder / "conversations";
    auto marker = cache / shape.folder / "generated";
    std::string const want = fmt::format("{} {} {} {}", k_generation, shape.conversations, shape.messages, shape.words);
    if (std::ifstream in(marker); in) {
        std::string have;
        std::getline(in, have);
        if (have == want)
            return dir;
    }
    std::error_code ec;
    fs::remove_all(cache / shape.folder, ec);
    fs::create_directories(dir);
    fmt::print("  generating {} ({} conversations of {} messages) in {}\n", shape.name, shape.conversations, shape.messages,
        dir.string());
    std::fflush(stdout);
    Vocabulary vocabulary;
    std::mt19937_64 rng(7);
    uint64_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < shape.conversations; ++c) {
        auto text = conversation_text(vocabulary, rng, c, shape);
        auto id = fmt::format("bench-{:06}", c);
        auto path = dir / fmt::format("conv__{}.json", id);
        std::ofstream(path, std::ios::binary) << text;
        bytes += text.size();
        // The sidecar a save leaves beside its document.
        (void)conv::write_meta_cache(path, id, conv::build_conv_meta(*json::parse(text)));
    }
    fmt::print("  wrote {:.0f} MB in {:.0f} s; indexing\n", static_cast<double>(bytes) / 1e6, seconds_since(start));
    std::fflush(stdout);
    auto db = fts::open_search_index(dir).value();
    (void)fts::rebuild_if_needed(db, dir).value();
    (void)fts::checkpoint_wal(db);
    db.close();
    fmt::print("  indexed in {:.0f} s\n", seconds_since(start));
    std::ofstream(marker) << want << '\n';
    return dir;
}

double resident_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void listing_rows(fs::path const& dir, Shape const& shape)
{
    conv::Folder folder(dir);
    size_t records = 0;
    size_t answer_bytes = 0;
    auto list = [&] {
        auto answer = conv::conv_load_meta_all(folder, true).value();
        answer_bytes = answer.text.size();
        records = 0;
        for (size_t at = 0; (at = answer.text.find("\"convId\":", at)) != std::string::npos; ++at)
            ++records;
    };
    // A history without its summary, as on the first start of this version: one sidecar read
    // per conversation, after which the summary is there.
    auto summary = dir / conv::k_meta_summary_name;
    double per_sidecar = median_of(3, [&] {
        std::error_code ec;
        fs::remove(summary, ec);
        list();
    });
    double before = resident_mib();
    double kept = median_of(k_runs, list);
    double after = resident_mib();
    report(fmt::format("listing {} ({} records, {:.1f} MB answer) from the kept summary", shape.name, records,
               static_cast<double>(answer_bytes) / 1e6),
        kept, "one sidecar read per conversation", per_sidecar, 0.2);
    fmt::print("  resident after {} listings: {:+.1f} MiB (goal <= +16 MiB){}\n", k_runs, after - before,
        verdict(after - before <= 16));
    std::fflush(stdout);
}

void search_row(fs::path const& dir, Shape const& shape)
{
    conv::ConvSearchArgs args;
    args.query = k_common_word;
    json::Value last;
    // The first search of a process opens the index and reads the folder for the drift check.
    auto start = std::chrono::steady_clock::now();
    (void)conv::conv_search(conv::Folder(dir), args).value();
    double first = seconds_since(start);
    double took = median_of(k_runs, [&] { last = conv::conv_search(conv::Folder(dir), args).value(); });
    auto const* hits = last.find("totalHits");
    auto const* results = last.find("results");
    bool timed_out = last.find("timedOut") != nullptr;
    auto what = fmt::format("common word over {}: ours {:.0f} ms (the first {:.0f} ms), {} hits, {} results{}", shape.name,
        took * 1000, first * 1000, hits ? hits->as_uint() : 0, results ? results->as_array().size() : 0,
        timed_out ? ", timed out" : "");
    if (shape.search_goal_ms)
        fmt::print("{} (goal <= {:.0f} ms){}\n", what, *shape.search_goal_ms, verdict(!timed_out && took * 1000 <= *shape.search_goal_ms));
    else
        fmt::print("{} (no goal: within the 2000 ms guard {})\n", what, timed_out ? "no" : "yes");
    std::fflush(stdout);
}

} // namespace

int main()
{
    auto build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    auto cache = build / "bench-data";
    Shape const hundred_thousand { "100,000 conversations", "history-100k", 100000, 12, 25, 300 };
    Shape const one_gigabyte { "1 GB folder", "history-1gb", 25000, 80, 70, std::nullopt };
    fmt::print("history at scale: folders kept in {}, median of {} runs\n", cache.string(), k_runs);
    std::fflush(stdout);
    for (auto const& shape : { hundred_thousand, one_gigabyte }) {
        auto dir = generated_folder(cache, shape);
        listing_rows(dir, shape);
        search_row(dir, shape);
    }
    return 0;
}
