#pragma once
// JSON text writing, compact or pretty.
//
//   zv::json::Writer w;                  // compact: no whitespace anywhere
//   w.begin_object();
//   w.key("ok"); w.boolean(true);        // fields come out in the order they are written
//   w.key("ms"); w.f64(3.0);             // 3.0 ; 1e16 -> 1e+16 ; NaN -> null
//   w.end_object();
//   std::string text = w.take();         // {"ok":true,"ms":3.0}
//
// Writer(Style::Pretty) gives two-space indentation and ": ", "[]"/"{}" for empty containers
// and no final line feed. Strings escape only '"', '\\' and control characters (\b \t \n \f \r,
// others as \u00xx); '/', U+007F and non-ASCII bytes are written unchanged.
#include <core/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::json {

enum class Style : uint8_t {
    Compact,
    Pretty,
};

// Compact text whose object members come out sorted by name (byte order), as a tree writes them:
// the same text as `write(parse(text))`, without building the tree.
enum class MemberOrder : uint8_t {
    AsWritten,
    ByName,
};

class Writer {
public:
    explicit Writer(Style style = Style::Compact);
    explicit Writer(MemberOrder order);

    void null();
    void boolean(bool b);
    void u64(uint64_t v);
    void i64(int64_t v);
    void f64(double v);
    void string(std::string_view s);
    // A value already encoded as JSON text, written as it is (compact).
    void raw(std::string_view json_text);
    void value(Value const& v);

    void begin_object();
    // An object whose members the caller writes in name order already (a record's fields by
    // name, a map's keys): nothing is kept to sort it.
    void begin_object_in_name_order();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

    MemberOrder member_order() const { return m_order; }
    // Room for a text of about this size, taken once instead of by doubling.
    void reserve(size_t bytes) { m_out.reserve(bytes); }
    std::string const& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void before_value();
    // The "," and, pretty, the line break before a member or element of the open container.
    void separate();
    void newline_indent();
    template<typename Integer>
    void integer(Integer v);
    void open(bool object, bool sorting);
    void close(char bracket);

    struct Member {
        std::string name;
        size_t begin; // where its quoted name starts
    };
    struct Level {
        bool object;
        bool empty;
        bool sorting;
        std::vector<Member> members; // kept only when sorting
    };
    void sort_members(std::vector<Member>& members);
    Style m_style;
    MemberOrder m_order { MemberOrder::AsWritten };
    std::string m_out;
    std::vector<Level> m_levels;
    bool m_after_key { false };
};

std::string write(Value const& v, Style style = Style::Compact);
std::string write_pretty(Value const& v);

// The f64 form of the writer: shortest round-trip digits, plain decimal from 1e-5 to below
// 1e16 (always with a fraction), exponent form otherwise ("1e+16", "1.5e-7").
std::string format_f64(double v);
// The plain-decimal form used in error descriptions ("1000.0", "-0.0", "0.0000001").
std::string format_f64_plain(double v);
void append_quoted(std::string& out, std::string_view s);

} // namespace zv::json
