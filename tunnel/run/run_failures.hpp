#pragma once
// _run's own failures, worded alike on every system (tests/tunnel/run/run_contract_test.cpp
// holds them to it on Linux and under Wine).
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cancel.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::tunnel {

// The command as it is named in a failure: its arguments joined by blanks.
std::string describe_command(const std::vector<std::string>& args);

// "No program to run."
std::runtime_error no_program_error();
// "Could not start <program>: <why>"; `why` is the system's text, or "program not found".
std::runtime_error start_error(const std::string& program, const std::string& why);
inline const std::string PROGRAM_NOT_FOUND = "program not found";
// "'<command>' did not finish within N second(s)", and " and could not be stopped; it is
// still running." when it could not be stopped.
RunTimeout timeout_error(const std::vector<std::string>& args, double timeout, bool still_running);
// "'<command>' was cancelled": the user ended the operation while the program ran.
platform::Cancelled cancelled_error(const std::vector<std::string>& args);

}  // namespace quenvar::tunnel
