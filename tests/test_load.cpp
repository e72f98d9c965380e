// The loader through get_response: file access, gzip, format recognition,
// channel selectors and the candidate list of a failed selection.  The
// fixtures are SAC pole-zero files written by the tests.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "elog.h"
#include "inventory.h"
#include "response.h"
#include "helpers.hpp"
#include "temp_dir.hpp"
#include "compare.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::istringstream in(log_text());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Loads name, expecting success.
Response *ok(const std::string &name) {
    elog_clear();
    Response *r = nullptr;
    int rc = get_response(name.c_str(), &r);
    EXPECT_EQ(rc, RESPONSE_OK) << name << "\n" << log_text();
    EXPECT_EQ(log_text(), "") << name;
    return rc == RESPONSE_OK ? r : nullptr;
}

// Loads name, expecting failure; returns the log.
std::string fails(const std::string &name) {
    elog_clear();
    Response *r = nullptr;
    EXPECT_LT(get_response(name.c_str(), &r), 0) << name;
    return log_text();
}

double constant_of(const Response *r) {
    if (!r || r->ngroups != 1 || r->groups[0].id != RESPONSE_PAZ) return NAN;
    return static_cast<const Paz *>(r->groups[0].pvt)->normalization;
}

// One SAC PZ block; CONSTANT tells the blocks apart.
std::string block(const std::string &net, const std::string &sta, const std::string &loc, const std::string &cha,
                  const std::string &start, const std::string &end, double constant) {
    std::ostringstream o;
    o << "* NETWORK : " << net << "\n* STATION : " << sta << "\n* LOCATION : " << loc << "\n* CHANNEL : " << cha
      << "\n";
    if (!start.empty()) o << "* START : " << start << "\n";
    if (!end.empty()) o << "* END : " << end << "\n";
    o << "ZEROS 1\nPOLES 1\n-1 0\nCONSTANT " << constant << "\n";
    return o.str();
}

const std::string kOneBlock = block("XX", "ONE", "", "BHZ", "", "", 42);

class Load : public TempDirTest {
protected:
    Load() : TempDirTest("response-load") {}

    std::string gzip(const std::string &name, const std::string &bytes) {
        std::string p = (dir / name).string();
        gzFile g = gzopen(p.c_str(), "wb");
        EXPECT_NE(g, nullptr);
        if (!bytes.empty()) {
            EXPECT_EQ(gzwrite(g, bytes.data(), static_cast<unsigned>(bytes.size())), int(bytes.size()));
        }
        gzclose(g);
        return p;
    }
    static std::string slurp(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Load, FilesThatAreNotResponses) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    struct Case {
        std::string path, message;
    } cases[] = {
        {(dir / "missing").string(), (dir / "missing").string() + ": cannot open: No such file or directory"},
        {(dir / "sub").string(), ": is a directory, not a response file"},
        {write("empty", ""), "/empty: empty file"},
        {write("blank", " \n\t\r\n\n"), "/blank: empty file"},
        {write("nul", std::string(1000, '\0')), "/nul: binary content, not a response file"},
        {write("nul-late", "ZEROS 0\n" + std::string(100, '\0')), "/nul-late: binary content"},
        {write("text", "hello world\n"), "/text: not a response file (expected StationXML, SEED RESP, SAC pole-zero or "
                                         "response/1 JSON content)"},
        {write("hash-only", "# just a comment\n"), "/hash-only: not a response file"},
        {write("stars-only", "* just a comment\n"), "/stars-only: the file holds no response"},
        {"/dev/null", "/dev/null: not a regular file"},
        {fifo, "/fifo: not a regular file"},  // opened without blocking for a writer
    };
    for (const Case &c : cases) {
        std::string log = fails(c.path);
        EXPECT_NE(log.find(c.message), std::string::npos) << c.path << "\nexpected: " << c.message << "\ngot: " << log;
    }
    Response *r = nullptr;
    elog_clear();
    EXPECT_LT(get_response(nullptr, &r), 0);
    EXPECT_EQ(log_text(), "get_response: no file name");
    EXPECT_LT(get_response(write("one.pz", kOneBlock).c_str(), nullptr), 0);
    EXPECT_EQ(log_text(), "get_response: no place for the result");
}

// A huge file is judged by its first bytes: garbage fails at once, and text
// followed by NUL bytes fails without a crash.
TEST_F(Load, HugeSparseFiles) {
    const off_t size = off_t(200) << 20;
    std::string noise;
    while (noise.size() < 70000) noise += "\x01\x02 garbage that is no response at all\n";
    std::string garbage = write("garbage", noise);
    ASSERT_EQ(truncate(garbage.c_str(), size), 0);
    EXPECT_NE(fails(garbage).find("/garbage: not a response file"), std::string::npos) << log_text();

    std::string text;
    while (text.size() < 70000) text += "* a comment line that fills the first bytes\n";
    std::string late = write("late", text);
    ASSERT_EQ(truncate(late.c_str(), size), 0);
    std::string log = fails(late);
    EXPECT_NE(log.find("/late:"), std::string::npos) << log;

    // One byte over the limit is told apart from the limit.
    std::string over = write("over", text);
    ASSERT_EQ(truncate(over.c_str(), (off_t(1) << 30) + 1), 0);
    log = fails(over);
    EXPECT_NE(log.find("/over: file too large (1073741825 bytes; at most 1073741824 bytes, 1024 MiB)"),
              std::string::npos)
        << log;
}

