#include <core/json/codec.hpp>

#include "scalar_value.hpp"

#include <algorithm>
#include <cstdio>

namespace zv::json {

std::string debug_quote(std::string_view text)
{
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string describe(Scalar const& s)
{
    switch (s.kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return s.b ? "boolean `true`" : "boolean `false`";
    case Kind::UInt:
        return "integer `" + std::to_string(s.u) + "`";
    case Kind::Int:
        return "integer `" + std::to_string(s.i) + "`";
    case Kind::Float:
        return "floating point `" + format_f64_plain(s.f) + "`";
    case Kind::String:
        return "string " + debug_quote(s.s);
    case Kind::Array:
        return "sequence";
    case Kind::Object:
        return "map";
    }
    return "null";
}

std::string describe(Value const& v)
{
    return describe(detail::scalar_of(v));
}

std::string one_of(std::vector<std::string_view> const& names)
{
    auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.empty())
        return "";
    if (names.size() == 1)
        return tick(names[0]);
    if (names.size() == 2)
        return tick(names[0]) + " or " + tick(names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += ", ";
        out += tick(names[i]);
    }
    return out;
}

Error Source::invalid_type(std::string_view expected)
{
    auto kind = peek();
    if (!kind)
        return std::move(kind.error());
    std::string found;
    if (*kind == Kind::Array || *kind == Kind::Object) {
        found = *kind == Kind::Array ? "sequence" : "map";
    } else {
        auto s = scalar();
        if (!s)
            return std::move(s.error());
        found = describe(*s);
    }
    return fail("invalid type: " + found + ", expected " + std::string(expected));
}

namespace detail {

Result<Scalar> read_scalar(Source& src, std::initializer_list<Kind> kinds, std::string_view expected)
{
    auto kind = TRY(src.peek());
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
        return std::unexpected(src.invalid_type(expected));
    return src.scalar();
}

Result<void> open_container(Source& src, Kind kind, std::string_view expected)
{
    if (TRY(src.peek()) != kind)
        return std::unexpected(src.invalid_type(expected));
    return kind == Kind::Array ? src.begin_array() : src.begin_object();
}

std::string integer_label(bool is_signed, size_t bytes)
{
    return std::string(is_signed ? "i" : "u") + std::to_string(bytes * 8);
}

std::string array_expectation(std::string_view expecting, size_t count)
{
    return std::string(expecting) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

Result<uint64_t> read_unsigned(Source& src, uint64_t max, std::string_view label)
{
    auto s = TRY(read_scalar(src, { Kind::UInt, Kind::Int }, label));
    if (s.kind == Kind::Int || s.u > max)
        return std::unexpected(src.fail("invalid value: " + describe(s) + ", expected " + std::string(label)));
    return s.u;
}

Result<int64_t> read_signed(Source& src, int64_t min, int64_t max, std::string_view label)
{
    auto s = TRY(read_scalar(src, { Kind::UInt, Kind::Int }, label));
    bool fits = s.kind == Kind::UInt ? s.u <= static_cast<uint64_t>(max) : (s.i >= min && s.i <= max);
    if (!fits)
        return std::unexpected(src.fail("invalid value: " + describe(s) + ", expected " + std::string(label)));
    return s.kind == Kind::UInt ? static_cast<int64_t>(s.u) : s.i;
}

namespace {

Error unknown_variant(Source& src, std::string const& name, std::vector<std::string_view> const& names)
{
    if (names.empty())
        return src.fail("unknown variant `" + name + "`, there are no variants");
    return src.fail("unknown variant `" + name + "`, expected " + one_of(names));
}

bool known(std::string const& name, std::vector<std::string_view> const& names)
{
    for (auto n : names) {
        if (n == name)
            return true;
    }
    return false;
}

} // namespace

Result<std::string> read_unit_variant(Source& src, std::vector<std::string_view> const& names)
{
    if (TRY(src.peek()) == Kind::String) {
        auto s = TRY(src.scalar());
        if (!known(s.s, names))
            return std::unexpected(unknown_variant(src, s.s, names));
        return std::move(s.s);
    }
    TRY(open_container(src, Kind::Object, "string or map"));
    std::string key;
    if (!TRY(src.next_key(key)))
        return std::unexpected(src.fail("invalid value: map, expected map with a single key"));
    if (!known(key, names))
        return std::unexpected(unknown_variant(src, key, names));
    TRY(read_scalar(src, { Kind::Null }, "unit"));
    std::string extra;
    if (TRY(src.next_key(extra)))
        return std::unexpected(src.fail_container("invalid value: map, expected map with a single key"));
    return key;
}

Result<std::pair<size_t, Value>> read_tag(Source& src, std::string_view enum_name, std::string_view tag, std::vector<std::string_view> const& variants)
{
    if (TRY(src.peek()) != Kind::Object)
        return std::unexpected(src.invalid_type("internally tagged enum " + std::string(enum_name)));
    auto tree = TRY(src.take());
    auto& object = tree.as_object();
    auto it = object.find(tag);
    if (it == object.end())
        return std::unexpected(src.fail("missing field `" + std::string(tag) + "`"));
    if (!it->second.is_string())
        return std::unexpected(src.fail("invalid type: " + describe(it->second) + ", expected variant identifier"));
    std::string name = it->second.as_string();
    for (size_t i = 0; i < variants.size(); ++i) {
        if (variants[i] == name) {
            object.erase(it);
            Result<std::pair<size_t, Value>> out { std::in_place };
            out->first = i;
            out->second = std::move(tree);
            return out;
        }
    }
    return std::unexpected(unknown_variant(src, name, variants));
}

} // namespace detail

Result<bool> Codec<bool>::read(Source& src)
{
    return TRY(detail::read_scalar(src, { Kind::Bool }, expected())).b;
}

Result<double> Codec<double>::read(Source& src)
{
    auto s = TRY(detail::read_scalar(src, { Kind::UInt, Kind::Int, Kind::Float }, expected()));
    if (s.kind == Kind::UInt)
        return static_cast<double>(s.u);
    if (s.kind == Kind::Int)
        return static_cast<double>(s.i);
    return s.f;
}

Result<std::string> Codec<std::string>::read(Source& src)
{
    return std::move(TRY(detail::read_scalar(src, { Kind::String }, expected())).s);
}

Result<RawJson> Codec<RawJson>::read(Source& src)
{
    return RawJson { json::write(TRY(src.take())) };
}

} // namespace zv::json
