// The one error type of the configuration layer. Its display texts carry no error
// code: the verbs add "E-CONFIG" when they refuse on it.
#pragma once

#include <optional>
#include <string>

namespace tolv::config {

struct ConfigError {
  enum class Kind { Io, Parse, UnknownKey, Invalid };

  Kind kind = Kind::Io;
  // Io and Parse: the configuration file path.
  std::string path;
  // Io: the system's read error. Parse: the TOML reader's text. Invalid: the message.
  std::string message;
  // UnknownKey and Invalid: the table name.
  std::string table;
  // UnknownKey: the key as written and the nearest knob key, if any.
  std::string key;
  std::optional<std::string> suggestion;

  static ConfigError io(std::string path, std::string source) {
    return ConfigError{Kind::Io, std::move(path), std::move(source), {}, {}, {}};
  }
  static ConfigError parse(std::string path, std::string message) {
    return ConfigError{Kind::Parse, std::move(path), std::move(message), {}, {}, {}};
  }
  static ConfigError unknown_key(std::string table, std::string key,
                                 std::optional<std::string> suggestion) {
    return ConfigError{Kind::UnknownKey,     {}, {}, std::move(table), std::move(key),
                       std::move(suggestion)};
  }
  static ConfigError invalid(std::string table, std::string message) {
    return ConfigError{Kind::Invalid, {}, std::move(message), std::move(table), {}, {}};
  }

  std::string display() const {
    switch (kind) {
      case Kind::Io:
        return "cannot access " + path + ": " + message;
      case Kind::Parse:
        return "cannot parse " + path + ": " + message;
      case Kind::UnknownKey: {
        std::string out = "unknown key `" + key + "` in [" + table + "]";
        if (suggestion) out += "; did you mean `" + *suggestion + "`?";
        return out;
      }
      case Kind::Invalid:
        return "invalid [" + table + "]: " + message;
    }
    return message;
  }

  bool operator==(const ConfigError&) const = default;
};

}  // namespace tolv::config