TEST_F(Load, GzipIsReadByItsMagic) {
    // A SAC PZ file compressed, under a name that does not say so.
    std::string p = gzip("plain-name", kOneBlock);
    Response *r = ok(p);
    EXPECT_EQ(constant_of(r), 42);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->dfile, p.c_str());
    EXPECT_EQ(constant_of(ok(p + "#XX.ONE..BHZ")), 42);
    // Two gzip members are one file.
    std::string two = slurp(gzip("a.gz", block("XX", "A", "", "BHZ", "", "", 1))) +
                      slurp(gzip("b.gz", block("XX", "B", "", "BHZ", "", "", 2)));
    std::string cat = write("cat.gz", two);
    EXPECT_EQ(constant_of(ok(cat + "#XX.B..BHZ")), 2);

    // Every format is recognised inside gzip exactly as outside: the same
    // outcome, whatever state its reader is in.
    const std::string data = RESPONSE_TEST_DATA;
    const std::string json = R"({"format": "response/1", "stages": [{"type": "PAZ", "normalization": 2.5,
        "poles": [[-1, 0]], "zeros": []}]})";
    struct Case {
        std::string plain, selector;
    } cases[] = {
        {write("r.json", json), ""},
        {data + "/resp/RESP.IU.ANMO.00.BHZ", "#IU.ANMO.00.BHZ@2001-01-01"},
        {data + "/stationxml/station-3.xml", ""},
        {data + "/sacpz/IU_ANMO_BH.sacpz", "#IU.ANMO.00.BHZ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain);
        std::string z = gzip("z" + fs::path(c.plain).filename().string(), slurp(c.plain));
        elog_clear();
        Response *a = nullptr, *b = nullptr;
        int ra = get_response((c.plain + c.selector).c_str(), &a);
        std::string la = log_text();
        elog_clear();
        int rb = get_response((z + c.selector).c_str(), &b);
        std::string lb = log_text();
        ASSERT_EQ(ra, rb) << la << "\n---\n" << lb;
        if (ra == RESPONSE_OK) {
            EXPECT_EQ(reftest::record_differences(*a, *b, {.names = false}), "");
        } else {
            // The messages differ only in the path.
            for (std::size_t at; (at = la.find(c.plain)) != std::string::npos;) la.replace(at, c.plain.size(), "F");
            for (std::size_t at; (at = lb.find(z)) != std::string::npos;) lb.replace(at, z.size(), "F");
            EXPECT_EQ(la, lb);
        }
    }
}

