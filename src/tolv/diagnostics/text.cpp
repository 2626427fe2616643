#include "tolv/diagnostics/text.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tolv/diagnostics/escape.hpp"
#include "tolv/log/event.hpp"
#include "tolv/rules/registry.hpp"

namespace tolv::diagnostics {

namespace {

using rules::Finding;
using rules::Severity;

constexpr std::string_view kReset = "\x1b[0m";

std::string_view style_of(Severity severity) {
  switch (severity) {
    case Severity::Unresolved: return "\x1b[1m\x1b[35m";
    case Severity::Advisory: return "\x1b[1m\x1b[36m";
    case Severity::Warn: return "\x1b[1m\x1b[33m";
    case Severity::Error: return "\x1b[1m\x1b[31m";
  }
  return "\x1b[1m\x1b[31m";
}

struct Entry {
  const Finding* finding;
  std::optional<text::LineCol> at;  // where the span starts, when the text places it
};

struct Group {
  std::optional<std::string_view> path;  // nothing: no location
  std::vector<Entry> entries;
};

// Every outside text of the report fills part of one line: a line feed in it (a file
// named with one, a tool's output in a message) is escaped like any control character, so
// that it cannot start a line of its own. Finding messages are one line as the rules
// write them.
void append_escaped(std::string& out, std::string_view text) { out.append(escape_inline(text).view()); }

}  // namespace

std::string render_text_report(std::span<const Finding> findings, const SourceLookup& lookup, bool strip_styles) {
  // 1. Group by location key, keeping input order inside each group.
  std::vector<Group> groups;
  std::optional<std::size_t> no_location;
  std::unordered_map<std::string_view, std::size_t> by_path;
  for (const Finding& f : findings) {
    Entry entry{&f, std::nullopt};
    std::optional<std::string_view> path;
    if (f.span) {
      if (const text::SourceText* source = lookup.line_index(f.span->file)) {
        entry.at = source->line_col(f.span->range.start());
      }
      path = lookup.path(f.span->file);
    }
    if (!path) {
      if (!no_location) {
        no_location = groups.size();
        groups.push_back(Group{std::nullopt, {}});
      }
      groups[*no_location].entries.push_back(entry);
      continue;
    }
    const auto [it, fresh] = by_path.try_emplace(*path, groups.size());
    if (fresh) groups.push_back(Group{path, {}});
    groups[it->second].entries.push_back(entry);
  }

  // 2-3. Paths in byte order with no location last; entries by line, stably.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (!a.path || !b.path) return a.path.has_value() && !b.path.has_value();
    return *a.path < *b.path;
  });
  for (Group& g : groups) {
    std::stable_sort(g.entries.begin(), g.entries.end(), [](const Entry& a, const Entry& b) {
      return (a.at ? a.at->line : 0) < (b.at ? b.at->line : 0);
    });
  }

  // 4. Headings, finding lines, reason and fix lines.
  const rules::RuleRegistry& registry = rules::RuleRegistry::global();
  std::string out;
  for (const Group& g : groups) {
    if (g.path) {
      append_escaped(out, *g.path);
    } else {
      out.append("(no location)");
    }
    out.push_back('\n');
    for (const Entry& e : g.entries) {
      const Finding& f = *e.finding;
      out.append("  ");
      if (e.at) {
        out.append(std::to_string(e.at->line)).append(":").append(std::to_string(e.at->column)).append(": ");
      }
      out.append(style_of(f.severity)).append(rules::severity_label(f.severity)).append("[").append(f.rule.text());
      if (const rules::RuleDef* def = registry.lookup(f.rule.text())) out.append(" ").append(def->slug);
      out.append("]").append(kReset).append(": ");
      append_escaped(out, f.message);
      out.push_back('\n');
      if (f.required) {
        out.append("  required: ");
        append_escaped(out, f.required->display());
        out.push_back('\n');
      }
      if (f.fix) {
        out.append("  fix: ");
        append_escaped(out, f.fix->title);
        out.push_back('\n');
      }
    }
    out.push_back('\n');
  }

  // 5. Summary.
  std::size_t counts[4] = {0, 0, 0, 0};
  std::size_t required = 0;
  for (const Finding& f : findings) {
    ++counts[static_cast<std::size_t>(f.severity)];
    if (f.severity == Severity::Unresolved && f.required) ++required;
  }
  out.append(std::to_string(counts[3])).append(" errors, ");
  out.append(std::to_string(counts[2])).append(" warnings, ");
  out.append(std::to_string(counts[1])).append(" advisory, ");
  out.append(std::to_string(counts[0])).append(" unresolved (");
  out.append(std::to_string(required)).append(" required)\n");

  TOLV_DEBUG("tolv_diagnostics::text", "text rendered", {"findings", findings.size()});
  return strip_styles ? strip_escape_sequences(out) : out;
}

}  // namespace tolv::diagnostics
