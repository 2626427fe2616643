#include "quorvel/bind/record_keeper.hpp"

#include "tolv/log/event.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind::code";

// A batch is stored once this much is queued (each transaction rewrites the store's
// index pages it touches, so fewer and larger ones write less); producers wait past the
// high mark, so a writer slower than the fold bounds the memory the queue holds.
constexpr std::size_t kBatchBytes = 16u << 20;
constexpr std::size_t kHighMark = 64u << 20;
// Reused keys are renewed this many at a time.
constexpr std::size_t kBatchKeys = 2048;

}  // namespace

RecordKeeper::RecordKeeper(tolv::cache::FileStore& store) : store_(store) {
  generation_ = store_.next_generation();
  writer_ = std::thread([this] { run(); });
}

RecordKeeper::~RecordKeeper() { finish(); }

void RecordKeeper::add(std::string key, std::vector<std::uint8_t> record) {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return queued_bytes_ < kHighMark || closing_; });
  queued_bytes_ += record.size() + key.size();
  queue_.emplace_back(std::move(key), std::move(record));
  ++added_;
  if (queued_bytes_ >= kBatchBytes) wake_.notify_one();
}

void RecordKeeper::reused(std::string key) {
  const std::lock_guard lock(mutex_);
  reused_.push_back(std::move(key));
  ++reused_count_;
  if (reused_.size() >= kBatchKeys) wake_.notify_one();
}

void RecordKeeper::run() {
  try {
    write_all();
  } catch (const std::exception& e) {
    // Memory running out while storing costs later runs their misses only.
    TOLV_WARN(kTarget, "file records not kept", {"err", e.what()});
    const std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    drained_.notify_all();
  }
}

void RecordKeeper::write_all() {
  // The log the last run left is copied into the store while the first records come.
  store_.checkpoint();
  std::uint64_t touched = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return queued_bytes_ >= kBatchBytes || reused_.size() >= kBatchKeys || closing_; });
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> batch;
    std::vector<std::string> reused;
    batch.swap(queue_);
    reused.swap(reused_);
    queued_bytes_ = 0;
    const bool last = closing_;
    drained_.notify_all();
    lock.unlock();
    touched += batch.size() + reused.size();
    store_.put_sealed(batch, generation_);
    // Each batch's pages are copied into the database while the fold goes on (the
    // fold's reads renew their transaction so that the copy can reach them). Left to a
    // commit that finds the log past its limit, one copy of a whole cold store came after
    // the fold's last record, on the run's tail.
    if (!last) store_.checkpoint();
    store_.renew(reused, generation_);
    // The records are freed here, off the fold's threads.
    batch = {};
    reused = {};
    lock.lock();
    if (last && queue_.empty() && reused_.empty()) break;
  }
  lock.unlock();
  store_.trim(generation_, static_cast<std::int64_t>(touched));
}

void RecordKeeper::close() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  drained_.notify_all();
}

void RecordKeeper::finish() {
  {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  close();
  if (writer_.joinable()) writer_.join();
  TOLV_DEBUG(kTarget, "file records kept", {"stored", added_}, {"generation", generation_});
}

std::uint64_t RecordKeeper::added() const {
  const std::lock_guard lock(mutex_);
  return added_;
}

std::uint64_t RecordKeeper::reused_count() const {
  const std::lock_guard lock(mutex_);
  return reused_count_;
}

}  // namespace quorvel::bind
