// zv-sandbox: confines one command, then execs it.
//   zv-sandbox [--fs] [--write DIR]... [--write-file FILE]... --net landlock|seccomp|none -- PROGRAM ARGS...
// Every requested confinement is applied or the launcher exits with 125 without running anything.
#include "landlock.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(std::string const& message)
{
    std::fprintf(stderr, "zv-sandbox: %s\n", message.c_str());
    std::_Exit(125);
}

} // namespace

int main(int argc, char** argv)
{
    bool confine_fs = false;
    std::string net;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--fs")
            confine_fs = true;
        else if ((arg == "--write" || arg == "--write-file" || arg == "--net") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--write")
                dirs.push_back(value);
            else if (arg == "--write-file")
                files.push_back(value);
            else
                net = value;
        } else
            fail("argument inconnu : " + arg);
    }
    if (i >= argc)
        fail("aucune commande");
    if (net != "landlock" && net != "seccomp" && net != "none")
        fail("--net landlock|seccomp|none requis");

    // Without this the confinement could be shed through a set-uid program.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail(std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno));
    if (confine_fs || net == "landlock") {
        if (auto err = zv::sandbox::apply_landlock(confine_fs, dirs, files, net == "landlock"); !err.empty())
            fail(err);
    }
    if (net == "seccomp") {
        if (auto err = zv::sandbox::apply_seccomp_network_block(); !err.empty())
            fail(err);
    }
    execvp(argv[i], argv + i);
    fail(std::string("exec ") + argv[i] + ": " + std::strerror(errno));
}
