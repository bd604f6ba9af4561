#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/unique_fd.h"

// The helper's own directory for what it hands the tunnel core: made by the helper (mode 0700) when
// missing, and refused when it, or a directory above it, is not root's own. Files are written and removed
// through the open directory, never by following a name anyone else could change.
class StateDirectory {
public:
    class SetupError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Raises SetupError saying why the directory cannot be used.
    static StateDirectory open(const std::string& path);

    const std::string& path() const { return path_; }
    std::string filePath(const std::string& name) const { return path_ + "/" + name; }

    // Replaces `name` with `content`, readable by root only; answers why it could not, or none.
    std::optional<std::string> writeFile(const std::string& name, const std::string& content) const;
    // The content of `name` when it is a regular file of at most `limit` bytes.
    std::optional<std::string> readFile(const std::string& name, std::size_t limit) const;
    // The last `length` bytes of `name` (all of it when shorter) when it is a regular file.
    std::optional<std::string> readTail(const std::string& name, std::size_t length) const;
    // Empties `name` once it has grown past `limit` bytes; a writer that appends to it goes on at its
    // new end.
    void emptyWhenLarger(const std::string& name, std::size_t limit) const;
    void removeFile(const std::string& name) const;
    // Renames `from` to `to` within the directory, replacing `to`; nothing when `from` is missing.
    void renameFile(const std::string& from, const std::string& to) const;

private:
    StateDirectory(std::string path, UniqueFd directory)
        : path_(std::move(path)), directory_(std::move(directory)) {}

    UniqueFd openRegular(const std::string& name, int access) const;

    std::string path_;
    UniqueFd directory_;
};
