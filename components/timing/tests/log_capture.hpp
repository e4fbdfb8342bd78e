/*
 * Attaches an in-memory sink to spdlog's default logger for as long as the object lives, so a test
 * can read or count the lines; the destructor removes that same sink.
 */
#pragma once
// The lines the process logger writes while a capture lives.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace zv::timing::testing {

class LogCapture {
public:
    LogCapture()
        : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out))
    {
        m_sink->set_pattern("%l %v");
        spdlog::default_logger()->sinks().push_back(m_sink);
    }
    ~LogCapture()
    {
        auto& sinks = spdlog::default_logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    }
    std::string text() const { return m_out.str(); }
    size_t count(std::string const& needle) const
    {
        auto t = text();
        size_t n = 0;
        // Resumes one character after each hit, so overlapping matches count too: "aa" occurs
        // twice in "aaa".
        for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    // Must stay declared before m_sink, which is constructed with a reference to it.
    std::ostringstream m_out;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

} // namespace zv::timing::testing
