#pragma once
// Strict JSON reading.
//
//   auto tree = zv::json::parse(text);      // Result<Value>: strict syntax, at most 127 open
//   if (!tree)                              // arrays/objects, only whitespace after the value;
//       log(tree.error().message);          // "trailing characters at line 1 column 8"
//
// Records are read through a Source, which the record layer (codec.hpp) pulls values from.
// TextSource reads stored text directly (keys in text order, positions appended to every
// error, ignored values skipped without a depth limit); TreeSource reads a parsed Value (keys
// in byte order, no positions). Use from_text<T> / from_value<T> from codec.hpp rather than
// these classes unless you write a Codec of your own.
#include <core/error.hpp>
#include <core/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::json {

// Parses one whole text into a tree.
Result<Value> parse(std::string_view text);

// Arrays and objects the reader lets open inside one another.
inline constexpr int k_max_nesting = 127;

// Whether the text opens more than `limit` arrays or objects inside one another (brackets in
// strings do not count); a quick look that does not check the rest of the syntax.
bool nests_deeper_than(std::string_view text, int limit);

// A scalar as read from a source.
struct Scalar {
    Kind kind { Kind::Null };
    bool b { false };
    uint64_t u { 0 };
    int64_t i { 0 };
    double f { 0 };
    std::string s;
};

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(Scalar const& scalar);
std::string describe(Value const& value);
// The quoting used inside those descriptions.
std::string debug_quote(std::string_view text);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::vector<std::string_view> const& names);

class Source {
public:
    virtual ~Source() = default;

    // Kind of the next value, without consuming it (number kinds included).
    virtual Result<Kind> peek() = 0;
    // Consumes a null, boolean, number or string.
    virtual Result<Scalar> scalar() = 0;

    virtual Result<void> begin_array() = 0;
    // True when another element follows (then read it), false once the array is closed.
    virtual Result<bool> next_element() = 0;
    // Closes an array whose reader wants no more elements: text fails with "trailing
    // characters" / "trailing comma", a tree with "invalid length N, expected fewer elements in array".
    virtual Result<void> end_array_early() = 0;

    virtual Result<void> begin_object() = 0;
    // True with the decoded key when a member follows (then read its value), false once closed.
    virtual Result<bool> next_key(std::string& key) = 0;

    // Passes over the next value whatever it holds.
    virtual Result<void> skip() = 0;
    // The next value as a tree.
    virtual Result<Value> take() = 0;

    // An error with this source's position suffix (text: " at line L column C"), or for a tree
    // with a named root with the path of a value below the root before it ("args.items[2]: ...").
    virtual Error fail(std::string message) const = 0;
    // The same for a fault of the object or array being read rather than of its current member.
    virtual Error fail_container(std::string message) const { return fail(std::move(message)); }
    // The path of the value being read ("" for text), and whether it lies below the root.
    virtual std::string path() const { return {}; }
    virtual bool below_root() const { return false; }
    // Text reading reports repeated field keys; tree reading never sees them.
    virtual bool is_text() const = 0;

    // Consumes the next value and fails with "invalid type: <found>, expected <expected>".
    Error invalid_type(std::string_view expected);
};

class TextSource final : public Source {
public:
    explicit TextSource(std::string_view text);

    Result<Kind> peek() override;
    Result<Scalar> scalar() override;
    Result<void> begin_array() override;
    Result<bool> next_element() override;
    Result<void> end_array_early() override;
    Result<void> begin_object() override;
    Result<bool> next_key(std::string& key) override;
    Result<void> skip() override;
    Result<Value> take() override;
    Error fail(std::string message) const override;
    bool is_text() const override { return true; }

    // After the top-level value: only whitespace may follow.
    Result<void> finish();
    // Where reading stands in the text: after a key's ":", or just past the value last read.
    size_t offset() const { return m_index; }

private:
    struct Frame {
        bool object;
        bool first;
    };
    int peek_byte();
    void skip_ws();
    Error syntax(std::string_view code) const;
    Error syntax_at_peek(std::string_view code) const;
    // A number needs a digit here: "invalid number" (or the end of the text) otherwise.
    Result<void> expect_digit();
    Result<Scalar> parse_number();
    Result<void> parse_string(std::string& out);
    Result<void> parse_literal(std::string_view rest);
    Result<Value> parse_tree();
    Error position_error(std::string message, size_t index) const;
    Result<void> open_container(Kind kind);
    // Moves past the "," before the next member of an array or object, or past its closing
    // bracket (then false); `first` says no member was read yet.
    Result<bool> next_member(bool object, bool first);
    // An object member's key and its ":".
    Result<void> parse_key(std::string& key);
    // next_member for the innermost open frame (with its key when `key` is given).
    Result<bool> next_in_frame(std::string* key);

    std::string_view m_text;
    size_t m_index { 0 };
    int m_remaining_depth { 128 };
    std::vector<Frame> m_frames;
    bool m_have_scalar { false };
    Scalar m_peeked;
};

class TreeSource final : public Source {
public:
    // `root_path` names the root in error paths (an argument's key); `root_below` says the root
    // itself lies below another (a value read again from a tree), so errors at it name it too.
    explicit TreeSource(Value const& root, std::string root_path = {}, bool root_below = false);

    Result<Kind> peek() override;
    Result<Scalar> scalar() override;
    Result<void> begin_array() override;
    Result<bool> next_element() override;
    Result<void> end_array_early() override;
    Result<void> begin_object() override;
    Result<bool> next_key(std::string& key) override;
    Result<void> skip() override;
    Result<Value> take() override;
    Error fail(std::string message) const override;
    bool is_text() const override { return false; }
    Error fail_container(std::string message) const override;
    std::string path() const override;
    bool below_root() const override;

private:
    std::string path_through(size_t frames) const;
    bool below_root_through(size_t frames) const;
    Error fail_through(size_t frames, std::string message) const;
    struct Frame {
        Value const* container;
        size_t index;
        Object::const_iterator it;
    };
    std::string m_root_path;
    bool m_root_below { false };
    // The value to be read next, or "EOF while parsing a value" when none is.
    Result<Value const*> current_value() const;
    void advance();

    Value const* m_next;
    std::vector<Frame> m_frames;
};

} // namespace zv::json
