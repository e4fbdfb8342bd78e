#pragma once
// The record layer: typed reading and writing of JSON by one table per type.
//
// A record is a plain struct plus one function, found by argument-dependent lookup, that lists
// its fields in declared order:
//
//   struct CommitNote { std::string hash; std::string subject; };
//   inline auto json_record(zv::json::Tag<CommitNote>)
//   {
//       using namespace zv::json;
//       return record<CommitNote>("CommitNote",
//           field("hash", &CommitNote::hash),          // required (member is not optional)
//           field("subject", &CommitNote::subject));
//   }
//
//   field(key, &T::m)                  required; if m is std::optional: absent-is-none (a missing
//                                      key or null is none; the array form still needs the element)
//   defaulted(key, &T::m, v)           a missing key or array element takes v (T{} without v);
//                                      null is accepted only when m is std::optional
//   .label("usize") on a field         the expectation word of an integer field ("usize")
//   .skip_if_none() on a field         written only when it holds a value
//   record<T>(...).closed()            unknown keys fail with "unknown field `k`, expected ..."
//
//   auto note = zv::json::from_text<CommitNote>(text);   // stored text: positions, duplicates
//   auto note = zv::json::from_value<CommitNote>(tree);  // a tree: no positions
//   std::string s = zv::json::to_text(note);             // {"hash":"..","subject":".."}
//   std::string p = zv::json::to_pretty_text(note);
//
// Unit enumerations (strings, or a one-key map with a null value):
//
//   enum class Mode { Rearm, Flush, Stop };
//   inline auto json_enum(zv::json::Tag<Mode>)
//   {
//       return zv::json::enumeration<Mode>({ { "rearm", Mode::Rearm }, { "flush", Mode::Flush }, { "stop", Mode::Stop } });
//   }
//
// Internally tagged enumerations over a std::variant of records (the tag key is written first):
//
//   using UpdateOp = std::variant<AddTodo, Clear>;
//   inline auto json_tagged(zv::json::Tag<UpdateOp>)
//   {
//       return zv::json::tagged<UpdateOp>("UpdateOp", "operation", { "add_todo", "clear" });
//   }
//   // each alternative's record is read with the expectation "struct variant UpdateOp::<Name>"
//   // where <Name> is the alternative record's own name.
//
// Anything else can specialise zv::json::Codec<T> with expected(), read(Source&) and
// write(Writer&, T const&). Built in: bool, every integer type (u8..u64, i16..i64), double,
// std::string, std::optional, std::vector, std::map<std::string, T>, Value and RawJson.
#include <core/error.hpp>
#include <core/json/reader.hpp>
#include <core/json/value.hpp>
#include <core/json/writer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zv::json {

template<typename T>
struct Tag { };

// JSON text kept as it is: written verbatim; read as any value and written back compact.
struct RawJson {
    std::string text { "null" };
};

template<typename T, typename = void>
struct Codec;

namespace detail {

template<typename T>
struct IsOptional : std::false_type { };
template<typename T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Inner = T;
};

template<typename T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

std::string integer_label(bool is_signed, size_t bytes);
// Reads an integer into [min, max] (as i128 bounds split in two parts) with the given label.
Result<uint64_t> read_unsigned(Source& src, uint64_t max, std::string_view label);
Result<int64_t> read_signed(Source& src, int64_t min, int64_t max, std::string_view label);

template<Integer T>
Result<T> read_integer(Source& src, std::string_view label)
{
    if constexpr (std::is_unsigned_v<T>) {
        auto v = read_unsigned(src, std::numeric_limits<T>::max(), label);
        if (!v)
            return std::unexpected(std::move(v.error()));
        return static_cast<T>(*v);
    } else {
        auto v = read_signed(src, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), label);
        if (!v)
            return std::unexpected(std::move(v.error()));
        return static_cast<T>(*v);
    }
}

std::string array_expectation(std::string_view expecting, size_t count);

} // namespace detail

// ---- scalars ----

template<>
struct Codec<bool> {
    static std::string expected() { return "a boolean"; }
    static Result<bool> read(Source& src);
    static void write(Writer& w, bool v) { w.boolean(v); }
};

template<detail::Integer T>
struct Codec<T> {
    static std::string expected() { return detail::integer_label(std::is_signed_v<T>, sizeof(T)); }
    static Result<T> read(Source& src) { return detail::read_integer<T>(src, expected()); }
    static void write(Writer& w, T v)
    {
        if constexpr (std::is_signed_v<T>)
            w.i64(v);
        else
            w.u64(v);
    }
};

