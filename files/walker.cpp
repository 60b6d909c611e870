// File selection and directory walk: the name sources in order, wildcard walks of one
// directory or a whole tree (breadth-first or depth-first, sorted or in listing order,
// within a range of levels), kept in growing arrays between calls.
// Tested by tests/files/walker_test.cpp.
#include "files/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/common.h"
#include "base/options.h"
#include "base/utf8.h"
#include "files/fileprob.h"
#include "files/ignore.h"
#include "files/sysio.h"
#include "files/wildcard.h"

namespace {

// The one directory below KEPT_LEVELS reached again.
struct DeepHandle {
  int fd = -1;
  int64_t level = -1;
  uint64_t serial = 0;
};

}  // namespace

// An open directory, shared by the level of the walk inside it and the listings of its
// subdirectories made ahead; closed when the last of them lets it go.
struct DirHandle {
  int fd = -1;
  std::atomic<int> refs{1};
};

namespace {

DirHandle* handle_new(int fd) {
  DirHandle* h = new DirHandle;
  h->fd = fd;
  return h;
}
DirHandle* handle_ref(DirHandle* h) {
  h->refs.fetch_add(1, std::memory_order_relaxed);
  return h;
}
void handle_unref(DirHandle* h) {
  if (!h || h->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (h->fd >= 0) ::close(h->fd);
  delete h;
}

// What the listing of one directory found: its entries (names in their own pool), sorted
// with '#', the files already tested against the walk's wildcard.
struct Listing {
  int error = 0;  // errno of a failed open or read; 0 when listed
  DirHandle* handle = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<FileEntry> entries;
  std::vector<char> names;
  unsigned ignore_names = 0;  // which of the names ignore rules care about are here
};

// What a walk's listings need to know; fixed for one walk (one name), shared with the threads.
struct WalkConfig {
  int flags = 0;
  int64_t max_level = 0;
  bool use_ignore = false;
  bool identities = false;
  bool has_private = false;  // the directory shown empty
  dev_t private_device = 0;
  ino_t private_inode = 0;
  bool has_filter = false;  // files are tested against this wildcard
  std::string filter_text;
  bool filter_recursive = false;
  bool filter_characters = false;
  uint64_t generation = 0;
};

enum NodeState { NODE_PENDING, NODE_RUNNING, NODE_READY };

}  // namespace

// A subdirectory listed ahead: where it is (its parent's handle and its name there) and
// where it comes in the one-thread walk (`key`: the entry positions from the walk's start).
struct WalkNode {
  std::vector<uint32_t> key;
  int64_t depth = 0;
  DirHandle* parent = nullptr;
  std::string leaf;
  bool via_link = false;
  // Set ready last, once its listing and the subdirectories queued below it are made: the
  // walk then takes it without the pool's lock.
  std::atomic<NodeState> state{NODE_PENDING};
  bool cancelled = false;  // the walk no longer wants it (freed by the thread listing it)
  Listing listing;
};

namespace {

struct NodeBefore {
  bool operator()(const WalkNode* a, const WalkNode* b) const { return a->key < b->key; }
};

// The walk threads and the listings they hold. A thread takes the pending directory that
// comes first in the walk's order, lists it with its own descriptors, and queues its
// subdirectories; at most `limit` listings are made and not yet taken, so memory and
// descriptors stay bounded however far the consumer lags (the viewer waits on the user).
struct WalkPool {
  std::mutex lock;
  std::condition_variable wake;  // threads: work to do, or stop
  std::set<WalkNode*, NodeBefore> pending;
  std::atomic<int> ahead{0};  // listings being made or made, not yet taken
  int limit = 256;
  int idle = 0;  // threads waiting for work
  bool stop = false;
  std::shared_ptr<const WalkConfig> config;
  // Directories listed in this walk with '+': one met again gets no listings ahead below it.
  std::set<std::pair<dev_t, ino_t>> listed;
  std::vector<std::thread> threads;
};

// Directories are opened relative to their parent's descriptor, never by a path walked
// again, and as the listing showed them: a directory swapped for a link after its parent was
// listed leads nowhere; only a link the listing showed is followed (with '+'). Each level on the
// way down keeps its descriptor while the walk is inside it; below KEPT_LEVELS a directory is
// reached again from the deepest one kept, level by level, each checked against what was listed, so
// a deep tree never runs out of descriptors. Listings ahead are made only above it.
constexpr int64_t KEPT_LEVELS = 64;
constexpr int LISTINGS_AHEAD = 256;

inline unsigned char lower(unsigned char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

// Case-insensitive order, ties broken by bytes ('#').
bool name_before(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  size_t i = 0;
  while (p[i] && lower(p[i]) == lower(q[i])) i++;
  if (lower(p[i]) != lower(q[i])) return lower(p[i]) < lower(q[i]);
  return std::strcmp(a, b) < 0;
}

// ---- listings ahead ----

void release_listing(WalkPool& pool, Listing& listing);

// Forgets a listing ahead that the walk will not take (left out, skipped, or the walk
// ended), with everything listed below it. Called with the pool's lock held.
// A listing made ahead was taken or dropped. Full threads are woken only once a part of
// the room is free again, not for every listing (each wake is a system call on both sides).
void listing_taken(WalkPool& pool) {
  int now = --pool.ahead;
  if (pool.idle > 0 && now == pool.limit - 1 - pool.limit / 8) pool.wake.notify_all();
}

// The same without the lock held (a ready listing taken by the walk): the lock is taken only
// to wake the threads, so that none misses it between its test and its wait.
void listing_taken_unlocked(WalkPool& pool) {
  int now = --pool.ahead;
  if (now != pool.limit - 1 - pool.limit / 8) return;
  std::lock_guard<std::mutex> hold(pool.lock);
  if (pool.idle > 0) pool.wake.notify_all();
}

void discard_node(WalkPool& pool, WalkNode* node) {
  switch (node->state) {
    case NODE_PENDING:
      pool.pending.erase(node);
      handle_unref(node->parent);
      delete node;
      break;
    case NODE_RUNNING:
      node->cancelled = true;  // its thread lets it go when done
      break;
    case NODE_READY:
      release_listing(pool, node->listing);
      delete node;
      listing_taken(pool);
      break;
  }
}

void release_listing(WalkPool& pool, Listing& listing) {
  for (FileEntry& e : listing.entries) {
    if (e.ahead) discard_node(pool, e.ahead);
    e.ahead = nullptr;
  }
  handle_unref(listing.handle);
  listing.handle = nullptr;
}

// Queues the subdirectories of a listing at `depth` for listing ahead, in the walk's order.
// Called with the pool's lock held.
void queue_subdirectories(WalkPool& pool, const WalkConfig& config,
                          const std::vector<uint32_t>& key, int64_t depth, Listing& listing) {
  if (depth + 1 > config.max_level || depth + 1 >= KEPT_LEVELS || !listing.handle) return;
  if ((config.flags & WALK_FOLLOW) && !pool.listed.insert({listing.device, listing.inode}).second)
    return;  // met again through a link: the walk lists nothing below it twice
  bool any = false;
  for (size_t i = 0; i < listing.entries.size(); i++) {
    FileEntry& e = listing.entries[i];
    if (!(e.info.attrib & ATTR_DIRECTORY)) continue;
    WalkNode* node = new WalkNode;
    node->key.reserve(key.size() + 1);
    node->key = key;
    node->key.push_back(static_cast<uint32_t>(i));
    node->depth = depth + 1;
    node->parent = handle_ref(listing.handle);
    node->leaf.assign(listing.names.data() + e.name_off, e.name_len);
    node->via_link = e.link;
    e.ahead = node;
    pool.pending.insert(node);
    any = true;
  }
  if (any && pool.idle > 0) pool.wake.notify_all();
}

// Bytes of directory records read at a time: most directories take one read and the read
// that says the end.
constexpr size_t LISTING_READ_BYTES = 32 * 1024;

// The listing of an open directory (-1: its open failed, errno set), read straight into
// records, without a stream: the descriptor is kept for the walk on success, closed on
// failure. `checked`: through the system-call seam (the consumer's thread); else plain calls
// (the walk threads).
void read_listing(int dfd, bool checked, const WalkConfig& config, WildcardPattern* filter,
                  Listing* out) {
  if (dfd < 0) {
    out->error = errno ? errno : EIO;
    return;
  }
  auto fail = [&](int error) {
    checked ? sys_close(dfd) : ::close(dfd);
    out->error = error;
    out->entries.clear();
    out->names.clear();
  };
  struct stat dir_st;
  if ((checked ? sys_fstat(dfd, &dir_st) : ::fstat(dfd, &dir_st)) != 0) {
    fail(errno);
    return;
  }
  out->device = dir_st.st_dev;
  out->inode = dir_st.st_ino;
  bool empty = config.has_private && dir_st.st_dev == config.private_device &&
               dir_st.st_ino == config.private_inode;
  bool all = config.flags & WALK_ALL;
  bool follow = config.flags & WALK_FOLLOW;
  auto add = [out](const char* name, size_t length, unsigned char attrib, const struct stat* st,
                   bool link) {
    FileEntry e;
    e.link = link;
    e.name_off = out->names.size();
    e.name_len = static_cast<uint32_t>(length);
    out->names.insert(out->names.end(), name, name + length + 1);
    if (st) {
      copy_stat(*st, &e.info);
      e.identity = true;
      e.device = st->st_dev;
      e.inode = st->st_ino;
    }
    e.info.attrib = attrib;
    out->entries.push_back(e);
  };
  alignas(struct dirent64) char records[LISTING_READ_BYTES];
  for (;;) {
    ssize_t got = 0;
    if (!empty) {
      do
        got = checked ? sys_getdents(dfd, records, sizeof records)
                      : ::getdents64(dfd, records, sizeof records);
      while (got < 0 && errno == EINTR);
    }
    if (got < 0) {
      fail(errno);
      return;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* d = reinterpret_cast<const struct dirent64*>(records + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.') {
        if (name[1] == 0 || (name[1] == '.' && name[2] == 0)) continue;
        if (config.use_ignore) out->ignore_names |= ignore_name_bit(name);
        if (!all) continue;
      }
      size_t length = std::strlen(name);
      unsigned char hidden = name[0] == '.' ? ATTR_HIDDEN : 0;
      unsigned char type = d->d_type;
      if (type == DT_DIR) {
        add(name, length, ATTR_DIRECTORY | hidden, nullptr, false);
        continue;
      }
      // A file the walk's wildcard leaves out is no entry at all.
      if (filter && type == DT_REG && !match_wildcard(filter, name)) continue;
      struct stat st;
      if (type == DT_REG) {
        if (!config.identities) {
          add(name, length, ATTR_ARCHIVE | hidden, nullptr, false);
        } else if ((checked ? sys_fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW)
                            : ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW)) == 0 &&
                   S_ISREG(st.st_mode)) {
          // Only the identity is used: the open makes the stat that counts.
          FileEntry e;
          e.name_off = out->names.size();
          e.name_len = static_cast<uint32_t>(length);
          out->names.insert(out->names.end(), name, name + length + 1);
          e.info.attrib = ATTR_ARCHIVE | hidden;
          e.identity = true;
          e.device = st.st_dev;
          e.inode = st.st_ino;
          out->entries.push_back(e);
        } else {
          add(name, length, ATTR_ARCHIVE | hidden, nullptr, false);
        }
        continue;
      }
      if (type != DT_LNK && type != DT_UNKNOWN) continue;
      if ((checked ? sys_fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW)
                   : ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW)) != 0)
        continue;  // gone meanwhile
      bool link = S_ISLNK(st.st_mode);
      // A walk follows no link, to a file or a directory, unless asked to ('+'): a linked
      // file may lie outside the tree or be met again under its own name.
      if (link && !follow) continue;
      // A followed link is read through; a broken link is nothing to read.
      if (link && (checked ? sys_fstatat(dfd, name, &st, 0) : ::fstatat(dfd, name, &st, 0)) != 0)
        continue;
      if (S_ISREG(st.st_mode)) {
        if (filter && !match_wildcard(filter, name)) continue;
        add(name, length, ATTR_ARCHIVE | hidden, &st, link);
      } else if (S_ISDIR(st.st_mode)) {
        add(name, length, ATTR_DIRECTORY | hidden, nullptr, link);
      }
    }
  }
  // The listing's descriptor stays open for the walk.
  out->handle = handle_new(dfd);
  if (config.flags & WALK_SORTED) {
    const char* base = out->names.data();
    std::sort(out->entries.begin(), out->entries.end(),
              [base](const FileEntry& a, const FileEntry& b) {
                return name_before(base + a.name_off, base + b.name_off);
              });
  }
}

