#pragma once
// The end of a background job of the shell tools, for the suites that start one (they link the
// tools library).
//
//   auto ended = zv::test::wait_job_end("bg-racer");
//   ASSERT_TRUE(ended);
//   EXPECT_EQ(ended->exit_code, 0) << ended->stderr_text;
#include <tools/shell/exec.hpp>
#include <zv_test/poll.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace zv::test {

// The job's record once it no longer runs; nothing when it still runs after `limit` or its
// status cannot be read.
inline std::optional<tools::BgJobRecord> wait_job_end(std::string const& id, std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    std::optional<tools::BgJobRecord> ended;
    eventually(
        [&] {
            auto status = tools::bash_bg_status(tools::BgIdArgs { id });
            if (status && status->status != tools::BgJobStatus::running)
                ended = *status;
            return ended.has_value();
        },
        limit);
    return ended;
}

} // namespace zv::test
