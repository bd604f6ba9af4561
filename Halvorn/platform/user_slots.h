#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <mutex>

// A limited number of slots of one kind, shared by every user with a smaller limit for each one, so that
// one user alone can never take them all.
class UserSlots {
public:
    UserSlots(std::size_t total, std::size_t perUser) : total_(total), perUser_(perUser) {}

    // Takes a slot for `user`; false when all are taken or `user` holds their share.
    bool take(uid_t user);
    // Gives back a slot `take` gave `user`.
    void release(uid_t user);

private:
    const std::size_t total_;
    const std::size_t perUser_;
    std::mutex lock_;
    std::size_t taken_ = 0;
    std::map<uid_t, std::size_t> takenByUser_;
};