TEST_F(Load, BadGzip) {
    std::string good = slurp(gzip("good.gz", kOneBlock + std::string(5000, '\n')));
    std::string corrupt = good;
    for (std::size_t i = 12; i < 40 && i < corrupt.size(); ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
    struct Case {
        std::string path, message;
    } cases[] = {
        {write("short.gz", good.substr(0, good.size() / 2)), "/short.gz: truncated gzip content"},
        {write("magic.gz", "\x1f\x8b"), "/magic.gz: truncated gzip content"},
        {write("corrupt.gz", corrupt), "/corrupt.gz: corrupt gzip content"},
        {write("trailing.gz", good + "junk after the member"), "/trailing.gz: corrupt gzip content"},
        {gzip("empty.gz", ""), "/empty.gz: empty file"},
        {gzip("zeros.gz", std::string(100000, '\0')), "/zeros.gz: binary content"},
    };
    for (const Case &c : cases) {
        std::string log = fails(c.path);
        EXPECT_NE(log.find(c.message), std::string::npos) << c.path << "\nexpected: " << c.message << "\ngot: " << log;
    }
}

// 16 MiB of content compressed, as a gzip member.
std::string gzip_member(const std::string &content) {
    std::string member;
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return member;
    member.resize(deflateBound(&zs, content.size()));
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = reinterpret_cast<Bytef *>(member.data());
    zs.avail_out = static_cast<uInt>(member.size());
    if (deflate(&zs, Z_FINISH) == Z_STREAM_END) member.resize(zs.total_out);
    else member.clear();
    deflateEnd(&zs);
    return member;
}

// Gzip bombs are refused while they inflate, before their content is held:
// 2 GiB of zeros by its first bytes, 2 GiB of comment lines in 2 MB by how
// well it compresses.
TEST_F(Load, GzipBomb) {
    const std::string zeros = gzip_member(std::string(std::size_t(16) << 20, '\0'));
    std::string comments(std::size_t(16) << 20, ' ');
    for (std::size_t i = 0; i + 1 < comments.size(); i += 64) comments.replace(i, 2, "*\n");
    const std::string lines = gzip_member(comments);
    ASSERT_FALSE(zeros.empty());
    ASSERT_FALSE(lines.empty());
    std::string bomb, text;
    for (int i = 0; i < 128; ++i) bomb += zeros, text += lines;  // 128 x 16 MiB
    std::string log = fails(write("bomb.gz", bomb));
    EXPECT_NE(log.find("/bomb.gz: binary content, not a response file"), std::string::npos) << log;
    log = fails(write("lines.gz", text));
    EXPECT_NE(log.find("/lines.gz: gzip content inflates more than 100 times ("), std::string::npos) << log;
}

class Selectors : public Load {
protected:
    std::string file;
    void SetUp() override {
        Load::SetUp();
        file = write("multi.pz", block("XX", "A", "00", "BHZ", "2010-01-01T00:00:00", "2012-01-01T00:00:00", 1) +
                                     block("XX", "A", "00", "BHZ", "2012-01-01T00:00:00", "", 2) +
                                     block("XX", "A", "--", "BHN", "2010-01-01T00:00:00", "N/A", 3) +
                                     block("XX", "B", "10", "BHZ", "", "", 4));
    }
};

TEST_F(Selectors, PickOneEpoch) {
    struct Case {
        const char *selector;
        double constant;
    } cases[] = {
        {"#XX.A.00.BHZ@2011-06-01", 1},
        {"#XX.A.00.BHZ@2011-12-31T23:59:59", 1},
        {"#XX.A.00.BHZ@2011-12-31T24:00:00", 2},
        {"#XX.A.00.BHZ@2012-01-01", 2},  // an epoch holds its start, not its end
        {"#XX.A.00.BHZ@2012-01-01T00:00:00", 2},
        {"#XX.A.00.BHZ@2011,152", 1},
        {"#XX.A.00.BHZ@2011,365,23:59:59", 1},
        {"#XX.A.00.BHZ@2012,001,00:00:00", 2},
        {"#XX.A..BHN", 3},
        {"#XX.A.--.BHN", 3},
        {"#XX.A.*.BHN", 3},    // '*' matches the empty location too
        {"#XX.B.??.BHZ", 4},   // '??' is any two characters
        {"#XX.B.1?.BHZ", 4},
        {"#X?.*.*.BHZ@1995-01-01", 4},
        {"#*.A.00.BH?@2011-06-01", 1},
        {"#XX.*.*.*N", 3},
        {"#XX.A.00.BHZ@2011-01-01~2011-06-01", 1},  // the epochs holding some time of the window
        {"#XX.A.00.BHZ@2011-12-31~2011-12-31", 1},
        {"#XX.A.00.BHZ@2012-01-01~2013-01-01", 2},  // the first ends at the window's start: it holds none of it
        {"#XX.A.00.BHZ@open~2011-06-01", 1},
        {"#XX.A.00.BHZ@2011,365~2011,365", 1},
        {"#XX.A..BHN@open~open", 3},
        {"#XX.A.*.BHN@2009-01-01~2010-01-01", 3},  // it starts at the window's end: it holds that time
        {"#@2009-01-01~2009-06-01", 4},
        {"#XX.A..BHN@2030-01-01", 3},
        {"#XX.B.10.BHZ", 4},
        {"#XX.B.10.BHZ@1900-01-01", 4},  // no START, no END: always
        // One epoch by its start and end, "open" for none.
        {"#XX.A.00.BHZ@2010-01-01T00:00:00/2012-01-01T00:00:00", 1},
        {"#XX.A.00.BHZ@2010-01-01/2012-01-01", 1},
        {"#XX.A.00.BHZ@2010,001/2011,365,24:00:00", 1},
        {"#XX.A.00.BHZ@2012-01-01T00:00:00/open", 2},
        {"#XX.A..BHN@2010-01-01/open", 3},  // END N/A is open
        {"#XX.A.--.BHN@2010-01-01T00:00:00Z/open", 3},
        {"#XX.B.10.BHZ@open/open", 4},
        {"#@open/open", 4},  // no code: any channel with these bounds
        {"#@2012-01-01/open", 2},
        {"#@2010-01-01/open", 3},  // the first BHZ epoch has an end
    };
    for (const Case &c : cases) {
        std::string name = file + c.selector;
        Response *r = ok(name);
        EXPECT_EQ(constant_of(r), c.constant) << name;
        if (!r) continue;
        EXPECT_STREQ(r->filename, name.c_str());  // the name exactly as passed
        EXPECT_EQ(r->dfile, file);
    }
}

TEST_F(Selectors, NoneOrSeveral) {
    struct Case {
        const char *selector, *message;
        std::vector<std::string> listed;  // candidate selectors, in file order
    } cases[] = {
        {"#XX.A.00.BHZ", "2 channel epochs match 'XX.A.00.BHZ'; choose one with a selector:",
         {"#XX.A.00.BHZ@2010-01-01T00:00:00", "#XX.A.00.BHZ@2012-01-01T00:00:00"}},
        {"#@2011-06-01", "3 channel epochs match '@2011-06-01'; choose one with a selector:",
         {"#XX.A.00.BHZ@2010-01-01T00:00:00", "#XX.A..BHN@2010-01-01T00:00:00", "#XX.B.10.BHZ"}},
        {"", "4 channel epochs match; choose one with a selector:",
         {"#XX.A.00.BHZ@2010-01-01T00:00:00", "#XX.A.00.BHZ@2012-01-01T00:00:00", "#XX.A..BHN@2010-01-01T00:00:00",
          "#XX.B.10.BHZ"}},
        {"#XX.A.00.BHZ@2009-12-31", "no channel epoch matches 'XX.A.00.BHZ@2009-12-31'; the file holds 4:",
         {"#XX.A.00.BHZ@2010-01-01T00:00:00", "#XX.A.00.BHZ@2012-01-01T00:00:00", "#XX.A..BHN@2010-01-01T00:00:00",
          "#XX.B.10.BHZ"}},
        {"#XX.C.00.BHZ", "no channel epoch matches 'XX.C.00.BHZ'; the file holds 4:", {}},
        {"#XX.A.10.BHN", "no channel epoch matches 'XX.A.10.BHN'; the file holds 4:", {}},  // the location is part of the code
        // '??' is two characters: the empty location is not among them.
        {"#XX.A.??.BHN", "no channel epoch matches 'XX.A.??.BHN'; the file holds 4:", {}},
        {"#XX.A.?.BHZ", "no channel epoch matches 'XX.A.?.BHZ'; the file holds 4:", {}},
        {"#XX.A.00.BH", "no channel epoch matches 'XX.A.00.BH'; the file holds 4:", {}},  // no pattern: whole codes
        {"#XX.A.*.BHZ", "2 channel epochs match 'XX.A.*.BHZ'; choose one with a selector:",
         {"#XX.A.00.BHZ@2010-01-01T00:00:00", "#XX.A.00.BHZ@2012-01-01T00:00:00"}},
        {"#*.*.*.*", "4 channel epochs match '*.*.*.*'; choose one with a selector:",
         {"#XX.A.00.BHZ@2010-01-01T00:00:00", "#XX.A.00.BHZ@2012-01-01T00:00:00", "#XX.A..BHN@2010-01-01T00:00:00",
          "#XX.B.10.BHZ"}},
        {"#XX.A.00.BHZ@2011-06-01~2012-06-01", "2 channel epochs match 'XX.A.00.BHZ@2011-06-01~2012-06-01'; choose "
                                               "one with a selector:",
         {"#XX.A.00.BHZ@2010-01-01T00:00:00", "#XX.A.00.BHZ@2012-01-01T00:00:00"}},
        {"#XX.A.00.BHZ@2000-01-01~2009-12-31",
         "no channel epoch matches 'XX.A.00.BHZ@2000-01-01~2009-12-31'; the file holds 4:", {}},
        // Bounds match exactly: an epoch inside them is not picked.
        {"#XX.A.00.BHZ@2010-01-01/open", "no channel epoch matches 'XX.A.00.BHZ@2010-01-01/open'; the file holds 4:",
         {"#XX.A.00.BHZ@2010-01-01T00:00:00"}},
        {"#XX.A.00.BHZ@2009-01-01/2012-01-01",
         "no channel epoch matches 'XX.A.00.BHZ@2009-01-01/2012-01-01'; the file holds 4:", {}},
        {"#XX.A.00.BHZ@2010-01-01T00:00:01/2012-01-01",
         "no channel epoch matches 'XX.A.00.BHZ@2010-01-01T00:00:01/2012-01-01'; the file holds 4:", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        fails(file + c.selector);
        std::vector<std::string> lines = log_lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], file + ": " + c.message);
        EXPECT_EQ(lines.back(), "no response loaded from '" + file + c.selector + "'");
        for (std::size_t i = 0; i < c.listed.size(); ++i) {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].rfind("  " + file + c.listed[i] + "  (", 0), 0u) << lines[i + 1];
        }
        // Every candidate listed, copied, loads its epoch.
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            std::string sel = lines[i].substr(2, lines[i].find("  (") - 2);
            EXPECT_NE(ok(sel), nullptr) << lines[i];
        }
    }
}

