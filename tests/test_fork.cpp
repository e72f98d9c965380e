// fork while other threads load: the child of each fork loads and
// evaluates as any process does.  The library's locks are free in the
// child (each one is taken around fork), so no child waits for a lock that
// a thread of its parent held when it forked, a thread the child does not
// have.  A child that has not finished in time is killed and fails the
// test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "inventory.h"
#include "response.h"

namespace {

const std::string kData = RESPONSE_TEST_DATA;

// Names of one epoch each, of every format, for the children.
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const char *n : {"/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2001-01-01", "/resp/RESP.CT.SAVY..BHE#@1995,100",
                          "/resp/RESP.HAW.CO.00.HHZ.counts", "/resp/RESP.IM.ATTU..BHE#IM.ATTU..BHE@1998,100",
                          "/stationxml/IU_ANMO_BH.xml#IU.ANMO.10.BHZ@2012-06-01", "/stationxml/DK.BSD..BHZ.xml",
                          "/sacpz/IU_ANMO_BH.sacpz#IU.ANMO.00.BHZ@2013-01-01"})
        out.push_back(kData + n);
    return out;
}

// A load, an evaluation, a listing and a response opened and released:
// every path that takes one of the library's locks.  0 when all work.
int load_and_evaluate(const std::string &name, const std::string &path) {
    Response *r = nullptr;
    if (get_response(name.c_str(), &r) != RESPONSE_OK || !r) return 1;
    double re = 0, im = 0;
    if (eval_response(2 * M_PI, r, &re, &im) != RESPONSE_OK || !std::isfinite(re)) return 2;
    Response *owned = nullptr;
    if (response_open(name.c_str(), &owned) != RESPONSE_OK || response_release(owned) != RESPONSE_OK) return 3;
    ResponseCatalog *cat = nullptr;
    if (response_catalog(path.c_str(), &cat) != RESPONSE_OK) return 4;
    response_catalog_free(cat);
    return 0;
}

std::string path_of(const std::string &name) { return name.substr(0, name.find('#')); }

// Every RESP and StationXML data file: more than the index keeps, so that
// the parent's threads find, make and drop kept indexes all the time.
std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const char *dir : {"/resp", "/stationxml"})
        for (const auto &e : std::filesystem::directory_iterator(kData + dir))
            if (e.is_regular_file() && e.path().filename() != "README.md") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The sanitizers' runtimes (gcc 12's) do not take their allocators' locks
// around fork: a child can wait forever inside operator new on a lock a
// thread of its parent held (seen in gdb under AddressSanitizer:
// SizeClassAllocator64's mutex), a lock of the sanitizer, not of the
// library.  ThreadSanitizer documents fork of a threaded process as
// unsupported.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RESPONSE_FORK_UNSAFE_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RESPONSE_FORK_UNSAFE_ALLOCATOR 1
#endif
#endif

TEST(Fork, ChildrenLoadWhileTheParentsThreadsLoad) {
#ifdef RESPONSE_FORK_UNSAFE_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator is not fork-safe while other threads allocate";
#endif
    const std::vector<std::string> files = names();
    for (const std::string &n : files) ASSERT_EQ(load_and_evaluate(n, path_of(n)), 0) << n << ": " << log_text();

    const std::vector<std::string> all = listed();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = static_cast<std::size_t>(t); !stop; ++i) {
                if (t % 2) {
                    const std::string &n = files[i % files.size()];
                    load_and_evaluate(n, path_of(n));
                    continue;
                }
                ResponseCatalog *cat = nullptr;
                if (response_catalog(all[i % all.size()].c_str(), &cat) == RESPONSE_OK) response_catalog_free(cat);
            }
        });

    constexpr int kForks = 200;
    const auto limit = std::chrono::seconds(20);
    int hung = 0, failed = 0;
    std::string first;
    for (int k = 0; k < kForks; ++k) {
        const std::string &n = files[static_cast<std::size_t>(k) % files.size()];
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0) << "fork";
        if (pid == 0) ::_exit(load_and_evaluate(n, path_of(n)));
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        pid_t done = 0;
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            if (!hung++ && first.empty()) first = "fork " + std::to_string(k) + " (" + n + ") hung";
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (!failed++ && first.empty())
                first = "fork " + std::to_string(k) + " (" + n + ") ended with status " + std::to_string(status);
        }
    }
    stop = true;
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(hung, 0) << hung << " of " << kForks << " children hung; " << first;
    EXPECT_EQ(failed, 0) << failed << " of " << kForks << " children failed; " << first;
}

} // namespace
