/*
 * Turns JSON operation records into a std::variant and back, for a variant type the caller
 * chooses. read() looks at the kind of the next value: an array is taken whole and handed to
 * read_array_form, anything else goes through the tag reader, and both paths end in read_members,
 * which builds the alternative at the tag's index. That index picks both a VariantShape and a
 * variant alternative, so the caller's shapes must stand in the order of the alternatives of V.
 * write() relies on the same order and produces the object form.
 */
#pragma once
// Reading of the agent's operation records: an object tagged by "operation", or the array form
// [tag, fields in declared order], with the reader texts the agent is shown.
#include <core/json/codec.hpp>

#include <fmt/format.h>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zv::session_state::tagged_op {

// One row per alternative: keys names the array elements after the tag, by position. must_reach is
// indexed by the same positions, so it needs as many entries as keys.
struct VariantShape {
    std::string_view tag;
    std::vector<std::string_view> keys;
    // Fields the array form must reach even when they may hold null.
    std::vector<bool> must_reach;
};

// `where` names the members in error paths, as the source they came from does.
template<typename V, size_t... I>
Result<V> read_alternative(std::string_view enum_name, size_t index, json::Value const& members,
    json::Source const* where, std::index_sequence<I...>)
{
    // This error stands when index matches no alternative, since the fold below then never calls
    // the lambda.
    Result<V> out = std::unexpected(Error { "unknown variant" });
    auto one = [&]<size_t K>(std::integral_constant<size_t, K>) {
        using A = std::variant_alternative_t<K, V>;
        auto const& rec = json::record_of<A>();
        // A null `where`, as in the array form, gives an empty path and false for the below-root
        // flag.
        json::TreeSource inner(members, where ? where->path() : std::string(), where && where->below_root());
        auto a = rec.read(inner, "struct variant " + std::string(enum_name) + "::" + std::string(rec.name()));
        if (!a)
            out = std::unexpected(std::move(a.error()));
        else
            out = V(std::in_place_index<K>, std::move(*a));
    };
    ((I == index ? one(std::integral_constant<size_t, I> {}) : (void)0), ...);
    return out;
}

template<typename V>
Result<V> read_members(
    std::string_view enum_name, size_t index, json::Value const& members, json::Source const* where = nullptr)
{
    return read_alternative<V>(enum_name, index, members, where, std::make_index_sequence<std::variant_size_v<V>> {});
}

template<typename V> std::string_view variant_name(size_t index)
{
    std::string_view name;
    [&]<size_t... I>(std::index_sequence<I...>)
    {
        ((I == index ? (void)(name = json::record_of<std::variant_alternative_t<I, V>>().name()) : (void)0), ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>> {});
    return name;
}

inline std::vector<std::string_view> tags(std::span<VariantShape const> shapes)
{
    std::vector<std::string_view> out;
    for (auto const& shape : shapes)
        out.push_back(shape.tag);
    return out;
}

inline std::string elements_word(size_t n) { return n == 1 ? "element" : "elements"; }

template<typename V>
Result<V> read_array_form(std::string_view enum_name, std::span<VariantShape const> shapes, json::Array const& elements)
{
    if (elements.empty())
        return make_error("missing field `operation`");
    json::Value const& tag = elements.front();
    if (!tag.is_string())
        return make_error("invalid type: " + json::describe(tag) + ", expected variant identifier");
    auto const names = tags(shapes);
    size_t index = 0;
    while (index < names.size() && names[index] != tag.as_string())
        ++index;
    if (index == names.size())
        return make_error("unknown variant `" + tag.as_string() + "`, expected " + json::one_of(names));

    auto const& shape = shapes[index];
    // The empty array has already returned, so taking off the tag can't wrap below zero.
    size_t const given = elements.size() - 1;
    size_t const count = shape.keys.size();
    json::Object members;
    // Surplus elements are left out here and reported at the end. Absent ones get no member at
    // all, unlike an explicit null, which is passed on.
    for (size_t i = 0; i < given && i < count; ++i)
        members.emplace(std::string(shape.keys[i]), elements[i + 1]);
    auto op = read_members<V>(enum_name, index, json::Value(std::move(members)));
    // A missing field doesn't end the read yet, because the length check below may replace it;
    // other errors return at once. The test matches the start of the message, so the record
    // reader's wording matters here.
    bool const missing_only = !op && op.error().message.starts_with("missing field");
    if (!op && !missing_only)
        return op;
    // Starts at the first position without an element. The number reported is the position of the
    // first unreached must_reach field: with must_reach {true, false, true} and one field given, i
    // goes from 1 to 2 and the message says 2.
    for (size_t i = given; i < count; ++i) {
        if (shape.must_reach[i])
            return make_error(fmt::format("invalid length {}, expected struct variant {}::{} with {} {}", i, enum_name,
                variant_name<V>(index), count, elements_word(count)));
    }
    if (!op)
        return op;
    // Checked last, so errors in the fields come before a surplus. Five fields for three keys give
    // "invalid length 5, expected 3 elements in sequence".
    if (given > count)
        return make_error(
            fmt::format("invalid length {}, expected {} {} in sequence", given, count, elements_word(count)));
    return op;
}

template<typename V> Result<V> read(json::Source& src, std::string_view enum_name, std::span<VariantShape const> shapes)
{
    auto kind = src.peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind == json::Kind::Array) {
        auto tree = src.take();
        if (!tree)
            return std::unexpected(std::move(tree.error()));
        auto op = read_array_form<V>(enum_name, shapes, tree->as_array());
        // read_array_form was given no source, so its message goes through src.fail here.
        if (!op)
            return std::unexpected(src.fail(std::move(op.error().message)));
        return op;
    }
    auto split = json::detail::read_tag(src, enum_name, "operation", tags(shapes));
    if (!split)
        return std::unexpected(std::move(split.error()));
    auto op = read_members<V>(enum_name, split->first, split->second, &src);
    // A tree's error already holds its path; text gets the position of the whole operation.
    if (!op && !src.is_text())
        return op;
    if (!op)
        return std::unexpected(src.fail(std::move(op.error().message)));
    return op;
}

template<typename V> void write(json::Writer& w, V const& op, std::span<VariantShape const> shapes)
{
    std::visit(
        [&](auto const& alternative) {
            using A = std::decay_t<decltype(alternative)>;
            w.begin_object();
            w.key("operation");
            // Indexed by the active alternative, so the span needs a row for every alternative of
            // V.
            w.string(shapes[op.index()].tag);
            json::record_of<A>().write_fields(w, alternative);
            w.end_object();
        },
        op);
}

} // namespace zv::session_state::tagged_op
