#pragma once
// When the audio library may read its device list again: only while no device or stream of the
// last reading is held, since a re-read renumbers the devices under them.
#include <functional>
#include <memory>
#include <mutex>

namespace zv::audio {

class DeviceList {
public:
    // Held by every device and stream of the current reading; released when they go.
    using Hold = std::shared_ptr<void>;

    // A hold on the current reading, taken after `reread` ran when nothing held the last one.
    Hold acquire(std::function<void()> const& reread)
    {
        std::lock_guard lock(m_mutex);
        if (m_holders == 0 && reread)
            reread();
        return take();
    }

    // One more hold on a reading already held.
    Hold hold()
    {
        std::lock_guard lock(m_mutex);
        return take();
    }

private:
    Hold take()
    {
        ++m_holders;
        return Hold(nullptr, [this](void*) {
            std::lock_guard lock(m_mutex);
            --m_holders;
        });
    }

    std::mutex m_mutex;
    int m_holders { 0 };
};

} // namespace zv::audio
