/*
 * Keeps the log lines of a test in memory: the constructor swaps spdlog's default logger for one
 * that writes to a ring buffer, the queries read that buffer, and the destructor puts the former
 * logger back.
 */
#pragma once
#include <memory>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

namespace zv::conversations::test_support {

// Routes the default logger into memory for one test.
class LogCapture {
public:
    LogCapture()
        : m_previous(spdlog::default_logger())
        , m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256))
    {
        auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
        // Lines start with the level, as in "info saved", and carry no time, so a search text can
        // include the level.
        logger->set_pattern("%l %v");
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(m_previous); }

    bool contains(std::string const& text) const
    {
        // Only the last 256 lines are held; an older one is no longer found.
        for (auto const& line : m_sink->last_formatted())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines() const { return m_sink->last_formatted(); }

private:
    std::shared_ptr<spdlog::logger> m_previous;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

} // namespace zv::conversations::test_support