TEST_F(Selectors, Malformed) {
    struct Case {
        const char *selector, *message;
    } cases[] = {
        {"#", "empty selector after '#'"},
        {"#XX.A.BHZ", "bad channel 'XX.A.BHZ' in selector (expected NET.STA.LOC.CHA)"},
        {"#XX.A.00.BHZ.X", "bad channel 'XX.A.00.BHZ.X'"},
        {"#XX..00.BHZ", "bad channel 'XX..00.BHZ'"},
        {"#.A.00.BHZ", "bad channel"},
        {"#XX.A.00.", "bad channel"},
        {"#XX.A.00.BHZ@", "bad time '' in selector (expected YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS or YYYY,DDD[,HH:MM:SS])"},
        {"#XX.A.00.BHZ@yesterday", "bad time 'yesterday'"},
        {"#XX.A.00.BHZ@2011-02-29", "bad time '2011-02-29'"},
        {"#@2011,366", "bad time '2011,366'"},
        {"#@2011-06-01T25:00:00", "bad time"},
        {"#@2011-06-01T24:00:01", "bad time"},
        {"#XX.A.00.BHZ@open", "bad time 'open' in selector"},
        {"#XX.A.00.BHZ@2010-01-01/", "bad end '' of the epoch '2010-01-01/' in selector (expected a time YYYY-MM-DD, "
                                     "YYYY-MM-DDTHH:MM:SS[.fff] or YYYY,DDD[,HH:MM:SS[.ffff]], or open)"},
        {"#XX.A.00.BHZ@/open", "bad start '' of the epoch '/open'"},
        {"#@-/open", "bad start '-' of the epoch '-/open'"},
        {"#@OPEN/open", "bad start 'OPEN'"},
        {"#@2010-01-01/2012-01-01/open", "bad end '2012-01-01/open'"},
        {"#@2010-01-01/tomorrow", "bad end 'tomorrow'"},
        {"#XX.A.BHZ@2010-01-01/open", "bad channel 'XX.A.BHZ'"},
        {"#@2010-01-01~", "bad end '' of the window '2010-01-01~' in selector (expected a time YYYY-MM-DD, "
                          "YYYY-MM-DDTHH:MM:SS[.fff] or YYYY,DDD[,HH:MM:SS[.ffff]], or open)"},
        {"#@~open", "bad start '' of the window '~open'"},
        {"#@2010~2011", "bad start '2010' of the window"},
        {"#@2010-01-01~2011-01-01~open", "bad end '2011-01-01~open'"},
        {"#@2010-01-01/2011-01-01~open", "bad start '2010-01-01/2011-01-01' of the window"},
        {"#XX.A.00.BHZ@2012-01-01~2011-01-01", "the window '2012-01-01~2011-01-01' ends before it starts"},
        {"#XX.*.BHZ@open~open", "bad channel 'XX.*.BHZ'"},
    };
    for (const Case &c : cases) {
        std::string log = fails(file + c.selector);
        EXPECT_EQ(log.rfind(file + c.selector + ": " + c.message, 0), 0u)
            << c.selector << "\nexpected: " << c.message << "\ngot: " << log;
    }
}

// A name that exists as given is taken whole, even with a '#' in it.
TEST_F(Load, HashInAnExistingName) {
    std::string p = write("odd#XX.ONE..BHZ", kOneBlock);
    Response *r = ok(p);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->filename, p.c_str());
    EXPECT_STREQ(r->dfile, p.c_str());
    r = ok(p + "#XX.ONE..BHZ");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->dfile, p.c_str());
    // A relative name is kept as written.
    std::string cwd = fs::current_path().string();
    fs::current_path(dir);
    fs::create_directory(dir / "sub");
    r = ok("./sub/../odd#XX.ONE..BHZ");
    fs::current_path(cwd);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->filename, "./sub/../odd#XX.ONE..BHZ");
}

// Overlapping epochs: an epoch that begins inside another is named by a time
// that only it holds (the other's end); one that lies wholly inside another
// has no such time and is named by its start and end.
TEST_F(Load, OverlappingEpochsInTheCandidateList) {
    std::string p = write("overlap.pz", block("XX", "OV", "", "BHZ", "2001-01-01", "2001-07-01", 1) +
                                            block("XX", "OV", "", "BHZ", "2001-03-01", "2002-01-01", 2) +
                                            block("XX", "OV", "", "BHZ", "2001-04-01", "2001-05-01", 3));
    fails(p);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 5u) << log_text();
    const std::string sel = "  " + p + "#XX.OV..BHZ@";
    EXPECT_EQ(lines[1].rfind(sel + "2001-01-01T00:00:00  (", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind(sel + "2001-07-01T00:00:00  (", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], sel + "2001-04-01T00:00:00/2001-05-01T00:00:00  (2001-04-01T00:00:00 to 2001-05-01T00:00:00)");
    EXPECT_EQ(lines[2], sel + "2001-07-01T00:00:00  (2001-03-01T00:00:00 to 2002-01-01T00:00:00)");
    EXPECT_EQ(constant_of(ok(p + "#XX.OV..BHZ@2001-01-01T00:00:00")), 1);
    EXPECT_EQ(constant_of(ok(p + "#XX.OV..BHZ@2001-07-01T00:00:00")), 2);
    EXPECT_EQ(constant_of(ok(p + "#XX.OV..BHZ@2001-04-01T00:00:00/2001-05-01T00:00:00")), 3);
    // The outer epochs by their bounds too, in either time form.
    EXPECT_EQ(constant_of(ok(p + "#XX.OV..BHZ@2001-01-01/2001-07-01")), 1);
    EXPECT_EQ(constant_of(ok(p + "#XX.OV..BHZ@2001,060/2002,001,00:00:00")), 2);
}

// Fractional seconds: an epoch's bounds print with the digits that read
// back as the same time, so that the printed selector names it exactly.
TEST_F(Load, ExactEpochsWithFractionalSeconds) {
    const std::string day = "2000-01-01T00:00:";
    std::string p = write("frac.pz", block("XX", "FR", "", "HHZ", day + "00.25", day + "10.5", 1) +
                                         block("XX", "FR", "", "HHZ", day + "01.125", day + "02.75", 2) +
                                         block("XX", "FR", "", "HHZ", day + "03.123456", day + "04", 3) +
                                         block("XX", "SUB", "", "HHZ", day + "00.3", day + "00.7", 4));
    fails(p);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 6u) << log_text();
    const std::string fr = "  " + p + "#XX.FR..HHZ@";
    EXPECT_EQ(lines[1], fr + "2000-01-01T00:00:01  (2000-01-01T00:00:00.25 to 2000-01-01T00:00:10.5)");
    EXPECT_EQ(lines[2], fr + "2000-01-01T00:00:01.125/2000-01-01T00:00:02.75  "
                             "(2000-01-01T00:00:01.125 to 2000-01-01T00:00:02.75)");
    EXPECT_EQ(lines[3], fr + "2000-01-01T00:00:03.123456/2000-01-01T00:00:04  "
                             "(2000-01-01T00:00:03.123456 to 2000-01-01T00:00:04)");
    // The only epoch of its channel, shorter than a second: no whole second
    // lies in it.
    EXPECT_EQ(lines[4], "  " + p + "#XX.SUB..HHZ@2000-01-01T00:00:00.3/2000-01-01T00:00:00.7  "
                        "(2000-01-01T00:00:00.3 to 2000-01-01T00:00:00.7)");
    for (int i = 1; i <= 4; ++i) {
        std::string sel = lines[i].substr(2, lines[i].find("  (") - 2);
        EXPECT_EQ(constant_of(ok(sel)), i) << lines[i];
    }
    // The same bounds written otherwise, and a bound off by a microsecond.
    EXPECT_EQ(constant_of(ok(p + "#XX.FR..HHZ@2000,001,00:00:01.1250/2000-01-01T00:00:02.750Z")), 2);
    EXPECT_NE(fails(p + "#XX.FR..HHZ@2000-01-01T00:00:03.123455/2000-01-01T00:00:04").find("no channel epoch matches"),
              std::string::npos);
}

