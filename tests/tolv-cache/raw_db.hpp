// Looking behind a store's back in tests: a plain connection to its file, and damage to
// the file's pages.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolv::cache::testing {

// A second, plain connection to a database file.
class Raw {
 public:
  explicit Raw(const std::filesystem::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK); }
  ~Raw() { sqlite3_close(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
    sqlite3_free(err);
  }
  // Column `col` of every row, as text.
  std::vector<std::string> column(const std::string& sql, int col = 0) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, col);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The root page of `table` in the file.
inline int root_page(const std::filesystem::path& file, const std::string& table) {
  Raw raw(file);
  const std::vector<std::string> page = raw.column("SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'");
  return page.size() == 1 ? std::stoi(page.front()) : 0;
}

// Overwrites page `page` (1-based, 4096-byte pages) of a closed, checkpointed file.
inline void scribble_page(const std::filesystem::path& file, int page) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  // The page size is the big-endian number at offset 16 of the header; 1 stands for 65536.
  unsigned char size_bytes[2] = {};
  f.seekg(16);
  f.read(reinterpret_cast<char*>(size_bytes), 2);
  const std::size_t size_field = (static_cast<std::size_t>(size_bytes[0]) << 8) | size_bytes[1];
  const std::size_t page_size = size_field == 1 ? 65536 : size_field;
  f.seekp(static_cast<std::streamoff>(page - 1) * static_cast<std::streamoff>(page_size));
  const std::string junk(page_size, '\x5a');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

}  // namespace tolv::cache::testing
