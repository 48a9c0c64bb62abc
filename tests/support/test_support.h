// Shared helpers for tests: fixture paths and the literal form of values.
#pragma once

#include <string>

#include "host/value.h"

namespace testing_support {

// A folder in ../shared/midi beside the checkout, or in tests/fixtures.
std::string sharedMidi(const std::string& file);
std::string fixture(const std::string& file);
bool sharedMidiAvailable();

// A file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

// A shell command's exit status (-1 when a signal ended it) and what it wrote.
struct ShellRun {
    int status = -1;
    std::string out;
    std::string err;
};
ShellRun runShell(const std::string& command);

// Parses a literal; fails the test on a syntax error.
host::Value lingo(const std::string& literal);

}  // namespace testing_support