// format_time prints what parse_iso_time and parse_seed_time read, to the
// bit: whole seconds as before, fractions with the fewest digits needed.
TEST(Times, PrintAsTheyRead) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"2000-10-19T16:00:00", "2000-10-19T16:00:00"},
        {"2000-10-19T16:00:00.0000", "2000-10-19T16:00:00"},
        {"2000-10-19T16:00:00.5", "2000-10-19T16:00:00.5"},
        {"2000-10-19T16:00:00.100", "2000-10-19T16:00:00.1"},
        {"2000-10-19T16:00:59.9999", "2000-10-19T16:00:59.9999"},
        {"2024-02-29T23:59:59.000001", "2024-02-29T23:59:59.000001"},
        {"1969-12-31T23:59:59.75", "1969-12-31T23:59:59.75"},
        {"1884-02-01T00:00:00.000000Z", "1884-02-01T00:00:00"},
        {"2000,293,16:00:00.1234", "2000-10-19T16:00:00.1234"},
        {"1995,227,18:50:55", "1995-08-15T18:50:55"},
    };
    for (const Case &c : cases) {
        resp::Time t = 0, back = 0;
        ASSERT_TRUE(resp::parse_time(c.in, t)) << c.in;
        EXPECT_EQ(resp::format_time(t), c.out) << c.in;
        ASSERT_TRUE(resp::parse_iso_time(resp::format_time(t), back)) << c.in;
        EXPECT_EQ(back, t) << c.in;
    }
    EXPECT_EQ(resp::format_time(resp::kOpenEnd), "open");
    EXPECT_EQ(resp::format_time(resp::kNoStart), "-");
    // Every SEED fraction of 4 digits, and microseconds through a day.
    for (int k = 0; k < 10000; ++k) {
        char s[40];
        std::snprintf(s, sizeof s, "2013,311,12:34:56.%04d", k);
        resp::Time t = 0, back = 0;
        ASSERT_TRUE(resp::parse_seed_time(s, t)) << s;
        ASSERT_TRUE(resp::parse_iso_time(resp::format_time(t), back)) << s;
        EXPECT_EQ(back, t) << s << " printed " << resp::format_time(t);
    }
    for (long long us = 1; us < 86400LL * 1000000; us += 86400LL * 1000000 / 9973 + 7) {
        char s[40];
        std::snprintf(s, sizeof s, "2013-11-07T%02lld:%02lld:%02lld.%06lld", us / 3600000000, us / 60000000 % 60,
                      us / 1000000 % 60, us % 1000000);
        resp::Time t = 0, back = 0;
        ASSERT_TRUE(resp::parse_iso_time(s, t)) << s;
        ASSERT_TRUE(resp::parse_iso_time(resp::format_time(t), back)) << s;
        EXPECT_EQ(back, t) << s << " printed " << resp::format_time(t);
    }
}

// Awkward times: the text is read as one decimal number rounded once (the
// seconds as Python's Decimal gives them), printed with the fewest digits
// that read back, a carry into the seconds kept; and any double of the
// years 0000 to 9999 prints as a text that reads back to the bit.
TEST(Times, AwkwardTimesRoundTrip) {
    struct Case {
        const char *in;  // a text, or null for the time itself
        double t;
        const char *out;
    } const cases[] = {
        {"2010-05-11T23:59:59.9999997", 1273622399.9999998, "2010-05-11T23:59:59.9999998"},
        {"2010,131,23:59:59.9999997", 1273622399.9999998, "2010-05-11T23:59:59.9999998"},
        {"2010-05-11T23:59:59.5", 1273622399.5, "2010-05-11T23:59:59.5"},
        {"2010-05-12T00:00:00.0000001", 1273622400.0, "2010-05-12T00:00:00"},  // below half a double's step
        {nullptr, 1273622400.0000002, "2010-05-12T00:00:00.0000002"},          // one step after the second
        {"1970-01-01T00:00:01.0000001", 1.0000001, "1970-01-01T00:00:01.0000001"},
        {nullptr, 1e-7, "1970-01-01T00:00:00.0000001"},
        {"2000-02-29T12:00:00.25", 951825600.25, "2000-02-29T12:00:00.25"},
        {"2024-02-29T23:59:59.999", 1709251199.999, "2024-02-29T23:59:59.999"},
        {"1900-02-28T23:59:59.9", -2203891200.1, "1900-02-28T23:59:59.9"},  // 1900 has no 29 February
        {"1600-02-29T00:00:00.125", -11670998399.875, "1600-02-29T00:00:00.125"},
        {"1583-10-15T00:00:00.3", -12187756799.7, "1583-10-15T00:00:00.3"},
        {"0000-01-01T00:00:00.5", -62167219199.5, "0000-01-01T00:00:00.5"},
        {"0001-03-01T12:00:00.1", -62130455999.9, "0001-03-01T12:00:00.1"},
        {"9999-12-31T23:59:59.99997", 253402300799.99997, "9999-12-31T23:59:59.99997"},
        {"1969-12-31T23:59:59.9999997", -3e-07, "1969-12-31T23:59:59.9999997"},
        {"1969-12-31T23:59:59.999999999999", -1e-12, "1969-12-31T23:59:59.999999999999"},
        {"1969-07-20T20:17:40.5", -14182939.5, "1969-07-20T20:17:40.5"},
        {"1900-01-01T00:00:00.000001", -2208988799.999999, "1900-01-01T00:00:00.000001"},
        {nullptr, -0.3, "1969-12-31T23:59:59.7"},
    };
    for (const Case &c : cases) {
        resp::Time t = c.t, back = 0;
        if (c.in) {
            ASSERT_TRUE(resp::parse_time(c.in, t)) << c.in;
            EXPECT_EQ(t, c.t) << c.in << " reads as " << std::setprecision(17) << t << ", want " << c.t;
        }
        const std::string text = resp::format_time(t);
        EXPECT_EQ(text, c.out) << (c.in ? c.in : "") << " " << std::setprecision(17) << t;
        ASSERT_TRUE(resp::parse_iso_time(text, back)) << text;
        EXPECT_EQ(back, t) << text << " reads back as " << std::setprecision(17) << back;
    }
    // The smallest times either side of 1970: every digit of the fraction.
    for (const double t : {5e-324, -5e-324}) {
        const std::string text = resp::format_time(t);
        EXPECT_EQ(text.size(), 20u + 324) << text;
        resp::Time back = 0;
        ASSERT_TRUE(resp::parse_iso_time(text, back)) << text;
        EXPECT_EQ(back, t) << text;
    }
    // Times of every size from 0000 to 9999, and those a step from a whole
    // second, print as texts that read back.
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> span(-62167219200.0, 253402300799.0);
    std::uniform_int_distribution<int> exponent(-60, 37), steps(-3, 3);
    for (int i = 0; i < 300000; ++i) {
        double t = span(rng);
        if (i % 3 == 1) t = std::ldexp(span(rng) / 253402300799.0, exponent(rng));
        if (i % 3 == 2) {
            t = std::round(t);
            for (int k = steps(rng); k != 0; k += k > 0 ? -1 : 1) t = std::nextafter(t, k > 0 ? 1e300 : -1e300);
        }
        const std::string text = resp::format_time(t);
        resp::Time back = 0;
        ASSERT_TRUE(resp::parse_iso_time(text, back)) << std::setprecision(17) << t << " printed " << text;
        ASSERT_EQ(back, t) << std::setprecision(17) << t << " printed " << text << " reads back as " << back;
    }
    // Beyond what any file states: readable, with no promise to read back.
    EXPECT_EQ(resp::format_time(253402300800.0), "10000-01-01T00:00:00");
    EXPECT_EQ(resp::format_time(-62198755200.0), "-0001-01-01T00:00:00");
    EXPECT_EQ(resp::format_time(1e300), "1e+300");
    EXPECT_EQ(resp::format_time(std::nan("")), "nan");
}

