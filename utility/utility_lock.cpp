#include "utility/utility_lock.h"

#include <cstdint>

#include "platform/lock.h"

namespace utility {

namespace {

// Calls never overlap before the region exists (the host's rule), so the flag needs no guard.
uint8_t lockCreated = 0;
platform::RecursiveLock* lock = nullptr;

}  // namespace

void UtilityLock::createIfMissing() {
    if (lockCreated != 0) return;
    lockCreated = 1;
    lock = new platform::RecursiveLock;
}

void UtilityLock::destroy() {
    delete lock;
    lock = nullptr;
    lockCreated = 0;
}

bool UtilityLock::exists() {
    return lockCreated != 0;
}

void UtilityLock::enter() {
    if (lock != nullptr) lock->enter();
}

void UtilityLock::leave() {
    if (lock != nullptr) lock->leave();
}

}  // namespace utility
