/*
 * Turns values into JSON text, appended piece by piece to m_out. A caller opens containers, writes
 * keys and values and closes them in matching order; m_levels records whether an open container is
 * still empty, and m_after_key tells a value that its key already placed the comma. Where names
 * must be sorted, members are written in call order and rearranged in the text when the object
 * closes. Doubles are formatted from their shortest round-trip digits.
 */
#include <core/json/writer.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zv::json {

namespace {

struct Decimal {
    bool negative { false };
    std::string digits; // shortest round-trip digits, no leading zero
    int exponent { 0 }; // value = d.ddd * 10^exponent
};

// Splits the scientific form: 1234.5 prints as 1.2345e+03 and gives digits 12345 with exponent 3.
// v must be finite, since inf and nan have no exponent part; both callers handle these and zero
// first.
Decimal decompose(double v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    Decimal d;
    if (!s.empty() && s[0] == '-') {
        d.negative = true;
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    std::string_view mantissa = s.substr(0, e);
    for (char c : mantissa) {
        if (c != '.')
            d.digits.push_back(c);
    }
    d.exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

// Places the point by the exponent: digits 12345 with exponent 3 give 1234.5, digit 1 with 2 gives
// 100.0, and 125 with -3 gives 0.00125.
std::string plain(Decimal const& d)
{
    std::string out = d.negative ? "-" : "";
    if (d.exponent >= 0) {
        size_t int_len = static_cast<size_t>(d.exponent) + 1;
        if (d.digits.size() <= int_len) {
            out += d.digits;
            out.append(int_len - d.digits.size(), '0');
            out += ".0";
        } else {
            out += d.digits.substr(0, int_len);
            out += '.';
            out += d.digits.substr(int_len);
        }
    } else {
        out += "0.";
        out.append(static_cast<size_t>(-d.exponent - 1), '0');
        out += d.digits;
    }
    return out;
}

} // namespace

// JSON has no infinity or NaN, hence null. Exponents from -5 to 15 are written out, so 1e15
// becomes 1000000000000000.0 while 1e16 becomes 1e+16 and 0.000001 becomes 1e-6. A finite result
// has a point or an e, so TextSource reads it back as a float.
std::string format_f64(double v)
{
    if (!std::isfinite(v))
        return "null";
    if (v == 0)
        return std::signbit(v) ? "-0.0" : "0.0";
    Decimal d = decompose(v);
    if (d.exponent >= -5 && d.exponent < 16)
        return plain(d);
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += 'e';
    out += d.exponent < 0 ? '-' : '+';
    out += std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
    return out;
}

// Uses no exponent however large the value, so 1e300 takes 301 digits before the point. The names
// for NaN and infinity are not JSON.
std::string format_f64_plain(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    if (v == 0)
        return std::signbit(v) ? "-0.0" : "0.0";
    return plain(decompose(v));
}

namespace {

    bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

} // namespace

void append_quoted(std::string& out, std::string_view s)
{
    static constexpr char k_hex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // Runs without an escape go in whole.
        size_t run = i;
        while (run < s.size() && !needs_escape(static_cast<unsigned char>(s[run])))
            ++run;
        out.append(s.data() + i, run - i);
        if (run == s.size())
            break;
        auto c = static_cast<unsigned char>(s[run]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case 0x08:
            out += "\\b";
            break;
        case 0x09:
            out += "\\t";
            break;
        case 0x0a:
            out += "\\n";
            break;
        case 0x0c:
            out += "\\f";
            break;
        case 0x0d:
            out += "\\r";
            break;
        // The control characters left here are below 0x20, so the first two hex digits are zero:
        // 0x1f ends in 1f.
        default:
            out += "\\u00";
            out += k_hex[c >> 4];
            out += k_hex[c & 0xf];
        }
        i = run + 1;
    }
    out += '"';
}

Writer::Writer(Style style)
    : m_style(style)
{
    m_out.reserve(128);
}

// Sorting relies on compact text, where a single comma separates members, so the style is fixed
// here.
Writer::Writer(MemberOrder order)
    : m_style(Style::Compact)
    , m_order(order)
{
    m_out.reserve(128);
}

// The object's members, each "name":value, put in name order where they stand; a member ends
// one byte before the next one's name (its ",") or at the end of the text.
void Writer::sort_members(std::vector<Member>& members)
{
    if (members.size() < 2)
        return;
    bool sorted = true;
    for (size_t i = 1; i < members.size() && sorted; ++i)
        sorted = members[i - 1].name <= members[i].name;
    if (sorted)
        return;
    // In {"b":1,"a":2 the members begin at 1 and 7, so the first span ends at 6, before the comma.
    // The closing bracket is not written yet, so the last span runs to the end.
    size_t const start = members.front().begin;
    std::vector<std::string_view> spans;
    spans.reserve(members.size());
    std::string_view const all(m_out);
    for (size_t i = 0; i < members.size(); ++i) {
        size_t const end = i + 1 < members.size() ? members[i + 1].begin - 1 : all.size();
        spans.push_back(all.substr(members[i].begin, end - members[i].begin));
    }
    std::vector<size_t> order(members.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so equal names keep the order they were written in.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return members[a].name < members[b].name; });
    std::string out;
    out.reserve(all.size() - start);
    for (size_t i = 0; i < order.size(); ++i) {
        if (i)
            out += ',';
        out += spans[order[i]];
    }
    // The spans view m_out, so it changes only after out is complete. The length stays the same,
    // which keeps the offsets recorded for enclosing objects valid.
    m_out.replace(start, std::string::npos, out);
}

