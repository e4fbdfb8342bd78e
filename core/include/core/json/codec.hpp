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
// Where every key is its member's name, the same table is one declaration:
//
//   ZV_JSON_RECORD(CommitNote, ZV_JSON_FIELD(hash), ZV_JSON_FIELD(subject));
//   ZV_JSON_RECORD_NAMED(PlanValidate, "Validate", ZV_JSON_FIELD(expected_revision));
//
// with ZV_JSON_DEFAULTED(m) / ZV_JSON_DEFAULTED(m, v) for defaulted(...); .label() and
// .skip_if_none() apply to these as to the others.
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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// The next value when it is a scalar of one of `kinds`; otherwise "invalid type: <found>,
// expected <expected>".
Result<Scalar> read_scalar(Source& src, std::initializer_list<Kind> kinds, std::string_view expected);
// Opens the next value when it is an array or object as `kind` says; otherwise the same error.
Result<void> open_container(Source& src, Kind kind, std::string_view expected);

// A null as none, anything else through `read_inner`.
template<typename T, typename ReadInner>
Result<std::optional<T>> read_nullable(Source& src, ReadInner&& read_inner)
{
    if (TRY(src.peek()) == Kind::Null) {
        TRY(src.scalar());
        return std::optional<T> {};
    }
    return std::optional<T>(TRY(read_inner()));
}

std::string integer_label(bool is_signed, size_t bytes);
// Reads an integer into [min, max] (as i128 bounds split in two parts) with the given label.
Result<uint64_t> read_unsigned(Source& src, uint64_t max, std::string_view label);
Result<int64_t> read_signed(Source& src, int64_t min, int64_t max, std::string_view label);

template<Integer T>
Result<T> read_integer(Source& src, std::string_view label)
{
    if constexpr (std::is_unsigned_v<T>)
        return static_cast<T>(TRY(read_unsigned(src, std::numeric_limits<T>::max(), label)));
    else
        return static_cast<T>(TRY(read_signed(src, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), label)));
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
        return detail::read_nullable<T>(src, [&] { return Codec<T>::read(src); });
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
        TRY(detail::open_container(src, Kind::Array, expected()));
        std::vector<T> out;
        while (TRY(src.next_element()))
            out.push_back(TRY(Codec<T>::read(src)));
        return out;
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
        TRY(detail::open_container(src, Kind::Object, expected()));
        Map out;
        std::string key;
        while (TRY(src.next_key(key)))
            out.insert_or_assign(std::move(key), TRY(Codec<T>::read(src)));
        return out;
    }
    static void write(Writer& w, Map const& m)
    {
        // Keys compared as std::string compares them are in byte order already.
        if constexpr (std::is_same_v<Cmp, std::less<std::string>> || std::is_same_v<Cmp, std::less<>>)
            w.begin_object_in_name_order();
        else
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
        for (size_t k = 0; k < k_count; ++k)
            m_by_name[k] = k;
        std::stable_sort(m_by_name.begin(), m_by_name.begin() + k_count,
            [&](size_t a, size_t b) { return m_keys[a] < m_keys[b]; });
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
        auto kind = TRY(src.peek());
        if (kind == Kind::Object)
            return read_object(src);
        if (kind == Kind::Array)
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
        if (w.member_order() == MemberOrder::ByName) {
            // The fields by name straight away: a long list of records is then written once.
            w.begin_object_in_name_order();
            for (size_t k = 0; k < k_count; ++k)
                with_field(m_by_name[k], [&](auto const& f) { write_field(w, v, f); });
            w.end_object();
            return;
        }
        w.begin_object();
        write_fields(w, v);
        w.end_object();
    }

