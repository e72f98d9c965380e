// Loads through a file's kept index against loads of the whole file: every
// epoch of every data file, the same records bit for bit, the same values
// and the same failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.hpp"
#include "index/index.hpp"
#include "inventory.h"
#include "load/load.hpp"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "response.h"

namespace {

namespace fs = std::filesystem;
const std::string kData = RESPONSE_TEST_DATA;

std::string hex(double x) {
    char b[64];
    std::snprintf(b, sizeof b, "%a", x);
    return b;
}

void add(std::string &s, const char *what, const double *v, int n) {
    s += what;
    for (int i = 0; v && i < n; ++i) s += " " + hex(v[i]);
    s += "\n";
}

void add(std::string &s, const char *what, const Complex_t *v, int n) {
    s += what;
    for (int i = 0; v && i < n; ++i) s += " " + hex(v[i].real) + "," + hex(v[i].imag);
    s += "\n";
}

std::string str(const char *p) { return p ? p : "(null)"; }

// Every field of the records, the values the library keeps per group, and
// the response at a few frequencies, exactly.
std::string dump(Response *r) {
    std::string s = "lines " + std::to_string(r->lineno) + " file " + str(r->filename) + " " + str(r->dfile) +
                    " ins " + str(r->insname) + " groups " + std::to_string(r->ngroups) + "\n";
    for (int i = 0; i < r->ngroups; ++i) {
        Response_group &g = r->groups[i];
        const Arr *a = g.parameters;
        s += "group " + std::to_string(g.srcid) + " " + std::to_string(g.sequence) + " " + std::to_string(g.id) +
             " " + std::to_string(g.apply) + " kind " + std::to_string(a->kind) + " gain " + hex(a->gain) + " " +
             hex(a->gain_frequency) + " " + str(a->input_units) + " " + str(a->output_units) + " " +
             std::to_string(a->transfer_hz) + " " + hex(a->samplerate) + " " + hex(a->delay) + " " +
             hex(a->correction) + " " + std::to_string(a->has_gain) + " " + std::to_string(a->gain_rule) + " " +
             hex(a->a0) + " " + hex(a->scale) + " " + hex(a->factor) + "\n";
        add(s, "poly", a->coefficients, a->ncoefficients);
        switch (g.id) {
        case RESPONSE_PAZ:
        case RESPONSE_IIR: {
            const auto *p = static_cast<const Paz *>(g.pvt);  // Iir has the same layout
            s += hex(p->normalization) + " " + hex(p->frequency) + "\n";
            add(s, "p", p->poles, p->npoles);
            add(s, "pe", p->pole_errors, p->npoles);
            add(s, "z", p->zeros, p->nzeros);
            add(s, "ze", p->zero_errors, p->nzeros);
            break;
        }
        case RESPONSE_FIR: {
            const auto *f = static_cast<const Fir *>(g.pvt);
            s += hex(f->srate) + " " + std::to_string(f->dec_factor) + " " + std::to_string(f->seed_dec_offset) +
                 " " + hex(f->midpoint) + "\n";
            add(s, "n", f->num_coefs, f->nnum);
            add(s, "ne", f->num_coef_errors, f->nnum);
            add(s, "d", f->den_coefs, f->nden);
            add(s, "de", f->den_coef_errors, f->nden);
            break;
        }
        case RESPONSE_FAP: {
            const auto *f = static_cast<const Fap *>(g.pvt);
            add(s, "f", f->freqs, f->ntriplets);
            add(s, "a", f->amps, f->ntriplets);
            add(s, "ph", f->phases, f->ntriplets);
            break;
        }
        case RESPONSE_FAP2: {
            const auto *f = static_cast<const Fap2 *>(g.pvt);
            add(s, "f", f->freqs, f->ntriplets);
            add(s, "a", f->amps, f->ntriplets);
            add(s, "ph", f->phases, f->ntriplets);
            break;
        }
        default: break;
        }
    }
    for (double f : {1e-3, 0.1, 1.0, 7.0}) {
        double re = 0, im = 0;
        const int rc = eval_response(2 * M_PI * f, r, &re, &im);
        s += "at " + hex(f) + ": " + std::to_string(rc) + " " + hex(re) + " " + hex(im) + "\n";
    }
    return s;
}

// The outcome of a load: the records, or the failure's messages.
std::string load(const std::string &name) {
    take_log();
    Response *r = nullptr;
    if (response_open(name.c_str(), &r) != RESPONSE_OK) return "failed:\n" + take_log();
    std::string d = dump(r);
    response_release(r);
    return d;
}

std::string fresh(const std::string &name) {
    resp::forget_indexes();
    return load(name);
}

std::vector<std::string> data_files() {
    std::vector<std::string> files;
    for (const fs::path &root : {fs::path(kData), fs::path(kData) / "../../../shared/data/more"}) {
        if (!fs::exists(root)) continue;
        for (const auto &e : fs::recursive_directory_iterator(root)) {
            const std::string p = e.path().string();
            if (e.is_regular_file() && p.find("/reference/") == std::string::npos &&
                p.find("/fuzz-regressions/") == std::string::npos && e.path().filename() != "README.md")
                files.push_back(p);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The selectors that load each epoch of a file alone, and a few that fail.
std::vector<std::string> names_of(const std::string &path) {
    std::vector<std::string> names{path, path + "#XX.NONE..BHZ", path + "#@1900-01-01"};
    resp::forget_indexes();
    try {
        const resp::FileText file = resp::read_file(path);
        resp::Selector none;
        none.has_code = true;
        none.net = "\x01";
        const std::vector<resp::Candidate> all = resp::read_text(file, none).candidates;
        for (const resp::Candidate &c : all) {
            const std::string sel = resp::epoch_selector(c, all);
            names.push_back(sel.empty() ? path : path + "#" + sel);
            if (!c.net.empty()) names.push_back(path + "#" + c.net + "." + c.sta + "." + c.loc + "." + c.cha);
        }
    } catch (const resp::Error &) {
    }
    return names;
}

TEST(FileIndex, EveryEpochOfEveryFileLoadsAsFromTheWholeFile) {
    int files = 0, loads = 0, bad = 0;
    for (const std::string &path : data_files()) {
        ++files;
        const std::vector<std::string> names = names_of(path);
        // Indexed: the first load of the file builds the index, the others use it.
        resp::forget_indexes();
        std::vector<std::string> indexed;
        for (const std::string &n : names) indexed.push_back(load(n));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string whole = fresh(names[i]);
            ++loads;
            if (indexed[i] != whole) {
                ++bad;
                ADD_FAILURE() << names[i] << "\nthrough the index:\n" << indexed[i] << "\nwhole file:\n" << whole;
            }
        }
    }
    std::cout << files << " files, " << loads << " loads, " << bad << " differ\n";
    EXPECT_GT(files, 60);
}

// The inventory listing through the index gives what a listing of the
// whole file gives, whether the index was built by a load or by a listing.
TEST(FileIndex, ListingsThroughTheIndexAreTheSame) {
    auto listing = [](const std::string &path) {
        ResponseCatalog *c = nullptr;
        if (response_catalog(path.c_str(), &c) != RESPONSE_OK) return "failed:\n" + take_log();
        std::string s;
        for (int i = 0; i < c->nepochs; ++i) {
            const ResponseEpoch &e = c->epochs[i];
            s += str(e.selector) + " " + str(e.instrument) + " " + hex(e.sample_rate) + " " + str(e.input_units) +
                 " " + str(e.output_units) + " " + hex(e.sensitivity) + " " + hex(e.start) + " " + hex(e.end) + " " + std::to_string(e.nstages) + " " + std::to_string(e.has_response) + " " +
                 str(e.error) + "\n";
        }
        response_catalog_free(c);
        return s;
    };
    for (const std::string &path : data_files()) {
        resp::forget_indexes();
        const std::string whole = listing(path);
        EXPECT_EQ(listing(path), whole) << path << " (index from a listing)";
        resp::forget_indexes();
        load(path + "#XX.NONE..BHZ");
        EXPECT_EQ(listing(path), whole) << path << " (index from a load)";
    }
}

// Gzip files: the first load inflates, the index keeps the inflated text
// for the later ones, which give what a fresh load gives.
TEST(FileIndex, GzipFilesLoadThroughTheKeptInflation) {
    char dir[] = "/tmp/response-index-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const char *f : {"resp/RESP.IU.ANMO..BHZ", "stationxml/IU_ANMO_BH.xml", "resp/RESP.ANMO.IU._.BH_"}) {
        const std::string gz = std::string(dir) + "/" + fs::path(f).filename().string() + ".gz";
        ASSERT_EQ(std::system(("gzip -c " + kData + "/" + f + " > " + gz).c_str()), 0);
        std::vector<std::string> names = names_of(gz);
        ASSERT_GT(names.size(), 4u) << gz;
        resp::forget_indexes();
        std::vector<std::string> indexed;
        for (const std::string &n : names) indexed.push_back(load(n));
        ASSERT_NE(resp::kept_index(resp::read_file(gz).key), nullptr) << gz;
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(indexed[i], fresh(names[i])) << names[i];
    }
    fs::remove_all(dir);
}

// A document that would take more memory than its size allows (millions of
// tiny elements) is indexed without a document, and its channels load as
// from the same file without them.
TEST(FileIndex, ADocumentOfTinyElementsIsReadWithoutADocument) {
    char dir[] = "/tmp/response-index-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string src = kData + "/stationxml/IU_ANMO_BH.xml";
    std::ifstream in(src, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t net = text.find('>', text.find("<Network"));
    ASSERT_NE(net, std::string::npos);
    std::string tiny;
    for (int i = 0; i < 3000000; ++i) tiny += "<Comment/>";  // on one line: the lines stay the same
    const std::string plain = std::string(dir) + "/plain.xml", big = std::string(dir) + "/tiny.xml";
    std::ofstream(plain, std::ios::binary) << text;
    std::ofstream(big, std::ios::binary) << text.substr(0, net + 1) << tiny << text.substr(net + 1);
    auto renamed = [&](std::string s) {
        for (std::size_t p; (p = s.find(big)) != std::string::npos;) s.replace(p, big.size(), plain);
        return s;
    };
    const std::vector<std::string> names = names_of(plain);
    resp::forget_indexes();
    for (const std::string &n : names) {
        const std::string sel = n.substr(plain.size());
        EXPECT_EQ(renamed(load(big + sel)), fresh(plain + sel)) << sel;
    }
    fs::remove_all(dir);
}

// A file changed on disk is indexed again.
TEST(FileIndex, AFileChangedOnDiskIsIndexedAgain) {
    char dir[] = "/tmp/response-index-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string src = kData + "/resp/RESP.IU.ANMO.00.BHZ", path = std::string(dir) + "/RESP";
    std::ifstream in(src, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto write = [&](const std::string &t) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << t;
    };
    write(text);
    const std::string first = load(path + "#IU.ANMO.00.BHZ@2001-01-01");
    ASSERT_EQ(first.rfind("failed", 0), std::string::npos) << first;
    // Another station code, and lines added in front: offsets and lines move.
    std::string changed = "# a comment\n# another\n" + text;
    for (std::size_t p; (p = changed.find("ANMO")) != std::string::npos;) changed.replace(p, 4, "ANMX");
    write(changed);
    EXPECT_NE(load(path + "#IU.ANMO.00.BHZ@2001-01-01").rfind("failed", 0), std::string::npos);
    const std::string moved = load(path + "#IU.ANMX.00.BHZ@2001-01-01");
    EXPECT_EQ(moved, fresh(path + "#IU.ANMX.00.BHZ@2001-01-01"));
    fs::remove_all(dir);
}

} // namespace

namespace {

// Rewrites the file at path in place from v1 to v2 (the same size) so
// that its key (device, inode, size, times) stays the same across the
// rewrite, as on a file system of one-second times; first() runs on v1 in
// between.  The change time cannot be set back, so v2 is written through a
// shared mapping whose pages were all written before first() ran: a page
// already written takes no new time.  False if the key changed all the same.
template <class F> bool rewrite_keeping_key(const std::string &path, const std::string &v1, const std::string &v2,
                                            F &&first) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << v1;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    void *m = ::mmap(nullptr, v1.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    char *p = static_cast<char *>(m);
    const long page = ::sysconf(_SC_PAGESIZE);
    for (std::size_t i = 0; i < v1.size(); i += static_cast<std::size_t>(page)) p[i] = v1[i];  // each page written
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ::futimens(fd, times);
    struct stat a, b;
    ::fstat(fd, &a);
    first();
    std::memcpy(p, v2.data(), v2.size());
    ::fstat(fd, &b);
    ::munmap(m, v1.size());
    ::close(fd);
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The codes a listing of path gives, one per line.
std::string listed_codes(const std::string &path) {
    ResponseCatalog *cat = nullptr;
    if (response_catalog(path.c_str(), &cat) != RESPONSE_OK) return "failed: " + take_log();
    std::string s;
    for (int i = 0; i < cat->nepochs; ++i)
        s += std::string(cat->epochs[i].network) + "." + cat->epochs[i].station + "." + cat->epochs[i].location +
             "." + cat->epochs[i].channel + "\n";
    response_catalog_free(cat);
    return s;
}

// A same-size rewrite that keeps the file's key is not loaded through the
// index of the bytes before it: the listing gives the new codes, and a load
// of the new code gives what a fresh process gives.  StationXML with another
// network code (a start tag the epochs inherit), RESP with another station
// code (in the epoch's own bytes).
TEST(FileIndex, ARewriteThatKeepsTheFilesKeyIsIndexedAgain) {
    char dir[] = "/tmp/response-stale-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const struct {
        const char *source, *from, *to, *selector;
    } cases[] = {
        {"/stationxml/IU_ANMO_BH.xml", "code=\"IU\"", "code=\"IX\"", "#IX.ANMO.10.BHZ@2012-06-01"},
        {"/resp/RESP.IU.ANMO.00.BHZ", "ANMO", "ANMX", "#IU.ANMX.00.BHZ@2001-01-01"},
    };
    for (const auto &c : cases) {
        const std::string path = std::string(dir) + "/file", copy = std::string(dir) + "/copy";
        std::ifstream in(kData + c.source, std::ios::binary);
        const std::string v1((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string v2 = v1;
        for (std::size_t p = 0; (p = v2.find(c.from, p)) != std::string::npos; p += std::strlen(c.to))
            v2.replace(p, std::strlen(c.from), c.to);
        ASSERT_EQ(v1.size(), v2.size());
        std::ofstream(copy, std::ios::binary) << v2;
        resp::forget_indexes();
        const bool kept = rewrite_keeping_key(path, v1, v2, [&] { listed_codes(path); });
        ASSERT_TRUE(kept) << c.source << ": the rewrite changed the file's key";
        const std::string codes = listed_codes(path), got = load(path + c.selector);
        const std::string want_codes = listed_codes(copy), want = fresh(copy + c.selector);
        EXPECT_EQ(codes, want_codes) << c.source << " rewritten with " << c.to << " for " << c.from;
        EXPECT_EQ(got.substr(got.find('\n')), want.substr(want.find('\n')))
            << c.source << " rewritten with " << c.to << " for " << c.from << "\n" << got.substr(0, 300);
    }
    fs::remove_all(dir);
}

} // namespace

namespace {

// A file of at most 16 MiB is read, not mapped: no mapping of it stays with
// its kept index (a file truncated by another process while it is read
// cannot end the process), and later loads read their epoch's bytes from
// it.  A larger file is mapped.
TEST(FileIndex, SmallFilesAreReadNotMapped) {
    char dir[] = "/tmp/response-read-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::ifstream in(kData + "/resp/RESP.IU.ANMO.00.BHZ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string comments;
    while (comments.size() < (std::size_t(17) << 20)) comments += "# padding after the last epoch of the file\n";
    const std::string small = std::string(dir) + "/small", large = std::string(dir) + "/large";
    std::ofstream(small, std::ios::binary) << text;
    std::ofstream(large, std::ios::binary) << text << comments;
    auto mapped = [](const std::string &path) {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
                return true;
        return false;
    };
    const std::string name = "#IU.ANMO.00.BHZ@2001-01-01";
    resp::forget_indexes();
    for (const std::string &path : {small, large}) {
        const std::string first = load(path + name), later = load(path + name);
        EXPECT_EQ(first.rfind("failed", 0), std::string::npos) << first;
        EXPECT_EQ(first, later) << path;
        EXPECT_EQ(mapped(path), path == large) << path << (path == large ? " is not mapped" : " is mapped");
    }
    resp::forget_indexes();
    fs::remove_all(dir);
}

} // namespace
