#include "quorvel/bind/code.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <numeric>
#include <system_error>
#include <utility>

#include "quorvel/bind/answers.hpp"
#include "quorvel/bind/file_records.hpp"
#include "quorvel/bind/record_keeper.hpp"
#include "tolv/base/byte_budget.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/allocator.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/symbols/registry.hpp"
#include "tolv/walk/paths.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind::code";

// A file's fold holds working memory of many times its size while it runs (the term,
// scope graph and symbol view of a large YAML mapping take some 60 bytes a byte), and
// what it frees stays with its thread's heap arena, which the next files folded on other
// threads cannot reuse. Files of at least `kLargeFold` bytes are therefore folded side by
// side only up to `kLargeFoldBudget` bytes in all, and the heap's free pages go back to
// the system after each, so that a few large files cannot multiply the peak by the
// pool's width. A repository's sources seldom hold such files; where they do, they wait
// for each other, not for the small files.
constexpr std::uint64_t kLargeFold = std::uint64_t{1} << 20;
constexpr std::uint64_t kLargeFoldBudget = std::uint64_t{8} << 20;

// The records' reads renew their transaction after this many look-ups, so that the
// keeper's checkpoints can copy what it stored meanwhile into the database.
constexpr std::size_t kRenewEvery = 512;

FoldedFile unseen_file(FoldedFile out) {
  out.extraction.reset();
  out.text.reset();
  out.unseen = true;
  out.fidelity = 0;
  return out;
}

FoldedFile unreadable(FoldedFile out, std::string_view err) {
  TOLV_WARN(kTarget, "file unreadable; all of it is unseen", {"path", out.path}, {"err", err});
  return unseen_file(std::move(out));
}

FoldedFile fold_failed(FoldedFile out, std::string_view err) {
  TOLV_ERROR(kTarget, "adapter bug: fold failed", {"path", out.path}, {"err", err});
  return unseen_file(std::move(out));
}

// Reads the file once, bounded by the walk's cap, into `text`; a failure gives its reason.
std::optional<std::string> read_text(const std::filesystem::path& root, const tolv::walk::WalkedFile& file,
                                     std::uint64_t size_cap, std::string& text) {
  auto read = tolv::platform::read_file_bounded(tolv::walk::walked_file_path(root, file.path), size_cap);
  if (!read) return read.error().message();
  if (read->over_limit) {
    return "file holds " + std::to_string(read->size) + " bytes, more than the size cap of " +
           std::to_string(size_cap);
  }
  if (!tolv::log::is_valid_utf8(read->bytes)) return std::string("stream did not contain valid UTF-8");
  text = std::move(read->bytes);
  return std::nullopt;
}

// Whether the term holds a node standing for code nobody saw.
bool holds_unseen_code(const tolv::ir::Term& term) {
  using tolv::ir::Op;
  for (std::uint32_t i = 0; i < term.node_count(); ++i) {
    const tolv::ir::TermNode& node = term.node(tolv::ir::NodeId{i});
    const tolv::ir::NodeKindView& kind = node.kind();
    if (kind.is_op(Op::Hole) || kind.is_op(Op::Opaque)) return true;
    if (kind.is_op(Op::Phase) && node.children().size() < 2) return true;
  }
  return false;
}

// Drops the records of the symbol summary that no binding step reads (calls, references,
// imports, field types, derives, alias names), so that a large walk holds only the term,
// the scopes and the symbol view until binding ends.
void drop_unread_records(tolv::symbols::FileSymbols& symbols) {
  std::vector<tolv::symbols::CallRecord>().swap(symbols.calls);
  std::vector<tolv::symbols::RefRecord>().swap(symbols.refs);
  std::vector<tolv::symbols::ImportRecord>().swap(symbols.imports);
  std::vector<tolv::symbols::ImportBinding>().swap(symbols.import_bindings);
  std::vector<tolv::symbols::FieldTypeRecord>().swap(symbols.field_types);
  std::vector<tolv::symbols::DeriveRecord>().swap(symbols.derives);
  std::vector<std::string>().swap(symbols.names);
}

// Answers the run's questions for a file that holds its extraction, then frees the
// extraction and the text.
void answer_in_place(const FoldQuestions& questions, const tolv::walk::WalkedFile& walked, FoldedFile& file) {
  const std::string_view text = file.text ? std::string_view(*file.text) : std::string_view();
  FileAnswers answers;
  answer_from_units(questions, walked, file, answers);
  answer_from_symbols(questions, file, text, answers);
  // The symbol summary goes before the selectors and the owners are resolved: a file of
  // many units then never holds it beside their working lists (on a YAML file of
  // 391,395 keys, 157 MB beside some 130 MB).
  {
    const tolv::symbols::FileSymbols symbols = std::move(file.extraction->file_symbols);
  }
  answer_from_term(questions, walked, file, answers);
  file.extraction.reset();
  file.text.reset();
  file.answers = std::move(answers);
}

// A small number naming the calling thread, the same for all its life.
std::uint32_t this_thread_number() {
  static std::atomic<std::uint32_t> next{0};
  thread_local const std::uint32_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

}  // namespace