template<>
struct Codec<double> {
    static std::string expected() { return "f64"; }
    static Result<double> read(Source& src);
    static void write(Writer& w, double v) { w.f64(v); }
};

template<>
struct Codec<std::string> {
    static std::string expected() { return "a string"; }
    static Result<std::string> read(Source& src);
    static void write(Writer& w, std::string const& v) { w.string(v); }
};

template<>
struct Codec<Value> {
    static std::string expected() { return "any valid JSON value"; }
    static Result<Value> read(Source& src) { return src.take(); }
    static void write(Writer& w, Value const& v) { w.value(v); }
};

template<>
struct Codec<RawJson> {
    static std::string expected() { return "any valid JSON value"; }
    static Result<RawJson> read(Source& src);
    static void write(Writer& w, RawJson const& v) { w.raw(v.text); }
};

// ---- containers ----

template<typename T>
struct Codec<std::optional<T>> {
    static std::string expected() { return Codec<T>::expected(); }
    static Result<std::optional<T>> read(Source& src)
    {
        auto kind = src.peek();
        if (!kind)
            return std::unexpected(std::move(kind.error()));
        if (*kind == Kind::Null) {
            auto s = src.scalar();
            if (!s)
                return std::unexpected(std::move(s.error()));
            return std::optional<T> {};
        }
        auto v = Codec<T>::read(src);
        if (!v)
            return std::unexpected(std::move(v.error()));
        return std::optional<T>(std::move(*v));
    }
    static void write(Writer& w, std::optional<T> const& v)
    {
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
};

template<typename T>
struct Codec<std::vector<T>> {
    static std::string expected() { return "a sequence"; }
    static Result<std::vector<T>> read(Source& src)
    {
        auto kind = src.peek();
        if (!kind)
            return std::unexpected(std::move(kind.error()));
        if (*kind != Kind::Array)
            return std::unexpected(src.invalid_type(expected()));
        if (auto r = src.begin_array(); !r)
            return std::unexpected(std::move(r.error()));
        std::vector<T> out;
        for (;;) {
            auto more = src.next_element();
            if (!more)
                return std::unexpected(std::move(more.error()));
            if (!*more)
                return out;
            auto v = Codec<T>::read(src);
            if (!v)
                return std::unexpected(std::move(v.error()));
            out.push_back(std::move(*v));
        }
    }
    static void write(Writer& w, std::vector<T> const& v)
    {
        w.begin_array();
        for (auto const& e : v)
            Codec<T>::write(w, e);
        w.end_array();
    }
};

template<typename T, typename Cmp>
struct Codec<std::map<std::string, T, Cmp>> {
    using Map = std::map<std::string, T, Cmp>;
    static std::string expected() { return "a map"; }
    static Result<Map> read(Source& src)
    {
        auto kind = src.peek();
        if (!kind)
            return std::unexpected(std::move(kind.error()));
        if (*kind != Kind::Object)
            return std::unexpected(src.invalid_type(expected()));
        if (auto r = src.begin_object(); !r)
            return std::unexpected(std::move(r.error()));
        Map out;
        std::string key;
        for (;;) {
            auto more = src.next_key(key);
            if (!more)
                return std::unexpected(std::move(more.error()));
            if (!*more)
                return out;
            auto v = Codec<T>::read(src);
            if (!v)
                return std::unexpected(std::move(v.error()));
            out.insert_or_assign(std::move(key), std::move(*v));
        }
    }
    static void write(Writer& w, Map const& m)
    {
        w.begin_object();
        for (auto const& [k, v] : m) {
            w.key(k);
            Codec<T>::write(w, v);
        }
        w.end_object();
    }
};

// ---- records ----

enum class Presence : uint8_t {
    Required, // absent key: "missing field"; missing array element: invalid length
    Defaulted, // absent key or missing array element: the default
};

template<typename T, typename M>
struct Field {
    using Owner = T;
    using Member = M;

    std::string_view key;
    M T::*member;
    Presence presence { Presence::Required };
    M default_value {};
    std::string_view label_override {};
    bool omit_when_none { false };