// Epochs without a code (no SAC headers, JSON): the selector names none, so
// it must tell the epoch from every other in the file.
TEST_F(Load, CandidatesWithoutCodes) {
    const std::string bare = "ZEROS 1\nPOLES 1\n-1 0\nCONSTANT 1\n";
    std::string p = write("dated.pz", "* START : 2001-01-01\n" + bare + "* START : 2002-01-01\nZEROS 1\nPOLES 1\n-1 0\n"
                                      "CONSTANT 2\n");
    fails(p);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 4u) << log_text();
    EXPECT_EQ(lines[1], "  " + p + "#@2001-01-01T00:00:00  (2001-01-01T00:00:00 to open)");
    EXPECT_EQ(lines[2], "  " + p + "#@2002-01-01T00:00:00/open  (2002-01-01T00:00:00 to open)");
    EXPECT_EQ(constant_of(ok(p + "#@2001-01-01T00:00:00")), 1);
    EXPECT_EQ(constant_of(ok(p + "#@2002-01-01T00:00:00/open")), 2);

    // Two blocks alike in everything a selector can name: none picks either.
    std::string twins = write("twins.pz", bare + bare);
    fails(twins);
    lines = log_lines();
    ASSERT_EQ(lines.size(), 4u) << log_text();
    EXPECT_EQ(lines[1], "  " + twins + "#@open/open  (- to open)  same channel and epoch as another: no selector "
                        "picks it alone");

    // A file of one epoch without a code is loaded by its bare name.
    std::string json = write("one.json", R"({"format": "response/1", "stages": [{"type": "PAZ"}]})");
    fails(json + "#XX.A.00.BHZ");
    lines = log_lines();
    ASSERT_EQ(lines.size(), 3u) << log_text();
    EXPECT_EQ(lines[1], "  " + json + "  (- to open)");
    EXPECT_NE(ok(json + "#@open/open"), nullptr);
}

// At most 20 candidates, then a count; each listed selector loads its epoch,
// also when an epoch starts within a second.
TEST_F(Load, LongCandidateList) {
    std::string text;
    for (int i = 0; i < 25; ++i) {
        char start[40], end[40];
        std::snprintf(start, sizeof start, "2000-01-01T00:00:%02d.250", i);
        std::snprintf(end, sizeof end, "2000-01-01T00:00:%02d.250", i + 1);
        text += block("XX", "MANY", "", "HHZ", start, end, 100 + i);
    }
    std::string p = write("many.pz", text);
    fails(p);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 23u) << log_text();
    EXPECT_EQ(lines[0], p + ": 25 channel epochs match; choose one with a selector:");
    EXPECT_EQ(lines[21], "  ... and 5 more");
    for (int i = 1; i <= 20; ++i) {
        std::string sel = lines[i].substr(2, lines[i].find("  (") - 2);
        EXPECT_EQ(constant_of(ok(sel)), 100 + i - 1) << lines[i];
    }
}

