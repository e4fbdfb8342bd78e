// The test binary is also the recovery child it starts, and the program the child relaunches.
#include <recovery/recovery_child.hpp>
#include <recovery/recovery_pages.hpp>
#include <recovery/tests/harness.hpp>

#include <fstream>
#include <gtest/gtest.h>
#include <shell/assets.hpp>
#include <string_view>

int main(int argc, char** argv)
{
    using namespace zv::recovery;
    if (argc > 1 && std::string_view(argv[1]) == k_recovery_flag) {
        zv::shell::Context context;
        context.config.identifier = "com.kelvra.zentrova-desktop.recovery-test";
        RecoveryHost host { zv::shell::make_private_windowed_host, zv::shell::navigate };
        run_recovery_child(std::move(context), std::move(host), argc, argv);
        return 0;
    }
    if (argc > 2 && std::string_view(argv[1]) == testing_harness::k_relaunched) {
        std::ofstream marker(argv[2]);
        for (int i = 1; i < argc; ++i)
            marker << argv[i] << "\n";
        return 0;
    }
    if (argc > 2 && std::string_view(argv[1]) == testing_harness::k_play_parent)
        return testing_harness::play_restarting_parent(argv[2]);
    // Only the tests read it: the child modes above start without looking.
    testing_harness::g_threads_at_main = testing_harness::thread_names();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