FoldedFile fold_file_for_binding(const std::filesystem::path& root, const tolv::walk::WalkedFile& file,
                                 std::uint64_t size_cap) {
  FoldedFile out;
  out.path = file.path;
  out.lang = file.lang;
  try {
    const tolv::symbols::LanguageAdapter* adapter = tolv::symbols::adapter_for(file.lang);
    out.adapter = adapter ? std::string(adapter->name()) : std::string("opaque");
    std::string text;
    if (adapter) {
      if (auto err = read_text(root, file, size_cap, text)) return unreadable(std::move(out), *err);
    }
    tolv::symbols::ExtractResult extraction = tolv::symbols::extract_file(file, text);
    if (!extraction) return fold_failed(std::move(out), extraction.error().display());
    out.fidelity = extraction->file_symbols.fidelity.level;
    drop_unread_records(extraction->file_symbols);
    out.extraction = std::move(*extraction);
    if (text.find(kBindsMarker) != std::string::npos) out.text = std::move(text);
  } catch (const std::exception& e) {
    // An adapter that throws (a bug, or memory running out) costs this file only.
    return fold_failed(std::move(out), e.what());
  } catch (...) {
    return fold_failed(std::move(out), "unknown exception");
  }
  return out;
}

namespace {

// Where a fold reads and keeps per-file records.
struct RecordContext {
  const FoldRecordStore& records;
  RecordKeeper& keeper;
  FoldQuestionScopes scopes;
};

// The fold result a stored record gives, or nothing when it cannot serve this run.
std::optional<FoldedFile> from_record(std::span<const std::uint8_t> bytes, const FoldQuestions& questions,
                                      const tolv::walk::WalkedFile& walked) {
  std::optional<FileRecord> record = decode_file_record(bytes, walked.path);
  if (!record) return std::nullopt;
  std::optional<FileAnswers> answers = record_answers_for(std::move(record->answers), questions);
  if (!answers) return std::nullopt;
  FoldedFile out;
  out.path = walked.path;
  out.lang = walked.lang;
  out.adapter = std::move(record->adapter);
  out.fidelity = record->fidelity;
  out.answers = std::move(*answers);
  drop_unread_answers(questions, *out.answers);
  return out;
}

// Folds the walked files on the worker pool, each task writing only its own slot; with
// `questions`, each file's task answers them and frees what it read, and with `records`
// takes a file's answers from its stored record where one serves, else hands a new
// record to the keeper.
CodeFold fold_code(const std::filesystem::path& root, std::span<const tolv::walk::WalkedFile> files,
                   std::uint64_t size_cap, const FoldQuestions* questions, const RecordContext* records) {
  CodeFold fold;
  fold.root = root;
  fold.size_cap = size_cap;
  fold.files.assign(files.begin(), files.end());
  // The walk lists files in path order already; sorting is for other callers.
  const auto by_path = [](const auto& a, const auto& b) { return a.path < b.path; };
  if (!std::is_sorted(fold.files.begin(), fold.files.end(), by_path)) {
    std::stable_sort(fold.files.begin(), fold.files.end(), by_path);
  }
  fold.folds.resize(fold.files.size());
  fold.folded_by.resize(fold.files.size());
  tolv::base::ByteBudget large_folds(kLargeFoldBudget, kLargeFold);
  // Folds file `i`, or takes its answers from `found`, its stored record under `key`.
  // `found` is the record as stored, behind its seal.
  const auto fold_one = [&](std::size_t i, std::optional<std::string> key, std::optional<std::vector<std::uint8_t>> found) {
    fold.folded_by[i] = this_thread_number();
    if (found) {
      const auto record = tolv::cache::FileStore::unseal(*key, *found);
      std::optional<FoldedFile> reused;
      if (record) reused = from_record(*record, *questions, fold.files[i]);
      found.reset();
      if (reused) {
        fold.folds[i] = std::move(*reused);
        records->keeper.reused(std::move(*key));
        return;
      }
    }
    // Only a file an adapter extracts holds working memory in proportion to its size.
    const bool extracted = tolv::symbols::adapter_for(fold.files[i].lang) != nullptr;
    tolv::base::ByteBudget::Ticket ticket = large_folds.enter(extracted ? fold.files[i].size : 0);
    FoldedFile file = fold_file_for_binding(root, fold.files[i], size_cap);
    if (questions != nullptr && file.extraction) {
      const bool failed = file.extraction->file_symbols.extraction_failed;
      answer_in_place(*questions, fold.files[i], file);
      if (ticket.holds()) tolv::platform::release_free_memory();
      // Left before the record is handed over: the keeper may make its producers wait.
      ticket.leave();
      if (key && storable_fold(file, failed)) {
        // Sealed here, on the pool: the keeper's one thread only stores.
        std::vector<std::uint8_t> record =
            encode_file_record(file.path, file.adapter, file.fidelity, *file.answers, tolv::cache::kSealSize);
        tolv::cache::FileStore::seal_in_place(*key, record);
        records->keeper.add(std::move(*key), std::move(record));
      }
      if (file.answers) drop_unread_answers(*questions, *file.answers);
    }
    fold.folds[i] = std::move(file);
  };
  if (records == nullptr) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, fold.files.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) fold_one(i, std::nullopt, std::nullopt);
                      });
  } else {
    // The records are read in path order by one stage, in a read transaction renewed
    // every kRenewEvery look-ups, and each file is taken from its record or folded by the
    // pool: a look-up is short beside a fold, and threads beginning transactions against
    // each other waited more than they read. A record is sealed with its key, so one the
    // keeper stored since the last renewal reads as well as an older one.
    struct Item {
      std::size_t file = 0;
      std::optional<std::string> key;
      std::optional<std::vector<std::uint8_t>> found;
    };
    tolv::cache::FileStore::Snapshot reads = records->records.store->snapshot();
    std::size_t next = 0;
    const std::size_t tokens = 4 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, Item>(tbb::filter_mode::serial_in_order,
                                     [&](tbb::flow_control& control) {
                                       Item item;
                                       if (next == fold.files.size()) {
                                         control.stop();
                                         return item;
                                       }
                                       item.file = next++;
                                       if (item.file % kRenewEvery == kRenewEvery - 1) reads.renew();
                                       item.key = file_record_key(fold.files[item.file], records->records.engine_key,
                                                                  records->scopes.digest_for(fold.files[item.file].path),
                                                                  size_cap);
                                       if (item.key) item.found = reads.get_sealed(*item.key);
                                       return item;
                                     }) &
            tbb::make_filter<Item, void>(tbb::filter_mode::parallel, [&](Item item) {
              fold_one(item.file, std::move(item.key), std::move(item.found));
            }));
    // No record comes after the pipeline: the keeper stores the last ones while the
    // later steps run.
    records->keeper.close();
  }
  for (std::size_t i = 0; i < fold.folds.size(); ++i) fold.by_path.insert_or_assign(fold.folds[i].path, i);
  if (records != nullptr) {
    TOLV_INFO(kTarget, "file records reused", {"reused", records->keeper.reused_count()},
              {"stored", records->keeper.added()});
  }
  TOLV_INFO(kTarget, "code folded for binding", {"files", static_cast<std::uint64_t>(fold.folds.size())});
  return fold;
}

}  // namespace

