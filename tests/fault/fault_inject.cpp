// Faults made in the `zorve` program's own process, for the tests alone:
// this library is built only with the tests and is put into a process by
// LD_PRELOAD, never linked into the program. Loaded, it
//
// - wraps SQLite's default file system (the "unix" VFS) and becomes the
//   default itself, counting every open, read, write, truncate, sync, size,
//   delete, lock and shared-memory map or lock of every file;
// - counts every thread started (pthread_create);
// - counts every allocation by operator new of kBulkBytes or more.
//
// ZORVE_FAULT_IO=N makes the N-th such file call fail with the error a real
// disk gives for it (an open SQLITE_CANTOPEN, a read SQLITE_IOERR_READ, a
// write past the file's end SQLITE_FULL and one within it
// SQLITE_IOERR_WRITE, a sync SQLITE_IOERR_FSYNC, a lock SQLITE_BUSY ...);
// ZORVE_FAULT_THREAD=N makes the N-th thread fail to start (EAGAIN, as at
// the process's limit of threads); ZORVE_FAULT_ALLOC=N makes the N-th bulk
// allocation throw std::bad_alloc. Only that one call fails: the ones after
// it work again, as after a passing fault.
//
// ZORVE_FAULT_LOG names a file to which the library appends the fault it
// made, when it makes it ("fault io 17 write /tmp/x/demo.db-wal"), and the
// counts when the process ends normally ("count io 412", "count thread 1",
// "count alloc 9").
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kBulkBytes = 16 * 1024;

enum Kind { kIo, kThread, kAlloc, kKinds };
constexpr const char* kKindNames[kKinds] = {"io", "thread", "alloc"};
constexpr const char* kFaultVariables[kKinds] = {
    "ZORVE_FAULT_IO", "ZORVE_FAULT_THREAD", "ZORVE_FAULT_ALLOC"};

std::atomic<long> g_count[kKinds];
long g_fail_at[kKinds];
const char* g_log = nullptr;
// Set once the library has read its settings; allocations before that
// (the loader's own) are neither counted nor failed.
std::atomic<bool> g_ready{false};

