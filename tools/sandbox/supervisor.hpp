#pragma once
// Where no PID namespace can be made: a supervisor process that outlives the command's orphans.
namespace zv::sandbox {

class SealGuard;

// Forks. Returns in the child, which goes on to confine itself and exec the command. The parent
// becomes the subreaper of every descendant, exits with the command's status once it ends, and
// first kills whatever the command left running; it does the same when it is told to stop or
// when the application that started it dies.
// With a `guard`, the child sends its seccomp listener on `send_end` of a socket pair before it
// execs, and the supervisor answers the listener's notifications while the command runs.
void supervise_in_fork(SealGuard const* guard = nullptr, int receive_end = -1, int send_end = -1);

// Sends `fd` on the socket `channel`; false when it could not.
bool send_descriptor(int channel, int fd);

} // namespace zv::sandbox
