// Storing whole files: every image goes to a hidden temporary in its output's directory and takes
// its name only once complete; a stack's slices all take their names in one commit, which a
// record on disk lets the next run finish if the process or the machine dies halfway. The output
// directory is held against other runs of the suite meanwhile, and everything a run leaves in it
// (the temporaries, the record) is removed or finished by the next run that holds it.
#pragma once

// Files that no later store may replace: a program's own mask. Each is known by device and inode,
// so another spelling or a link of it is recognised as well.
void KeepFiles(char *const *paths, int count);

// Ends the process with the store's own "path : file not stored." when a store to `path` would fail
// for a reason that shows before any byte is written: an empty path, a kept file, something that
// is neither a file nor a character device, a device that cannot be written or positioned, a name
// that the rename could not replace (append-only or immutable, another user's in a sticky
// directory), a directory that takes no new file or no rename. Then holds the directory for the
// store, shared with other runs that store single files there, or ends the process with
// "path : output directory in use by another run.". Leaves nothing behind.
void CheckImageStorable(const char *path);

// Holds `directory` for the stack this run will store into it, against every other run of the
// suite that would store there, until the process ends (an advisory lock; reading is never held
// back). Ends the process with "directory : output directory in use by another run." when another
// run holds it. Once held, whatever a killed run left there is settled: an interrupted commit is
// finished, temporaries are removed. A directory that cannot be opened is left to the checks of
// BeginStackStore.
void HoldOutputDirectory(const char *directory);

// A stack is one store: its `count` slices, slicePath(0) to slicePath(count - 1), all in
// `directory`, are checked here before any work, each as CheckImageStorable checks a file (and a
// device is refused, since no slice takes its name before the commit); the directory is held as by
// HoldOutputDirectory, and it may hold nothing but the slices' names and the store's own entries
// ("directory/name : stray file in output directory." names the first other entry in byte-wise
// order). An empty operand, or a directory that cannot be listed, gives the slice list's
// "directory : directory not open.". From here on every slice is stored into the directory held
// now, wherever it is moved meanwhile, and stays under its temporary until CommitStackStore.
// Whatever fails or ends the run before the commit, every temporary is removed and every old
// slice is as it was.
void BeginStackStore(const char *directory, int count, const char *(*slicePath)(int));

// Gives every slice of the stack its name, in one commit that a kill, a crash or a power cut
// cannot leave half done for the next run of the suite, and returns once the new names are on
// disk. A name that cannot be given ends the process with "path : file not stored." after every
// name changed before it got its old file back.
void CommitStackStore();

// A program that prints its result between writing a single file and giving it its name: the
// next single store keeps its complete file under its temporary until CommitSingleStore, which
// ends the process with "path : file not stored." when the name cannot be given.
void DeferSingleCommit();
void CommitSingleStore();

// Before a stack is read: a commit that a killed run left half done in `directory` is finished
// (waiting first for a run that is committing there now), so that the slices listed are one
// whole stack. Ends the process with the slice list's "directory : directory not open." when it
// cannot be finished here (no right to change the directory, a record that does not match it).
void SettleStackBeforeReading(const char *directory);

// True for the name (without directory) of one of the store's own entries, which no listing takes
// as a slice: a temporary (".slicelap-" and six letters or digits) or the commit record.
bool IsStoreEntry(const char *name);
bool IsStoreTemporary(const char *name);

// For the writer: the file that the image of `path` is written into, opened for writing, or -1
// when the store refuses it (the checks of CheckImageStorable). *temporary tells whether it is a
// temporary that takes the name at the end; otherwise it is a character device written in place.
int OpenStoreFile(const char *path, bool *temporary);

// For the writer, once every byte is in the file and before it is closed: syncs a temporary, and
// in a stack notes it for the commit. Then, after the close, a single file's temporary takes its
// name. Each returns false when the store failed (the caller reports it; the exit removes the
// temporary).
bool FinishStoreFile(int fd);
bool CommitStoreFile();
