#pragma once
// The Markdown attachment the loopback bug-reporter API accepts in its open request; any key
// beside its two is refused.
#include <core/json/codec.hpp>

#include <string>

namespace zv::bug_reporter {

struct BugReporterMarkdown {
    std::string name;
    std::string content;
};

inline auto json_record(json::Tag<BugReporterMarkdown>)
{
    using namespace zv::json;
    return record<BugReporterMarkdown>("BugReporterMarkdown", field("name", &BugReporterMarkdown::name),
        field("content", &BugReporterMarkdown::content))
        .closed();
}

} // namespace zv::bug_reporter
