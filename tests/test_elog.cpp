// The per-thread error log, as a caller of get_response sees it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "elog.h"
#include "response.h"
#include "base/base.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

std::string take_log() {
    char *s = elog_string(0);
    EXPECT_NE(s, nullptr);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

int load(const std::string &name) {
    Response *r = nullptr;
    return get_response(name.c_str(), &r);
}

class Elog : public TempDirTest {
protected:
    Elog() : TempDirTest("response-elog") {}
    void SetUp() override { elog_clear(); }
    void TearDown() override { elog_clear(); }
};

// Every exception becomes text one way: the catalog's epoch errors and the
// log's lines agree, whatever was thrown.
TEST_F(Elog, ExceptionTextOfEveryKind) {
    const struct {
        const char *what;
        void (*raise)();
        const char *text;
    } cases[] = {
        {"a load failure", [] { resp::fail("f.xml:3: stage 1: bad\nno response loaded from 'f.xml'"); },
         "f.xml:3: stage 1: bad\nno response loaded from 'f.xml'"},
        {"no memory", [] { throw std::bad_alloc(); }, "out of memory"},
        {"another standard exception", [] { throw std::out_of_range("vector::at"); }, "internal error: vector::at"},
        {"anything else", [] { throw 7; }, "internal error"},
    };
    for (const auto &c : cases) {
        std::string text;
        try {
            c.raise();
        } catch (...) {
            text = resp::exception_text();
            resp::log_exception();
        }
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(take_log(), c.text) << c.what;
        elog_clear();
    }
}

TEST_F(Elog, EmptyLogIsAnEmptyString) {
    char *s = elog_string(0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    std::free(s);
    elog_clear();  // clearing an empty log is harmless
    EXPECT_EQ(take_log(), "");
}

TEST_F(Elog, FailureLinesMostSpecificFirst) {
    const std::string p = write("bad.pz", "ZEROS 1\nPOLES 1\nabc\n");
    EXPECT_EQ(load(p), RESPONSE_ERR);
    const std::string first = p + ":3: poles: expected two numbers (real imaginary), found \"abc\"\n"
                                  "no response loaded from '" + p + "'";
    EXPECT_EQ(take_log(), first);  // joined by "\n", no trailing newline

    // A second failure's log holds its own lines alone.
    EXPECT_EQ(load(p + "#XX.A..BHZ@nonsense"), RESPONSE_ERR);
    std::string both = take_log();
    EXPECT_EQ(both.rfind(p + "#XX.A..BHZ@nonsense: bad time 'nonsense'", 0), 0u) << both;
    EXPECT_NE(both.back(), '\n');

    // The text handed out is the caller's: clearing the log leaves it intact.
    char *kept = elog_string(0);
    ASSERT_NE(kept, nullptr);
    elog_clear();
    EXPECT_EQ(std::string(kept), both);
    std::free(kept);
    EXPECT_EQ(take_log(), "");
}

TEST_F(Elog, SuccessLogsNothing) {
    const std::string good = write("good.pz", "ZEROS 1\nPOLES 1\n-1 0\nCONSTANT 2\n");
    EXPECT_EQ(load(good), RESPONSE_OK);
    EXPECT_EQ(take_log(), "");
    // And it starts with an empty log: an earlier failure's lines are gone.
    EXPECT_EQ(load(good + ".missing"), RESPONSE_ERR);
    const std::string failed = take_log();
    EXPECT_NE(failed, "");
    EXPECT_EQ(load(good), RESPONSE_OK);
    EXPECT_EQ(take_log(), "");
}

// A caller's own refusal (the Perl module's of a name holding a NUL byte)
// joins the log as the library's failures do: a line per line of its text,
// after what the log holds.
TEST_F(Elog, CallersAddTheirOwnFailures) {
    EXPECT_EQ(load((dir / "first").string()), RESPONSE_ERR);
    const std::string first = take_log();
    EXPECT_EQ(response_elog_add(RESPONSE_E_OPEN,
                                "x\\x00y: file name contains a NUL byte\nno response loaded from 'x\\x00y'"),
              0);
    EXPECT_EQ(take_log(), first + "\nx\\x00y: file name contains a NUL byte\nno response loaded from 'x\\x00y'");
    elog_clear();
    EXPECT_EQ(response_elog_add(RESPONSE_E_OPEN, ""), 0);  // one empty line
    EXPECT_EQ(response_elog_add(RESPONSE_E_OPEN, "a\n"), 0);  // "a", then an empty line
    EXPECT_EQ(take_log(), "\na\n");
    elog_clear();
    EXPECT_EQ(response_elog_add(RESPONSE_E_OPEN, nullptr), -1);
    EXPECT_EQ(take_log(), "");
    std::thread([] { response_elog_add(RESPONSE_E_OPEN, "another thread's"); }).join();  // its own log
    EXPECT_EQ(take_log(), "");
}

// Two threads failing at the same time each see only their own lines, and
// neither touches the log of the thread that started them.
TEST_F(Elog, EachThreadHasItsOwnLog) {
    EXPECT_EQ(load((dir / "main-thread-file").string()), RESPONSE_ERR);
    const std::string main_log = take_log();

    const std::string files[2] = {write("first.pz", "ZEROS x\n"), write("second.pz", "POLES 1\n1 2\n3 4\n")};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::string problem[2];
    auto worker = [&](int me) {
        ready++;
        while (!go) std::this_thread::yield();
        const std::string mine = files[me], other = files[1 - me];
        for (int i = 0; i < 300 && problem[me].empty(); ++i) {
            if (i % 3 == 0) elog_clear();
            const std::string before = take_log();
            if (load(mine) != RESPONSE_ERR) problem[me] = "load succeeded";
            const std::string log = take_log();
            if (log.find(other) != std::string::npos || log.find("main-thread-file") != std::string::npos)
                problem[me] = "foreign lines: " + log;
            else if (log.rfind(before, 0) != 0 || log.find(mine + ":") == std::string::npos)
                problem[me] = "own lines missing: " + log;
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    while (ready < 2) std::this_thread::yield();
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(problem[0], "");
    EXPECT_EQ(problem[1], "");
    EXPECT_EQ(take_log(), main_log);
}

} // namespace
