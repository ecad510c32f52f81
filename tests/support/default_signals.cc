/*
 * Resets four signal actions and the signal mask, since ignored and blocked signals outlive exec.
 */
#include "default_signals.h"

#include <csignal>
#include <initializer_list>

void use_default_signal_actions() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    std::signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}
