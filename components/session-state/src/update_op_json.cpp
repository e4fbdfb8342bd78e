/*
 * Reads and writes UpdateOp as JSON, with one static table tying each tag to its field names.
 * Reading accepts an object tagged by "operation" or an array that starts with the tag; both
 * routes find the tag's index and build that alternative through its record reader. The row number
 * in the table serves as the variant index in both directions, so rows and UpdateOp alternatives
 * must keep the same order. Errors from the array and member readers go through the source's fail
 * before they leave read.
 */
#include <session_state/records_json.hpp>

#include <array>
#include <fmt/format.h>

namespace zv::json {

using session_state::UpdateOp;

namespace {

    // keys and must_reach run in parallel: position i describes array element i + 1, since element
    // 0 is the tag.
    struct VariantShape {
        std::string_view tag;
        std::vector<std::string_view> keys;
        // Fields the array form must reach even when they may hold null.
        std::vector<bool> must_reach;
    };

    // The size comes from the variant, so a row too many doesn't compile, but a row too few would
    // leave an empty one at the end without an error. The order isn't checked by the compiler
    // either. The table is built on first use and lives until the program ends.
    std::array<VariantShape, std::variant_size_v<UpdateOp>> const& shapes()
    {
        static std::array<VariantShape, std::variant_size_v<UpdateOp>> const table { {
            { "set_field", { "field", "value" }, { true, true } },
            { "add_commit", { "hash", "subject" }, { true, true } },
            { "add_todo", { "text" }, { true } },
            { "mark_todo_done", { "index", "text", "done" }, { false, false, true } },
            { "remove_todo", { "index", "text" }, { false, false } },
            { "add_reference", { "path", "note" }, { true, true } },
            { "remove_reference", { "index" }, { true } },
            { "add_note", { "text" }, { true } },
            { "remove_note", { "index", "note", "text" }, { false, false, false } },
            { "gate_open", { "label", "kind" }, { true, false } },
            { "gate_close", { "choice" }, { true } },
            { "set_usage", { "tok_in", "tok_out", "tok_cr", "tok_cw", "context_tokens", "cost_usd", "rounds" },
                { true, true, false, false, false, false, false } },
            { "add_usage_round",
                { "request_id", "model", "tok_in", "tok_out", "tok_cr", "tok_cw", "context_tokens", "cost_usd",
                    "duration_ms" },
                { true, true, true, true, false, false, false, false, false } },
        } };
        return table;
    }

    std::vector<std::string_view> tags()
    {
        std::vector<std::string_view> out;
        for (auto const& shape : shapes())
            out.push_back(shape.tag);
        return out;
    }

    std::string elements_word(size_t n) { return n == 1 ? "element" : "elements"; }

    template<size_t... I>
    Result<UpdateOp> read_alternative(size_t index, Value const& members, std::index_sequence<I...>)
    {
        // Stands when index is past the last alternative; otherwise the lambda replaces it with
        // the record or the record reader's error.
        Result<UpdateOp> out = std::unexpected(Error { "unknown variant" });
        auto one = [&]<size_t K>(std::integral_constant<size_t, K>) {
            using A = std::variant_alternative_t<K, UpdateOp>;
            auto const& rec = record_of<A>();
            TreeSource inner(members);
            auto a = rec.read(inner, "struct variant UpdateOp::" + std::string(rec.name()));
            if (!a)
                out = std::unexpected(std::move(a.error()));
            else
                out = UpdateOp(std::in_place_index<K>, std::move(*a));
        };
        ((I == index ? one(std::integral_constant<size_t, I> {}) : (void)0), ...);
        return out;
    }

    Result<UpdateOp> read_members(size_t index, Value const& members)
    {
        return read_alternative(index, members, std::make_index_sequence<std::variant_size_v<UpdateOp>> {});
    }