WildcardPattern* compile_filter(const WalkConfig& config) {
  if (!config.has_filter) return nullptr;
  WildcardPattern* p = compile_wildcard(config.filter_text.c_str(), true, config.filter_recursive);
  if (p && config.filter_characters) wildcard_match_characters(p);
  return p;
}

void walk_thread(WalkPool* pool) {
  WildcardPattern* filter = nullptr;
  uint64_t generation = 0;
  std::unique_lock<std::mutex> hold(pool->lock);
  for (;;) {
    pool->idle++;
    pool->wake.wait(hold, [pool] {
      return pool->stop || (!pool->pending.empty() && pool->ahead < pool->limit);
    });
    pool->idle--;
    if (pool->stop) break;
    WalkNode* node = *pool->pending.begin();
    pool->pending.erase(pool->pending.begin());
    node->state = NODE_RUNNING;
    pool->ahead++;
    std::shared_ptr<const WalkConfig> config = pool->config;
    hold.unlock();
    if (config->generation != generation) {
      free_wildcard(filter);
      filter = compile_filter(*config);
      generation = config->generation;
    }
    int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | (node->via_link ? 0 : O_NOFOLLOW);
    int fd = ::openat(node->parent->fd, node->leaf.c_str(), flags);
    read_listing(fd, false, *config, filter, &node->listing);
    handle_unref(node->parent);
    node->parent = nullptr;
    hold.lock();
    if (node->cancelled) {
      release_listing(*pool, node->listing);
      delete node;
      listing_taken(*pool);
      continue;
    }
    if (node->listing.error == 0)
      queue_subdirectories(*pool, *config, node->key, node->depth, node->listing);
    node->state.store(NODE_READY, std::memory_order_release);
  }
  hold.unlock();
  free_wildcard(filter);
}

