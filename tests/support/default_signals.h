// What a signal does to a process that a test starts or forks.
#ifndef RAWPEEL_TESTS_SUPPORT_DEFAULT_SIGNALS_H_
#define RAWPEEL_TESTS_SUPPORT_DEFAULT_SIGNALS_H_

// Gives the calling process the default actions of SIGINT, SIGTERM, SIGHUP
// and SIGPIPE, with no signal blocked: what a command that a shell runs in
// the foreground starts with, whatever the tests themselves were started
// with (nohup ignores SIGHUP, a shell's background job SIGINT). Called in a
// child before it runs the tool, or catches the signals as the tool does.
void use_default_signal_actions();

#endif  // RAWPEEL_TESTS_SUPPORT_DEFAULT_SIGNALS_H_
