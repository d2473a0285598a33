#pragma once
// An orderly end on SIGINT, SIGTERM and SIGHUP, for the window and for concordix-cli alike: the
// signal is only noted, and the program ends the way it ends on request (the file in hand is
// abandoned and its temporary removed), instead of dying with a temporary file on disk.

namespace concordix {

// Installs the handlers, once per process; later calls return the same descriptor. The first stop
// signal is noted and its number written as one byte to a pipe whose read end is returned (-1
// when no pipe could be made: the signals are still noted). A second stop signal ends the process
// at once with exit status 128 + its number. SIGXFSZ is ignored from then on: a write beyond the
// file size limit fails with EFBIG, which the copy reports and cleans up after.
int catchStopSignals();

// For a command that must end within a second of the first stop signal whatever holds it (a read
// the kernel never ends, a hung network file system): once that signal came, the orderly end has
// 900 ms, and then the process ends as on a second signal (exit status 128 + its number). Call
// after catchStopSignals; later calls do nothing more.
void boundOrderlyEnd();

// The number of the first stop signal caught, 0 while none came. Any thread.
int stopSignalCaught();

// For a program started with standard input, output or error closed: each closed one of the three
// gets /dev/null opened read-only, so no file this process opens later takes its number (a
// record meant for standard output must never land in a file being copied), and a write to it
// still fails (EBADF) as on a closed descriptor. Call first thing in main.
void holdStandardDescriptors();

} // namespace concordix
