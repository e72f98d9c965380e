// fork.hpp - the library's locks across fork (fork.cpp).
#pragma once

#include <mutex>

namespace resp {

// A mutex that fork leaves usable in the child: a fork waits until no other
// thread holds it (pthread_atfork handlers lock every such mutex before the
// fork and unlock them on both sides after), so the child of a process
// whose threads are loading finds it free and can load too.  No code holds
// two of them at once, so the order the handlers take them in cannot
// deadlock.  A Lockable, for std::lock_guard.
class ForkSafeMutex {
public:
    ForkSafeMutex();
    ~ForkSafeMutex();
    ForkSafeMutex(const ForkSafeMutex &) = delete;
    ForkSafeMutex &operator=(const ForkSafeMutex &) = delete;
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    friend struct ForkLocks;
    std::mutex mutex_;
    ForkSafeMutex *next_ = nullptr;  // the registry of every such mutex (fork.cpp)
};

} // namespace resp
