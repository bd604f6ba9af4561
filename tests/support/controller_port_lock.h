#pragma once

// 127.0.0.1:9090 and the process name sing-box belong to the whole machine, while ctest's RESOURCE_LOCK
// orders only the tests of one ctest run. A test that starts the tunnel core holds this lock too, for
// as long as it lives, so that test runs of different build trees on one machine never meet. It is a
// lock on the file /tmp/tunvexa-controller-port.lock, not inherited by the processes the test starts.
class ControllerPortLock {
public:
    ControllerPortLock();
    ~ControllerPortLock();
    ControllerPortLock(const ControllerPortLock&) = delete;
    ControllerPortLock& operator=(const ControllerPortLock&) = delete;

private:
    int fd_ = -1;
};
