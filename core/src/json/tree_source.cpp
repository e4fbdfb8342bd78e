/*
 * Walks a Value tree in place, one value at a time: m_next points at the value to be read and
 * becomes null once it is consumed. Opening a container pushes a frame with a position in it,
 * next_element and next_key set m_next from that position, and the frame is popped when the
 * container ends. The same frames spell out the path put in front of error messages. The tree must
 * outlive the source, which holds pointers into it.
 */
#include <core/json/reader.hpp>

#include "scalar_value.hpp"

#include <iterator>

namespace zv::json {

TreeSource::TreeSource(Value const& root, std::string root_path, bool root_below)
    : m_root_path(std::move(root_path))
    , m_root_below(root_below)
    , m_next(&root)
{
}

void TreeSource::advance() { m_next = nullptr; }

Result<Value const*> TreeSource::current_value() const
{
    if (!m_next)
        return std::unexpected(Error { "EOF while parsing a value" });
    return m_next;
}

Result<Kind> TreeSource::peek() { return TRY(current_value())->kind(); }

Result<Scalar> TreeSource::scalar()
{
    auto s = detail::scalar_of(*TRY(current_value()));
    advance();
    return s;
}

// Call after peek() has reported an array: the kind is not checked here and m_next must not be
// null. m_next then stays null until next_element picks a child.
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

// A reader that took 2 of 3 elements fails here, and the message gives the full size, 3.
Result<void> TreeSource::end_array_early()
{
    auto& frame = m_frames.back();
    size_t size = frame.container->as_array().size();
    if (frame.index < size)
        return std::unexpected(
            Error { "invalid length " + std::to_string(size) + ", expected fewer elements in array" });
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

// Dropping the pointer passes over the whole subtree, however deep.
Result<void> TreeSource::skip()
{
    advance();
    return {};
}

Result<Value> TreeSource::take()
{
    Value v = *TRY(current_value());
    advance();
    return v;
}

// With root path args, member items and its third element handed out, this gives args.items[2]. By
// then index is 3 and the iterator is one past the member, hence the steps back.
std::string TreeSource::path_through(size_t frames) const
{
    std::string out = m_root_path;
    for (size_t i = 0; i < frames; ++i) {
        auto const& frame = m_frames[i];
        // The member or element handed out last is the one being read.
        if (frame.container->is_array()) {
            if (frame.index > 0)
                out += "[" + std::to_string(frame.index - 1) + "]";
        } else if (frame.it != frame.container->as_object().begin()) {
            if (!out.empty())
                out += '.';
            out += std::prev(frame.it)->first;
        }
    }
    return out;
}

bool TreeSource::below_root_through(size_t frames) const
{
    if (m_root_below)
        return true;
    for (size_t i = 0; i < frames; ++i) {
        auto const& frame = m_frames[i];
        if (frame.container->is_array() ? frame.index > 0 : frame.it != frame.container->as_object().begin())
            return true;
    }
    return false;
}

Error TreeSource::fail_through(size_t frames, std::string message) const
{
    // Only a named root (an argument) gets paths; at the root its caller names it already.
    auto where = !m_root_path.empty() && below_root_through(frames) ? path_through(frames) : std::string();
    if (where.empty())
        return Error { std::move(message) };
    return Error { where + ": " + message };
}

std::string TreeSource::path() const { return path_through(m_frames.size()); }

bool TreeSource::below_root() const { return below_root_through(m_frames.size()); }

Error TreeSource::fail(std::string message) const { return fail_through(m_frames.size(), std::move(message)); }

// Leaves out the innermost frame, so the message names the container itself and not its last
// child.
Error TreeSource::fail_container(std::string message) const
{
    return fail_through(m_frames.empty() ? 0 : m_frames.size() - 1, std::move(message));
}

} // namespace zv::json
