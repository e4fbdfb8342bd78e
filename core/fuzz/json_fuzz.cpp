// Feeds arbitrary bytes to the text reader, the tree reader and the record layer, and checks
// that whatever reads also writes and reads back the same.
#include <core/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fuzz {

using namespace zv::json;

enum class Mode { Rearm, Flush, Stop };
auto json_enum(Tag<Mode>)
{
    return enumeration<Mode>({ { "rearm", Mode::Rearm }, { "flush", Mode::Flush }, { "stop", Mode::Stop } });
}

struct Note {
    std::string hash;
    std::optional<std::string> subject;
};
auto json_record(Tag<Note>)
{
    return record<Note>("Note", field("hash", &Note::hash), defaulted("subject", &Note::subject));
}

struct Clear { };
auto json_record(Tag<Clear>)
{
    return record<Clear>("Clear");
}
using Op = std::variant<Note, Clear>;
auto json_tagged(Tag<Op>)
{
    return tagged<Op>("Op", "operation", { "note", "clear" });
}

struct Doc {
    uint8_t version { 0 };
    std::optional<std::string> id;
    std::vector<Note> notes;
    std::map<std::string, int64_t> counts;
    double ratio { 0 };
    uint32_t page { 0 };
    Mode mode { Mode::Rearm };
    std::vector<Op> ops;
    Value extra;
    bool flag { false };
};
auto json_record(Tag<Doc>)
{
    return record<Doc>("Doc",
        field("version", &Doc::version),
        field("id", &Doc::id),
        defaulted("notes", &Doc::notes),
        defaulted("counts", &Doc::counts),
        defaulted("ratio", &Doc::ratio),
        defaulted("page", &Doc::page).label("usize"),
        defaulted("mode", &Doc::mode, Mode::Rearm),
        defaulted("ops", &Doc::ops),
        defaulted("extra", &Doc::extra),
        defaulted("flag", &Doc::flag));
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    using namespace fuzz;
    std::string_view text(reinterpret_cast<char const*>(data), size);

    auto tree = parse(text);
    if (tree) {
        auto again = parse(write(*tree));
        check(again && *again == *tree);
        check(parse(write_pretty(*tree)).has_value());
        auto from_tree = from_value<Doc>(*tree);
        if (from_tree)
            check(from_value<Doc>(*parse(to_text(*from_tree))).has_value());
    }
    auto doc = from_text<Doc>(text);
    if (doc) {
        auto back = from_text<Doc>(to_text(*doc));
        check(back.has_value());
        check(to_text(*back) == to_text(*doc));
    }
    return 0;
}
