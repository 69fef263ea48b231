// Every report of the suite is one line on standard error. The programs' own messages go out
// alone, through Error; the library modules name the file or directory concerned, each module in
// a form of its own, and one function (error.cpp) writes every such line.
#pragma once

// Prints the message and a newline on standard error and ends the process with status 1.
[[noreturn]] void Error(const char *message);

// Ends the process through Error when standard output did not take everything printed on it (a full
// disk, a closed pipe): a result that was lost is a failure, not a success.
void CheckStandardOutput();

// The subject of a library report: the file or directory concerned, given whole or in up to three
// parts ({directory, "/", name}) that are written one after another, so that no report needs
// memory to join them. Nothing in a report is used as a format: a "%" is printed as it stands.
struct ReportSubject {
  ReportSubject(const char *path, const char *more = "", const char *name = "")
      : first(path), second(more), third(name) {}
  const char *first, *second, *third;
};

// "path : message", then status 1: the reader's and the writer's failures. Their messages end in
// a full stop of their own.
[[noreturn]] void PathError(ReportSubject path, const char *message);

// "path : message (warning).": the reader's warnings, whose messages have no full stop; the run
// goes on.
void PathWarning(const char *path, const char *message);

// "subject : message.", then status 1: the slice list's failures, whose messages have no full stop
// of their own. The subject is the operand, the spec or the directory prefix concerned.
[[noreturn]] void SliceListError(ReportSubject subject, const char *message);