struct DirWalker {
  char* path = nullptr;  // directory path plus entry name
  size_t path_len = 0;
  size_t path_cap = 0;
  size_t strip = 0;  // leading "./" left out of returned paths when the walk started in "."
  GrowArray levels;  // DirLevel, one per depth entered
  int64_t level = -1;
  int64_t min_level = 0;
  int64_t max_level = 0;
  int flags = 0;
  bool recursive = false;  // -r given
  GrowArray names;         // entry names, each followed by a terminator
  GrowArray entries;       // FileEntry
  GrowArray queue;         // size_t: subdirectories waiting to be entered (breadth-first)
  size_t entered = 0;
  // Directories entered in this walk, so following links never loops or repeats.
  std::set<std::pair<dev_t, ino_t>>* seen = nullptr;
  uint64_t serial = 0;  // numbers the directories entered, for their descriptors
  DeepHandle deep;
  FileEntry last;                     // the entry walker_next returned last
  bool use_ignore = false;            // -g: entries that ignore files exclude are left out
  IgnoreRules ignore;                 // the rules for the directory listed last
  WildcardPattern* filter = nullptr;  // files of the walk are tested against it (next_file's)
  std::string filter_text;
  bool filter_recursive = false;
  int threads = 0;
  bool identities = false;
  void (*before_walk)(void*) = nullptr;
  void* before_walk_data = nullptr;
  bool walked = false;  // a walk was started since the selection began
  bool has_private = false;
  dev_t private_device = 0;
  ino_t private_inode = 0;
  std::shared_ptr<const WalkConfig> config;
  uint64_t generation = 0;
  WalkPool* pool = nullptr;  // started with the first walk that has threads
};

struct Selection {
  NameSources sources;
  bool started = false;
  int stdin_pending = 0;
  int arg_index = 0;
  char* list_name = nullptr;  // a name read from the -@ list (grows by 128 bytes)
  size_t list_cap = 0;
  WildcardPattern* pattern = nullptr;
  bool opens = true;           // listed files are opened here (false: described, for -j's workers)
  TextMode text = TEXT_BYTES;  // how wildcards read names
};

}  // namespace

void ga_init(GrowArray* array, size_t elem_size, size_t growth_count) {
  *array = GrowArray();
  array->elem_size = elem_size;
  array->growth = elem_size * growth_count;
}

void ga_truncate(GrowArray* array, size_t count) {
  if (count * array->elem_size < array->used) array->used = count * array->elem_size;
}

void ga_free(GrowArray* array) {
  std::free(array->data);
  array->data = nullptr;
  array->used = array->allocated = 0;
}

static void ga_reserve(GrowArray* array, size_t bytes) {
  if (bytes <= array->allocated) return;
  size_t cap = array->allocated;
  while (cap < bytes) cap += array->growth;
  array->data = static_cast<unsigned char*>(xrealloc(array->data, cap));
  array->allocated = cap;
}

void* ga_at(GrowArray* array, size_t index) {
  ga_reserve(array, (index + 1) * array->elem_size);
  return array->data + index * array->elem_size;
}

