// tolv-cache: setting aside an SQLite store that SQLite reports damaged.
//
// A store of the cache directory holds nothing that cannot be computed again, so a file
// SQLite calls malformed or not a database is moved out of the way and a fresh one takes
// its place, instead of serving misses (or worse) run after run. It is moved only while
// nobody else uses it: the caller's connection takes the exclusive lock on the file, which
// every other connection in write-ahead mode blocks with the shared lock it holds for as
// long as it is open. The file and its "-wal" and "-shm" companions are renamed to
// "<name>.corrupt", "<name>.corrupt-wal" and "<name>.corrupt-shm", replacing those of an
// earlier set-aside, so one damaged copy per store is kept for inspection and no more.
//
// Any SQLite store of the cache directory can use it; depends on SQLite only.
#pragma once

#include <filesystem>
#include <string>

struct sqlite3;

namespace tolv::cache {

// True when an SQLite result code (primary or extended) says the file is damaged
// (SQLITE_CORRUPT) or is not a database (SQLITE_NOTADB).
bool reports_corrupt_store(int sqlite_code);

// What `set_aside_corrupt_store` did.
enum class SetAsideOutcome {
  SetAside,  // the file and its companions were renamed; a new open starts a fresh store
  InUse,     // another connection holds the file: left in place
  Moved,     // the path no longer names the file the connection has open: left alone
  Failed,    // the lock or a rename failed: `detail` says which
};

struct SetAsideResult {
  SetAsideOutcome outcome = SetAsideOutcome::Failed;
  std::string detail;  // Failed: the step and its error
};

// The name a store's file gets when it is set aside: "<file>.corrupt".
std::filesystem::path set_aside_path(const std::filesystem::path& file);

// Sets aside the store `file` that `db` has open as its main database, and closes `db`
// in every case, without the checkpoint a close would run: nothing is copied into the
// damaged file and no companion is removed by name. `db` must be the caller's only open
// connection to the file (close the others first): one more counts as another user.
SetAsideResult set_aside_corrupt_store(sqlite3* db, const std::filesystem::path& file);

}  // namespace tolv::cache
