// Every report of the suite is one line on standard error. The programs' own messages go out
// alone, through Error; the library modules name the file or directory concerned, each module in
// a form of its own, and WriteReportLine writes every such line.
#pragma once

#include <initializer_list>

// Prints the message and a newline on standard error and ends the process with status 1.
[[noreturn]] void Error(const char *message);

// Ends the process through Error when standard output did not take everything printed on it (a full
// disk, a closed pipe): a result that was lost is a failure, not a success.
void CheckStandardOutput();

// Writes the subject, " : ", the message and `ending` on standard error, in one write where the
// line is not very long, so that it does not interleave with another process's output. The subject
// may come in up to three parts (a directory, "/", a name in it), so that no report needs memory.
// Nothing is used as a format: a "%" anywhere is printed as it stands.
void WriteReportLine(std::initializer_list<const char *> subject, const char *message,
                     const char *ending);

// "path : message", then status 1: the reader's and the writer's failures. Their messages end in
// a full stop of their own.
[[noreturn]] void PathError(std::initializer_list<const char *> path, const char *message);

// "path : message (warning).": the reader's warnings, whose messages have no full stop; the run
// goes on.
void PathWarning(const char *path, const char *message);

// "subject : message.", then status 1: the slice list's failures, whose messages have no full stop
// of their own. The subject is the operand, the spec or the directory prefix concerned.
[[noreturn]] void SliceListError(std::initializer_list<const char *> subject, const char *message);