size_t ga_append(GrowArray* array, const void* elements, size_t count) {
  size_t first = ga_count(array);
  size_t bytes = count * array->elem_size;
  ga_reserve(array, array->used + bytes);
  std::memcpy(array->data + array->used, elements, bytes);
  array->used += bytes;
  return first;
}

// The state of one run's selection and walk; the functions that work on it are its members,
// the public ones reached through the wrappers at the end of this file.
struct FileSelection::State {
  DirWalker walker;
  Selection selection;
  Messages* messages = nullptr;  // where the walk reports (set by walker_init)

  void close_deep() {
    if (walker.deep.fd >= 0) sys_close(walker.deep.fd);
    walker.deep = DeepHandle();
  }

  void path_reserve(size_t length) {
    if (length + 1 <= walker.path_cap) return;
    size_t cap = walker.path_cap ? walker.path_cap : 256;
    while (cap < length + 1) cap *= 2;
    walker.path = static_cast<char*>(xrealloc(walker.path, cap));
    walker.path_cap = cap;
  }

  // path = the first `keep` characters of the path + text.
  void path_set(size_t keep, const char* text, size_t length) {
    path_reserve(keep + length + 1);
    std::memcpy(walker.path + keep, text, length);
    walker.path_len = keep + length;
    walker.path[walker.path_len] = 0;
  }

  DirLevel* level_at(int64_t depth) {
    return static_cast<DirLevel*>(ga_at(&walker.levels, static_cast<size_t>(depth)));
  }
  // Closes the descriptors of the levels from `depth` down.
  void close_levels_from(int64_t depth) {
    size_t count = walker.levels.used / sizeof(DirLevel);
    for (size_t d = static_cast<size_t>(depth < 0 ? 0 : depth); d < count; d++) {
      DirLevel* lv = level_at(static_cast<int64_t>(d));
      handle_unref(lv->handle);
      lv->handle = nullptr;
      lv->fd = -1;
    }
    if (walker.deep.level >= depth) close_deep();
  }

  bool same_directory(int fd, const DirLevel* lv) {
    struct stat st;
    return sys_fstat(fd, &st) == 0 && st.st_dev == lv->device && st.st_ino == lv->inode;
  }

  // The descriptor of the directory at `depth` on the current path, or -1 (errno set) when it
  // cannot be reached any more as the directory that was listed.
  int level_fd(int64_t depth) {
    DirLevel* lv = level_at(depth);
    if (lv->fd >= 0) return lv->fd;
    if (walker.deep.fd >= 0 && walker.deep.level == depth && walker.deep.serial == lv->serial)
      return walker.deep.fd;
    int64_t from = depth - 1;
    while (from > 0 && level_at(from)->fd < 0) from--;
    int fd = level_at(from)->fd;
    if (fd < 0) {
      errno = ESTALE;
      return -1;
    }
    for (int64_t d = from + 1; d <= depth; d++) {
      const DirLevel* parent = level_at(d - 1);
      const DirLevel* here = level_at(d);
      bool follow = here->via_link;
      std::string leaf(walker.path + parent->path_len, here->path_len - parent->path_len - 1);
      int next = sys_openat(fd, leaf.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
      if (d - 1 > from) sys_close(fd);
      if (next < 0) return -1;
      if (!same_directory(next, here)) {
        sys_close(next);
        errno = ESTALE;
        return -1;
      }
      fd = next;
    }
    close_deep();
    walker.deep.fd = fd;
    walker.deep.level = depth;
    walker.deep.serial = lv->serial;
    return fd;
  }

  FileEntry* entry_at(size_t index) {
    return reinterpret_cast<FileEntry*>(walker.entries.data) + index;
  }
  const char* entry_name(const FileEntry* e) {
    return reinterpret_cast<const char*>(walker.names.data) + e->name_off;
  }

  void start_pool() {
    if (walker.pool || walker.threads <= 0) return;
    WalkPool* pool = new WalkPool;
    pool->limit = LISTINGS_AHEAD;
    // Every listing ahead holds a descriptor: leave most of them to the rest of the run.
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(pool->limit) * 4 > lim.rlim_cur)
      pool->limit = static_cast<int>(lim.rlim_cur / 4) > 1 ? static_cast<int>(lim.rlim_cur / 4) : 1;
    // The threads take no signals: the handlers run on the thread that runs the program.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (int i = 0; i < walker.threads; i++) pool->threads.emplace_back(walk_thread, pool);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    walker.pool = pool;
  }

  void stop_pool() {
    WalkPool* pool = walker.pool;
    if (!pool) return;
    {
      std::lock_guard<std::mutex> hold(pool->lock);
      pool->stop = true;
    }
    pool->wake.notify_all();
    for (std::thread& t : pool->threads) t.join();
    for (WalkNode* node : pool->pending) {
      handle_unref(node->parent);
      delete node;
    }
    delete pool;
    walker.pool = nullptr;
  }

  // Forgets the listings ahead of the entries from `first` on (the walk leaves them behind).
  void discard_entries_from(size_t first) {
    if (!walker.pool) return;
    std::lock_guard<std::mutex> hold(walker.pool->lock);
    size_t count = ga_count(&walker.entries);
    for (size_t i = first; i < count; i++) {
      FileEntry* e = entry_at(i);
      if (e->ahead) discard_node(*walker.pool, e->ahead);
      e->ahead = nullptr;
    }
  }

  void discard_listing(Listing& listing) {
    if (walker.pool) {
      std::lock_guard<std::mutex> hold(walker.pool->lock);
      release_listing(*walker.pool, listing);
    } else {
      handle_unref(listing.handle);
      listing.handle = nullptr;
    }
  }

