/*
 * Counts slots taken in total and per user under one mutex; take succeeds only while both limits
 * have room, and release undoes one take.
 */
#include "platform/user_slots.h"

bool UserSlots::take(uid_t user) {
    std::lock_guard guard(lock_);
    auto& mine = takenByUser_[user];
    if (taken_ >= total_ || mine >= perUser_) {
        // operator[] above inserted a zero count, so it is erased to keep the map to users who
        // hold slots.
        if (mine == 0) takenByUser_.erase(user);
        return false;
    }
    ++taken_;
    ++mine;
    return true;
}

void UserSlots::release(uid_t user) {
    std::lock_guard guard(lock_);
    --taken_;
    if (--takenByUser_[user] == 0) takenByUser_.erase(user);
}
