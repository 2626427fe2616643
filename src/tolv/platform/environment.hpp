// tolv-platform: the operating-system services the components use, over POSIX.
//
// Environment, working and home directories, console detection, the running
// executable, file ownership and random bytes. Process creation lives in process.hpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tolv::platform {

// The value of an environment variable; nullopt when it is not set (an empty value is
// returned as an empty string).
std::optional<std::string> get_env(const char* name);

// The process's current directory; nullopt when it cannot be read.
std::optional<std::filesystem::path> current_dir();

// The user's home directory: $HOME, else the password database.
std::optional<std::filesystem::path> home_dir();

enum class Stream { Stdout, Stderr };
// Whether the stream is attached to a terminal.
bool is_terminal(Stream stream);

// Absolute path of the running executable (/proc/self/exe).
std::optional<std::filesystem::path> current_exe();

// Whether `path` exists and is owned by the effective user of this process.
bool owned_by_current_user(const std::filesystem::path& path);

// Whether `path` is a regular file the current user may execute.
bool is_executable_file(const std::filesystem::path& path);

// Fills `out` with `size` bytes from the system's random source; false on failure.
bool random_bytes(void* out, std::size_t size);

}  // namespace tolv::platform
