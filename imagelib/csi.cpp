// Slice list of a 3D image: the slice names come from a name file, an inline list or the directory
// listing; each becomes a path whose header is read for the largest width, height and bits per
// sample.
#include "imagelib/csi.h"

#include <dirent.h>

#include <cerrno>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib/error.h"
#include "imagelib/rif.h"
#include "imagelib/store.h"

namespace {

// A name-file line holds at most this many characters before its newline.
constexpr std::size_t kLongestLine = 1021;

}  // namespace

static char *Directory;     // the directory operand and one slash
static std::size_t DirLen;  // its length: a slice's name begins this far into its path
static int nx, ny, bps;     // the largest width, height and bits per sample read so far

static void SetDirectory(const char *directory) {
  std::free(Directory);
  const std::size_t length = std::strlen(directory);
  Directory = static_cast<char *>(std::malloc(length + 2));
  // The prefix that could not be made is the subject: the operand and its slash.
  if (!Directory) SliceListError({directory, "/"}, "no memory for paths");
  std::memcpy(Directory, directory, length);
  std::memcpy(Directory + length, "/", 2);
  DirLen = length + 1;
}

static char **AllocatePaths(std::size_t count) {
  char **paths = static_cast<char **>(std::malloc(count * sizeof *paths));
  if (!paths) SliceListError(Directory, "no memory for paths");
  return paths;
}

// The path of one slice, after its header has been read into the running maxima.
static char *Peep(const char *name, std::size_t length) {
  char *path = static_cast<char *>(std::malloc(DirLen + length + 1));
  if (!path) SliceListError(Directory, "no memory for path");
  std::memcpy(path, Directory, DirLen);
  std::memcpy(path + DirLen, name, length);
  path[DirLen + length] = '\0';
  int width = 0, height = 0, depth = 0;
  ReadImageFile(path, &width, &height, &depth, nullptr, nullptr);
  if (width > nx) nx = width;
  if (height > ny) ny = height;
  if (depth > bps) bps = depth;
  return path;
}

// The blanks of "%s": the C locale's white space.
static bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Finds the first word at or after *text; on success sets *text past it. A NUL ends the text.
static bool NextWord(const char **text, const char **word, std::size_t *length) {
  const char *p = *text;
  while (IsBlank(*p)) ++p;
  const char *end = p;
  while (*end && !IsBlank(*end)) ++end;
  if (end == p) return false;
  *word = p;
  *length = static_cast<std::size_t>(end - p);
  *text = end;
  return true;
}

// One name-file line, newline dropped, into line (kLongestLine + 2 bytes). Returns false at the end
// of the file; a line that begins with NUL comes back empty, since it is skipped whatever its
// length.
static bool ReadNameLine(std::FILE *file, char *line, const char *spec) {
  std::size_t length = 0;
  int c;
  while ((c = std::getc(file)) != EOF && c != '\n') {
    if (length <= kLongestLine) line[length] = static_cast<char>(c);
    ++length;
  }
  if (length == 0 && c == EOF) return false;
  if (length > 0 && line[0] == '\0') return true;
  if (length > kLongestLine) SliceListError(spec, "too long line");
  line[length] = '\0';
  return true;
}

static bool FirstWord(const char *line, const char **word, std::size_t *length) {
  return NextWord(&line, word, length);
}

static char **ListFromNameFile(const char *spec, std::size_t *count) {
  std::FILE *file = std::fopen(spec, "r");
  if (!file) SliceListError(spec, "name file not open");
  char line[kLongestLine + 2];
  const char *word;
  std::size_t length, n = 0;
  while (ReadNameLine(file, line, spec))
    if (FirstWord(line, &word, &length)) ++n;
  if (n == 0) SliceListError(spec, "no image file name");
  char **paths = AllocatePaths(n);
  std::rewind(file);
  std::size_t k = 0;
  while (k < n && ReadNameLine(file, line, spec))
    if (FirstWord(line, &word, &length)) paths[k++] = Peep(word, length);
  // The file changed since the first pass.
  if (k < n) SliceListError(spec, "missing image file name");
  std::fclose(file);
  *count = n;
  return paths;
}

