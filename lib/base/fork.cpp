// fork.cpp - every ForkSafeMutex, locked around fork.
#include <pthread.h>

#include "base/fork.hpp"

namespace resp {

// The mutexes that exist, in a list that its own mutex guards; the
// handlers take that mutex first, so no mutex comes or goes during a fork.
struct ForkLocks {
    static std::mutex &guard() {
        static std::mutex m;  // never contended but at construction, destruction and fork
        return m;
    }
    static ForkSafeMutex *&head() {
        static ForkSafeMutex *h = nullptr;  // guard() guards it
        return h;
    }
    static void prepare() {
        guard().lock();
        for (ForkSafeMutex *m = head(); m; m = m->next_) m->mutex_.lock();
    }
    static void release() {
        for (ForkSafeMutex *m = head(); m; m = m->next_) m->mutex_.unlock();
        guard().unlock();
    }
    static void add(ForkSafeMutex *m) {
        // The handlers are installed once, before the first mutex is listed.
        static const int installed = (guard(), head(), ::pthread_atfork(prepare, release, release));
        (void)installed;
        std::lock_guard<std::mutex> lock(guard());
        m->next_ = head();
        head() = m;
    }
    static void remove(ForkSafeMutex *m) {
        std::lock_guard<std::mutex> lock(guard());
        for (ForkSafeMutex **p = &head(); *p; p = &(*p)->next_)
            if (*p == m) {
                *p = m->next_;
                break;
            }
    }
};

ForkSafeMutex::ForkSafeMutex() { ForkLocks::add(this); }
ForkSafeMutex::~ForkSafeMutex() { ForkLocks::remove(this); }

} // namespace resp
