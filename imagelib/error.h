#pragma once

// Prints the message and a newline on standard error and ends the process with status 1.
[[noreturn]] void Error(const char *message);