// Every reader that can give a channel several stages takes as many as the
// one cap allows and refuses one more, naming where the first stage too
// many lies.  SAC pole-zero files hold one stage.
TEST_F(Load, StageCapOfEveryFormat) {
    const std::size_t cap = resp::kMaxChannelStages;
    struct Format {
        const char *name, *head, *tail;
        std::string (*stage)(std::size_t n);  // stage n (1-based) as the format writes it
        std::string refusal;                  // the message after "PATH:" for cap + 1 stages, at the first one too many
    };
    const std::string over = std::to_string(cap);
    const Format formats[] = {
        {"stages.json", "{\"format\": \"response/1\", \"stages\": [", "]}",
         [](std::size_t n) { return std::string(n > 1 ? ", " : "") + "{\"type\": \"PAZ\"}"; },
         "1:" + std::to_string(36 + 17 * cap + 1) + ": stages[" + over + "]: too many stages (at most " + over + ")"},
        {"RESP.XX.CAP..BHZ",
         "B050F03     Station:     CAP\nB050F16     Network:     XX\nB052F03     Location:    ??\n"
         "B052F04     Channel:     BHZ\nB052F22     Start date:  2001,001\nB052F23     End date:    No Ending Time\n",
         "",
         [](std::size_t n) {
             return "B058F03     Stage sequence number:   " + std::to_string(n) +
                    "\nB058F04     Gain:                    1\nB058F05     Frequency of gain:       0\n"
                    "B058F06     Number of calibrations:  0\n";
         },
         std::to_string(6 + 4 * cap + 1) + ": XX.CAP..BHZ stage " + std::to_string(cap + 1) + ": B058: more than " + over +
             " stages in one channel epoch"},
        {"stages.xml",
         "<?xml version=\"1.0\"?>\n<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.1\">"
         "<Network code=\"XX\"><Station code=\"CAP\"><Channel code=\"BHZ\" locationCode=\"\" "
         "startDate=\"2001-01-01T00:00:00\"><Response>\n",
         "</Response></Channel></Station></Network></FDSNStationXML>\n",
         [](std::size_t n) {
             return "<Stage number=\"" + std::to_string(n) +
                    "\"><StageGain><Value>1</Value><Frequency>0</Frequency></StageGain></Stage>\n";
         },
         std::to_string(3 + cap) + ":1: XX.CAP..BHZ: Response: more than " + over + " stages"},
    };
    for (const Format &f : formats) {
        for (const std::size_t n : {cap, cap + 1}) {
            std::string text = f.head;
            for (std::size_t i = 1; i <= n; ++i) text += f.stage(i);
            text += f.tail;
            const std::string p = write(f.name, text);
            elog_clear();
            ResponseDescription *d = nullptr;
            const int rc = response_describe(p.c_str(), &d);
            if (n == cap) {
                ASSERT_EQ(rc, RESPONSE_OK) << f.name << " with " << n << " stages:\n" << log_text();
                EXPECT_EQ(d->nstages, static_cast<int>(cap)) << f.name;
                response_description_free(d);
            } else {
                ASSERT_LT(rc, 0) << f.name << " with " << n << " stages loads";
                EXPECT_EQ(log_lines().at(0), p + ":" + f.refusal) << f.name << " with " << n << " stages";
            }
        }
    }
    // The documents that state the cap state this one.
    const struct {
        const char *doc, *line_with;
    } docs[] = {{"json-format.md", "| `stages` |"}, {"large-files.md", "Every format has the same caps"}};
    for (const auto &d : docs) {
        std::ifstream in(std::string(RESPONSE_TEST_DATA) + "/../../docs/" + d.doc);
        std::string line, found;
        while (std::getline(in, line))
            if (line.find(d.line_with) != std::string::npos) found = line;
        EXPECT_NE(found.find("at most " + over), std::string::npos) << d.doc << " says: " << found;
    }
}

// Every reader refuses a list of one stage past the one cap of values at
// the first value too many, before it is held; a symmetric FIR is refused
// before its listed half is unfolded past the cap.  (A StationXML document
// of so many values passes its memory budget first.)
TEST_F(Load, ValueCapOfEveryFormat) {
    const std::size_t cap = resp::kMaxStageValues;
    const std::string over = std::to_string(cap);
    const std::string json_head = "{\"format\": \"response/1\", \"stages\": [{\"type\": \"PAZ\", \"normalization\": 1, "
                                  "\"frequency\": 1, \"zeros\": [], \"poles\": [";
    const std::string resp_head =
        "B050F03     Station:     CAP\nB050F16     Network:     XX\nB052F03     Location:    ??\n"
        "B052F04     Channel:     BHZ\nB052F22     Start date:  2001,001\nB052F23     End date:    No Ending Time\n";
    const std::string gains = "B058F03     Stage sequence number:   1\nB058F04     Gain:                    1\n"
                              "B058F05     Frequency of gain:       1\nB058F06     Number of calibrations:  0\n";
    struct Format {
        const char *name;
        std::function<std::string(std::size_t)> text;  // the file with n values
        std::size_t most;                              // the most values it may list
        std::string refusal;                           // after "PATH:" for most + 1
    } formats[] = {
        {"poles.json",
         [&](std::size_t n) {
             std::string t = json_head;
             for (std::size_t i = 0; i < n; ++i) t += i ? ", [-1, 0]" : "[-1, 0]";
             return t + "]}]}\n";
         },
         cap,
         "1:" + std::to_string(json_head.size() + 9 * cap + 1) + ": stages[0].poles[" + over + "]: more than " + over +
             " poles in one stage"},
        {"RESP.XX.POLES..BHZ",
         [&](std::size_t n) {
             std::string t = resp_head +
                             "B053F03     Transfer function type:  A\nB053F04     Stage sequence number:   1\n"
                             "B053F05     Response in units:       M/S\nB053F06     Response out units:      V\n"
                             "B053F07     A0 normalization factor: 1\nB053F08     Normalization frequency: 1\n"
                             "B053F09     Number of zeroes:        0\nB053F14     Number of poles:         " +
                             std::to_string(n) + "\n";
             for (std::size_t i = 0; i < n; ++i) t += "B053F15-18 -1 0 0 0\n";
             return t + gains;
         },
         cap, std::to_string(6 + 8 + cap + 1) + ":1: XX.CAP..BHZ stage 1: B053F15-18: more than " + over +
                  " poles in one stage"},
        {"RESP.XX.FIR..BHZ",
         [&](std::size_t n) {
             std::string t = resp_head +
                             "B061F03     Stage sequence number:   1\nB061F04     Response Name:           FIR\n"
                             "B061F05     Symmetry Code:           C\nB061F06     Response in units:       COUNTS\n"
                             "B061F07     Response out units:      COUNTS\nB061F08     Number of Coefficients:  " +
                             std::to_string(n) + "\n";
             for (std::size_t i = 0; i < n; ++i) t += "B061F09 1e-6\n";
             return t + "B057F03     Stage sequence number:   1\nB057F04     Input sample rate:       1\n"
                        "B057F05     Decimation factor:       1\nB057F06     Decimation offset:       0\n"
                        "B057F07     Estimated delay:         0\nB057F08     Correction applied:      0\n" + gains;
         },
         cap / 2, "7: XX.CAP..BHZ stage 1: B061: more than " + over + " coefficients in one stage (" +
                      std::to_string(cap / 2 + 1) + " listed, " + std::to_string(cap + 2) + " by their symmetry)"},
    };
    for (const Format &f : formats) {
        for (const std::size_t n : {f.most, f.most + 1}) {
            const std::string p = write(f.name, f.text(n));
            elog_clear();
            ResponseDescription *d = nullptr;
            const int rc = response_describe(p.c_str(), &d);
            if (n == f.most) {
                ASSERT_EQ(rc, RESPONSE_OK) << f.name << " with " << n << " values:\n" << log_text();
                response_description_free(d);
            } else {
                ASSERT_LT(rc, 0) << f.name << " with " << n << " values loads";
                EXPECT_EQ(log_lines().at(0), p + ":" + f.refusal) << f.name << " with " << n << " values";
                EXPECT_EQ(response_last_error(), RESPONSE_E_LIMIT) << f.name;
            }
        }
    }
}

} // namespace