    // Used in error texts; the name comes from the record, not from the tag in the table.
    std::string_view variant_name(size_t index)
    {
        std::string_view name;
        [&]<size_t... I>(std::index_sequence<I...>)
        {
            ((I == index ? (void)(name = record_of<std::variant_alternative_t<I, UpdateOp>>().name()) : (void)0), ...);
        }
        (std::make_index_sequence<std::variant_size_v<UpdateOp>> {});
        return name;
    }

    // [tag, field 1, field 2, ...]: the fields in declared order, null standing for "not given".
    Result<UpdateOp> read_array_form(Array const& elements)
    {
        if (elements.empty())
            return make_error("missing field `operation`");
        Value const& tag = elements.front();
        if (!tag.is_string())
            return make_error("invalid type: " + describe(tag) + ", expected variant identifier");
        auto const names = tags();
        size_t index = 0;
        while (index < names.size() && names[index] != tag.as_string())
            ++index;
        if (index == names.size())
            return make_error("unknown variant `" + tag.as_string() + "`, expected " + one_of(names));

        auto const& shape = shapes()[index];
        size_t const given = elements.size() - 1;
        size_t const count = shape.keys.size();
        Object members;
        // Pairs elements with keys: ["add_commit", "ab12", "Tidy"] becomes hash "ab12" and subject
        // "Tidy". The bound on count keeps shape.keys[i] in range when there are too many
        // elements.
        for (size_t i = 0; i < given && i < count; ++i)
            members.emplace(std::string(shape.keys[i]), elements[i + 1]);
        auto op = read_members(index, Value(std::move(members)));
        // An error about a field's value returns at once, ahead of the length errors. One that
        // starts with "missing field" waits, so that the loop below can report a short array
        // instead.
        bool const missing_only = !op && op.error().message.starts_with("missing field");
        if (!op && !missing_only)
            return op;
        // ["mark_todo_done", 2] gives one of three fields: position 1 may be left off but position
        // 2 may not, so the message says "invalid length 2" and "with 3 elements". ["gate_open",
        // "x"] gets through, as position 1 there needn't be reached.
        for (size_t i = given; i < count; ++i) {
            if (shape.must_reach[i])
                return make_error(fmt::format("invalid length {}, expected struct variant UpdateOp::{} with {} {}", i,
                    variant_name(index), count, elements_word(count)));
        }
        // The array reached its must_reach fields, so the record reader's own missing-field
        // message stands.
        if (!op)
            return op;
        // ["remove_reference", 0, 1] has given 2 and count 1, which reads "invalid length 2,
        // expected 1 element in sequence".
        if (given > count)
            return make_error(
                fmt::format("invalid length {}, expected {} {} in sequence", given, count, elements_word(count)));
        return op;
    }

}

Result<UpdateOp> Codec<UpdateOp>::read(Source& src)
{
    auto kind = src.peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind == Kind::Array) {
        auto tree = src.take();
        if (!tree)
            return std::unexpected(std::move(tree.error()));
        auto op = read_array_form(tree->as_array());
        if (!op)
            return std::unexpected(src.fail(std::move(op.error().message)));
        return op;
    }
    // The tag's position in tags() comes back as split->first and is used as the variant index;
    // split->second holds the members.
    auto split = detail::read_tag(src, "UpdateOp", "operation", tags());
    if (!split)
        return std::unexpected(std::move(split.error()));
    auto op = read_members(split->first, split->second);
    if (!op)
        return std::unexpected(src.fail(std::move(op.error().message)));
    return op;
}

void Codec<UpdateOp>::write(Writer& w, UpdateOp const& op)
{
    std::visit(
        [&](auto const& alternative) {
            using A = std::decay_t<decltype(alternative)>;
            // Each alternative is written in the object form, so an operation read from an array
            // comes out as an object.
            w.begin_object();
            w.key("operation");
            w.string(shapes()[op.index()].tag);
            record_of<A>().write_fields(w, alternative);
            w.end_object();
        },
        op);
}

} // namespace zv::json
