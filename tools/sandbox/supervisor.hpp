#pragma once
// Where no PID namespace can be made: a supervisor process that outlives the command's orphans.
namespace zv::sandbox {

// Forks. Returns in the child, which goes on to confine itself and exec the command. The parent
// becomes the subreaper of every descendant, exits with the command's status once it ends, and
// first kills whatever the command left running; it does the same when it is told to stop or
// when the application that started it dies.
void supervise_in_fork();

} // namespace zv::sandbox
