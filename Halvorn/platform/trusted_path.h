#pragma once

#include <optional>
#include <string>

// Whether a path is root's own: what the helper runs or hands to the tunnel core as root must be a file
// that no other user can replace or change, so the file and every directory above it (after resolving
// links) must be owned by root (or the helper's own user) and writable by no group and no other user. A
// world-writable directory such as /tmp fails even with its sticky bit, since anyone may create names in
// it.
enum class TrustedKind { executable, regularFile, directory };

// None when `path` may be trusted as `kind`; otherwise why not ("no such file or directory", "/tmp is
// writable by others", ...).
std::optional<std::string> untrustedBecause(const std::string& path, TrustedKind kind);
