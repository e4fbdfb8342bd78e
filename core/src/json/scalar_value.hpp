#pragma once
// The two forms of one scalar: as a source hands it out and as a tree holds it.
#include <core/json/reader.hpp>

namespace zv::json::detail {

// A tree value as a scalar; arrays and objects keep only their kind.
inline Scalar scalar_of(Value const& v)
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
    return s;
}

// A scalar as a tree value.
inline Value value_of(Scalar s)
{
    switch (s.kind) {
    case Kind::Bool:
        return Value(s.b);
    case Kind::UInt:
        return Value(static_cast<unsigned long long>(s.u));
    case Kind::Int:
        return Value(static_cast<long long>(s.i));
    case Kind::Float:
        return Value(s.f);
    case Kind::String:
        return Value(std::move(s.s));
    default:
        return Value();
    }
}

} // namespace zv::json::detail