  // The directory being listed as the user would name it in a message.
  void report_listing_failure() {
    int saved = errno;
    size_t len = walker.path_len;
    if (len > 1 && walker.path[len - 1] == '/') len--;
    size_t skip = len > walker.strip ? walker.strip : 0;
    char* shown = static_cast<char*>(xmalloc(len - skip + 1));
    std::memcpy(shown, walker.path + skip, len - skip);
    shown[len - skip] = 0;
    if (saved == ELOOP || saved == ENOTDIR || saved == ESTALE) {
      // Swapped for a link or another directory since its parent was listed: this directory
      // is not walked, the rest of the tree is.
      char* text = str_concat3(shown, ": ", std::strerror(saved));
      report_error(*messages, text);
      std::free(text);
    } else {
      errno = saved;
      report_system_error(*messages, shown);
    }
    std::free(shown);
  }

  void add_entry(const char* name, size_t length, unsigned char attrib) {
    FileEntry e;
    e.name_off = ga_append(&walker.names, name, length + 1);
    e.name_len = static_cast<uint32_t>(length);
    e.info.attrib = attrib;
    ga_append(&walker.entries, &e, 1);
  }

  // Drops the entries just listed that the ignore files of the directory (and those above it)
  // exclude, so an excluded directory is never entered.
  void leave_out_ignored(int64_t depth, int dir_fd, const char* leaf, unsigned names) {
    size_t shown = std::min(walker.strip, walker.path_len);
    ignore_enter(&walker.ignore, depth, dir_fd, leaf, walker.path + shown, names);
    size_t first = level_at(depth)->first;
    size_t count = ga_count(&walker.entries);
    size_t kept = first;
    for (size_t i = first; i < count; i++) {
      FileEntry* e = entry_at(i);
      if (ignore_excluded(&walker.ignore, entry_name(e), e->name_len,
                          (e->info.attrib & ATTR_DIRECTORY) != 0)) {
        if (e->ahead) {
          std::lock_guard<std::mutex> hold(walker.pool->lock);
          discard_node(*walker.pool, e->ahead);
        }
        continue;
      }
      if (kept != i) *entry_at(kept) = *e;
      kept++;
    }
    ga_truncate(&walker.entries, kept);
  }

  // The listing of the directory at path (depth 0: the one the user named), made ahead or
  // made now on this thread.
  void take_listing(int64_t depth, WalkNode* node, const char* leaf, bool via_link, Listing* out) {
    std::vector<uint32_t> key;
    bool had_node = node != nullptr;
    if (node && node->state.load(std::memory_order_acquire) == NODE_READY) {
      // Made ahead: no thread touches it any more.
      *out = std::move(node->listing);
      delete node;
      listing_taken_unlocked(*walker.pool);
      return;
    }
    if (node) {
      std::unique_lock<std::mutex> hold(walker.pool->lock);
      if (node->state == NODE_READY) {
        *out = std::move(node->listing);
        delete node;
        listing_taken(*walker.pool);
        return;
      }
      if (node->state == NODE_RUNNING) {
        // Being listed just now: listing it here costs less than waiting to be woken.
        key = node->key;
        node->cancelled = true;
        node = nullptr;
      } else {
        walker.pool->pending.erase(node);
      }
    }
    // Not started yet (or nothing ahead): listed here, through the system-call seam.
    int dir = -1;
    errno = 0;
    if (depth == 0) {
      dir = sys_open_directory(AT_FDCWD, walker.path, walker.path);
    } else {
      int parent = node ? node->parent->fd : level_fd(depth - 1);
      if (parent >= 0) dir = sys_open_directory(parent, leaf, walker.path, via_link);
    }
    read_listing(dir, true, *walker.config, walker.filter, out);
    if (node) {
      key = std::move(node->key);
      handle_unref(node->parent);
      delete node;
    }
    if (walker.pool && out->error == 0 && (had_node || depth == 0)) {
      std::lock_guard<std::mutex> hold(walker.pool->lock);
      queue_subdirectories(*walker.pool, *walker.config, key, depth, *out);
    }
  }

  // Lists the directory at path into entries; false when it cannot be read (reported).
  // Special files are left out: a walk never opens a FIFO or a device. A regular file is
  // known by the entry's type where the file system gives one, without a stat: its one stat
  // is made when it is opened.
  bool list_directory(int64_t depth, WalkNode* node, const char* leaf, bool via_link) {
    Listing got;
    take_listing(depth, node, leaf, via_link, &got);
    if (got.error) {
      errno = got.error;
      report_listing_failure();
      return false;
    }
    DirLevel* listed = level_at(depth);
    listed->device = got.device;
    listed->inode = got.inode;
    if ((walker.flags & WALK_FOLLOW) && !walker.seen->insert({got.device, got.inode}).second) {
      discard_listing(got);
      return false;  // reached again through a link: already walked
    }
    size_t base = walker.names.used;
    for (FileEntry e : got.entries) {
      e.name_off += base;
      ga_append(&walker.entries, &e, 1);
    }
    if (!got.names.empty()) ga_append(&walker.names, got.names.data(), got.names.size());
    if (walker.use_ignore) leave_out_ignored(depth, got.handle->fd, leaf, got.ignore_names);
    if (depth < KEPT_LEVELS) {
      listed->handle = got.handle;
      listed->fd = got.handle->fd;
    } else {
      handle_unref(got.handle);
    }
    return true;
  }

