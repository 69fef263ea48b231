// Storing whole files.
//
// A single file is written to a temporary in its directory, synced, and renamed over its name:
// one rename, atomic for every reader, and the directory is synced before the run reports success.
//
// A stack takes many names, which no file system changes at once, so its commit is a record on
// disk. Every slice is first complete and synced under its temporary; then the record (for each
// slice: its temporary, the reserved name its old file moves to, its new file's inode and size,
// its name) is written, synced and renamed into place, and the directory synced; only then does
// each old slice move aside and each new one take its name. A run that finds the record holding
// the directory finishes the commit from whatever state a kill, a crash or a power cut left it
// in: each slice's new file is recognised by inode and size, under its name or its temporary, so
// every step is done at most once and any subset of done steps is consistent. A run that fails
// during its own commit moves every name back and removes the record; where even that fails, the
// record stays and every file with it, so that the next run finishes the commit and nothing is
// lost. Plain renames are the only change a name gets, so any POSIX file system carries the
// scheme; the record, not an exchange of two names, is what makes it undoable.
//
// Readers of the suite that find a record wait for the run that holds the directory, or finish
// the commit themselves: they always list one whole stack. The record was chosen over building
// the stack in a sibling directory and exchanging the two: that would change the directory's
// identity (a shell inside it, a mount point, its owner and permissions, the parent's rights, the
// lock itself), where the record keeps the directory and needs no right outside it.
#include "imagelib/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imagelib/error.h"

namespace {

// A character device that can be positioned (/dev/null, /dev/zero, /dev/full) is written in
// place: it has no content to lose, and it takes the writer's last step back to the header. One
// that cannot (a terminal, a serial line) would take every byte and then fail that step, so it is
// refused, as anything else is, and so is a device as a slice of a stack, which could not wait
// for the commit.
enum TargetKind { kReplace, kDevice, kRefused };

// Temporaries are ".slicelap-" and six letters or digits; IsStoreTemporary knows the pattern.
constexpr char kTemporaryPrefix[] = ".slicelap-";
constexpr std::size_t kTemporaryRandom = 6;
constexpr std::size_t kTemporaryLength = sizeof kTemporaryPrefix - 1 + kTemporaryRandom;
// Outside the temporaries' pattern, so that no temporary is ever taken for it.
constexpr char kRecordName[] = ".slicelap-commit-record";
constexpr char kRecordHead[] = "slicelap commit record 1\n";
constexpr char kRecordEnd[] = "end\n";
constexpr char kNoAside[] = "-";

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator<(const FileId &o) const {
    return device != o.device ? device < o.device : inode < o.inode;
  }
  bool operator==(const FileId &o) const { return device == o.device && inode == o.inode; }
};

// A directory this run holds against the other runs of the suite: an advisory lock, exclusive for
// a stack, shared for single files. Every store into it goes through its descriptor.
struct Hold {
  FileId id;
  int fd;
  bool exclusive;
  std::string path;  // as the operand spelt it
};

// A live temporary: what the signal handler and the exit remove.
struct Temporary {
  int directory;
  char name[kTemporaryLength + 1];
};

// One slice of a stack at the commit.
struct Slice {
  std::string target;  // its name in the directory
  std::string path;    // as the program names it
  Temporary *temporary;
  Temporary *aside = nullptr;  // reserved for the old file, where the name has one
  std::uint64_t inode = 0, size = 0;
};

// Where a slice's commit stands, so that a failure can undo exactly what was done.
enum Step { kUntouched, kAsideDone, kNamed };

}  // namespace

static std::set<FileId> Kept;  // files no store may replace
static std::vector<Hold> Holds;
static std::set<int> Tried;  // directories (held descriptors) that took a trial temporary
static bool Stacking;        // between BeginStackStore and CommitStackStore
static int StackDirectory = -1;
static std::size_t StackPrefix;  // a slice's name begins this far into its path
static std::vector<Slice> Slices;
static Temporary *Current;  // the temporary that the writer is filling
static std::string CurrentTarget, CurrentPath;
static bool Deferred;  // a single file's name waits for CommitSingleStore
static int CurrentDirectory = -1;
static int Unheld = -1;  // the directory of a single store that no check held

