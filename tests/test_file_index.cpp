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
        const std::vector<resp::EpochName> sels = resp::epoch_selectors(all);
        for (const resp::Candidate &c : all) {
            const std::string &sel = sels[static_cast<std::size_t>(&c - all.data())].selector;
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