  // Enters the directory of entry `index` at `depth`; false when it is beyond the deepest
  // level or cannot be listed.
  bool walker_enter(size_t index, int64_t depth) {
    FileEntry* e = entry_at(index);
    WalkNode* node = e->ahead;
    e->ahead = nullptr;
    if (depth > walker.max_level) {
      if (node) {
        std::lock_guard<std::mutex> hold(walker.pool->lock);
        discard_node(*walker.pool, node);
      }
      return false;
    }
    size_t keep = depth > 0 ? level_at(depth - 1)->path_len : 0;
    path_set(keep, entry_name(e), e->name_len);
    if (walker.path_len == 0 || walker.path[walker.path_len - 1] != '/') {
      path_reserve(walker.path_len + 1);
      walker.path[walker.path_len++] = '/';
      walker.path[walker.path_len] = 0;
    }
    if (walker.levels.used < static_cast<size_t>(depth + 1) * sizeof(DirLevel))
      *level_at(depth) = DirLevel();  // new memory
    else
      close_levels_from(depth);
    DirLevel* lv = level_at(depth);
    lv->path_len = walker.path_len;
    lv->first = lv->next = ga_count(&walker.entries);
    lv->queue_start = lv->queue_next = ga_count(&walker.queue);
    lv->names_len = walker.names.used;
    lv->skip = 0;
    lv->serial = ++walker.serial;
    lv->via_link = e->link;
    if (walker.levels.used < static_cast<size_t>(depth + 1) * sizeof(DirLevel))
      walker.levels.used = static_cast<size_t>(depth + 1) * sizeof(DirLevel);
    walker.entered = index;
    size_t names_before = walker.names.used;
    std::string leaf(entry_name(e), e->name_len);
    if (!list_directory(depth, node, leaf.c_str(), e->link)) {
      discard_entries_from(lv->first);
      ga_truncate(&walker.entries, lv->first);
      walker.names.used = names_before;
      return false;
    }
    walker.level = depth;
    return true;
  }

  void fill_info(const FileEntry* e, DosFindInfo* out) {
    *out = e->info;  // a regular file's stat is made when it is opened
    if (e->info.have_stat)
      dos_date_time(e->info.mtime.tv_sec, &out->date, &out->time);
    else
      out->date = out->time = 0;  // the date of a moment before 1980
  }

  // The descriptor of the directory whose file walker_next returned last, or -1 when it is no
  // longer the directory that was listed (the file is then skipped).
  int current_dir_fd() { return level_fd(walker.level); }

  // The name of that file inside its directory.
  const char* current_leaf() { return walker.path + level_at(walker.level)->path_len; }

  bool is_separator(int c) {
    return selection.sources.separator ? selection.sources.separator(c) : std::isspace(c) != 0;
  }

  // The next name from the command line, then from the -@ list; null when there are none.
  const char* next_name() {
    if (selection.arg_index < selection.sources.count)
      return selection.sources.names[selection.arg_index++];
    FILE* list = selection.sources.list;
    if (!list) return nullptr;
    int c;
    do c = getc_unlocked(list);
    while (c != EOF && is_separator(c));
    if (c == EOF) {
      std::fclose(list);
      selection.sources.list = nullptr;
      return nullptr;
    }
    size_t len = 0;
    while (c != EOF && !is_separator(c)) {
      if (len + 1 >= selection.list_cap) {
        selection.list_cap += 128;
        selection.list_name = static_cast<char*>(xrealloc(selection.list_name, selection.list_cap));
      }
      selection.list_name[len++] = static_cast<char>(c);
      c = getc_unlocked(list);
    }
    selection.list_name[len] = 0;
    return selection.list_name;
  }

  bool is_directory(const char* name) {
    struct stat st;
    return sys_stat(name, &st) == 0 && S_ISDIR(st.st_mode);
  }

  void walker_init(Messages& m, const char* parameter, int all) {
    messages = &m;
    walker.recursive = parameter != nullptr;
    if (!parameter) parameter = "0:0";  // without -r only the named directory is listed
    walker.min_level = 0;
    walker.max_level = WALK_NO_MAX_LEVEL;
    walker.flags = all ? WALK_ALL : 0;
    for (const char* p = parameter; *p;) {
      char c = *p;
      if (c == '^') {
        walker.flags |= WALK_DEPTH_FIRST;
      } else if (c == '+') {
        walker.flags |= WALK_FOLLOW;
      } else if (c == '~') {
        walker.flags |= WALK_REGULAR;
      } else if (c == '#') {
        walker.flags |= WALK_SORTED;
      } else if (c >= '0' && c <= '9') {
        int64_t n = 0;
        p = parse_decimal(p, INT32_MAX, &n);
        walker.max_level = n;
        if (*p == ':') {
          p++;
          walker.min_level = n;
          if (*p >= '0' && *p <= '9') {
            p = parse_decimal(p, INT32_MAX, &walker.max_level);
          } else {
            walker.max_level = WALK_NO_MAX_LEVEL;
          }
        }
        continue;
      } else {
        report_bad_parameter(m, 'r', static_cast<unsigned char>(c));
      }
      p++;
    }
    discard_entries_from(0);
    close_levels_from(0);
    ga_free(&walker.levels);
    ga_free(&walker.names);
    ga_free(&walker.entries);
    ga_free(&walker.queue);
    ga_init(&walker.levels, sizeof(DirLevel), 8);
    ga_init(&walker.names, 1, 8192);
    ga_init(&walker.entries, sizeof(FileEntry), 1024);
    ga_init(&walker.queue, sizeof(size_t), 512);
    walker.level = -1;
    if (!walker.seen) walker.seen = new std::set<std::pair<dev_t, ino_t>>();
  }

