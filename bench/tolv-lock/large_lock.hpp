// The large lock the tolv-lock benchmarks share: 10,000 symbols with two targets each
// and 5,000 flows.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "tolv/lock/file.hpp"

namespace tolv::lock::bench {

inline std::string hex_digest(std::size_t seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  std::size_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = kHex[x & 0xF];
  }
  return out;
}

inline FileV2 large_file() {
  FileV2 file;
  const std::string actor = "Ada Lovelace <ada@example.com>";
  const std::string at = "2026-01-05T09:30:00Z";
  char name[64];
  for (std::size_t i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "crates/c%02zu/src/m%03zu.rs::Item%05zu.run", i % 40, i % 250, i);
    SymbolRow row{name, name, hex_digest(i * 5), hex_digest(i * 5 + 1), hex_digest(i * 5 + 2),
                  hex_digest(i * 5 + 3), hex_digest(i * 5 + 4), actor, at,
                  i % 3 == 0 ? std::optional<std::string>("reviewed the new error path") : std::nullopt,
                  {}};
    row.targets.push_back({"flow:shop.f" + std::to_string(i), hex_digest(i + 100000)});
    row.targets.push_back({"flow:shop.g" + std::to_string(i), hex_digest(i + 200000)});
    file.symbol.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < 5000; ++i) {
    std::snprintf(name, sizeof name, "shop.flow%05zu", i);
    file.flow.push_back(FlowRow{name,
                                {"src/shop.rs::submit" + std::to_string(i), hex_digest(i + 300000),
                                 hex_digest(i + 400000)},
                                {"src/pay.rs::charge" + std::to_string(i), hex_digest(i + 500000),
                                 std::nullopt},
                                actor, at, std::nullopt});
  }
  return file;
}

}  // namespace tolv::lock::bench
