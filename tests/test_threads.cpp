// Eight threads at once: each loads real files (with selectors), evaluates
// responses that every thread shares and responses of its own, and fails
// (missing files, junk, bad selectors, frequencies a table does not hold).
// Every value must be, bit for bit, what the same call gave on one thread
// before the others started, and every failure must leave in the calling
// thread's log exactly its own lines: the text it left on one thread,
// after whatever that thread had logged before.  Run under ThreadSanitizer
// by make test-sanitize.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "elog.h"
#include "inventory.h"
#include "response.h"
#include "helpers.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kData = RESPONSE_TEST_DATA;
constexpr int kThreads = 8;
constexpr int kRounds = 20;

// The names that load: every format, selectors of each form, one file
// whose evaluation fails above its table's frequencies.
const std::vector<std::string> &good_names() {
    static const std::vector<std::string> names = {
        kData + "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2001-01-01",
        kData + "/resp/RESP.ANMO.IU._.BH_#IU.ANMO.10.BHZ@2007-06-01",
        kData + "/resp/RESP.CT.SAVY..BHE#@1995,100",
        kData + "/resp/RESP.HAW.CO.00.HHZ.counts",
        kData + "/resp/RESP.IM.ATTU..BHE#IM.ATTU..BHE@1998,100",
        kData + "/stationxml/IU_ANMO_BH.xml#IU.ANMO.10.BHZ@2012-06-01",
        kData + "/stationxml/DK.BSD..BHZ.xml",
        kData + "/sacpz/IU_ANMO_BH.sacpz#IU.ANMO.00.BHZ@2013-01-01",
        kData + "/json/every_stage.json",
    };
    return names;
}

// Frequencies (Hz) of every evaluation; the last ones lie above the
// response tables, where evaluation fails.
const std::vector<double> kFreqs = {0.001, 0.02, 0.1, 1, 3.3, 9.5, 40, 1000, 1e6};

double omega_of(double f) { return (f * 2.0) * 3.141592653589793; }

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// One evaluation: its code, value bits and log.
struct Value {
    int rc = 0;
    std::uint64_t re = 0, im = 0;
    std::string log;
    bool operator==(const Value &o) const { return rc == o.rc && re == o.re && im == o.im && log == o.log; }
};

template <class F> Value one(F &&call) {
    elog_clear();
    double re = 0, im = 0;
    Value v;
    v.rc = call(&re, &im);
    if (v.rc == RESPONSE_OK) v.re = bits(re), v.im = bits(im);
    v.log = log_text();
    return v;
}

// What every evaluation entry point gives for one response: the whole
// response and each group, at each frequency one at a time and all at once.
struct Values {
    std::vector<Value> whole, groups;  // groups: group-major
    Value whole_n;
    std::vector<Value> groups_n;
    std::vector<std::uint64_t> whole_n_bits;  // the arrays of a successful call
    bool operator==(const Values &o) const = default;
};

Values evaluate(Response *r) {
    Values out;
    const int n = static_cast<int>(kFreqs.size());
    std::vector<double> w(kFreqs.size()), re(kFreqs.size()), im(kFreqs.size());
    for (std::size_t k = 0; k < kFreqs.size(); ++k) w[k] = omega_of(kFreqs[k]);
    for (double f : kFreqs)
        out.whole.push_back(one([&](double *a, double *b) { return eval_response(omega_of(f), r, a, b); }));
    for (int g = 0; g < r->ngroups; ++g) {
        for (double f : kFreqs)
            out.groups.push_back(
                one([&](double *a, double *b) { return eval_response_group(omega_of(f), &r->groups[g], a, b); }));
        out.groups_n.push_back(one([&](double *, double *) {
            return response_eval_group_n(w.data(), n, &r->groups[g], re.data(), im.data());
        }));
    }
    out.whole_n = one([&](double *, double *) { return response_eval_n(w.data(), n, r, re.data(), im.data()); });
    if (out.whole_n.rc == RESPONSE_OK)
        for (std::size_t k = 0; k < kFreqs.size(); ++k) {
            out.whole_n_bits.push_back(bits(re[k]));
            out.whole_n_bits.push_back(bits(im[k]));
        }
    return out;
}