    // The expectation word of an integer field, e.g. "usize".
    Field label(std::string_view word) const
    {
        Field f = *this;
        f.label_override = word;
        return f;
    }
    // Left out of the written object when it holds no value.
    Field skip_if_none() const
    {
        Field f = *this;
        f.omit_when_none = true;
        return f;
    }
};

template<typename T, typename M>
Field<T, M> field(std::string_view key, M T::*member)
{
    return Field<T, M> { key, member, Presence::Required, M {} };
}

template<typename T, typename M>
Field<T, M> defaulted(std::string_view key, M T::*member, M default_value = M {})
{
    return Field<T, M> { key, member, Presence::Defaulted, std::move(default_value) };
}
// defaulted("x", &T::flag, true) with a literal of another type.
template<typename T, typename M, typename D>
    requires(!std::is_same_v<std::decay_t<D>, M> && std::is_constructible_v<M, D>)
Field<T, M> defaulted(std::string_view key, M T::*member, D&& default_value)
{
    return Field<T, M> { key, member, Presence::Defaulted, M(std::forward<D>(default_value)) };
}

template<typename T, typename... Fields>
class Record {
public:
    static constexpr size_t k_count = sizeof...(Fields);

    Record(std::string_view name, Fields... fields)
        : m_name(name)
        , m_fields(std::move(fields)...)
    {
        size_t i = 0;
        std::apply([&](auto const&... f) { ((m_keys[i++] = f.key), ...); }, m_fields);
    }

    Record closed() const
    {
        Record r = *this;
        r.m_closed = true;
        return r;
    }

    std::string_view name() const { return m_name; }
    std::string expected() const { return "struct " + std::string(m_name); }

    // Reads the next value of `src`; `expecting` replaces "struct <Name>" in messages.
    Result<T> read(Source& src, std::string_view expecting = {}) const
    {
        std::string exp = expecting.empty() ? expected() : std::string(expecting);
        auto kind = src.peek();
        if (!kind)
            return std::unexpected(std::move(kind.error()));
        if (*kind == Kind::Object)
            return read_object(src);
        if (*kind == Kind::Array)
            return read_array(src, exp);
        return std::unexpected(src.invalid_type(exp));
    }

    // Writes the fields without the surrounding braces (tagged enumerations add their tag first).
    void write_fields(Writer& w, T const& v) const
    {
        std::apply([&](auto const&... f) { (write_field(w, v, f), ...); }, m_fields);
    }
    void write(Writer& w, T const& v) const
    {
        w.begin_object();
        write_fields(w, v);
        w.end_object();
    }

private:
    template<typename F>
    static Result<void> read_member(Source& src, T& out, F const& f)
    {
        using M = typename F::Member;
        Result<M> v = [&]() -> Result<M> {
            if constexpr (detail::Integer<M>) {
                if (!f.label_override.empty())
                    return detail::read_integer<M>(src, f.label_override);
            } else if constexpr (detail::IsOptional<M>::value) {
                using I = typename detail::IsOptional<M>::Inner;
                if constexpr (detail::Integer<I>) {
                    if (!f.label_override.empty()) {
                        auto k = src.peek();
                        if (!k)
                            return std::unexpected(std::move(k.error()));
                        if (*k == Kind::Null) {
                            auto s = src.scalar();
                            if (!s)
                                return std::unexpected(std::move(s.error()));
                            return M {};
                        }
                        auto i = detail::read_integer<I>(src, f.label_override);
                        if (!i)
                            return std::unexpected(std::move(i.error()));
                        return M(*i);
                    }
                }
            }
            return Codec<M>::read(src);
        }();
        if (!v)
            return std::unexpected(std::move(v.error()));
        out.*(f.member) = std::move(*v);
        return {};
    }

    Result<void> read_index(Source& src, T& out, size_t index) const
    {
        Result<void> result;
        size_t i = 0;
        std::apply([&](auto const&... f) { ((i++ == index ? (void)(result = read_member(src, out, f)) : (void)0), ...); }, m_fields);
        return result;
    }

    // Settles field `index` when it was not given; false when it is required.
    bool settle_absent(T& out, size_t index, bool array_form) const
    {
        bool ok = true;
        size_t i = 0;
        std::apply([&](auto const&... f) {
            ((i++ == index ? (void)(ok = settle_field(out, f, array_form)) : (void)0), ...);
        },
            m_fields);
        return ok;
    }
    template<typename F>
    static bool settle_field(T& out, F const& f, bool array_form)
    {
        using M = typename F::Member;
        if (f.presence == Presence::Defaulted) {
            out.*(f.member) = f.default_value;
            return true;
        }
        if constexpr (detail::IsOptional<M>::value) {
            if (!array_form) {
                out.*(f.member) = std::nullopt;
                return true;
            }
        }
        return false;
    }

