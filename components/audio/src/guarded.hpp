#pragma once
// A value under its own lock that records a poisoned state: a holder that fails fatally (an
// exception leaves while the lock is held) poisons it, and later takers are told so.
#include <exception>
#include <mutex>
#include <optional>

namespace zv::audio {

template<typename T> class Guarded {
public:
    class Lock {
    public:
        Lock(Guarded& owner)
            : m_owner(&owner)
            , m_lock(owner.m_mutex)
            , m_exceptions(std::uncaught_exceptions())
        {
        }
        Lock(Lock&&) = default;
        ~Lock()
        {
            if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions)
                m_owner->m_poisoned = true;
        }
        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }

    private:
        Guarded* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    // The held value, or none when the lock is poisoned (the lock is then released at once).
    std::optional<Lock> lock()
    {
        Lock held(*this);
        if (m_poisoned)
            return std::nullopt;
        return held;
    }

    void poison()
    {
        std::lock_guard lock(m_mutex);
        m_poisoned = true;
    }
    void clear_poison()
    {
        std::lock_guard lock(m_mutex);
        m_poisoned = false;
    }

private:
    std::mutex m_mutex;
    T m_value {};
    bool m_poisoned { false };
};

} // namespace zv::audio