private:
    template<typename F>
    static Result<typename F::Member> read_value(Source& src, F const& f)
    {
        using M = typename F::Member;
        if constexpr (detail::Integer<M>) {
            if (!f.label_override.empty())
                return detail::read_integer<M>(src, f.label_override);
        } else if constexpr (detail::IsOptional<M>::value) {
            using I = typename detail::IsOptional<M>::Inner;
            if constexpr (detail::Integer<I>) {
                if (!f.label_override.empty())
                    return detail::read_nullable<I>(src, [&] { return detail::read_integer<I>(src, f.label_override); });
            }
        }
        return Codec<M>::read(src);
    }

    // Calls `visit` with field `index`.
    template<typename Visit>
    void with_field(size_t index, Visit&& visit) const
    {
        size_t i = 0;
        std::apply([&](auto const&... f) { ((i++ == index ? (void)visit(f) : (void)0), ...); }, m_fields);
    }

    Result<void> read_index(Source& src, T& out, size_t index) const
    {
        Result<void> result;
        with_field(index, [&](auto const& f) {
            auto v = read_value(src, f);
            if (v)
                out.*(f.member) = std::move(*v);
            else
                result = std::unexpected(std::move(v.error()));
        });
        return result;
    }

    // Settles field `index` when it was not given; false when it is required.
    bool settle_absent(T& out, size_t index, bool array_form) const
    {
        bool ok = false;
        with_field(index, [&](auto const& f) { ok = settle_field(out, f, array_form); });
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
        TRY(src.begin_object());
        T out {};
        std::array<bool, k_count == 0 ? 1 : k_count> seen {};
        std::string key;
        while (TRY(src.next_key(key))) {
            size_t index = index_of(key);
            if (index == k_count) {
                if (m_closed)
                    return std::unexpected(src.fail(unknown_field(key)));
                TRY(src.skip());
                continue;
            }
            if (seen[index] && src.is_text())
                return std::unexpected(src.fail("duplicate field `" + key + "`"));
            TRY(read_index(src, out, index));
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
        TRY(src.begin_array());
        T out {};
        bool ended = false;
        for (size_t i = 0; i < k_count; ++i) {
            if (!ended)
                ended = !TRY(src.next_element());
            if (ended) {
                if (!settle_absent(out, i, true))
                    return std::unexpected(src.fail("invalid length " + std::to_string(i) + ", expected " + detail::array_expectation(expecting, k_count)));
                continue;
            }
            TRY(read_index(src, out, i));
        }
        if (!ended)
            TRY(src.end_array_early());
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
    // Field indexes in the byte order of their keys.
    std::array<size_t, k_count == 0 ? 1 : k_count> m_by_name {};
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
concept HasEnum = requires { json_enum(Tag<T> {}); };
template<typename T>
concept HasTagged = requires { json_tagged(Tag<T> {}); };

// A type's table (its json_record, json_enum or json_tagged), made on first use.
template<typename T>
auto const& table_of()
{
    static auto const table = [] {
        if constexpr (HasRecord<T>)
            return json_record(Tag<T> {});
        else if constexpr (HasEnum<T>)
            return json_enum(Tag<T> {});
        else
            return json_tagged(Tag<T> {});
    }();
    return table;
}

template<typename T>
auto const& record_of()
{
    return table_of<T>();
}

template<HasRecord T>
struct Codec<T> {
    static std::string expected() { return record_of<T>().expected(); }
    static Result<T> read(Source& src) { return record_of<T>().read(src); }
    static void write(Writer& w, T const& v) { record_of<T>().write(w, v); }
};

// json_record for `Type` under the record name `name`; its fields are ZV_JSON_FIELD and
// ZV_JSON_DEFAULTED items, which name the member `R::m` of the record being declared.
#define ZV_JSON_RECORD_NAMED(Type, name, ...)                                                                         \
    inline auto json_record(::zv::json::Tag<Type>)                                                                     \
    {                                                                                                                  \
        using R = Type;                                                                                                \
        return ::zv::json::record<R>(name __VA_OPT__(, ) __VA_ARGS__);                                                             \
    }
#define ZV_JSON_RECORD(Type, ...) ZV_JSON_RECORD_NAMED(Type, #Type, __VA_ARGS__)
#define ZV_JSON_FIELD(member) ::zv::json::field(#member, &R::member)
#define ZV_JSON_DEFAULTED(member, ...) ::zv::json::defaulted(#member, &R::member __VA_OPT__(, ) __VA_ARGS__)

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

template<HasEnum E>
struct Codec<E> {
    static auto const& table() { return table_of<E>(); }
    static std::string expected() { return "string or map"; }
    static Result<E> read(Source& src)
    {
        return *table().find(TRY(detail::read_unit_variant(src, table().names())));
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

template<HasTagged V>
struct Codec<V> {
    static auto const& table() { return table_of<V>(); }
    static std::string expected() { return "internally tagged enum " + std::string(table().name); }
    static Result<V> read(Source& src)
    {
        auto const& t = table();
        auto [index, rest] = TRY(detail::read_tag(src, t.name, t.tag, t.variants));
        return read_alternative(src, index, rest, std::make_index_sequence<std::variant_size_v<V>> {});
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
    auto v = TRY(Codec<T>::read(src));
    TRY(src.finish());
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
std::string to_text(T const& v, Style style = Style::Compact)
{
    Writer w(style);
    Codec<T>::write(w, v);
    return w.take();
}

template<typename T>
std::string to_pretty_text(T const& v)
{
    return to_text(v, Style::Pretty);
}

// The text of `to_value(v)`: members sorted by name, written without the tree.
template<typename T>
std::string to_sorted_text(T const& v)
{
    Writer w(MemberOrder::ByName);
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