    size_t index_of(std::string_view key) const
    {
        for (size_t i = 0; i < k_count; ++i) {
            if (m_keys[i] == key)
                return i;
        }
        return k_count;
    }

    Result<T> read_object(Source& src) const
    {
        if (auto r = src.begin_object(); !r)
            return std::unexpected(std::move(r.error()));
        T out {};
        std::array<bool, k_count == 0 ? 1 : k_count> seen {};
        std::string key;
        for (;;) {
            auto more = src.next_key(key);
            if (!more)
                return std::unexpected(std::move(more.error()));
            if (!*more)
                break;
            size_t index = index_of(key);
            if (index == k_count) {
                if (m_closed)
                    return std::unexpected(src.fail(unknown_field(key)));
                if (auto r = src.skip(); !r)
                    return std::unexpected(std::move(r.error()));
                continue;
            }
            if (seen[index] && src.is_text())
                return std::unexpected(src.fail("duplicate field `" + key + "`"));
            if (auto r = read_index(src, out, index); !r)
                return std::unexpected(std::move(r.error()));
            seen[index] = true;
        }
        for (size_t i = 0; i < k_count; ++i) {
            if (!seen[i] && !settle_absent(out, i, false))
                return std::unexpected(src.fail("missing field `" + std::string(m_keys[i]) + "`"));
        }
        return out;
    }

    Result<T> read_array(Source& src, std::string const& expecting) const
    {
        if (auto r = src.begin_array(); !r)
            return std::unexpected(std::move(r.error()));
        T out {};
        bool ended = false;
        for (size_t i = 0; i < k_count; ++i) {
            if (!ended) {
                auto more = src.next_element();
                if (!more)
                    return std::unexpected(std::move(more.error()));
                ended = !*more;
            }
            if (ended) {
                if (!settle_absent(out, i, true))
                    return std::unexpected(src.fail("invalid length " + std::to_string(i) + ", expected " + detail::array_expectation(expecting, k_count)));
                continue;
            }
            if (auto r = read_index(src, out, i); !r)
                return std::unexpected(std::move(r.error()));
        }
        if (!ended) {
            if (auto r = src.end_array_early(); !r)
                return std::unexpected(std::move(r.error()));
        }
        return out;
    }

    std::string unknown_field(std::string const& key) const
    {
        if (k_count == 0)
            return "unknown field `" + key + "`, there are no fields";
        std::vector<std::string_view> names(m_keys.begin(), m_keys.begin() + k_count);
        return "unknown field `" + key + "`, expected " + one_of(names);
    }

    template<typename F>
    static void write_field(Writer& w, T const& v, F const& f)
    {
        using M = typename F::Member;
        if constexpr (detail::IsOptional<M>::value) {
            if (f.omit_when_none && !(v.*(f.member)))
                return;
        }
        w.key(f.key);
        Codec<M>::write(w, v.*(f.member));
    }

    std::string_view m_name;
    std::tuple<Fields...> m_fields;
    std::array<std::string_view, k_count == 0 ? 1 : k_count> m_keys {};
    bool m_closed { false };
};

template<typename T, typename... Fields>
Record<T, Fields...> record(std::string_view name, Fields... fields)
{
    return Record<T, Fields...>(name, std::move(fields)...);
}

template<typename T>
concept HasRecord = requires { json_record(Tag<T> {}); };

template<typename T>
auto const& record_of()
{
    static auto const description = json_record(Tag<T> {});
    return description;
}

template<HasRecord T>
struct Codec<T> {
    static std::string expected() { return record_of<T>().expected(); }
    static Result<T> read(Source& src) { return record_of<T>().read(src); }
    static void write(Writer& w, T const& v) { record_of<T>().write(w, v); }
};

// ---- unit enumerations ----

template<typename E>
struct Enumeration {
    std::vector<std::pair<std::string_view, E>> values;

