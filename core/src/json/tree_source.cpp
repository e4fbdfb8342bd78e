#include <core/json/reader.hpp>

namespace zv::json {

TreeSource::TreeSource(Value const& root)
    : m_next(&root)
{
}

Value const* TreeSource::current() const
{
    return m_next;
}

void TreeSource::advance()
{
    m_next = nullptr;
}

Result<Kind> TreeSource::peek()
{
    if (!m_next)
        return std::unexpected(Error { "EOF while parsing a value" });
    return m_next->kind();
}

Result<Scalar> TreeSource::scalar()
{
    Value const* v = current();
    if (!v)
        return std::unexpected(Error { "EOF while parsing a value" });
    Scalar s;
    s.kind = v->kind();
    switch (s.kind) {
    case Kind::Bool:
        s.b = v->as_bool();
        break;
    case Kind::UInt:
        s.u = v->as_uint();
        break;
    case Kind::Int:
        s.i = v->as_int();
        break;
    case Kind::Float:
        s.f = v->as_float();
        break;
    case Kind::String:
        s.s = v->as_string();
        break;
    default:
        break;
    }
    advance();
    return s;
}

Result<void> TreeSource::begin_array()
{
    m_frames.push_back({ m_next, 0, {} });
    advance();
    return {};
}

Result<bool> TreeSource::next_element()
{
    auto& frame = m_frames.back();
    auto const& array = frame.container->as_array();
    if (frame.index < array.size()) {
        m_next = &array[frame.index++];
        return true;
    }
    m_frames.pop_back();
    return false;
}

Result<void> TreeSource::end_array_early()
{
    auto& frame = m_frames.back();
    size_t size = frame.container->as_array().size();
    if (frame.index < size)
        return std::unexpected(Error { "invalid length " + std::to_string(size) + ", expected fewer elements in array" });
    m_frames.pop_back();
    return {};
}

Result<void> TreeSource::begin_object()
{
    m_frames.push_back({ m_next, 0, m_next->as_object().begin() });
    advance();
    return {};
}

Result<bool> TreeSource::next_key(std::string& key)
{
    auto& frame = m_frames.back();
    if (frame.it != frame.container->as_object().end()) {
        key = frame.it->first;
        m_next = &frame.it->second;
        ++frame.it;
        return true;
    }
    m_frames.pop_back();
    return false;
}

Result<void> TreeSource::skip()
{
    advance();
    return {};
}

Result<Value> TreeSource::take()
{
    if (!m_next)
        return std::unexpected(Error { "EOF while parsing a value" });
    Value v = *m_next;
    advance();
    return v;
}

Error TreeSource::fail(std::string message) const
{
    return Error { std::move(message) };
}

} // namespace zv::json