CodeFold fold_code_for_binding(const std::filesystem::path& root,
                               std::span<const tolv::walk::WalkedFile> files, std::uint64_t size_cap) {
  return fold_code(root, files, size_cap, nullptr, nullptr);
}

CodeFold fold_code_for_binding(const std::filesystem::path& root,
                               std::span<const tolv::walk::WalkedFile> files, std::uint64_t size_cap,
                               const FoldQuestions& questions) {
  return fold_code(root, files, size_cap, &questions, nullptr);
}

CodeFold fold_code_for_binding(const std::filesystem::path& root,
                               std::span<const tolv::walk::WalkedFile> files, std::uint64_t size_cap,
                               const FoldQuestions& questions, const FoldRecordStore& records,
                               RecordKeeper& keeper) {
  if (records.store == nullptr || !records.store->connected()) return fold_code(root, files, size_cap, &questions, nullptr);
  const RecordContext context{records, keeper, FoldQuestionScopes(questions)};
  return fold_code(root, files, size_cap, &questions, &context);
}

void release_code_fold(CodeFold& fold) {
  if (fold.folded_by.size() != fold.folds.size()) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, fold.folds.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) fold.folds[i] = FoldedFile{};
                      });
  } else {
    // A thread allocates from its own arena: freeing one thread's files in one task keeps
    // the freeing tasks off each other's arena locks.
    std::vector<std::size_t> order(fold.folds.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return fold.folded_by[a] < fold.folded_by[b]; });
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i == 0 || fold.folded_by[order[i]] != fold.folded_by[order[i - 1]]) starts.push_back(i);
    }
    starts.push_back(order.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, starts.size() - 1, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t g = range.begin(); g != range.end(); ++g) {
                          for (std::size_t i = starts[g]; i < starts[g + 1]; ++i) fold.folds[order[i]] = FoldedFile{};
                        }
                      });
  }
  fold = CodeFold{};
}

void release_answers_but_lock_needs(CodeFold& fold) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, fold.folds.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        std::optional<FileAnswers>& answers = fold.folds[i].answers;
                        if (!answers) continue;
                        FileAnswers kept;
                        kept.body_tokens = std::move(answers->body_tokens);
                        kept.unresolved = answers->unresolved;
                        answers = std::move(kept);
                      }
                    });
}

std::optional<UnresolvedReason> fold_unresolved_reason(const FoldedFile& file) {
  if (file.answers && !file.extraction) return file.answers->unresolved;
  if (file.unseen || !file.extraction) return UnresolvedReason::UnseenRemainder;
  if (file.adapter == "opaque") return UnresolvedReason::Fidelity;
  const tolv::ir::Term& term = file.extraction->term;
  if (term.node_count() == 0) return UnresolvedReason::UnseenRemainder;
  if (holds_unseen_code(term)) return UnresolvedReason::UnseenRemainder;
  if (file.fidelity < 2) return UnresolvedReason::Fidelity;
  return std::nullopt;
}

}  // namespace quorvel::bind
