// Ending on SIGTERM, SIGINT and SIGHUP as a filter should: the handler only notes the signal;
// the command then stops reading, writes the output of every whole line converted so far, and
// ends by the same signal with its default action, so that its status is the conventional
// 128 + signal and a shell sees how it ended. SIGPIPE still ends it at once, after removing a
// half-written file (the leftover below). Not on Windows, which keeps the defaults.
#ifndef MORVEX_CLI_SIGNALS_HPP
#define MORVEX_CLI_SIGNALS_HPP

#include <string>

namespace morvex::cli {

// Installs the handlers; called once by the main thread, which the reading happens on.
void catchStopSignals();

// The signal that asked the command to stop, or 0.
int stopSignal();

// When a signal asked to stop: ends the process by it, with its default action. Returns
// otherwise (and where the signal is not fatal after all).
void endByStopSignal();

// A file half written that goes when the command ends at a closed pipe (by SIGPIPE, or at the
// failed write where SIGPIPE is ignored) or at a second stop signal, where no destructor runs.
// One at a time; set before any thread writes output.
void setLeftover(const std::string& path);
void clearLeftover();

// Removes the leftover file, if any. Safe in a signal handler.
void removeLeftover() noexcept;

}  // namespace morvex::cli

#endif  // MORVEX_CLI_SIGNALS_HPP
