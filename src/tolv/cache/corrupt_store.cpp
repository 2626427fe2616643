#include "tolv/cache/corrupt_store.hpp"

#include <sqlite3.h>

#include <system_error>

namespace tolv::cache {

namespace fs = std::filesystem;

bool reports_corrupt_store(int sqlite_code) {
  const int primary = sqlite_code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

fs::path set_aside_path(const fs::path& file) { return fs::path(file.string() + ".corrupt"); }

SetAsideResult set_aside_corrupt_store(sqlite3* db, const fs::path& file) {
  SetAsideResult result;
  if (db == nullptr) {
    result.detail = "lock: no connection";
    return result;
  }
  // Closing checkpoints the write-ahead log into the file and may then delete the log and
  // the shared-memory file by name; neither may happen to a damaged or moved store.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The connection closes last, so its lock covers the renames.
  struct Close {
    sqlite3* db;
    ~Close() { sqlite3_close_v2(db); }
  } close{db};

  sqlite3_file* handle = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK || handle == nullptr ||
      handle->pMethods == nullptr) {
    result.detail = "lock: the file is not open";
    return result;
  }
  // The exclusive lock is reached through the shared one, which a connection may not hold
  // yet when its first read failed. The VFS never waits for either.
  int rc = handle->pMethods->xLock(handle, SQLITE_LOCK_SHARED);
  if (rc == SQLITE_OK) rc = handle->pMethods->xLock(handle, SQLITE_LOCK_EXCLUSIVE);
  if ((rc & 0xff) == SQLITE_BUSY) {
    result.outcome = SetAsideOutcome::InUse;
    return result;
  }
  if (rc != SQLITE_OK) {
    result.detail = std::string("lock: ") + sqlite3_errstr(rc);
    return result;
  }
  int moved = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0) {
    result.outcome = SetAsideOutcome::Moved;
    return result;
  }

  // The companions go first: a log left behind at the old name would be replayed into the
  // fresh store that takes the name.
  const fs::path target = set_aside_path(file);
  for (const char* suffix : {"-wal", "-shm", ""}) {
    const fs::path from(file.string() + suffix);
    const fs::path to(target.string() + suffix);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(from, ec))) {
      fs::rename(from, to, ec);
      if (ec) {
        result.detail = "rename " + from.filename().string() + ": " + ec.message();
        return result;
      }
    } else if (*suffix != '\0') {
      // A companion of an earlier set-aside belongs to that copy, not to this one.
      fs::remove(to, ec);
    }
  }
  result.outcome = SetAsideOutcome::SetAside;
  return result;
}

}  // namespace tolv::cache