// Appends one line to the log, with no allocation (it may be called from
// operator new).
void Log(const char* text) {
  if (g_log == nullptr) return;
  const int fd = ::open(g_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t ignored = ::write(fd, text, std::strlen(text));
  (void)ignored;
  ::close(fd);
}

// Counts one call of `kind`; true when it is the one to fail, which is
// then logged with `what` and `file`.
bool Strike(Kind kind, const char* what, const char* file = "") {
  if (!g_ready.load(std::memory_order_acquire)) return false;
  const long n = g_count[kind].fetch_add(1) + 1;
  if (n != g_fail_at[kind]) return false;
  char line[1200];
  std::snprintf(line, sizeof line, "fault %s %ld %s %s\n", kKindNames[kind], n,
                what, file);
  Log(line);
  return true;
}

// ---- SQLite's file system, with a fault at the N-th call ---------------

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

struct FaultFile {
  sqlite3_file base;   // pMethods: the wrapper's, of the real file's version
  sqlite3_file* real;  // the real file, right after this struct
  const char* name;
  sqlite3_io_methods methods;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }
const char* Name(sqlite3_file* f) {
  const char* n = reinterpret_cast<FaultFile*>(f)->name;
  return n ? n : "(temporary)";
}

int Fail(int rc, int error_number) {
  errno = error_number;
  return rc;
}

int Close(sqlite3_file* f) {
  const int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
  return rc;
}
int Read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  if (Strike(kIo, "read", Name(f))) return Fail(SQLITE_IOERR_READ, EIO);
  return Real(f)->pMethods->xRead(Real(f), buf, amount, offset);
}
int Write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  if (Strike(kIo, "write", Name(f))) {
    sqlite3_int64 size = 0;
    Real(f)->pMethods->xFileSize(Real(f), &size);
    // Past the end the disk had no room; within it, the device failed.
    return offset + amount > size ? Fail(SQLITE_FULL, ENOSPC)
                                  : Fail(SQLITE_IOERR_WRITE, EIO);
  }
  return Real(f)->pMethods->xWrite(Real(f), buf, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (Strike(kIo, "truncate", Name(f))) return Fail(SQLITE_IOERR_TRUNCATE, EIO);
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  if (Strike(kIo, "sync", Name(f))) return Fail(SQLITE_IOERR_FSYNC, EIO);
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (Strike(kIo, "size", Name(f))) return Fail(SQLITE_IOERR_FSTAT, EIO);
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) {
  // Another process holding the lock is what a lock's failure is.
  if (Strike(kIo, "lock", Name(f))) return SQLITE_BUSY;
  return Real(f)->pMethods->xLock(Real(f), level);
}
int Unlock(sqlite3_file* f, int level) {
  return Real(f)->pMethods->xUnlock(Real(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
  if (Strike(kIo, "shm-map", Name(f))) return Fail(SQLITE_IOERR_SHMMAP, EIO);
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if ((flags & SQLITE_SHM_LOCK) && Strike(kIo, "shm-lock", Name(f)))
    return SQLITE_BUSY;
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int remove) {
  return Real(f)->pMethods->xShmUnmap(Real(f), remove);
}
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** p) {
  return Real(f)->pMethods->xFetch(Real(f), offset, amount, p);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), offset, p);
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags,
         int* out_flags) {
  auto* file = reinterpret_cast<FaultFile*>(f);
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->name = name;
  if (Strike(kIo, "open", name ? name : "(temporary)"))
    return Fail(SQLITE_CANTOPEN, EIO);
  const int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
  if (file->real->pMethods == nullptr) return rc;
  const sqlite3_io_methods* real = file->real->pMethods;
  file->methods = sqlite3_io_methods{
      real->iVersion, Close,     Read,          Write,         Truncate,
      Sync,           FileSize,  Lock,          Unlock,        CheckReservedLock,
      FileControl,    SectorSize, DeviceCharacteristics,
      real->iVersion >= 2 ? ShmMap : nullptr,
      real->iVersion >= 2 ? ShmLock : nullptr,
      real->iVersion >= 2 ? ShmBarrier : nullptr,
      real->iVersion >= 2 ? ShmUnmap : nullptr,
      real->iVersion >= 3 ? Fetch : nullptr,
      real->iVersion >= 3 ? Unfetch : nullptr};
  file->base.pMethods = &file->methods;
  return rc;
}
int Delete(sqlite3_vfs*, const char* name, int sync_dir) {
  if (Strike(kIo, "delete", name)) return Fail(SQLITE_IOERR_DELETE, EIO);
  return g_real->xDelete(g_real, name, sync_dir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void DlError(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*DlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
  return g_real->xDlSym(g_real, h, sym);
}
void DlClose(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int Randomness(sqlite3_vfs*, int n, char* out) {
  return g_real->xRandomness(g_real, n, out);
}
int Sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int CurrentTime(sqlite3_vfs*, double* t) { return g_real->xCurrentTime(g_real, t); }
int GetLastError(sqlite3_vfs*, int n, char* out) {
  return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, out) : errno;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
  return g_real->xCurrentTimeInt64(g_real, t);
}
int SetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
  return g_real->xSetSystemCall(g_real, name, p);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs*, const char* name) {
  return g_real->xGetSystemCall(g_real, name);
}
const char* NextSystemCall(sqlite3_vfs*, const char* name) {
  return g_real->xNextSystemCall(g_real, name);
}

void RegisterVfs() {
  g_real = sqlite3_vfs_find(nullptr);
  if (g_real == nullptr) return;
  g_vfs = sqlite3_vfs{3,
                      static_cast<int>(sizeof(FaultFile)) + g_real->szOsFile,
                      g_real->mxPathname,
                      nullptr,
                      "zorve-fault",
                      nullptr,
                      Open,
                      Delete,
                      Access,
                      FullPathname,
                      DlOpen,
                      DlError,
                      DlSym,
                      DlClose,
                      Randomness,
                      Sleep,
                      CurrentTime,
                      GetLastError,
                      CurrentTimeInt64,
                      SetSystemCall,
                      GetSystemCall,
                      NextSystemCall};
  sqlite3_vfs_register(&g_vfs, 1);
}

// ---- Start and end ------------------------------------------------------

__attribute__((constructor)) void Start() {
  for (int k = 0; k < kKinds; ++k) {
    const char* at = std::getenv(kFaultVariables[k]);
    g_fail_at[k] = at ? std::atol(at) : 0;
  }
  g_log = std::getenv("ZORVE_FAULT_LOG");
  RegisterVfs();
  g_ready.store(true, std::memory_order_release);
}

__attribute__((destructor)) void End() {
  g_ready.store(false, std::memory_order_release);
  char line[256];
  int used = 0;
  for (int k = 0; k < kKinds; ++k)
    used += std::snprintf(line + used, sizeof line - used, "count %s %ld\n",
                          kKindNames[k], g_count[k].load());
  Log(line);
}

}  // namespace

// ---- Threads --------------------------------------------------------------

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (Strike(kThread, "pthread_create")) return EAGAIN;
  return real(thread, attr, start, arg);
}

// ---- Allocation -----------------------------------------------------------
// Every form of operator new and delete, so that each pair matches.

namespace {
void* Allocate(std::size_t size, std::size_t align, bool nothrow) {
  if (size >= kBulkBytes && Strike(kAlloc, "operator new")) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) {
    p = std::malloc(size ? size : 1);
  } else if (::posix_memalign(&p, align, size ? size : 1) != 0) {
    p = nullptr;
  }
  if (p == nullptr && !nothrow) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return Allocate(n, 0, false); }
void* operator new[](std::size_t n) { return Allocate(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, 0, true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, 0, true);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), true);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