  int walker_flags() { return walker.flags; }
  size_t walker_root_length() {
    if (walker.level < 0) return 0;
    size_t root = level_at(0)->path_len;
    return root > walker.strip ? root - walker.strip : 0;
  }
  int walker_stat_current(struct stat* out) {
    int fd = current_dir_fd();
    if (fd < 0) return -1;
    return sys_fstatat(fd, current_leaf(), out, walker.last.link ? 0 : AT_SYMLINK_NOFOLLOW);
  }
  int walker_current_dir_fd() { return current_dir_fd(); }
  const char* walker_current_leaf() { return current_leaf(); }
  bool walker_current_link() { return walker.last.link; }
  DirHandle* walker_current_dir_handle() {
    if (walker.level < 0) return nullptr;
    DirHandle* h = level_at(walker.level)->handle;
    return h ? handle_ref(h) : nullptr;
  }
  uint64_t walker_current_dir_serial() {
    return walker.level >= 0 ? level_at(walker.level)->serial : 0;
  }
  bool walker_current_identity(dev_t* device, ino_t* inode) {
    if (!walker.last.identity) return false;
    *device = walker.last.device;
    *inode = walker.last.inode;
    return true;
  }
  void walker_before_walk(void (*hook)(void*), void* data) {
    walker.before_walk = hook;
    walker.before_walk_data = data;
  }
  void walker_leave_out(dev_t device, ino_t inode) {
    walker.has_private = true;
    walker.private_device = device;
    walker.private_inode = inode;
  }
  void walker_set_threads(int threads, bool identities) {
    walker.threads = threads > 0 ? threads : 0;
    walker.identities = identities;
  }
  int64_t walker_min_level() { return walker.min_level; }
  int64_t walker_max_level() { return walker.max_level; }

  bool walker_start(const char* directory) {
    walker.strip = *directory ? 0 : 2;
    discard_entries_from(0);
    close_levels_from(0);
    walker.level = -1;
    walker.names.used = walker.entries.used = walker.queue.used = walker.levels.used = 0;
    if (!walker.seen) walker.seen = new std::set<std::pair<dev_t, ino_t>>();
    walker.seen->clear();
    auto config = std::make_shared<WalkConfig>();
    config->flags = walker.flags;
    config->max_level = walker.max_level;
    config->use_ignore = walker.use_ignore;
    config->identities = walker.identities;
    config->has_private = walker.has_private;
    config->private_device = walker.private_device;
    config->private_inode = walker.private_inode;
    config->has_filter = walker.filter != nullptr;
    config->filter_text = walker.filter_text;
    config->filter_recursive = walker.filter_recursive;
    config->filter_characters = walker.filter && walker.filter->characters;
    config->generation = ++walker.generation;
    walker.config = config;
    start_pool();
    if (walker.pool) {
      std::lock_guard<std::mutex> hold(walker.pool->lock);
      walker.pool->config = config;
      walker.pool->listed.clear();
    }
    if (walker.use_ignore) ignore_start(&walker.ignore, *messages, directory);
    add_entry(*directory ? directory : ".", std::strlen(*directory ? directory : "."),
              ATTR_DIRECTORY);
    if (!walker_enter(0, 0)) {
      walker.level = -1;
      return false;
    }
    return true;
  }

  const char* walker_next(DosFindInfo* out_info, int* out_kind) {
    while (walker.level >= 0) {
      DirLevel* lv = level_at(walker.level);
      size_t count = ga_count(&walker.entries);
      bool entered = false;
      while (lv->next < count) {
        size_t index = lv->next++;
        const FileEntry* e = entry_at(index);
        if ((e->info.attrib & ATTR_DIRECTORY) && lv->skip != 2) {
          if (walker.flags & WALK_DEPTH_FIRST) {
            if (walker_enter(index, walker.level + 1)) {
              entered = true;
              break;
            }
            lv = level_at(walker.level);  // the levels array may have moved
          } else if (walker.level < walker.max_level) {
            ga_append(&walker.queue, &index, 1);
          }
          continue;
        }
        if ((e->info.attrib & ATTR_DIRECTORY) || walker.level < walker.min_level || lv->skip != 0)
          continue;
        path_set(lv->path_len, entry_name(e), e->name_len);
        fill_info(e, out_info);
        walker.last = *e;
        *out_kind = INPUT_FROM_LISTING;
        return walker.path + walker.strip;
      }
      if (entered) continue;
      if (!(walker.flags & WALK_DEPTH_FIRST)) {
        while (lv->queue_next < ga_count(&walker.queue) && lv->skip != 2) {
          size_t index = *static_cast<size_t*>(ga_at(&walker.queue, lv->queue_next++));
          if (walker_enter(index, walker.level + 1)) {
            entered = true;
            break;
          }
          lv = level_at(walker.level);  // the levels array may have moved
        }
        if (entered) continue;
      }
      ga_truncate(&walker.queue, lv->queue_start);
      walker.names.used = lv->names_len;
      discard_entries_from(lv->first);
      ga_truncate(&walker.entries, lv->first);
      close_levels_from(walker.level);
      walker.level--;
    }
    close_levels_from(0);
    return nullptr;
  }

  void walker_set_names(const NameSources& sources) { selection.sources = sources; }

  bool walker_recursive() { return walker.recursive; }

  void skip_directory(int whole) {
    if (walker.level >= 0) level_at(walker.level)->skip = whole ? 2 : 1;
  }

  void restart_selection() {
    selection.started = false;
    free_wildcard(selection.pattern);
    selection.pattern = nullptr;
    walker.filter = nullptr;
    discard_entries_from(0);
    walker.entries.used = 0;
    close_levels_from(0);
    walker.level = -1;
  }

