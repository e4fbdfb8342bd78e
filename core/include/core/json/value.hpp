#pragma once
// The JSON value tree: what a page call's body and a stored document become before records are
// read from them.
//
//   zv::json::Value v = zv::json::Object {};
//   v.as_object()["b"] = 1u;            // keys stay in ascending byte order whatever the
//   v.as_object()["a"] = "x";           // insertion order; a key set twice keeps the last value
//   zv::json::write(v) == R"({"a":"x","b":1})"
//
// Numbers keep the kind they were written with: a non-negative integer is UInt, a negative one
// Int, everything else (fractions, exponents, -0, integers beyond 64 bits) Float.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zv::json {

class Value;
using Array = std::vector<Value>;
// std::string compares with char_traits<char>, i.e. as unsigned bytes: ascending byte order.
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind : uint8_t {
    Null,
    Bool,
    UInt,
    Int,
    Float,
    String,
    Array,
    Object,
};

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) { }
    Value(bool b)
        : m_data(b)
    {
    }
    Value(int v) { set_signed(v); }
    Value(long v) { set_signed(v); }
    Value(long long v) { set_signed(v); }
    Value(unsigned v)
        : m_data(static_cast<uint64_t>(v))
    {
    }
    Value(unsigned long v)
        : m_data(static_cast<uint64_t>(v))
    {
    }
    Value(unsigned long long v)
        : m_data(static_cast<uint64_t>(v))
    {
    }
    Value(double d)
        : m_data(d)
    {
    }
    Value(char const* s)
        : m_data(std::string(s))
    {
    }
    Value(std::string_view s)
        : m_data(std::string(s))
    {
    }
    Value(std::string s)
        : m_data(std::move(s))
    {
    }
    Value(Array a)
        : m_data(std::move(a))
    {
    }
    Value(Object o)
        : m_data(std::move(o))
    {
    }

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float; }
    bool is_integer() const { return kind() == Kind::UInt || kind() == Kind::Int; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Unchecked accessors: call only after testing the kind.
    bool as_bool() const { return std::get<bool>(m_data); }
    uint64_t as_uint() const { return std::get<uint64_t>(m_data); }
    int64_t as_int() const { return std::get<int64_t>(m_data); }
    double as_float() const { return std::get<double>(m_data); }
    // Any number as a double (integers converted to the nearest one).
    double as_f64() const;
    std::string const& as_string() const { return std::get<std::string>(m_data); }
    std::string& as_string() { return std::get<std::string>(m_data); }
    Array const& as_array() const { return std::get<Array>(m_data); }
    Array& as_array() { return std::get<Array>(m_data); }
    Object const& as_object() const { return std::get<Object>(m_data); }
    Object& as_object() { return std::get<Object>(m_data); }

    // Member lookup; nullptr when this is not an object or the key is absent.
    Value const* find(std::string_view key) const;
    Value* find(std::string_view key);

    bool operator==(Value const&) const = default;

private:
    void set_signed(long long v)
    {
        if (v >= 0)
            m_data = static_cast<uint64_t>(v);
        else
            m_data = static_cast<int64_t>(v);
    }

    std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object> m_data;
};

} // namespace zv::json
