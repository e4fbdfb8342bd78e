#include <shell/invoke.hpp>

#include <atomic>

namespace zv::shell {

struct Reply::State {
    Sink sink;
    std::atomic<bool> answered { false };
};

Reply::Reply(Sink sink)
    : m_state(std::make_shared<State>())
{
    m_state->sink = std::move(sink);
}

bool Reply::resolve(std::string json)
{
    if (!m_state || m_state->answered.exchange(true))
        return false;
    m_state->sink(true, std::move(json));
    return true;
}

bool Reply::reject(std::string error_text)
{
    if (!m_state || m_state->answered.exchange(true))
        return false;
    m_state->sink(false, std::move(error_text));
    return true;
}

bool Reply::answered() const
{
    return !m_state || m_state->answered.load();
}

} // namespace zv::shell
