// The C API as a caller sees it: the library's version, the failure code
// beside the log's text, and the log each outermost call starts afresh.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "elog.h"
#include "inventory.h"
#include "response.h"
#include "temp_dir.hpp"

namespace {

// Fetches the log's text without emptying it, so two calls in a row give the same text.
// elog_string hands over a malloc'd string that is freed here once copied. A null result becomes
// "(null)", because a std::string can't be built from a null pointer and the empty log has to stay
// distinguishable from it.
std::string take_log() {
    char *s = elog_string(0);
    std::string out = s ? s : "(null)";
    std::free(s);
    return out;
}

// Turns the null that response_name gives for an unknown code into text, so the result can be
// streamed into a failure message and compared with EXPECT_STREQ.
const char *code_name(int code) {
    const char *n = response_name(RESPONSE_NAMES_ERROR, code);
    return n ? n : "(no name)";
}

// Kept as a std::string so that the paths below can be joined to it with +.
const std::string kData = RESPONSE_TEST_DATA;

// Uses EXPECT, since ASSERT can't be used in a function that returns a value. A failed load is
// therefore reported with its log, and the test goes on with whatever r holds.
Response *loaded(const std::string &name) {
    Response *r = nullptr;
    EXPECT_EQ(get_response(name.c_str(), &r), RESPONSE_OK) << name << ": " << take_log();
    return r;
}

// The first group of a response of the type given, or null.
Response_group *group_of(Response *r, int type) {
    // The test of r inside the loop's condition lets a null response from a failed load come out
    // as a null group, which the callers stop on with ASSERT_NE.
    for (int i = 0; r && i < r->ngroups; ++i)
        if (r->groups[i].id == type) return &r->groups[i];
    return nullptr;
}

// Gives each test its own directory and an empty log. The log outlives a single test, so without
// the clearing in SetUp the lines of one test could show up in the next.
class Api : public TempDirTest {
protected:
    Api() : TempDirTest("response-api") {}
    void SetUp() override { elog_clear(); }
};

TEST(Version, TheFunctionsTheMacrosAndPkgConfigAgree) {
    // Built from the three numbers, so that the text macro can't drift from them when only one of
    // the two is changed.
    const std::string text = std::to_string(RESPONSE_VERSION_MAJOR) + "." + std::to_string(RESPONSE_VERSION_MINOR) +
                             "." + std::to_string(RESPONSE_VERSION_PATCH);
    EXPECT_EQ(text, RESPONSE_VERSION);
    EXPECT_STREQ(response_version(), RESPONSE_VERSION);
    // Minor and patch take two decimal digits each: 2.3.4 would give 20000 + 300 + 4 = 20304. The
    // number orders versions properly only while both stay below 100.
    EXPECT_EQ(response_version_number(),
              RESPONSE_VERSION_MAJOR * 10000 + RESPONSE_VERSION_MINOR * 100 + RESPONSE_VERSION_PATCH);
    EXPECT_EQ(response_version_number(), RESPONSE_VERSION_NUMBER);
    // The pkg-config file of this build says the same version.
    std::ifstream pc(RESPONSE_BUILD_DIR "/response.pc");
    ASSERT_TRUE(pc) << RESPONSE_BUILD_DIR "/response.pc";
    std::string line, version;
    // rfind with position 0 matches only at the start of the line, and "Version: " is nine
    // characters long, so substr(9) is the rest of it. Without such a line version stays empty and
    // the comparison below fails.
    while (std::getline(pc, line))
        if (line.rfind("Version: ", 0) == 0) version = line.substr(9);
    EXPECT_EQ(version, RESPONSE_VERSION);
}

// Each kind of failure, raised by a call that fails that way: the code it
// leaves and the name of the code.
TEST_F(Api, EachFailureHasItsCode) {
    // Only the path is made; no file is written there, so opening it fails.
    const std::string missing = (dir / "missing.xml").string();
    const std::string empty = write("empty.xml", "");
    // The length is given because the third byte is a NUL: built from the literal alone, the
    // string would end after two bytes.
    const std::string binary = write("binary.dat", std::string("\x01\x02\x00\x03\xff\xfe", 6));
    // The line "abc" stands where the numbers of the one declared pole belong.
    const std::string malformed = write("bad.pz", "ZEROS 1\nPOLES 1\nabc\n");
    // The declared count alone is over the limit. No root follows it, and the failure expected is
    // still the limit, not malformed text.
    const std::string many_roots = write("roots.pz", "ZEROS 100000000\nPOLES 0\nCONSTANT 1\n");
    const std::string good = write("good.pz", "ZEROS 1\nPOLES 1\n-1 0\nCONSTANT 2\n");
    const std::string anmo = kData + "/resp/RESP.IU.ANMO.00.BHZ";
    const std::string pressure = kData + "/stationxml/hydrophone_response_PA.xml";
    // Loaded once for the two group cases of the table. The pointers found in it are used only
    // when the cases run, so the null checks come before the loop.
    Response *every = loaded(kData + "/json/every_stage.json");
    Response_group *fap = group_of(every, RESPONSE_FAP), *poly = group_of(every, RESPONSE_POLYNOMIAL);
    ASSERT_NE(fap, nullptr);
    ASSERT_NE(poly, nullptr);
    // Comes from get_response and not from response_open, which is what the response_release case
    // needs to be refused.
    Response *kept = loaded(good);
    double re = 0, im = 0, f = 1;
    char text[8];
    // The lambdas capture the locals above by reference and run in the loop below, not while the
    // table is built. The code in each row is the one expected from response_last_error; the
    // return value is RESPONSE_ERR for every row.
    const struct {
        const char *call;
        std::function<int()> run;
        int code;
    } cases[] = {
        {"get_response of a missing file", [&] { Response *r; return get_response(missing.c_str(), &r); },
         RESPONSE_E_OPEN},
        {"get_response of a directory", [&] { Response *r; return get_response(dir.c_str(), &r); }, RESPONSE_E_OPEN},
        {"get_response of an empty file", [&] { Response *r; return get_response(empty.c_str(), &r); },
         RESPONSE_E_NOT_RESPONSE},
        {"get_response of binary bytes", [&] { Response *r; return get_response(binary.c_str(), &r); },
         RESPONSE_E_NOT_RESPONSE},
        {"get_response of a malformed file", [&] { Response *r; return get_response(malformed.c_str(), &r); },
         RESPONSE_E_MALFORMED},
        {"get_response over the roots' limit", [&] { Response *r; return get_response(many_roots.c_str(), &r); },
         RESPONSE_E_LIMIT},
        {"get_response with a selector no epoch matches",
         [&] { Response *r; return get_response((anmo + "#XX.NONE..BHZ").c_str(), &r); }, RESPONSE_E_SELECTION},
        {"get_response with a selector that does not parse",
         [&] { Response *r; return get_response((anmo + "#IU.ANMO.00.BHZ@nonsense").c_str(), &r); },
         RESPONSE_E_ARGUMENT},
        {"get_response without a name", [&] { Response *r; return get_response(nullptr, &r); }, RESPONSE_E_ARGUMENT},
        {"eval_response_group outside a table", [&] { return eval_response_group(1e9, fap, &re, &im); },
         RESPONSE_E_RANGE},
        {"eval_response_group of a polynomial", [&] { return eval_response_group(1, poly, &re, &im); },
         RESPONSE_E_EVALUATE},
        {"eval_response without a response", [&] { return eval_response(1, nullptr, &re, &im); },
         RESPONSE_E_ARGUMENT},
        {"response_eval_n with a negative count", [&] { return response_eval_n(&f, -1, kept, &re, &im); },
         RESPONSE_E_ARGUMENT},
        {"response_evaluate of pressure in velocity",
         [&] { return response_evaluate(pressure.c_str(), &f, 1, RESPONSE_UNITS_VELOCITY, &re, &im); },
         RESPONSE_E_UNITS},
        {"response_evaluate of a missing file",
         [&] { return response_evaluate(missing.c_str(), &f, 1, RESPONSE_UNITS_OTHER, &re, &im); }, RESPONSE_E_OPEN},
        {"response_catalog of a malformed file",
         [&] { ResponseCatalog *c; return response_catalog(empty.c_str(), &c); }, RESPONSE_E_NOT_RESPONSE},
        {"response_describe with several epochs",
         [&] { ResponseDescription *d; return response_describe(anmo.c_str(), &d); }, RESPONSE_E_SELECTION},
        {"response_check without a place", [&] { return response_check(good.c_str(), nullptr); },
         RESPONSE_E_ARGUMENT},
        {"response_check_epochs without a place", [&] { return response_check_epochs(good.c_str(), nullptr); },
         RESPONSE_E_ARGUMENT},
        {"response_check_epochs without a name", [&] { ResponseFindings *f; return response_check_epochs(nullptr, &f); },
         RESPONSE_E_ARGUMENT},
        {"response_open of a missing file", [&] { Response *r; return response_open(missing.c_str(), &r); },
         RESPONSE_E_OPEN},
        {"response_release of a get_response record", [&] { return response_release(kept); }, RESPONSE_E_ARGUMENT},
        {"response_time_text without a place", [&] { return response_time_text(0, text, 0); }, RESPONSE_E_ARGUMENT},
    };
    for (const auto &c : cases) {
        const int rc = c.run();
        // Taken right after the call, before anything else can touch the log. The code is read
        // only afterwards, which also shows that fetching the text doesn't reset it.
        const std::string log = take_log();
        EXPECT_EQ(rc, RESPONSE_ERR) << c.call;
        EXPECT_EQ(response_last_error(), c.code)
            << c.call << ": code " << code_name(response_last_error()) << ", expected " << code_name(c.code)
            << "\n" << log;
        // A code without any text would leave a caller nothing to print, so each failure must log
        // something.
        EXPECT_NE(log, "") << c.call;
        // Fetching and clearing the text leaves the code.
        elog_clear();
        EXPECT_EQ(response_last_error(), c.code) << c.call << ", after elog_clear";
    }
}

TEST(ErrorNames, EveryCodeHasItsName) {
    const struct {
        int code;
        const char *name;
    } names[] = {{RESPONSE_E_NONE, "none"},         {RESPONSE_E_OPEN, "open"},
                 {RESPONSE_E_NOT_RESPONSE, "not-response"}, {RESPONSE_E_MALFORMED, "malformed"},
                 {RESPONSE_E_SELECTION, "selection"}, {RESPONSE_E_LIMIT, "limit"},
                 {RESPONSE_E_EVALUATE, "evaluate"},   {RESPONSE_E_RANGE, "range"},
                 {RESPONSE_E_UNITS, "units"},         {RESPONSE_E_MEMORY, "memory"},
                 {RESPONSE_E_ARGUMENT, "argument"},   {RESPONSE_E_INTERNAL, "internal"},
                 {RESPONSE_E_UNWRITABLE, "unwritable"}};
    // Going through code_name, a code without a name shows as "(no name)" in the mismatch.
    for (const auto &n : names) EXPECT_STREQ(code_name(n.code), n.name) << n.code;
    // RESPONSE_E_UNWRITABLE is taken as the highest code. A code added after it makes this line
    // fail, and then needs a row in the table above and a new bound here and in
    // TheLogCallsKeepTheLog.
    EXPECT_EQ(response_name(RESPONSE_NAMES_ERROR, RESPONSE_E_UNWRITABLE + 1), nullptr);
    EXPECT_EQ(response_name(RESPONSE_NAMES_ERROR, -1), nullptr);
}

// A call that succeeds after one that failed leaves an empty log and no
// code, whichever call failed before.
TEST_F(Api, SuccessAfterAFailureLeavesNothing) {
    const std::string good = write("good.pz", "ZEROS 1\nPOLES 1\n-1 0\nCONSTANT 2\n");
    const std::string missing = (dir / "missing").string();
    Response *r = loaded(good);
    double re, im, f = 1;
    char text[RESPONSE_TIME_TEXT_SIZE];
    // Each entry returns RESPONSE_OK on success. response_time_text reports success by a positive
    // result, so its entry maps that to 0 and anything else to -1.
    const struct {
        const char *call;
        std::function<int()> run;
    } succeeding[] = {
        {"get_response", [&] { Response *x; return get_response(good.c_str(), &x); }},
        {"eval_response", [&] { return eval_response(1, r, &re, &im); }},
        {"eval_response_group", [&] { return eval_response_group(1, &r->groups[0], &re, &im); }},
        {"response_eval_n", [&] { return response_eval_n(&f, 1, r, &re, &im); }},
        {"response_evaluate", [&] { return response_evaluate(good.c_str(), &f, 1, RESPONSE_UNITS_OTHER, &re, &im); }},
        {"response_catalog", [&] {
             // Starts as null so that the free below has a defined argument even if the call
             // fails.
             ResponseCatalog *c = nullptr;
             const int rc = response_catalog(good.c_str(), &c);
             // Freed before the log is checked, so the check also covers that releasing a catalog
             // leaves no lines or code.
             response_catalog_free(c);
             return rc;
         }},
        {"response_time_text", [&] { return response_time_text(0, text, sizeof text) > 0 ? 0 : -1; }},
    };
    for (const auto &s : succeeding) {
        Response *x;
        // Puts a text and a code in place before each call. Without this failure an empty log
        // afterwards would prove nothing, hence ASSERT here and on the code.
        ASSERT_EQ(get_response(missing.c_str(), &x), RESPONSE_ERR);
        ASSERT_EQ(response_last_error(), RESPONSE_E_OPEN);
        EXPECT_EQ(s.run(), RESPONSE_OK) << s.call;
        EXPECT_EQ(take_log(), "") << s.call;
        EXPECT_EQ(response_last_error(), RESPONSE_E_NONE) << s.call;
    }
    // A second failure's log holds its own lines alone.
    ASSERT_EQ(get_response(missing.c_str(), &r), RESPONSE_ERR);
    const std::string once = take_log();
    // The entries of the table captured r by reference, so it may be reused for failing calls only
    // after the loop. Were lines to pile up, this log would hold the message twice and differ from
    // the first.
    ASSERT_EQ(get_response(missing.c_str(), &r), RESPONSE_ERR);
    EXPECT_EQ(take_log(), once);
}

// The calls that only read, release or add to the log keep it and the code.
TEST_F(Api, TheLogCallsKeepTheLog) {
    Response *x;
    ASSERT_EQ(get_response((dir / "missing").c_str(), &x), RESPONSE_ERR);
    // The reference for the checks below: none of the calls that follow may add to this text or
    // take from it.
    const std::string failed = take_log();
    EXPECT_STREQ(response_version(), RESPONSE_VERSION);
    EXPECT_NE(response_name(RESPONSE_NAMES_ERROR, RESPONSE_E_OPEN), nullptr);
    // Null is accepted by the three free calls, and they don't count as calls that start the log
    // afresh.
    response_catalog_free(nullptr);
    response_description_free(nullptr);
    response_findings_free(nullptr);
    EXPECT_EQ(response_last_error(), RESPONSE_E_OPEN);
    EXPECT_EQ(take_log(), failed);
    // An added failure joins the log; its code is taken only when the log
    // has none of its own.
    EXPECT_EQ(response_elog_add(RESPONSE_E_ARGUMENT, "a caller's line"), 0);
    // Entries are joined by a single newline with none at the end: a log "A" becomes "A" and "a
    // caller's line" on two lines.
    EXPECT_EQ(take_log(), failed + "\na caller's line");
    EXPECT_EQ(response_last_error(), RESPONSE_E_OPEN);
    // Clearing empties the text but not the code, as EachFailureHasItsCode checks. The next added
    // line finds an empty log, so its own code replaces RESPONSE_E_OPEN.
    elog_clear();
    EXPECT_EQ(response_elog_add(RESPONSE_E_ARGUMENT, "first\nsecond"), 0);
    EXPECT_EQ(take_log(), "first\nsecond");
    EXPECT_EQ(response_last_error(), RESPONSE_E_ARGUMENT);
    // Codes out of range and null texts are refused, and change nothing.
    const struct {
        // One code on each side of the valid range, which runs from just above RESPONSE_E_NONE to
        // RESPONSE_E_UNWRITABLE, then -1, then a valid code whose text is null.
        int code;
        const char *text;
    } refused[] = {{RESPONSE_E_NONE, "x"}, {RESPONSE_E_UNWRITABLE + 1, "x"}, {-1, "x"}, {RESPONSE_E_OPEN, nullptr}};
    for (const auto &r : refused) {
        EXPECT_EQ(response_elog_add(r.code, r.text), -1) << r.code;
        // Compared with the state left before the loop, so a refused line that got in would fail
        // this and the rows after it.
        EXPECT_EQ(take_log(), "first\nsecond") << r.code;
        EXPECT_EQ(response_last_error(), RESPONSE_E_ARGUMENT) << r.code;
    }
}

// A call the library makes of its own entry points keeps the outer call's
// lines: response_evaluate's failure inside its response_eval_n call is
// logged whole, the outer call's first, most specific, line first.
TEST_F(Api, NestedCallsKeepTheirInnerLines) {
    const std::string name = kData + "/json/every_stage.json";
    Response *every = loaded(name);
    Response_group *fap = group_of(every, RESPONSE_FAP);
    ASSERT_NE(fap, nullptr);
    double re, im;
    // Takes angular frequency, in radians per second, while response_evaluate below takes hertz.
    // Hence hz is 1e9 / (2 pi), about 1.59e8, and both calls reach the same point outside the
    // table.
    ASSERT_EQ(eval_response_group(1e9, fap, &re, &im), RESPONSE_ERR);
    const std::string inner = take_log();
    // Pins the wording with the direct call first, so a reworded message fails here and not only
    // in the nested check.
    ASSERT_NE(inner.find("lies outside the response table"), std::string::npos) << inner;
    // The whole response, by name: its table stage fails the same way inside.
    const double hz = 1e9 / (2 * 3.141592653589793);
    Response *x;
    ASSERT_EQ(get_response((dir / "missing").c_str(), &x), RESPONSE_ERR);  // stale lines, cleared by the next call
    ASSERT_EQ(response_evaluate(name.c_str(), &hz, 1, RESPONSE_UNITS_OTHER, &re, &im), RESPONSE_ERR);
    const std::string outer = take_log();
    // The path of the missing file was in the stale log alone, so finding it would mean that the
    // outer call didn't start afresh.
    EXPECT_EQ(outer.find((dir / "missing").string()), std::string::npos) << outer;
    EXPECT_NE(outer.find("lies outside the response table"), std::string::npos) << outer;
    // This line comes from the evaluation around the failing stage; with the one above it shows
    // that neither level wiped the other's text.
    EXPECT_NE(outer.find("eval_response: cannot evaluate"), std::string::npos) << outer;
    // The code stays that of the innermost failure, though the outer lines speak of evaluation in
    // general.
    EXPECT_EQ(response_last_error(), RESPONSE_E_RANGE) << outer;
}

// The names of 1.0 are the same calls.
TEST_F(Api, TheNamesOfOneZeroStillWork) {
    Response *r = loaded(write("good.pz", "ZEROS 1\nPOLES 1\n-1 0\nCONSTANT 2\n"));
    // The results of the old names are kept in separate variables until the current calls have run
    // at the same w.
    double w = 3, re1, im1, re2, im2;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(eval_response_n(&w, 1, r, &re1, &im1), RESPONSE_OK);
    EXPECT_EQ(eval_response_group_n(&w, 1, &r->groups[0], &re2, &im2), RESPONSE_OK);
    EXPECT_EQ(take_log(), "");
    // Takes no code, unlike response_elog_add; the line is recorded as RESPONSE_E_ARGUMENT, as
    // checked below.
    EXPECT_EQ(elog_add("a refusal"), 0);
#pragma GCC diagnostic pop
    EXPECT_EQ(take_log(), "a refusal");
    EXPECT_EQ(response_last_error(), RESPONSE_E_ARGUMENT);
    double re, im;
    EXPECT_EQ(eval_response(w, r, &re, &im), RESPONSE_OK);
    // Compared exactly, with no tolerance: the old and the current name must give the same value,
    // not merely a close one.
    EXPECT_EQ(re1, re);
    EXPECT_EQ(im1, im);
    EXPECT_EQ(eval_response_group(w, &r->groups[0], &re, &im), RESPONSE_OK);
    EXPECT_EQ(re2, re);
    EXPECT_EQ(im2, im);
    EXPECT_EQ(take_log(), "");  // eval_response cleared the refusal
}

} // namespace
