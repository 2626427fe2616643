/*
 * Builds git failures as plain values and renders them as text. The factories choose a kind and
 * put their arguments into two generic text slots, plus a path or an attempt count for the kinds
 * that need one. What a slot means therefore depends on the kind, and the switches that produce
 * the code, the user message and the debug form must agree with the factories on it. Text from the
 * git library is copied out at the moment of failure, so an error holds no library object.
 */
#include "tolv/git/git_error.hpp"

#include <git2.h>

namespace tolv::git {

// The path has its own field, so the first text slot stays empty and `text()` returns nothing for
// this kind; the message is in `detail()`.
GitError GitError::discover(std::filesystem::path path, std::string detail) {
  GitError e(Kind::Discover, {}, std::move(detail));
  e.path_ = std::move(path);
  return e;
}
GitError GitError::rev(std::string spec, std::string detail) { return {Kind::Rev, std::move(spec), std::move(detail)}; }
GitError GitError::odb(std::string text) { return {Kind::Odb, std::move(text), {}}; }
GitError GitError::ref(std::string text) { return {Kind::Ref, std::move(text), {}}; }
// Shares the kind and code of `ref`, with the whole message in the first slot. A caller can tell
// the two apart only by `path()`, which `ref` leaves empty.
GitError GitError::ref_locked(std::filesystem::path lock, const std::string& ref_name) {
  GitError e(Kind::Ref,
             "reference " + ref_name + " is locked by " + lock.string() +
                 ", which no ledger writer holds; another git process may be updating it, or one was killed "
                 "while it did. If no git process is running, remove " + lock.string() + " and retry",
             {});
  // Moved last, because the message above reads `lock` twice.
  e.path_ = std::move(lock);
  return e;
}
GitError GitError::index(std::string text) { return {Kind::Index, std::move(text), {}}; }
GitError GitError::status(std::string text) { return {Kind::Status, std::move(text), {}}; }
GitError GitError::io(std::string context, std::string source) {
  return {Kind::Io, std::move(context), std::move(source)};
}
GitError GitError::cas_exhausted(std::string ref_name, std::uint32_t attempts) {
  GitError e(Kind::CasExhausted, std::move(ref_name), {});
  e.attempts_ = attempts;
  return e;
}
GitError GitError::bad_path(std::string path) { return {Kind::BadPath, std::move(path), {}}; }
GitError GitError::no_identity() { return {Kind::NoIdentity, {}, {}}; }
GitError GitError::local_edits(std::string path) { return {Kind::LocalEdits, std::move(path), {}}; }
GitError GitError::unsupported(std::string text) { return {Kind::Unsupported, std::move(text), {}}; }
GitError GitError::spawn(std::string args, std::string detail) {
  return {Kind::Spawn, std::move(args), std::move(detail)};
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a code. The line after it is reached only by a value outside the enumerators.
std::string_view GitError::code() const {
  switch (kind_) {
    case Kind::Discover: return "E-GIT-DISCOVER";
    case Kind::Rev: return "E-GIT-REV";
    case Kind::Odb: return "E-GIT-ODB";
    case Kind::Ref: return "E-GIT-REF";
    case Kind::Index: return "E-GIT-INDEX";
    case Kind::Status: return "E-GIT-STATUS";
    case Kind::Io: return "E-GIT-IO";
    case Kind::CasExhausted: return "E-GIT-CAS-EXHAUSTED";
    case Kind::BadPath: return "E-GIT-PATH";
    case Kind::NoIdentity: return "E-GIT-IDENTITY";
    case Kind::LocalEdits: return "E-GIT-LOCAL-EDITS";
    case Kind::Unsupported: return "E-GIT-UNSUPPORTED";
    case Kind::Spawn: return "E-GIT-SPAWN";
  }
  return "E-GIT";
}

// For example, `io("reading a.txt", "Permission denied")` gives "E-GIT-IO: reading a.txt:
// Permission denied".
std::string GitError::display() const {
  std::string out(code());
  out += ": ";
  switch (kind_) {
    case Kind::Discover:
      out += "no git repository at or above " + path_.string() + ": " + b_;
      break;
    case Kind::Rev:
      out += "cannot resolve `" + a_ + "`: " + b_;
      break;
    case Kind::Io:
      out += a_ + ": " + b_;
      break;
    case Kind::CasExhausted:
      out += "ref " + a_ + " kept moving after " + std::to_string(attempts_) + " attempts; retry the verb";
      break;
    case Kind::BadPath:
      out += "invalid repo-relative path `" + a_ + "`";
      break;
    case Kind::NoIdentity:
      out += "no author; set user.name and user.email in git config";
      break;
    case Kind::LocalEdits:
      out += "`" + a_ + "` has local edits in this checkout; commit or stash them, then retry";
      break;
    case Kind::Spawn:
      out += "git " + a_ + ": " + b_;
      break;
    // The factories of these kinds take a finished message, so the first slot is printed
    // unchanged.
    case Kind::Odb:
    case Kind::Ref:
    case Kind::Index:
    case Kind::Status:
    case Kind::Unsupported:
      out += a_;
      break;
  }
  return out;
}

namespace {

// Escapes only the double quote and the backslash: `a"b` becomes `"a\"b"`. Line breaks and other
// control bytes pass through as they are.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// A lock error prints as a plain `Ref(...)`; its separate path field is not shown, though equality
// does compare it.
std::string GitError::debug() const {
  switch (kind_) {
    case Kind::Discover:
      return "Discover { path: " + debug_quote(path_.string()) + ", detail: " + debug_quote(b_) + " }";
    case Kind::Rev: return "Rev { spec: " + debug_quote(a_) + ", detail: " + debug_quote(b_) + " }";
    case Kind::Odb: return "Odb(" + debug_quote(a_) + ")";
    case Kind::Ref: return "Ref(" + debug_quote(a_) + ")";
    case Kind::Index: return "Index(" + debug_quote(a_) + ")";
    case Kind::Status: return "Status(" + debug_quote(a_) + ")";
    case Kind::Io: return "Io { context: " + debug_quote(a_) + ", source: " + debug_quote(b_) + " }";
    case Kind::CasExhausted:
      return "CasExhausted { ref_name: " + debug_quote(a_) + ", attempts: " + std::to_string(attempts_) + " }";
    case Kind::BadPath: return "BadPath(" + debug_quote(a_) + ")";
    case Kind::NoIdentity: return "NoIdentity";
    case Kind::LocalEdits: return "LocalEdits { path: " + debug_quote(a_) + " }";
    case Kind::Unsupported: return "Unsupported(" + debug_quote(a_) + ")";
    case Kind::Spawn: return "Spawn { args: " + debug_quote(a_) + ", detail: " + debug_quote(b_) + " }";
  }
  return "GitError";
}

// Call this straight after the failing library call, since a later one on the same thread can
// replace or clear the message. Returning a string copies the text out of the library's storage.
std::string last_git_error_text() {
  const git_error* e = git_error_last();
  if (e == nullptr || e->message == nullptr) return "unknown git error";
  return e->message;
}

}  // namespace tolv::git