namespace {

// Content compressed other than by gzip is named by its kind, with the tool
// that decompresses it; the magic bytes of each kind start a file of
// compressed-looking bytes.
TEST_F(Load, CompressedContentIsNamedByItsKind) {
    std::string zlib(64, '\0');
    uLongf n = zlib.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(zlib.data()), &n, reinterpret_cast<const Bytef *>("B050F03 x\n"), 10,
                        9), Z_OK);
    zlib.resize(n);
    const std::string tail = "\x93\x11\xfe\x02 compressed bytes \x80\x81";
    const struct {
        const char *file;
        std::string bytes;
        const char *expect;
    } cases[] = {
        {"f.bz2", "BZh91AY&SY" + tail, "/f.bz2: bzip2-compressed content (decompress it with bunzip2), not a response file"},
        {"f.xz", std::string("\xFD" "7zXZ\0\0\x04", 8) + tail, "/f.xz: xz-compressed content (decompress it with unxz)"},
        {"f.zst", "\x28\xB5\x2F\xFD\x04\x00" + tail, "/f.zst: zstd-compressed content (decompress it with unzstd)"},
        {"f.z", zlib, "/f.z: zlib-compressed content (decompress it"},
    };
    for (const auto &c : cases) {
        const std::string log = fails(write(c.file, c.bytes));
        EXPECT_NE(log.find(c.expect), std::string::npos) << c.file << ": " << log;
    }
}

// A RESP file whose first 64 KiB and more are comment lines is told by its
// first data line, read whole or inflated, as a file without them.
TEST_F(Load, LeadingCommentLinesDoNotHideAFile) {
    const std::string name = "#IU.ANMO.00.BHZ@2001-01-01";
    std::ifstream in(std::string(RESPONSE_TEST_DATA) + "/resp/RESP.IU.ANMO.00.BHZ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string comments;
    while (comments.size() < 100000) comments += "# a comment line written before the first blockette\n";
    Response *want = nullptr, *plain = nullptr, *zipped = nullptr;
    ASSERT_EQ(get_response((write("bare", text) + name).c_str(), &want), RESPONSE_OK) << log_text();
    EXPECT_EQ(get_response((write("commented", comments + text) + name).c_str(), &plain), RESPONSE_OK) << log_text();
    EXPECT_EQ(get_response((gzip("commented.gz", comments + text) + name).c_str(), &zipped), RESPONSE_OK)
        << log_text();
    for (Response *r : {plain, zipped}) {
        if (!r) continue;
        double re0, im0, re1, im1;
        ASSERT_EQ(eval_response(2 * M_PI, want, &re0, &im0), RESPONSE_OK);
        ASSERT_EQ(eval_response(2 * M_PI, r, &re1, &im1), RESPONSE_OK);
        EXPECT_EQ(re0, re1);
        EXPECT_EQ(im0, im1);
        EXPECT_EQ(r->ngroups, want->ngroups);
    }
}

} // namespace

namespace {

// A file read to its end rather than mapped (it says it is empty, as under
// /proc) is refused by its first 64 KiB before the rest is read:
// /proc/self/pagemap, binary and as large as the address space, is refused
// as binary, not read until the reading fails or passes 1 GiB.
TEST(LoadRead, ContentIsRecognisedBeforeTheRestIsRead) {
    if (!fs::exists("/proc/self/pagemap")) GTEST_SKIP() << "no /proc/self/pagemap";
    const std::string log = fails("/proc/self/pagemap");
    EXPECT_NE(log.find("/proc/self/pagemap: binary content, not a response file"), std::string::npos) << log;
}

} // namespace

namespace {

// A name past its caps (4096 bytes of path, 256 of selector) is refused
// with a clear message that gives it shortened: the log stays some hundred
// bytes whatever the name's length.
TEST(LoadRead, LongNamesAreRefusedAndShortened) {
    const std::string file = std::string(RESPONSE_TEST_DATA) + "/resp/RESP.IU.ANMO.00.BHZ";
    const struct {
        const char *what;
        std::string name;
        const char *expect;
    } cases[] = {
        {"a selector of 100 MB", file + "#" + std::string(100000000, 'X'), "too long for a name"},
        {"a selector of 300 bytes", file + "#IU.ANMO.00.BHZ@" + std::string(280, '1'), "bytes; at most 256"},
        {"a path of 100 MB", "/tmp/" + std::string(100000000, 'p'), "too long for a name"},
        {"a path of 4200 bytes", "/tmp/" + std::string(4200, 'p'), "bytes; at most 4096"},
        {"a bad channel of 200 bytes", file + "#" + std::string(200, 'Y'), "bad channel"},
    };
    for (const auto &c : cases) {
        const std::string log = fails(c.name);
        EXPECT_TRUE(log.find(c.expect) != std::string::npos && log.size() < 2000)
            << c.what << " (" << c.name.size() << " bytes): a log of " << log.size() << " bytes: "
            << log.substr(0, 600);
    }
}

} // namespace

namespace {

// Gzip content that the temporary folder cannot hold (its file system full,
// here a file size limit) is inflated into memory instead, within the
// memory limit, and loads as the file does; in a child process, where the
// limit applies.  The load is the child's exit code.
TEST_F(Load, AFullTemporaryFolderFallsBackToMemory) {
    std::ifstream in(std::string(RESPONSE_TEST_DATA) + "/resp/RESP.H2.H2O.00.HHZ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(text.size(), std::size_t(256) << 10);
    const std::string plain = write("plain", text), zipped = gzip("full.gz", text);
    ResponseCatalog *cat = nullptr;
    ASSERT_EQ(response_catalog(plain.c_str(), &cat), RESPONSE_OK);
    const int want = cat->nepochs;
    const std::string first = std::string(cat->epochs[0].selector).substr(plain.size());
    response_catalog_free(cat);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit small = {std::size_t(128) << 10, std::size_t(128) << 10};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ResponseCatalog *c = nullptr;
        Response *r = nullptr;
        const bool ok = response_catalog(zipped.c_str(), &c) == RESPONSE_OK && c->nepochs == want &&
                        get_response((zipped + first).c_str(), &r) == RESPONSE_OK && r->ngroups > 0;
        if (!ok) {
            char *log = elog_string(0);
            std::fprintf(stderr, "%s\n", log ? log : "");
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the listing and a load of " << zipped << " with a 128 KiB file size limit failed (status " << status
        << ")";
}

} // namespace