  InputSource* next_file(Inputs& inputs) {
    reset_sources(inputs);
    set_regular_only(inputs, walker.flags & WALK_REGULAR ? 1 : 0);
    if (!selection.started) {
      selection.started = true;
      walker.walked = false;
      selection.stdin_pending = selection.sources.scan_stdin;
      selection.arg_index = 0;
    }
    if (selection.stdin_pending) {
      selection.stdin_pending = 0;
      if (InputSource* source = open_stdin_source(inputs)) {
        stat_input(source, INPUT_BY_NAME);
        return source;
      }
      reset_sources(inputs);
    }
    bool recursive = walker.recursive;
    for (;;) {
      if (selection.pattern) {
        DosFindInfo info;
        int kind = INPUT_BY_NAME;
        // The listings tested the names against the pattern.
        while (const char* path = walker_next(&info, &kind)) {
          reset_sources(inputs);
          inputs.input.find_info = info;
          if (!selection.opens) return defer_input(inputs, path, kind);
          sys_test_pause("before-open", path);
          // Opened relative to the directory that was listed, and as it was listed: a directory
          // or file swapped for a link meanwhile leads nowhere; a link the listing showed is
          // followed with '+'.
          int dir_fd = current_dir_fd();
          if (dir_fd < 0) {
            char* text = str_concat3(path, ": ", std::strerror(errno));
            report_error(*messages, text);
            std::free(text);
            continue;
          }
          InputSource* source =
              open_input_at(inputs, dir_fd, current_leaf(), path, kind, walker.last.link);
          if (source) return source;
        }
        free_wildcard(selection.pattern);
        selection.pattern = nullptr;
        walker.filter = nullptr;
      }
      const char* name = next_name();
      if (!name) return nullptr;
      const char* extension;
      size_t length;
      const char* base = split_file_name(name, &extension, &length);
      const char* pattern_text = base;
      size_t dir_len = static_cast<size_t>(base - name);
      if (recursive && !has_wildcards(base) && *base && is_directory(name)) {
        pattern_text = "";
        dir_len = length;
      }
      selection.pattern = compile_wildcard(pattern_text, true, recursive);
      if (selection.pattern && selection.text == TEXT_UTF8)
        wildcard_match_characters(selection.pattern);
      if (selection.pattern) {
        char* dir = static_cast<char*>(xmalloc(dir_len + 1));
        std::memcpy(dir, name, dir_len);
        dir[dir_len] = 0;
        if (walker.walked && walker.before_walk) walker.before_walk(walker.before_walk_data);
        walker.walked = true;
        walker.filter = selection.pattern;
        walker.filter_text = pattern_text;
        walker.filter_recursive = recursive;
        if (!walker_start(dir)) {
          free_wildcard(selection.pattern);
          selection.pattern = nullptr;
          walker.filter = nullptr;
        }
        std::free(dir);
        continue;
      }
      reset_sources(inputs);
      if (InputSource* source = open_input(inputs, name, INPUT_BY_NAME)) return source;
    }
  }

  void walker_release() {
    restart_selection();
    stop_pool();
    walker.config.reset();
    ga_free(&walker.levels);
    ga_free(&walker.names);
    ga_free(&walker.entries);
    ga_free(&walker.queue);
    std::free(walker.path);
    walker.path = nullptr;
    walker.path_len = walker.path_cap = 0;
    delete walker.seen;
    walker.seen = nullptr;
    walker.ignore = IgnoreRules();
    std::free(selection.list_name);
    selection.list_name = nullptr;
    selection.list_cap = 0;
  }

  void walker_use_ignore_files(int on) { walker.use_ignore = on != 0; }

  void set_walk_opens(int on) { selection.opens = on != 0; }

  void set_walk_text_mode(TextMode text) { selection.text = text; }
};
FileSelection::FileSelection() : state_(std::make_unique<State>()) {}
FileSelection::~FileSelection() {
  state_->walker_release();
}
const NameSources& FileSelection::names() const {
  return state_->selection.sources;
}

void walker_init(FileSelection& files, Messages& m, const char* parameter, int all) {
  files.state().walker_init(m, parameter, all);
}
void walker_set_names(FileSelection& files, const NameSources& sources) {
  files.state().walker_set_names(sources);
}
bool walker_recursive(FileSelection& files) {
  return files.state().walker_recursive();
}
int walker_flags(FileSelection& files) {
  return files.state().walker_flags();
}
size_t walker_root_length(FileSelection& files) {
  return files.state().walker_root_length();
}
int walker_stat_current(FileSelection& files, struct stat* out) {
  return files.state().walker_stat_current(out);
}
int64_t walker_min_level(FileSelection& files) {
  return files.state().walker_min_level();
}
int64_t walker_max_level(FileSelection& files) {
  return files.state().walker_max_level();
}
bool walker_start(FileSelection& files, const char* directory) {
  return files.state().walker_start(directory);
}
const char* walker_next(FileSelection& files, DosFindInfo* out_info, int* out_kind) {
  return files.state().walker_next(out_info, out_kind);
}
void skip_directory(FileSelection& files, int whole) {
  files.state().skip_directory(whole);
}
void walker_release(FileSelection& files) {
  files.state().walker_release();
}
void walker_use_ignore_files(FileSelection& files, int on) {
  files.state().walker_use_ignore_files(on);
}
void set_walk_opens(FileSelection& files, int on) {
  files.state().set_walk_opens(on);
}
void set_walk_text_mode(FileSelection& files, TextMode text) {
  files.state().set_walk_text_mode(text);
}
void walker_set_threads(FileSelection& files, int threads, bool identities) {
  files.state().walker_set_threads(threads, identities);
}
void walker_leave_out(FileSelection& files, dev_t device, ino_t inode) {
  files.state().walker_leave_out(device, inode);
}
void walker_before_walk(FileSelection& files, void (*hook)(void*), void* data) {
  files.state().walker_before_walk(hook, data);
}
int walker_current_dir_fd(FileSelection& files) {
  return files.state().walker_current_dir_fd();
}
const char* walker_current_leaf(FileSelection& files) {
  return files.state().walker_current_leaf();
}
bool walker_current_link(FileSelection& files) {
  return files.state().walker_current_link();
}
uint64_t walker_current_dir_serial(FileSelection& files) {
  return files.state().walker_current_dir_serial();
}
DirHandle* walker_current_dir_handle(FileSelection& files) {
  return files.state().walker_current_dir_handle();
}
int dir_handle_fd(const DirHandle* handle) {
  return handle->fd;
}
void dir_handle_release(DirHandle* handle) {
  handle_unref(handle);
}
bool walker_current_identity(FileSelection& files, dev_t* device, ino_t* inode) {
  return files.state().walker_current_identity(device, inode);
}
InputSource* next_file(FileSelection& files, Inputs& inputs) {
  return files.state().next_file(inputs);
}
void restart_selection(FileSelection& files) {
  files.state().restart_selection();
}