// The live temporaries. The signal handler and the exit remove them all; every change happens
// with the caught signals held back, and the handler reads only lock-free atomics and the entries
// they publish.
using Slot = std::atomic<Temporary *>;
static std::atomic<Slot *> Slots{nullptr};
static std::atomic<int> SlotsUsed{0};
static int SlotCapacity;
static_assert(Slot::is_always_lock_free && std::atomic<Slot *>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "read by a signal handler");
static sigset_t Caught;  // the signals whose handler removes the live temporaries

[[noreturn]] static void ReportNotStored(const char *path) { PathError(path, "file not stored."); }

// The slice list's own words and form for a directory it cannot open.
[[noreturn]] static void ReportDirectoryNotOpen(const char *directory) {
  SliceListError(directory, "directory not open");
}

[[noreturn]] static void ReportInUse(const char *path) {
  PathError(path, "output directory in use by another run.");
}

// ---------------------------------------------------------------------------------------------
// Live temporaries and the signals that end a run

// Async-signal-safe: unlinkat, and loads of lock-free atomics.
static void RemoveLiveTemporaries() {
  Slot *slots = Slots.load();
  const int used = SlotsUsed.load();
  for (int i = 0; i < used; ++i)
    if (Temporary *temporary = slots[i].load()) unlinkat(temporary->directory, temporary->name, 0);
}

static void RemoveLiveTemporariesAndResignal(int number) {
  RemoveLiveTemporaries();
  // SA_RESETHAND has put the default action back: the signal ends the process once this returns.
  raise(number);
}

// Every catchable signal whose default action ends the process (Ctrl-C, Ctrl-\, kill, a lost
// terminal, a closed pipe, the CPU and file-size limits, timers, the user and real-time signals, a
// crash) first removes the live temporaries, unless the run was started with it ignored or
// handled; then it ends the run as it would have (SIGPIPE too: status 141, no message). A run that
// ends through exit (every reported failure) removes them as well, so only an uncatchable kill or
// a crash of the machine leaves a temporary behind, for the next run to remove.
static void CatchEndingSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  std::vector<int> ending = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                             SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                             SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                             SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ending.push_back(s);
  sigemptyset(&Caught);
  for (int s : ending) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction action = {};
    action.sa_handler = RemoveLiveTemporariesAndResignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    if (sigaction(s, &action, nullptr) == 0) sigaddset(&Caught, s);
  }
  std::atexit(RemoveLiveTemporaries);
}

// What runs between these two is never seen half done by the handler: a caught signal that comes
// meanwhile waits until the release. The mask binds the calling thread only; the relaxation's
// helper threads start with every signal but the faults' blocked, and none runs while the store
// works, so no other thread can take a caught signal meanwhile.
static void HoldSignalsBack(sigset_t *saved) { pthread_sigmask(SIG_BLOCK, &Caught, saved); }
static void ReleaseSignals(const sigset_t *saved) { pthread_sigmask(SIG_SETMASK, saved, nullptr); }

// Room for `more` temporaries; called with the signals held back.
static void MakeRoom(int more) {
  const int used = SlotsUsed.load();
  if (more <= SlotCapacity - used) return;
  const int capacity = used + std::max(more, SlotCapacity);
  Slot *slots = new Slot[capacity]();
  Slot *old = Slots.load();
  for (int i = 0; i < used; ++i) slots[i].store(old[i].load());
  Slots.store(slots);
  delete[] old;
  SlotCapacity = capacity;
}

// Six letters or digits, different at every call of the process and between processes.
static void RandomLetters(char *out) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::uint64_t state = 0;
  if (state == 0) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state =
        ((static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
         (static_cast<std::uint64_t>(getpid()) << 40)) |
        1;
  }
  for (std::size_t i = 0; i < kTemporaryRandom; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = kLetters[state % (sizeof kLetters - 1)];
  }
}