// The failing names of one thread: each names the thread, so that a line
// of another thread's failure would show in the log.
std::vector<std::string> bad_names(const std::string &dir, int t) {
    const std::string me = "T" + std::to_string(t);
    const std::string anmo = kData + "/resp/RESP.ANMO.IU._.BH_";
    return {
        dir + "/missing-" + me + ".xml",                        // no such file
        dir + "/junk-" + me,                                    // binary content
        dir + "/bad-" + me + ".pz",                             // a reader's error, with its line
        anmo + "#IU.ANMO.10.BHZ@" + me,                         // a bad time
        anmo + "#IU." + me + ".10.BHZ",                         // no epoch matches: the candidate list
        anmo + "#IU.ANMO." + me,                                // a bad channel code
        kData + "/stationxml/IU_ANMO_BH.xml#@" + me + "/open",  // a bad epoch bound
    };
}

struct Failure {
    std::string name, log;
};

// The load's log, which must fail.
std::string fail_load(const std::string &name) {
    Response *r = nullptr;
    return get_response(name.c_str(), &r) == RESPONSE_ERR ? log_text() : "(loaded)";
}

class Threads : public TempDirTest {
protected:
    Threads() : TempDirTest("response-threads") {}
    void SetUp() override {
        for (int i = 0; i < kThreads; ++i) {
            const std::string me = "T" + std::to_string(i);
            std::ofstream(dir / ("junk-" + me), std::ios::binary) << std::string("\x7f" "ELF\x02\x01\0\0", 8) + me;
            std::ofstream(dir / ("bad-" + me + ".pz"), std::ios::binary) << "ZEROS 1\nPOLES 1\n" + me + " 0\n";
        }
        elog_clear();
    }
    void TearDown() override { elog_clear(); }
};