    std::optional<E> find(std::string_view name) const
    {
        for (auto const& [n, e] : values) {
            if (n == name)
                return e;
        }
        return std::nullopt;
    }
    std::string_view name_of(E e) const
    {
        for (auto const& [n, v] : values) {
            if (v == e)
                return n;
        }
        return {};
    }
    std::vector<std::string_view> names() const
    {
        std::vector<std::string_view> out;
        for (auto const& [n, e] : values)
            out.push_back(n);
        return out;
    }
};

template<typename E>
Enumeration<E> enumeration(std::vector<std::pair<std::string_view, E>> values)
{
    return Enumeration<E> { std::move(values) };
}

namespace detail {
// Reads a variant name given as a string or as a one-key map whose value is null.
Result<std::string> read_unit_variant(Source& src, std::vector<std::string_view> const& names);
} // namespace detail

template<typename E>
concept HasEnum = requires { json_enum(Tag<E> {}); };

template<HasEnum E>
struct Codec<E> {
    static auto const& table()
    {
        static auto const t = json_enum(Tag<E> {});
        return t;
    }
    static std::string expected() { return "string or map"; }
    static Result<E> read(Source& src)
    {
        auto name = detail::read_unit_variant(src, table().names());
        if (!name)
            return std::unexpected(std::move(name.error()));
        return *table().find(*name);
    }
    static void write(Writer& w, E e) { w.string(table().name_of(e)); }
};

// ---- internally tagged enumerations ----

template<typename V>
struct Tagged {
    std::string_view name;
    std::string_view tag;
    std::vector<std::string_view> variants; // one per alternative of V, in order
};

template<typename V>
Tagged<V> tagged(std::string_view name, std::string_view tag, std::vector<std::string_view> variants)
{
    return Tagged<V> { name, tag, std::move(variants) };
}

namespace detail {
// Takes the next value as an object, removes the tag and returns the variant's index and the
// remaining members; errors carry the source's position.
Result<std::pair<size_t, Value>> read_tag(Source& src, std::string_view enum_name, std::string_view tag, std::vector<std::string_view> const& variants);
} // namespace detail

template<typename V>
concept HasTagged = requires { json_tagged(Tag<V> {}); };

template<HasTagged V>
struct Codec<V> {
    static auto const& table()
    {
        static auto const t = json_tagged(Tag<V> {});
        return t;
    }
    static std::string expected() { return "internally tagged enum " + std::string(table().name); }
    static Result<V> read(Source& src)
    {
        auto const& t = table();
        auto split = detail::read_tag(src, t.name, t.tag, t.variants);
        if (!split)
            return std::unexpected(std::move(split.error()));
        return read_alternative(src, split->first, split->second, std::make_index_sequence<std::variant_size_v<V>> {});
    }
    static void write(Writer& w, V const& v)
    {
        std::visit(
            [&](auto const& alt) {
                using A = std::decay_t<decltype(alt)>;
                w.begin_object();
                w.key(table().tag);
                w.string(table().variants[v.index()]);
                record_of<A>().write_fields(w, alt);
                w.end_object();
            },
            v);
    }

private:
    template<size_t... I>
    static Result<V> read_alternative(Source& src, size_t index, Value const& rest, std::index_sequence<I...>)
    {
        Result<V> out = std::unexpected(Error { "unreachable" });
        ((I == index ? (void)(out = read_one<I>(src, rest)) : (void)0), ...);
        return out;
    }
    template<size_t I>
    static Result<V> read_one(Source& src, Value const& rest)
    {
        using A = std::variant_alternative_t<I, V>;
        auto const& rec = record_of<A>();
        std::string exp = "struct variant " + std::string(table().name) + "::" + std::string(rec.name());
        TreeSource inner(rest, src.path(), src.below_root());
        auto a = rec.read(inner, exp);
        if (!a && !src.is_text())
            return std::unexpected(std::move(a.error()));
        if (!a)
            return std::unexpected(src.fail(std::move(a.error().message)));
        return V(std::in_place_index<I>, std::move(*a));
    }
};

// ---- entry points ----

// Text reading of one whole stored text; only whitespace may follow the value.
template<typename T>
Result<T> from_text(std::string_view text)
{
    TextSource src(text);
    auto v = Codec<T>::read(src);
    if (!v)
        return v;
    if (auto end = src.finish(); !end)
        return std::unexpected(std::move(end.error()));
    return v;
}

// Tree reading; messages carry no position.
template<typename T>
Result<T> from_value(Value const& value)
{
    TreeSource src(value);
    return Codec<T>::read(src);
}

template<typename T>
std::string to_text(T const& v)
{
    Writer w;
    Codec<T>::write(w, v);
    return w.take();
}

template<typename T>
std::string to_pretty_text(T const& v)
{
    Writer w(Style::Pretty);
    Codec<T>::write(w, v);
    return w.take();
}

// The value as a tree (keys then in byte order; non-finite numbers become null).
template<typename T>
Value to_value(T const& v)
{
    auto tree = parse(to_text(v));
    if (!tree)
        return Value(tree.error().message);
    return std::move(*tree);
}

} // namespace zv::json
