/*
 * Reads a tree value without demanding its kind up front: a non-number converts to 0 and a
 * non-object finds no member.
 */
#include <core/json/value.hpp>

namespace zv::json {

double Value::as_f64() const
{
    switch (kind()) {
    case Kind::UInt:
        // Above 2^53 the value may be rounded, so 9007199254740993 reads as 9007199254740992.
        return static_cast<double>(as_uint());
    case Kind::Int:
        return static_cast<double>(as_int());
    case Kind::Float:
        return as_float();
    default:
        return 0;
    }
}

Value const* Value::find(std::string_view key) const
{
    if (!is_object())
        return nullptr;
    auto const& object = as_object();
    auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key)
{
    if (!is_object())
        return nullptr;
    auto& object = as_object();
    auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

} // namespace zv::json
