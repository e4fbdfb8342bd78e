#include <core/json/codec.hpp>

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
    Scalar s;
    s.kind = v.kind();
    switch (s.kind) {
    case Kind::Bool:
        s.b = v.as_bool();
        break;
    case Kind::UInt:
        s.u = v.as_uint();
        break;
    case Kind::Int:
        s.i = v.as_int();
        break;
    case Kind::Float:
        s.f = v.as_float();
        break;
    case Kind::String:
        s.s = v.as_string();
        break;
    default:
        break;
    }
    return describe(s);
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
    auto kind = src.peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::UInt && *kind != Kind::Int)
        return std::unexpected(src.invalid_type(label));
    auto s = src.scalar();
    if (!s)
        return std::unexpected(std::move(s.error()));
    if (s->kind == Kind::Int || s->u > max)
        return std::unexpected(src.fail("invalid value: " + describe(*s) + ", expected " + std::string(label)));
    return s->u;
}

Result<int64_t> read_signed(Source& src, int64_t min, int64_t max, std::string_view label)
{
    auto kind = src.peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::UInt && *kind != Kind::Int)
        return std::unexpected(src.invalid_type(label));
    auto s = src.scalar();
    if (!s)
        return std::unexpected(std::move(s.error()));
    bool fits = s->kind == Kind::UInt ? s->u <= static_cast<uint64_t>(max) : (s->i >= min && s->i <= max);
    if (!fits)
        return std::unexpected(src.fail("invalid value: " + describe(*s) + ", expected " + std::string(label)));
    return s->kind == Kind::UInt ? static_cast<int64_t>(s->u) : s->i;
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
    auto kind = src.peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind == Kind::String) {
        auto s = src.scalar();
        if (!s)
            return std::unexpected(std::move(s.error()));
        if (!known(s->s, names))
            return std::unexpected(unknown_variant(src, s->s, names));
        return std::move(s->s);
    }
    if (*kind != Kind::Object)
        return std::unexpected(src.invalid_type("string or map"));
    if (auto r = src.begin_object(); !r)
        return std::unexpected(std::move(r.error()));
    std::string key;
    auto more = src.next_key(key);
    if (!more)
        return std::unexpected(std::move(more.error()));
    if (!*more)
        return std::unexpected(src.fail("invalid value: map, expected map with a single key"));
    if (!known(key, names))
        return std::unexpected(unknown_variant(src, key, names));
    auto value_kind = src.peek();
    if (!value_kind)
        return std::unexpected(std::move(value_kind.error()));
    if (*value_kind != Kind::Null)
        return std::unexpected(src.invalid_type("unit"));
    if (auto s = src.scalar(); !s)
        return std::unexpected(std::move(s.error()));
    std::string extra;
    more = src.next_key(extra);
    if (!more)
        return std::unexpected(std::move(more.error()));
    if (*more)
        return std::unexpected(src.fail_container("invalid value: map, expected map with a single key"));
    return key;
}

Result<std::pair<size_t, Value>> read_tag(Source& src, std::string_view enum_name, std::string_view tag, std::vector<std::string_view> const& variants)
{
    auto kind = src.peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::Object)
        return std::unexpected(src.invalid_type("internally tagged enum " + std::string(enum_name)));
    auto tree = src.take();
    if (!tree)
        return std::unexpected(std::move(tree.error()));
    auto& object = tree->as_object();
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
            out->second = std::move(*tree);
            return out;
        }
    }
    return std::unexpected(unknown_variant(src, name, variants));
}

} // namespace detail

Result<bool> Codec<bool>::read(Source& src)
{
    auto kind = src.peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::Bool)
        return std::unexpected(src.invalid_type(expected()));
    auto s = src.scalar();
    if (!s)
        return std::unexpected(std::move(s.error()));
    return s->b;
}

Result<double> Codec<double>::read(Source& src)
{
    auto kind = src.peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::UInt && *kind != Kind::Int && *kind != Kind::Float)
        return std::unexpected(src.invalid_type(expected()));
    auto s = src.scalar();
    if (!s)
        return std::unexpected(std::move(s.error()));
    if (s->kind == Kind::UInt)
        return static_cast<double>(s->u);
    if (s->kind == Kind::Int)
        return static_cast<double>(s->i);
    return s->f;
}

Result<std::string> Codec<std::string>::read(Source& src)
{
    auto kind = src.peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::String)
        return std::unexpected(src.invalid_type(expected()));
    auto s = src.scalar();
    if (!s)
        return std::unexpected(std::move(s.error()));
    return std::move(s->s);
}

Result<RawJson> Codec<RawJson>::read(Source& src)
{
    auto v = src.take();
    if (!v)
        return std::unexpected(std::move(v.error()));
    return RawJson { json::write(*v) };
}

} // namespace zv::json
