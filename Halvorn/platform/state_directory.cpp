#include "platform/state_directory.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/trusted_path.h"

namespace {

std::string errorText() {
    return std::system_category().message(errno);
}

std::optional<std::size_t> sizeOf(const UniqueFd& file) {
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0) return std::nullopt;
    return static_cast<std::size_t>(info.st_size);
}

// Up to `length` bytes of `file` from `start`; fewer when the file is shorter by then.
std::optional<std::string> readFrom(const UniqueFd& file, std::size_t start, std::size_t length) {
    std::string content(length, '\0');
    const ssize_t n = ::pread(file.get(), content.data(), content.size(), static_cast<off_t>(start));
    if (n < 0) return std::nullopt;
    content.resize(static_cast<std::size_t>(n));
    return content;
}

}  // namespace

StateDirectory StateDirectory::open(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw SetupError("cannot create " + path + ": " + errorText());
    UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.valid()) throw SetupError("cannot open " + path + ": " + errorText());
    if (auto why = untrustedBecause(path, TrustedKind::directory)) throw SetupError(*why);
    // The configuration holds the servers' credentials: nobody but root may even list the directory.
    if (::fchmod(directory.get(), 0700) != 0)
        throw SetupError("cannot restrict " + path + ": " + errorText());
    return StateDirectory(path, std::move(directory));
}

std::optional<std::string> StateDirectory::writeFile(const std::string& name,
                                                     const std::string& content) const {
    // A new file each time: a name left by anyone as a link or with other rights is never written through.
    if (::unlinkat(directory_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return name + ": " + errorText();
    UniqueFd file(
        ::openat(directory_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return name + ": " + errorText();
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return name + ": " + errorText();
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> StateDirectory::readFile(const std::string& name, std::size_t limit) const {
    UniqueFd file = openRegular(name, O_RDONLY);
    const auto size = sizeOf(file);
    if (!size || *size > limit) return std::nullopt;
    return readFrom(file, 0, *size);
}

std::optional<std::string> StateDirectory::readTail(const std::string& name, std::size_t length) const {
    UniqueFd file = openRegular(name, O_RDONLY);
    const auto size = sizeOf(file);
    if (!size) return std::nullopt;
    const std::size_t start = *size > length ? *size - length : 0;
    return readFrom(file, start, *size - start);
}

void StateDirectory::emptyWhenLarger(const std::string& name, std::size_t limit) const {
    UniqueFd file = openRegular(name, O_WRONLY);
    const auto size = sizeOf(file);
    if (size && *size > limit) (void)::ftruncate(file.get(), 0);
}

// `name` opened with `access` when it is a regular file; an invalid descriptor otherwise. Never blocks on
// a FIFO and never follows a link.
UniqueFd StateDirectory::openRegular(const std::string& name, int access) const {
    UniqueFd file(::openat(directory_.get(), name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFd();
    return file;
}

void StateDirectory::removeFile(const std::string& name) const {
    ::unlinkat(directory_.get(), name.c_str(), 0);
}

void StateDirectory::renameFile(const std::string& from, const std::string& to) const {
    ::renameat(directory_.get(), from.c_str(), directory_.get(), to.c_str());
}
