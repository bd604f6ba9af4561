/*
 * Opens the shared lock file, creating it when missing, and blocks until it holds the exclusive
 * flock; closing the descriptor releases it.
 */
#include "controller_port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

ControllerPortLock::ControllerPortLock() {
    fd_ = ::open("/tmp/tunvexa-controller-port.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        std::perror("controller port lock");
        return;
    }
    // Retries only on EINTR. Any other error ends the wait without the lock.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

ControllerPortLock::~ControllerPortLock() {
    if (fd_ >= 0) ::close(fd_);
}
