// fuzz-link: tolv-log
//
// Redaction and escaping of outside text. A text in which nothing is masked comes back
// unchanged, in time linear in its size, and a text without quotes is redacted in one
// pass (a second pass changes nothing). The input split at NUL bytes, as a command's
// arguments, keeps its count, and each argument is either its redacted self or the mask.
// An excerpt's offset stays within the redacted line. Escaped text holds nothing left to
// escape, and with line feeds escaped no line feed at all.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "tolv/log/redact.hpp"
#include "tolv/log/visible.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024 * 1024 + 4096) return 0;
  const std::string input(fuzz::as_text(data, size));
  const std::string once = tolv::log::redact_secrets(input);
  if (once.find(tolv::log::kRedactionMask) == std::string::npos) FUZZ_CHECK(once == input);
  if (input.find_first_of("\"'") == std::string::npos) FUZZ_CHECK(tolv::log::redact_secrets(once) == once);

  std::vector<std::string> args;
  for (std::size_t at = 0;;) {
    const std::size_t nul = input.find('\0', at);
    args.push_back(input.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
    if (nul == std::string::npos) break;
    at = nul + 1;
  }
  const std::vector<std::string> shown = tolv::log::redact_arguments(args);
  FUZZ_CHECK(shown.size() == args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    FUZZ_CHECK(shown[i] == tolv::log::kRedactionMask || shown[i] == tolv::log::redact_secrets(args[i]));
  }

  const std::string line = input.substr(0, std::min(input.find('\n'), input.size()));
  const auto excerpt = tolv::log::redact_excerpt(line, size % (line.size() + 2));
  FUZZ_CHECK(excerpt.offset <= excerpt.text.size());
  FUZZ_CHECK(excerpt.text == tolv::log::redact_secrets(line));

  using tolv::log::LineFeeds;
  const std::string kept = tolv::log::visible_text(input, LineFeeds::Kept);
  const std::string escaped = tolv::log::visible_text(input, LineFeeds::Escaped);
  FUZZ_CHECK(tolv::log::find_invisible(kept, LineFeeds::Kept) == std::string::npos);
  FUZZ_CHECK(escaped.find('\n') == std::string::npos);
  FUZZ_CHECK(tolv::log::find_invisible(escaped, LineFeeds::Escaped) == std::string::npos);
  FUZZ_CHECK(std::count(kept.begin(), kept.end(), '\n') == std::count(input.begin(), input.end(), '\n'));
  return 0;
}