void Writer::newline_indent()
{
    m_out += '\n';
    m_out.append(m_levels.size() * 2, ' ');
}

void Writer::separate()
{
    auto& level = m_levels.back();
    if (!level.empty)
        m_out += ',';
    level.empty = false;
    if (m_style == Style::Pretty)
        newline_indent();
}

// A value after a key needs no separator, since key() wrote it, and neither does a value at the
// top level.
void Writer::before_value()
{
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (!m_levels.empty())
        separate();
}

void Writer::null()
{
    before_value();
    m_out += "null";
}

void Writer::boolean(bool b)
{
    before_value();
    m_out += b ? "true" : "false";
}

template<typename Integer>
void Writer::integer(Integer v)
{
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    m_out.append(buf, res.ptr);
}

void Writer::u64(uint64_t v) { integer(v); }

void Writer::i64(int64_t v) { integer(v); }

void Writer::f64(double v)
{
    before_value();
    m_out += format_f64(v);
}

void Writer::string(std::string_view s)
{
    before_value();
    append_quoted(m_out, s);
}

// The text goes in as it is, so it must be one complete JSON value; pretty style does not indent
// it.
void Writer::raw(std::string_view json_text)
{
    before_value();
    m_out += json_text;
}

void Writer::value(Value const& v)
{
    switch (v.kind()) {
    case Kind::Null:
        null();
        break;
    case Kind::Bool:
        boolean(v.as_bool());
        break;
    case Kind::UInt:
        u64(v.as_uint());
        break;
    case Kind::Int:
        i64(v.as_int());
        break;
    case Kind::Float:
        f64(v.as_float());
        break;
    case Kind::String:
        string(v.as_string());
        break;
    case Kind::Array:
        begin_array();
        for (auto const& e : v.as_array())
            value(e);
        end_array();
        break;
    case Kind::Object:
        // A tree's members are kept by name already.
        begin_object_in_name_order();
        for (auto const& [k, e] : v.as_object()) {
            key(k);
            value(e);
        }
        end_object();
        break;
    }
}

void Writer::open(bool object, bool sorting)
{
    // The separator belongs to the enclosing container, so it is written before the new level is
    // pushed.
    before_value();
    m_out += object ? '{' : '[';
    m_levels.push_back({ object, true, sorting, {} });
}

void Writer::close(char bracket)
{
    bool empty = m_levels.back().empty;
    if (m_levels.back().sorting)
        sort_members(m_levels.back().members);
    // Popped before the line break so that the bracket gets the enclosing level's indent. An empty
    // container stays on one line, as [].
    m_levels.pop_back();
    if (!empty && m_style == Style::Pretty)
        newline_indent();
    m_out += bracket;
}

void Writer::begin_object() { open(true, m_order == MemberOrder::ByName); }

void Writer::begin_object_in_name_order() { open(true, false); }

void Writer::key(std::string_view k)
{
    separate();
    // Recorded after separate(), so the offset is that of the name's opening quote, past the
    // comma. The name is kept unescaped for comparison.
    if (m_levels.back().sorting)
        m_levels.back().members.push_back({ std::string(k), m_out.size() });
    append_quoted(m_out, k);
    m_out += m_style == Style::Pretty ? ": " : ":";
    m_after_key = true;
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() { open(false, false); }

void Writer::end_array() { close(']'); }

std::string write(Value const& v, Style style)
{
    Writer w(style);
    w.value(v);
    return w.take();
}

std::string write_pretty(Value const& v)
{
    return write(v, Style::Pretty);
}

} // namespace zv::json