TEST_F(Threads, EachSeesItsOwnValuesAndMessages) {
    // Single-threaded first: the values of every response, the catalog of a
    // multi-epoch file, and the log of every failure of every thread.
    const std::vector<std::string> &names = good_names();
    std::vector<Response *> shared;
    std::vector<Values> expected;
    for (const std::string &n : names) {
        elog_clear();
        Response *r = nullptr;
        ASSERT_EQ(get_response(n.c_str(), &r), RESPONSE_OK) << n << ": " << log_text();
        shared.push_back(r);
        expected.push_back(evaluate(r));
        ASSERT_GT(r->ngroups, 0) << n;
    }
    int failing_evaluations = 0;
    for (const Values &v : expected)
        for (const Value &x : v.whole) failing_evaluations += x.rc != RESPONSE_OK;
    ASSERT_GT(failing_evaluations, 0) << "no evaluation fails: the test would not see evaluation messages";

    // Evaluation failures of each thread's own: the response table of
    // RESP.IM.ATTU..BHE ends below 200 Hz, and the message names the
    // frequency.
    const std::size_t table = 4;
    ASSERT_NE(names[table].find("RESP.IM.ATTU..BHE"), std::string::npos);
    ASSERT_EQ(shared[table]->groups[0].id, RESPONSE_FAP);
    auto table_failures = [&](int t) {
        const double w = omega_of(200 + t);
        return std::make_pair(one([&](double *a, double *b) { return eval_response(w, shared[table], a, b); }),
                              one([&](double *a, double *b) {
                                  return eval_response_group(w, &shared[table]->groups[0], a, b);
                              }));
    };
    std::vector<std::pair<Value, Value>> own_eval_failures;
    for (int t = 0; t < kThreads; ++t) {
        own_eval_failures.push_back(table_failures(t));
        const std::string hz = std::to_string(200 + t) + " Hz";
        ASSERT_EQ(own_eval_failures[t].first.rc, RESPONSE_ERR);
        ASSERT_NE(own_eval_failures[t].first.log.find(hz), std::string::npos) << own_eval_failures[t].first.log;
        ASSERT_NE(own_eval_failures[t].second.log.find(hz), std::string::npos) << own_eval_failures[t].second.log;
    }

    const std::string catalog_file = kData + "/resp/RESP.ANMO.IU._.BH_";
    auto catalog = [&] {
        std::string s;
        ResponseCatalog *cat = nullptr;
        if (response_catalog(catalog_file.c_str(), &cat) != RESPONSE_OK) return "(failed) " + log_text();
        for (int i = 0; i < cat->nepochs; ++i) s += std::string(cat->epochs[i].selector) + "\n";
        response_catalog_free(cat);
        return s;
    };
    const std::string expected_catalog = catalog();
    ASSERT_EQ(std::count(expected_catalog.begin(), expected_catalog.end(), '\n'), 9);

    std::vector<std::vector<Failure>> failures(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (const std::string &n : bad_names(dir.string(), t)) {
            elog_clear();
            failures[t].push_back({n, fail_load(n)});
            ASSERT_NE(failures[t].back().log, "(loaded)") << n;
            ASSERT_NE(failures[t].back().log.find("T" + std::to_string(t)), std::string::npos)
                << n << " does not name its thread: " << failures[t].back().log;
        }

    // The main thread's own log, which no worker may touch.
    elog_clear();
    const std::string main_log = fail_load(dir.string() + "/main-thread-file");
    ASSERT_NE(main_log.find("main-thread-file: cannot open"), std::string::npos) << main_log;

    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::vector<std::string>> problems(kThreads);
    auto worker = [&](int t) {
        std::vector<std::string> &bad = problems[t];
        auto problem = [&](const std::string &what) {
            if (bad.size() < 5) bad.push_back(what);
        };
        ready++;
        while (!go) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                // Rotate, so that the threads work on different files at once.
                const std::size_t k = (i + static_cast<std::size_t>(t + round)) % names.size();
                if ((k + static_cast<std::size_t>(t)) % 2 == 0) {
                    // The shared response, as the main thread loaded it.
                    if (!(evaluate(shared[k]) == expected[k])) problem("shared " + names[k] + ": other values");
                } else {
                    // A response of its own: loaded here, then evaluated.
                    elog_clear();
                    Response *r = nullptr;
                    if (get_response(names[k].c_str(), &r) != RESPONSE_OK) {
                        problem("load " + names[k] + ": " + log_text());
                    } else if (r == shared[k] || !(evaluate(r) == expected[k])) {
                        problem("own " + names[k] + ": other values");
                    }
                }
                // One that it owns and releases.
                elog_clear();
                Response *o = nullptr;
                if (response_open(names[k].c_str(), &o) != RESPONSE_OK) {
                    problem("open " + names[k] + ": " + log_text());
                } else {
                    if (!(evaluate(o) == expected[k])) problem("opened " + names[k] + ": other values");
                    if (response_release(o) != RESPONSE_OK) problem("release " + names[k] + ": " + log_text());
                }
                // A failure: exactly its own lines, after what the log held.
                const Failure &f = failures[t][(i + static_cast<std::size_t>(round)) % failures[t].size()];
                if ((i + static_cast<std::size_t>(round)) % 3 == 0) elog_clear();
                const std::string before = log_text();
                const std::string log = fail_load(f.name);
                const std::string want = before.empty() ? f.log : before + "\n" + f.log;
                if (log != want) problem("failure " + f.name + ":\n" + log + "\ninstead of\n" + want);
            }
            if (table_failures(t) != own_eval_failures[t]) problem("evaluation failure: other messages");
            elog_clear();
            if (catalog() != expected_catalog) problem("catalog: " + catalog());
        }
        elog_clear();
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) pool.emplace_back(worker, t);
    while (ready < kThreads) std::this_thread::yield();
    go = true;
    for (std::thread &th : pool) th.join();
    for (int t = 0; t < kThreads; ++t) {
        std::string all;
        for (const std::string &p : problems[t]) all += "\n" + p;
        EXPECT_TRUE(problems[t].empty()) << "thread " << t << ":" << all;
    }
    EXPECT_EQ(log_text(), main_log);
}

} // namespace
