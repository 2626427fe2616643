// quorvel-bind: keeps the per-file records of one fold in the record store.
//
// The fold's tasks hand each new record to `add` and name each record they reused with
// `reused`; a thread of the keeper's own stores the new ones in short transactions while
// the fold goes on, so that neither the records nor the write lock pile up. `close`
// says that no more come: the thread stores what is left, renews the reused rows and
// trims the store (file_store.hpp); `finish` closes and waits for that, and so does the
// destructor. A failed store costs later runs a miss, never
// this run anything.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tolv/cache/file_store.hpp"

namespace quorvel::bind {

class RecordKeeper {
 public:
  explicit RecordKeeper(tolv::cache::FileStore& store);
  RecordKeeper(const RecordKeeper&) = delete;
  RecordKeeper& operator=(const RecordKeeper&) = delete;
  ~RecordKeeper();

  // Safe on many threads at once. `add` takes a record sealed with its key
  // (`tolv::cache::FileStore::seal_in_place`) and waits while much is queued and not
  // yet stored.
  void add(std::string key, std::vector<std::uint8_t> record);
  void reused(std::string key);

  // No record is added or named after this; the last writes start without waiting
  // for them.
  void close();
  // Closes, then waits for the stores, renewals and the trim. Only the first call does
  // anything.
  void finish();

  std::uint64_t added() const;
  std::uint64_t reused_count() const;

 private:
  void run();
  void write_all();

  tolv::cache::FileStore& store_;
  std::int64_t generation_ = 1;
  mutable std::mutex mutex_;
  std::condition_variable wake_;   // the writer: records queued or the fold done
  std::condition_variable drained_;  // producers: the queue shrank
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> queue_;
  std::size_t queued_bytes_ = 0;
  std::vector<std::string> reused_;
  std::uint64_t added_ = 0;
  std::uint64_t reused_count_ = 0;
  bool closing_ = false;
  bool finished_ = false;
  std::thread writer_;
};

}  // namespace quorvel::bind
