// Loads through a file's kept index against loads of the whole file: every
// epoch of every data file (data_files.hpp), the same records bit for bit,
// the same values and the same failures.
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

#include "compare.hpp"
#include "data_files.hpp"
#include "helpers.hpp"
#include "temp_dir.hpp"
#include "index/index.hpp"
#include "inventory.h"
#include "load/load.hpp"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "response.h"

namespace {

namespace fs = std::filesystem;
using reftest::kData;

std::string hex(double x) {
    char b[64];
    std::snprintf(b, sizeof b, "%a", x);
    return b;
}

std::string str(const char *p) { return p ? p : "(null)"; }

// The outcome of a load: the records (released with it), or the failure's
// messages.
struct Release {
    void operator()(Response *r) const { response_release(r); }
};
struct Loaded {
    std::unique_ptr<Response, Release> records;
    std::string failure;
};

Loaded load(const std::string &name) {
    take_log();
    Loaded out;
    Response *r = nullptr;
    if (response_open(name.c_str(), &r) != RESPONSE_OK)
        out.failure = "failed:\n" + take_log();
    else
        out.records.reset(r);
    return out;
}

Loaded fresh(const std::string &name) {
    resp::forget_indexes();
    return load(name);
}

// Two outcomes: every field of the records and the response at a few
// frequencies, exactly, or the same failure.
std::string differences(const Loaded &a, const Loaded &b, const reftest::Fields &fields = {}) {
    if (!a.records || !b.records)
        return a.failure == b.failure ? "" : "one:\n" + a.failure + "\nthe other:\n" + b.failure;
    return reftest::record_differences(*a.records, *b.records, fields) +
           reftest::value_differences(*a.records, *b.records, {1e-3, 0.1, 1.0, 7.0});
}

// The selectors that load each epoch of a file alone, and a few that fail.
std::vector<std::string> names_of(const std::string &path) {
    std::vector<std::string> names{path, path + "#XX.NONE..BHZ", path + "#@1900-01-01"};
    resp::forget_indexes();
    try {
        const resp::FileText file = resp::read_file(path);
        const std::vector<resp::Candidate> all = resp::read_text(file, resp::ReadRequest()).candidates;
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
    for (const reftest::DataFile &file : reftest::data_files(reftest::only::responses)) {
        ++files;
        const std::vector<std::string> names = names_of(file.path);
        // Indexed: the first load of the file builds the index, the others use it.
        resp::forget_indexes();
        std::vector<Loaded> indexed;
        for (const std::string &n : names) indexed.push_back(load(n));
        for (std::size_t i = 0; i < names.size(); ++i) {
            ++loads;
            if (const std::string d = differences(indexed[i], fresh(names[i])); !d.empty()) {
                ++bad;
                ADD_FAILURE() << names[i] << ", through the index and from the whole file:\n" << d;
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
    for (const reftest::DataFile &file : reftest::data_files(reftest::only::responses)) {
        const std::string &path = file.path;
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
    const TempDir tmp("response-index");
    const std::string dir = tmp.path().string();
    for (const char *f : {"resp/RESP.IU.ANMO..BHZ", "stationxml/IU_ANMO_BH.xml", "resp/RESP.ANMO.IU._.BH_"}) {
        const std::string gz = std::string(dir) + "/" + fs::path(f).filename().string() + ".gz";
        ASSERT_EQ(std::system(("gzip -c " + kData + "/" + f + " > " + gz).c_str()), 0);
        std::vector<std::string> names = names_of(gz);
        ASSERT_GT(names.size(), 4u) << gz;
        resp::forget_indexes();
        std::vector<Loaded> indexed;
        for (const std::string &n : names) indexed.push_back(load(n));
        ASSERT_NE(resp::kept_index(resp::read_file(gz).key), nullptr) << gz;
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(differences(indexed[i], fresh(names[i])), "") << names[i];
    }
}

// A document that would take more memory than its size allows (millions of
// tiny elements) is indexed without a document, and its channels load as
// from the same file without them.
TEST(FileIndex, ADocumentOfTinyElementsIsReadWithoutADocument) {
    const TempDir tmp("response-index");
    const std::string dir = tmp.path().string();
    const std::string src = kData + "/stationxml/IU_ANMO_BH.xml";
    const std::string text = reftest::slurp(src);
    const std::size_t net = text.find('>', text.find("<Network"));
    ASSERT_NE(net, std::string::npos);
    std::string tiny;
    for (int i = 0; i < 3000000; ++i) tiny += "<Comment/>";  // on one line: the lines stay the same
    const std::string plain = std::string(dir) + "/plain.xml", big = std::string(dir) + "/tiny.xml";
    std::ofstream(plain, std::ios::binary) << text;
    std::ofstream(big, std::ios::binary) << text.substr(0, net + 1) << tiny << text.substr(net + 1);
    // The same outcome but for the file's name.
    auto renamed = [&](Loaded l) {
        for (std::size_t p; (p = l.failure.find(big)) != std::string::npos;) l.failure.replace(p, big.size(), plain);
        return l;
    };
    const std::vector<std::string> names = names_of(plain);
    resp::forget_indexes();
    for (const std::string &n : names) {
        const std::string sel = n.substr(plain.size());
        EXPECT_EQ(differences(renamed(load(big + sel)), fresh(plain + sel), {.names = false}), "") << sel;
    }
}

// A file changed on disk is indexed again.
TEST(FileIndex, AFileChangedOnDiskIsIndexedAgain) {
    const TempDir tmp("response-index");
    const std::string dir = tmp.path().string();
    const std::string src = kData + "/resp/RESP.IU.ANMO.00.BHZ", path = std::string(dir) + "/RESP";
    const std::string text = reftest::slurp(src);
    auto write = [&](const std::string &t) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << t;
    };
    write(text);
    const Loaded first = load(path + "#IU.ANMO.00.BHZ@2001-01-01");
    ASSERT_NE(first.records, nullptr) << first.failure;
    // Another station code, and lines added in front: offsets and lines move.
    std::string changed = "# a comment\n# another\n" + text;
    for (std::size_t p; (p = changed.find("ANMO")) != std::string::npos;) changed.replace(p, 4, "ANMX");
    write(changed);
    EXPECT_EQ(load(path + "#IU.ANMO.00.BHZ@2001-01-01").records, nullptr);
    const std::string moved = path + "#IU.ANMX.00.BHZ@2001-01-01";
    EXPECT_EQ(differences(load(moved), fresh(moved)), "");
}

} // namespace