// Creates a new temporary in `directory` and registers it; returns its descriptor (open for
// writing), or -1 when the directory takes no new file. The signals are held back from before the
// file exists until it is registered, so that no signal finds it unlisted.
static int CreateTemporary(int directory, Temporary **made) {
  CatchEndingSignals();
  Temporary *temporary = new Temporary;
  temporary->directory = directory;
  std::memcpy(temporary->name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
  temporary->name[kTemporaryLength] = '\0';
  sigset_t saved;
  HoldSignalsBack(&saved);
  MakeRoom(1);
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    RandomLetters(temporary->name + sizeof kTemporaryPrefix - 1);
    fd = openat(directory, temporary->name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd >= 0) {
    Slots.load()[SlotsUsed.load()].store(temporary);
    SlotsUsed.fetch_add(1);
  }
  ReleaseSignals(&saved);
  if (fd < 0) {
    delete temporary;
    return -1;
  }
  *made = temporary;
  return fd;
}

// Takes a temporary off the list, leaving its name as it is; called with the signals held back.
static void Unlist(Temporary *temporary) {
  Slot *slots = Slots.load();
  const int used = SlotsUsed.load();
  for (int i = 0; i < used; ++i)
    if (slots[i].load() == temporary) {
      slots[i].store(slots[used - 1].load());
      slots[used - 1].store(nullptr);
      SlotsUsed.store(used - 1);
      return;
    }
}

// Removes a temporary and takes it off the list.
static void RemoveTemporary(Temporary *temporary) {
  sigset_t saved;
  HoldSignalsBack(&saved);
  unlinkat(temporary->directory, temporary->name, 0);
  Unlist(temporary);
  ReleaseSignals(&saved);
  delete temporary;
}

static bool IsListed(int directory, const char *name) {
  Slot *slots = Slots.load();
  const int used = SlotsUsed.load();
  for (int i = 0; i < used; ++i) {
    const Temporary *temporary = slots[i].load();
    if (temporary && temporary->directory == directory && std::strcmp(temporary->name, name) == 0)
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Names and syncs through a held directory

static bool Rename(int directory, const char *from, const char *to) {
  return renameat2(directory, from, directory, to, 0) == 0;
}

// A file system that cannot sync a directory (EINVAL) keeps its names some other way.
static bool SyncDirectory(int directory) {
  return fsync(directory) == 0 || errno == EINVAL || errno == EROFS;
}

static bool Exists(int directory, const char *name, struct stat *st) {
  return fstatat(directory, name, st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names in a directory, "." and ".." left out; false when it cannot be listed.
static bool ListNames(int directory, std::vector<std::string> *names) {
  const int copy = fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR *dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return false;
  }
  rewinddir(dir);
  errno = 0;
  while (const struct dirent *entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names->push_back(entry->d_name);
    errno = 0;
  }
  const bool listed = errno == 0;
  if (errno == ENOMEM) Error("memory allocation error.");
  closedir(dir);
  return listed;
}

// ---------------------------------------------------------------------------------------------
// The commit record

// A name as its length and its bytes, so that any byte but '/' and NUL may be in it.
static void PutName(std::string *text, const std::string &name) {
  *text += std::to_string(name.size()) + ' ' + name + '\n';
}

static std::string RecordText() {
  std::string text = kRecordHead;
  text += std::to_string(Slices.size()) + '\n';
  for (const Slice &slice : Slices) {
    PutName(&text, slice.temporary->name);
    PutName(&text, slice.aside ? slice.aside->name : kNoAside);
    text += std::to_string(slice.inode) + ' ' + std::to_string(slice.size) + '\n';
    PutName(&text, slice.target);
  }
  return text + kRecordEnd;
}

static bool WriteAll(int fd, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The record under its name and on disk, with the directory that names it. It is written under a
// temporary first, so that the record's name never holds part of one.
static bool PutRecord(int directory) {
  Temporary *temporary;
  const int fd = CreateTemporary(directory, &temporary);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, RecordText()) && fsync(fd) == 0;
  if (close(fd) != 0 || !written || !Rename(directory, temporary->name, kRecordName)) {
    RemoveTemporary(temporary);
    return false;
  }
  Unlist(temporary);
  delete temporary;
  return SyncDirectory(directory);
}

// One entry of a record as read back.
struct RecordEntry {
  std::string temporary, aside, target;
  std::uint64_t inode, size;
};

// Reads a decimal number ended by `end`.
static bool ReadNumber(const std::string &text, std::size_t *at, char end, std::uint64_t *value) {
  std::size_t p = *at;
  std::uint64_t v = 0;
  const std::size_t first = p;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - first < 19)
    v = v * 10 + static_cast<std::uint64_t>(text[p++] - '0');
  if (p == first || p >= text.size() || text[p] != end) return false;
  *at = p + 1;
  *value = v;
  return true;
}

// A name that stays inside the directory: not empty, ".", "..", nor holding '/' or NUL.
static bool ReadName(const std::string &text, std::size_t *at, std::string *name) {
  std::uint64_t length;
  // The name and its newline must both be there.
  if (!ReadNumber(text, at, ' ', &length) || length >= text.size() - *at) return false;
  *name = text.substr(*at, length);
  *at += length;
  if (text[(*at)++] != '\n') return false;
  return !name->empty() && *name != "." && *name != ".." &&
         name->find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// The whole record, or false for anything that is not one as this writer makes it.
static bool ParseRecord(const std::string &text, std::vector<RecordEntry> *entries) {
  const std::size_t head = sizeof kRecordHead - 1;
  if (text.compare(0, head, kRecordHead) != 0) return false;
  std::size_t at = head;
  std::uint64_t count;
  if (!ReadNumber(text, &at, '\n', &count)) return false;
  for (std::uint64_t k = 0; k < count; ++k) {
    RecordEntry e;
    if (!ReadName(text, &at, &e.temporary) || !ReadName(text, &at, &e.aside) ||
        !ReadNumber(text, &at, ' ', &e.inode) || !ReadNumber(text, &at, '\n', &e.size) ||
        !ReadName(text, &at, &e.target))
      return false;
    if (!IsStoreTemporary(e.temporary.c_str()) ||
        (e.aside != kNoAside && !IsStoreTemporary(e.aside.c_str())))
      return false;
    entries->push_back(e);
  }
  return text.compare(at, std::string::npos, kRecordEnd) == 0;
}

static bool ReadRecord(int directory, std::string *text) {
  const int fd = openat(directory, kRecordName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text->append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return n == 0;
}

static bool IsNewFile(const struct stat &st, const RecordEntry &e) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_ino) == e.inode &&
         static_cast<std::uint64_t>(st.st_size) == e.size;
}

// Finishes one slice of an interrupted commit from whatever state it was left in: the new file is
// under the name (done), or still under its temporary, with the old file under the name or moved
// aside already.
static bool FinishEntry(int directory, const RecordEntry &e) {
  struct stat name, temporary;
  const bool named = Exists(directory, e.target.c_str(), &name);
  if (named && IsNewFile(name, e)) return true;
  if (!Exists(directory, e.temporary.c_str(), &temporary) || !IsNewFile(temporary, e)) return false;
  if (named) {
    if (e.aside == kNoAside || !Rename(directory, e.target.c_str(), e.aside.c_str())) return false;
  }
  return Rename(directory, e.temporary.c_str(), e.target.c_str());
}

static bool RecordPresent(int directory) {
  struct stat st;
  return Exists(directory, kRecordName, &st);
}

// Finishes the commit that the record describes, then removes the record; the old files, now under
// temporaries, go with the leftovers.
static bool FinishRecordedCommit(int directory) {
  std::string text;
  std::vector<RecordEntry> entries;
  if (!ReadRecord(directory, &text) || !ParseRecord(text, &entries)) return false;
  for (const RecordEntry &e : entries)
    if (!FinishEntry(directory, e)) return false;
  return SyncDirectory(directory) && unlinkat(directory, kRecordName, 0) == 0;
}

// Removes every temporary that no live store of this process owns: with the directory held
// exclusively, no other run of the suite owns one either.
static void RemoveLeftovers(int directory) {
  std::vector<std::string> names;
  if (!ListNames(directory, &names)) return;
  bool removed = false;
  for (const std::string &name : names)
    if (IsStoreTemporary(name.c_str()) && !IsListed(directory, name.c_str()))
      removed |= unlinkat(directory, name.c_str(), 0) == 0;
  if (removed) SyncDirectory(directory);
}

// With the directory held exclusively: what a killed run left is finished or removed. False when
// a record could not be finished; then nothing is removed.
static bool SettleDirectory(int directory) {
  if (RecordPresent(directory) && !FinishRecordedCommit(directory)) return false;
  RemoveLeftovers(directory);
  return true;
}

// ---------------------------------------------------------------------------------------------
// What a store will meet

static bool IsKept(const struct stat &st) { return Kept.count(FileId{st.st_dev, st.st_ino}) != 0; }

// The mode that a new file gets.
static mode_t NewFileMode() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

// Directory part of the path with its slash, or "" for a name in the current directory.
static std::string DirectoryOf(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? std::string(path, static_cast<std::size_t>(slash + 1 - path)) : std::string();
}

static std::string DirectoryOrDot(const char *path) {
  const std::string directory = DirectoryOf(path);
  return directory.empty() ? std::string(".") : directory;
}

// An append-only or immutable name (chattr +a, +i) takes no rename, over it or out of it.
static bool RefusesRenames(const char *path) {
  struct statx sx;
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0) return false;
  const std::uint64_t fixed = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return (sx.stx_attributes & sx.stx_attributes_mask & fixed) != 0;
}

// Whether the commit's rename may put a new file under `path`'s name, in its directory: not in an
// append-only or immutable directory (where not even the temporary could be removed again), not
// over an append-only or immutable name, and in a sticky directory (/tmp) not over a name that
// neither this user nor the directory's owner owns, unless the user is root.
static bool RenameMayReplace(const char *path) {
  const std::string directory = DirectoryOrDot(path);
  if (RefusesRenames(directory.c_str())) return false;
  struct stat name, dir;
  if (lstat(path, &name) != 0) return true;  // a new name
  if (RefusesRenames(path)) return false;
  if (stat(directory.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return true;
  const uid_t user = geteuid();
  return user == 0 || user == name.st_uid || user == dir.st_uid;
}

// Whether the character device at `path` takes a store: it opens for writing and can be positioned.
// Opened without waiting (a serial line may wait for its carrier) and without becoming the
// process's terminal, and closed again.
static bool DeviceTakesStore(const char *path) {
  const int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool positioned = lseek(fd, 0, SEEK_CUR) >= 0;
  close(fd);
  return positioned;
}

// What the name resolves to decides; a symbolic link itself is replaced, never written through.
// An empty path names nothing: it is never the current directory's "" nor a root's "/name".
static TargetKind Classify(const char *path, bool slice) {
  if (*path == '\0') return kRefused;
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno != ENOENT) return kRefused;
    return RenameMayReplace(path) ? kReplace : kRefused;
  }
  if (IsKept(st)) return kRefused;
  if (S_ISCHR(st.st_mode) && !slice) return DeviceTakesStore(path) ? kDevice : kRefused;
  if (!S_ISREG(st.st_mode)) return kRefused;
  // A file its owner made read-only stays protected: writing into it would have failed, and the
  // rename must not get round that.
  if (access(path, W_OK) != 0 || !RenameMayReplace(path)) return kRefused;
  return kReplace;
}

// The permission bits the new file takes: the old file's (through a symbolic link, the file it
// names), or a new file's. False for a name that is no longer a file a store may replace.
static bool ModeOfName(int directory, const char *name, mode_t *mode) {
  struct stat st;
  if (fstatat(directory, name, &st, 0) != 0) {
    *mode = NewFileMode();
    return errno == ENOENT;
  }
  *mode = st.st_mode & 07777;
  return S_ISREG(st.st_mode) && !IsKept(st);
}

// A trial temporary, made and removed, once for each directory.
static bool DirectoryTakesNewFile(int directory) {
  if (Tried.count(directory)) return true;
  Temporary *temporary;
  const int fd = CreateTemporary(directory, &temporary);
  if (fd < 0) return false;
  close(fd);
  RemoveTemporary(temporary);
  Tried.insert(directory);
  return true;
}

// The directory opened for reading, with its identity; -1 when it cannot be opened.
static int OpenDirectory(const char *directory, FileId *id) {
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  if (fd >= 0) *id = FileId{st.st_dev, st.st_ino};
  return fd;
}

// This run's hold on the directory that the operand named when it was held (wherever that
// directory is now), or on the directory `id`; null when there is none.
static Hold *HeldAs(const char *directory) {
  for (Hold &hold : Holds)
    if (hold.path == directory) return &hold;
  return nullptr;
}

static Hold *HeldWithId(const FileId &id) {
  for (Hold &hold : Holds)
    if (hold.id == id) return &hold;
  return nullptr;
}

// Holds the directory; returns its descriptor, -1 when it cannot be opened (the store meets what
// it meets), or sets *busy when another run of the suite holds it. A directory on a file system
// without locks is not held. The first hold settles what a killed run left there, when no other
// run holds the directory at all. *unsettled is set when an interrupted commit cannot be
// finished.
static int HoldDirectory(const char *directory, bool exclusive, bool *busy, bool *unsettled) {
  *busy = *unsettled = false;
  // The operand held before is that directory still, wherever it has been moved since.
  const Hold *same = HeldAs(directory);
  if (same && (same->exclusive || !exclusive)) return same->fd;
  FileId id;
  const int fd = OpenDirectory(directory, &id);
  if (fd < 0) return -1;
  if (Hold *hold = HeldWithId(id)) {
    close(fd);
    if (hold->exclusive || !exclusive) return hold->fd;
    if (flock(hold->fd, LOCK_EX | LOCK_NB) == 0)
      hold->exclusive = true;
    else if (errno == EWOULDBLOCK)
      *busy = true;
    return hold->fd;
  }
  const bool alone = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!alone && errno == EWOULDBLOCK) {
    // Another run holds it: runs that store single files share it, a stack is refused.
    if (exclusive)
      *busy = true;
    else if (flock(fd, LOCK_SH | LOCK_NB) != 0)
      *busy = errno == EWOULDBLOCK;
  } else {
    // Held alone, or on a file system without locks, where no run can be excluded anyway.
    *unsettled = !SettleDirectory(fd);
    if (alone && !exclusive && flock(fd, LOCK_SH | LOCK_NB) != 0) *busy = errno == EWOULDBLOCK;
  }
  if (*busy) {
    close(fd);
    return -1;
  }
  // Held until the process ends, which releases the lock.
  Holds.push_back(Hold{id, fd, exclusive, directory});
  return fd;
}

// A stack directory holds one stack: an entry that no slice of this one replaces would be listed
// with it. The first such entry in byte-wise order is named.
static void RefuseStrayEntries(const char *directory, int fd, const std::set<std::string> &names) {
  std::vector<std::string> entries;
  if (fd < 0 || !ListNames(fd, &entries)) ReportDirectoryNotOpen(directory);
  std::string stray;
  bool found = false;
  for (const std::string &name : entries) {
    if (IsStoreEntry(name.c_str()) || names.count(name) != 0) continue;
    if (!found || stray > name) stray = name;
    found = true;
  }
  if (found) PathError({directory, "/", stray.c_str()}, "stray file in output directory.");
}

// ---------------------------------------------------------------------------------------------
// The commit of a stack

// Reserves a name for the old file of every slice whose name has one.
static bool ReserveAsides() {
  for (Slice &slice : Slices) {
    struct stat st;
    if (!Exists(StackDirectory, slice.target.c_str(), &st)) continue;
    const int fd = CreateTemporary(StackDirectory, &slice.aside);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

// A name given twice keeps the slice stored last, as renames in slice order would leave it; the
// earlier ones stay temporaries and go with them.
static void KeepLastOfEachName() {
  std::map<std::string, std::size_t> last;
  for (std::size_t k = 0; k < Slices.size(); ++k) last[Slices[k].target] = k;
  std::vector<Slice> kept;
  for (std::size_t k = 0; k < Slices.size(); ++k)
    if (last[Slices[k].target] == k) kept.push_back(Slices[k]);
  Slices.swap(kept);
}

static bool StepForward(const Slice &slice, Step *step) {
  if (*step == kUntouched && slice.aside) {
    if (!Rename(StackDirectory, slice.target.c_str(), slice.aside->name)) return false;
    *step = kAsideDone;
  }
  if (!Rename(StackDirectory, slice.temporary->name, slice.target.c_str())) return false;
  *step = kNamed;
  return true;
}

static bool StepBack(const Slice &slice, Step *step) {
  if (*step == kNamed) {
    if (!Rename(StackDirectory, slice.target.c_str(), slice.temporary->name)) return false;
    *step = slice.aside ? kAsideDone : kUntouched;
  }
  if (*step == kAsideDone) {
    if (!Rename(StackDirectory, slice.aside->name, slice.target.c_str())) return false;
    *step = kUntouched;
  }
  return true;
}

// Every name back as it was, newest first; false when one cannot be.
static bool UndoCommit(std::vector<Step> *steps) {
  for (std::size_t k = steps->size(); k-- > 0;)
    if (!StepBack(Slices[k], &(*steps)[k])) return false;
  return SyncDirectory(StackDirectory) && unlinkat(StackDirectory, kRecordName, 0) == 0 &&
         SyncDirectory(StackDirectory);
}

// Leaves every temporary where it is: with the record they are the only way to the old or the new
// files, which the next run that holds the directory finishes into the new stack.
static void KeepEveryTemporary() {
  Slot *slots = Slots.load();
  const int used = SlotsUsed.load();
  for (int i = 0; i < used; ++i) slots[i].store(nullptr);
  SlotsUsed.store(0);
}

// Gives every slice its name; returns -1, or the slice whose name could not be given (after every
// name got its old file back where that could be done).
static long CommitSlices() {
  KeepLastOfEachName();
  if (!ReserveAsides() || !PutRecord(StackDirectory)) return 0;
  std::vector<Step> steps(Slices.size(), kUntouched);
  long failed = -1;
  for (std::size_t k = 0; k < Slices.size() && failed < 0; ++k)
    if (!StepForward(Slices[k], &steps[k])) failed = static_cast<long>(k);
  // Success is reported only once the new names are on disk.
  if (failed < 0 && !SyncDirectory(StackDirectory)) failed = static_cast<long>(Slices.size()) - 1;
  if (failed >= 0) {
    if (!UndoCommit(&steps)) KeepEveryTemporary();
    return failed;
  }
  // The commit is done: the record and the old files go, and leftovers of the commit are settled
  // by the next run should this stop here.
  unlinkat(StackDirectory, kRecordName, 0);
  RemoveLiveTemporaries();
  KeepEveryTemporary();
  SyncDirectory(StackDirectory);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// The store

void KeepFiles(char *const *paths, int count) {
  for (int k = 0; k < count; ++k) {
    struct stat st;
    if (stat(paths[k], &st) == 0) Kept.insert(FileId{st.st_dev, st.st_ino});
  }
}

void CheckImageStorable(const char *path) {
  switch (Classify(path, false)) {
    case kRefused: ReportNotStored(path);
    case kDevice: return;
    case kReplace: break;
  }
  bool busy, unsettled;
  const int directory = HoldDirectory(DirectoryOrDot(path).c_str(), false, &busy, &unsettled);
  if (busy) ReportInUse(path);
  if (directory < 0 || unsettled || !DirectoryTakesNewFile(directory)) ReportNotStored(path);
}

void HoldOutputDirectory(const char *directory) {
  bool busy, unsettled;
  const int fd = HoldDirectory(directory, true, &busy, &unsettled);
  if (busy) ReportInUse(directory);
  if (fd >= 0 && unsettled) ReportDirectoryNotOpen(directory);
}

void BeginStackStore(const char *directory, int count, const char *(*slicePath)(int)) {
  if (*directory == '\0') ReportDirectoryNotOpen(directory);
  // The programs hold it from their start; this is the same hold.
  bool busy, unsettled;
  const int fd = HoldDirectory(directory, true, &busy, &unsettled);
  if (busy) ReportInUse(directory);
  if (fd >= 0 && unsettled) ReportDirectoryNotOpen(directory);
  std::set<std::string> names;
  for (int k = 0; k < count; ++k) {
    const char *path = slicePath(k);
    if (Classify(path, true) != kReplace || fd < 0 || !DirectoryTakesNewFile(fd))
      ReportNotStored(path);
    StackPrefix = DirectoryOf(path).size();
    names.insert(path + StackPrefix);
  }
  RefuseStrayEntries(directory, fd, names);
  sigset_t saved;
  HoldSignalsBack(&saved);
  MakeRoom(2 * count + 1);
  ReleaseSignals(&saved);
  Slices.clear();
  Slices.reserve(static_cast<std::size_t>(count));
  StackDirectory = fd;
  Stacking = true;
}

void CommitStackStore() {
  Stacking = false;
  sigset_t saved;
  HoldSignalsBack(&saved);
  const long failed = CommitSlices();
  ReleaseSignals(&saved);
  if (failed >= 0) ReportNotStored(Slices[static_cast<std::size_t>(failed)].path.c_str());
  Slices.clear();
}

void SettleStackBeforeReading(const char *directory) {
  FileId id;
  const int fd = OpenDirectory(directory, &id);
  if (fd < 0) return;  // the listing reports it
  bool settled = true;
  // Our own hold settled it already; another run that holds it is committing now, and the lock
  // comes once it is done. On a file system without locks no run can be waited for: the commit
  // is finished at once.
  if (RecordPresent(fd) && !HeldWithId(id)) {
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    settled = SettleDirectory(fd);
  }
  close(fd);  // releases the lock
  if (!settled) ReportDirectoryNotOpen(directory);
}

bool IsStoreTemporary(const char *name) {
  const std::size_t prefix = sizeof kTemporaryPrefix - 1;
  if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) return false;
  for (std::size_t i = 0; i < kTemporaryRandom; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[prefix + i]))) return false;
  return name[prefix + kTemporaryRandom] == '\0';
}

bool IsStoreEntry(const char *name) {
  return IsStoreTemporary(name) || std::strcmp(name, kRecordName) == 0;
}

// The directory that a check held for a single file, wherever it is now; one that no check held
// (a store that stands alone, in a tool or a test) is opened for this store only. -1 when it
// cannot be opened.
static int StoreDirectory(const char *directory) {
  if (const Hold *same = HeldAs(directory)) return same->fd;
  FileId id;
  const int fd = OpenDirectory(directory, &id);
  if (fd < 0) return -1;
  if (const Hold *hold = HeldWithId(id)) {
    close(fd);
    return hold->fd;
  }
  Unheld = fd;
  return fd;
}

static bool NameCurrentFile() {
  sigset_t saved;
  HoldSignalsBack(&saved);
  const bool named = Rename(CurrentDirectory, Current->name, CurrentTarget.c_str());
  if (named) Unlist(Current);
  ReleaseSignals(&saved);
  if (named) delete Current;
  Current = nullptr;
  const bool synced = named && SyncDirectory(CurrentDirectory);
  // A failed store keeps the directory open for the exit, which removes the temporary through it.
  if (named && Unheld == CurrentDirectory) {
    close(Unheld);
    Unheld = -1;
  }
  return synced;
}

// A stack's slice goes into the held directory under a temporary that keeps the old file's
// permission bits; a single file's too, in the directory held by its check (or held now, for a
// store that was not checked first).
int OpenStoreFile(const char *path, bool *temporary) {
  *temporary = false;
  int directory;
  const char *name;
  if (Stacking) {
    directory = StackDirectory;
    name = path + StackPrefix;
  } else {
    switch (Classify(path, false)) {
      case kRefused: return -1;
      case kDevice: return open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
      case kReplace: break;
    }
    directory = StoreDirectory(DirectoryOrDot(path).c_str());
    if (directory < 0) return -1;
    name = path + DirectoryOf(path).size();
  }
  mode_t mode;
  if (!ModeOfName(directory, name, &mode)) return -1;
  const int fd = CreateTemporary(directory, &Current);
  if (fd < 0) return -1;
  *temporary = true;
  CurrentTarget = name;
  CurrentPath = path;
  CurrentDirectory = directory;
  // Best effort: file systems without Unix modes refuse it, and the image matters more than its
  // bits.
  (void)fchmod(fd, mode);
  if (Stacking) Slices.push_back(Slice{name, path, Current});
  return fd;
}

// The new file is synced before it takes its name, so that after a crash of the machine the name
// holds the old image or the new one, never a file whose blocks were not yet written.
bool FinishStoreFile(int fd) {
  struct stat st;
  if (fsync(fd) != 0 || fstat(fd, &st) != 0) return false;
  if (Stacking) {
    Slices.back().inode = static_cast<std::uint64_t>(st.st_ino);
    Slices.back().size = static_cast<std::uint64_t>(st.st_size);
  }
  return true;
}

// A single file takes its name at once, unless it waits for CommitSingleStore, and the name is on
// disk before the run reports success.
bool CommitStoreFile() {
  if (Stacking || !Current || Deferred) return true;
  return NameCurrentFile();
}

void DeferSingleCommit() { Deferred = true; }

void CommitSingleStore() {
  Deferred = false;
  if (Current && !NameCurrentFile()) ReportNotStored(CurrentPath.c_str());
}