static char **ListFromText(const char *list, std::size_t *count) {
  const char *text = list, *word;
  std::size_t length, n = 0;
  while (NextWord(&text, &word, &length)) ++n;
  if (n == 0) SliceListError(list, "no image file name");
  char **paths = AllocatePaths(n);
  text = list;
  for (std::size_t k = 0; k < n; ++k) {
    NextWord(&text, &word, &length);
    paths[k] = Peep(word, length);
  }
  *count = n;
  return paths;
}

// A store's temporaries and its commit record are no slices of the stack, so a run still reads
// the stack that a store under way will replace.
static bool IsSkipped(const char *name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || IsStoreEntry(name);
}

static const char *NameOf(const void *entry) { return *static_cast<char *const *>(entry) + DirLen; }

static int Normal(const void *a, const void *b) { return std::strcmp(NameOf(a), NameOf(b)); }

static int Reverse(const void *a, const void *b) { return std::strcmp(NameOf(b), NameOf(a)); }

// The number starts at the first sign or digit; a sign with no number after it means no number, and
// the scan does not go on to a later digit.
static bool NumberOf(const char *name, double *number) {
  const char *start = name + std::strcspn(name, "+-0123456789");
  return *start != '\0' && std::sscanf(start, "%lf", number) == 1;
}

// A total order, so that the sort is deterministic: a not-a-number sorts above every number.
static int CompareNumbers(double u, double v) {
  if (u > v) return 1;
  if (u < v) return -1;
  return std::isnan(u) - std::isnan(v);
}

// Names without a number first in byte-wise order, then by increasing number; equal numbers fall
// back to byte-wise order, so that the list never depends on the sort's own order.
static int Ascending(const void *a, const void *b) {
  double u = 0, v = 0;
  const bool hasU = NumberOf(NameOf(a), &u), hasV = NumberOf(NameOf(b), &v);
  if (hasU != hasV) return hasU ? 1 : -1;
  if (hasU) {
    if (int order = CompareNumbers(u, v)) return order;
  }
  return std::strcmp(NameOf(a), NameOf(b));
}

// The exact reverse of Ascending.
static int Descending(const void *a, const void *b) { return Ascending(b, a); }

typedef int (*Comparator)(const void *, const void *);

static Comparator ChooseOrder(const char *spec) {
  if (spec[1] == '\0') return Normal;
  if (spec[2] == 'r' && spec[3] == '\0') return Reverse;
  if (spec[2] == 'r' && spec[3] == 'n') return Descending;
  if (spec[2] == 'n' && spec[3] == '\0') return Ascending;
  if (spec[2] == 'n' && spec[3] == 'r') return Descending;
  SliceListError(spec + 1, "unknown sorting option");
}

static char **ListFromDirectory(const char *directory, const char *spec, std::size_t *count) {
  DIR *dir = opendir(directory);
  if (!dir && errno == ENOMEM) Error("memory allocation error.");
  if (!dir) SliceListError(directory, "directory not open");
  std::size_t n = 0;
  while (const struct dirent *entry = readdir(dir))
    if (!IsSkipped(entry->d_name)) ++n;
  if (n == 0) SliceListError(directory, "no image file name");
  char **paths = AllocatePaths(n);
  rewinddir(dir);
  // Entries that appeared since the first pass are not taken.
  std::size_t k = 0;
  while (k < n) {
    const struct dirent *entry = readdir(dir);
    if (!entry) SliceListError(directory, "missing image file name");
    if (!IsSkipped(entry->d_name)) paths[k++] = Peep(entry->d_name, std::strlen(entry->d_name));
  }
  closedir(dir);
  // Every header is read before the option is looked at, so a bad slice is reported first.
  std::qsort(paths, n, sizeof *paths, ChooseOrder(spec));
  *count = n;
  return paths;
}

char **CheckSliceImages(const char *directory, const char *spec, int *width, int *height,
                        int *count, int *BPS) {
  SetDirectory(directory);
  SettleStackBeforeReading(directory);
  nx = ny = bps = 0;
  std::size_t n = 0;
  char **paths;
  if (spec[0] != '-')
    paths = ListFromNameFile(spec, &n);
  else if (spec[1] != '\0' && spec[1] != '-')
    paths = ListFromText(spec + 1, &n);
  else
    paths = ListFromDirectory(directory, spec, &n);
  if (width) *width = nx;
  if (height) *height = ny;
  if (count) *count = static_cast<int>(n);
  if (BPS) *BPS = bps;
  return paths;
}
