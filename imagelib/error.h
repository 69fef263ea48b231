#pragma once

// Prints the message and a newline on standard error and ends the process with status 1.
[[noreturn]] void Error(const char *message);

// Ends the process through Error when standard output did not take everything printed on it (a full
// disk, a closed pipe): a result that was lost is a failure, not a success.
void CheckStandardOutput();
