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
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// "%a" writes a double exactly, so equal text means equal values to the last bit: 0.5 gives
// 0x1p-1, and -0 differs from 0. A rounded decimal form could hide a difference in the last place.
std::string hex(double x) {
    char b[64];
    std::snprintf(b, sizeof b, "%a", x);
    return b;
}

// Building a std::string from a null pointer is undefined, so optional text goes through here.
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
    for (const reftest::DataFile &file : reftest::data_files(reftest::only::responses)) {
        ++files;
        const std::vector<std::string> names = names_of(file.path);
        // Indexed: the first load of the file builds the index, the others use it.
        resp::forget_indexes();
        std::vector<Loaded> indexed;
        for (const std::string &n : names) indexed.push_back(load(n));
        // A name given more than once (the code of a channel of several
        // epochs) is loaded from the whole file once.
        std::map<std::string, Loaded> whole;
        for (std::size_t i = 0; i < names.size(); ++i) {
            ++loads;
            auto [at, added] = whole.try_emplace(names[i]);
            if (added) at->second = fresh(names[i]);
            if (const std::string d = differences(indexed[i], at->second); !d.empty()) {
                ++bad;
                ADD_FAILURE() << names[i] << ", through the index and from the whole file:\n" << d;
            }
        }
    }
    std::cout << files << " files, " << loads << " loads, " << bad << " differ\n";
    EXPECT_GT(files, 60);
}

// The inventory listing through the index gives what a listing of the
// whole file gives, whether the index was built by a load or by a listing:
// of every data file (read by pieces, epoch by epoch), and of gzip copies of
// multi-epoch files (their inflated text held, which a RESP listing after a
// load reads whole again).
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
    auto compare = [&](const std::string &path) {
        resp::forget_indexes();
        const std::string whole = listing(path);
        EXPECT_EQ(listing(path), whole) << path << " (index from a listing)";
        resp::forget_indexes();
        load(path + "#XX.NONE..BHZ");
        EXPECT_EQ(listing(path), whole) << path << " (index from a load)";
        EXPECT_EQ(listing(path), whole) << path << " (the listing kept after a load)";
    };
    for (const reftest::DataFile &file : reftest::data_files(reftest::only::responses)) compare(file.path);
    const TempDir tmp("response-index");
    for (const char *f : {"resp/RESP.IU.ANMO..BHZ", "stationxml/IU_ANMO_BH.xml", "resp/RESP.ANMO.IU._.BH_"}) {
        const std::string gz = tmp.path().string() + "/" + fs::path(f).filename().string() + ".gz";
        ASSERT_EQ(std::system(("gzip -c " + kData + "/" + f + " > " + gz).c_str()), 0);
        compare(gz);
    }
}

// A listing through an index a load made parses each epoch with its runs of
// coefficient elements held by their first: the counts of every list, the
// texts and the faults, with the line and column of places after a run, are
// those of a listing of the whole file.  The runs here take every form the
// folding passes over (attributes, empty elements, blanks in the tags, lines
// between), and forms it must not fold: a run broken by a comment, prefixed
// names, a run inside a CDATA section that the listing shows as text.
TEST(FileIndex, AListingAfterALoadCountsAndPlacesAsTheWholeFile) {
    auto channel = [](const std::string &cha, const std::string &sensor, const std::string &fir,
                      const std::string &after) {
        return "   <Channel code=\"" + cha + "\" locationCode=\"\" startDate=\"2001-01-01T00:00:00\">\n"
               "    <SampleRate>40</SampleRate>\n    <Sensor><Description>" + sensor + "</Description></Sensor>\n"
               "    <Response>\n"
               "     <Stage number=\"1\"><PolesZeros><InputUnits><Name>M/S</Name></InputUnits>"
               "<OutputUnits><Name>V</Name></OutputUnits>"
               "<PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>"
               "<NormalizationFactor>1</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>"
               "</PolesZeros><StageGain><Value>100</Value><Frequency>1</Frequency></StageGain></Stage>\n"
               "     <Stage number=\"2\"><Coefficients><InputUnits><Name>V</Name></InputUnits>"
               "<OutputUnits><Name>COUNTS</Name></OutputUnits><CfTransferFunctionType>DIGITAL</CfTransferFunctionType>\n"
               "      <Numerator>1</Numerator> <Numerator number=\"2\">2</Numerator>\n<Numerator>3</Numerator>\n"
               "      <Denominator>1</Denominator><Denominator>0.5</Denominator>\n"
               "      </Coefficients><Decimation><InputSampleRate>40</InputSampleRate><Factor>1</Factor>"
               "<Offset>0</Offset><Delay>0</Delay><Correction>0</Correction></Decimation>"
               "<StageGain><Value>1000</Value><Frequency>1</Frequency></StageGain></Stage>\n"
               "     <Stage number=\"3\"><FIR><InputUnits><Name>COUNTS</Name></InputUnits>"
               "<OutputUnits><Name>COUNTS</Name></OutputUnits><Symmetry>ODD</Symmetry>\n" + fir +
               "      </FIR><Decimation><InputSampleRate>" + after + "</InputSampleRate><Factor>2</Factor>"
               "<Offset>0</Offset><Delay>0</Delay><Correction>0</Correction></Decimation>"
               "<StageGain><Value>1</Value><Frequency>1</Frequency></StageGain></Stage>\n"
               "    </Response>\n   </Channel>\n";
    };
    const std::string plain = "      <NumeratorCoefficient>0.25</NumeratorCoefficient>\n"
                              "      <NumeratorCoefficient i=\"2\" plusError='0.1'>-1.5e-3</NumeratorCoefficient>\n"
                              "      <NumeratorCoefficient\n        i = \"3\" >0.5</NumeratorCoefficient >\n"
                              "      <NumeratorCoefficient/><NumeratorCoefficient i=\"5\"/>\n\n\n"
                              "      <NumeratorCoefficient>1</NumeratorCoefficient>\n";
    const std::string broken = "      <NumeratorCoefficient>0.25</NumeratorCoefficient>\n"
                               "      <NumeratorCoefficient>0.5</NumeratorCoefficient><!-- the centre -->\n"
                               "      <NumeratorCoefficient>1</NumeratorCoefficient>\n"
                               "      <s:NumeratorCoefficient>1</s:NumeratorCoefficient>"
                               "<s:NumeratorCoefficient>2</s:NumeratorCoefficient>\n"
                               "      <x:NumeratorCoefficient>1</x:NumeratorCoefficient>"
                               "<x:NumeratorCoefficient>2</x:NumeratorCoefficient>\n";
    const std::string text =
        "<?xml version=\"1.0\"?>\n<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" "
        "xmlns:s=\"http://www.fdsn.org/xml/station/1\" xmlns:x=\"urn:other\" schemaVersion=\"1.1\">\n"
        " <Network code=\"XX\">\n  <Station code=\"FOLD\">\n" +
        channel("BHZ", "plain", plain, "40") + channel("BHN", "plain", plain, "forty") +
        channel("BHE", "comment", broken, "40") + channel("BH1", "comment", broken, "4O") +
        channel("BH2", "<![CDATA[<Numerator>1</Numerator> <Numerator>2</Numerator>]]>", plain, "40") +
        channel("BH3", "<![CDATA[<Numerator>1</Numerator> <Numerator>2</Numerator>]]>", plain, "") +
        "  </Station>\n </Network>\n</FDSNStationXML>\n";
    const TempDir tmp("response-fold");
    const std::string path = tmp.path().string() + "/fold.xml";
    std::ofstream(path, std::ios::binary) << text;

    // Every listed epoch: its fault, or its texts and each stage's kind and list lengths.
    auto listed = [](std::string &out) {
        return [&out](resp::Listed &l) {
            out += std::to_string(l.position) + ": ";
            if (!l.channel) {
                out += l.error + " (" + std::to_string(l.nstages) + " stages)\n";
                return;
            }
            const resp::Channel &c = *l.channel;
            out += c.insname + " " + c.sensor;
            for (const resp::Stage &s : c.stages) {
                const resp::ListLengths n = s.lengths();
                out += " [" + std::to_string(static_cast<int>(s.kind)) + " " + std::to_string(n.num) + "/" +
                       std::to_string(n.den) + "/" + std::to_string(n.zeros) + "/" + std::to_string(n.poles) + "]";
            }
            out += "\n";
        };
    };
    resp::ReadRequest req;
    req.all = true;
    std::string whole, after_load;
    req.listing = listed(whole);
    resp::read_text(resp::read_file(path), req);
    resp::forget_indexes();
    load(path + "#XX.NONE..BHZ");  // fails, and leaves the index it made
    resp::IndexedFile f = resp::open_indexed(path);
    ASSERT_TRUE(f.index);
    req.listing = listed(after_load);
    resp::read_indexed(f, req);
    EXPECT_EQ(after_load, whole);
    // The stages of the plain runs, counted whole; the faults after a run, placed.
    EXPECT_NE(whole.find("[2 3/2/0/0] [2 11/0/0/0]"), std::string::npos) << whole;
    EXPECT_NE(whole.find("fold.xml:46:25: XX.FOLD..BHN stage 3: InputSampleRate"), std::string::npos) << whole;
    EXPECT_NE(whole.find("<Numerator>1</Numerator> <Numerator>2</Numerator>"), std::string::npos) << whole;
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
    // Listed through the streaming index, the same fields as from the document.
    ResponseCatalog *a = nullptr, *b = nullptr;
    ASSERT_EQ(response_catalog(plain.c_str(), &a), RESPONSE_OK);
    ASSERT_EQ(response_catalog(big.c_str(), &b), RESPONSE_OK);
    ASSERT_EQ(a->nepochs, b->nepochs);
    for (int i = 0; i < a->nepochs; ++i) {
        const ResponseEpochInfo &x = a->info[i], &y = b->info[i];
        const double xs[] = {x.latitude, x.longitude, x.elevation, x.depth, x.azimuth, x.dip, x.stated_sample_rate};
        const double ys[] = {y.latitude, y.longitude, y.elevation, y.depth, y.azimuth, y.dip, y.stated_sample_rate};
        for (std::size_t k = 0; k < std::size(xs); ++k) EXPECT_EQ(xs[k], ys[k]) << "epoch " << i << " number " << k;
        EXPECT_STREQ(x.sensor, y.sensor) << i;
        EXPECT_STREQ(x.datalogger, y.datalogger) << i;
        EXPECT_STREQ(x.input_units_description, y.input_units_description) << i;
        EXPECT_STREQ(x.output_units_description, y.output_units_description) << i;
        EXPECT_FALSE(std::isnan(x.latitude)) << i;
    }
    response_catalog_free(a);
    response_catalog_free(b);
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
        const std::string codes = listed_codes(path);
        const Loaded got = load(path + c.selector);
        const std::string want_codes = listed_codes(copy);
        const Loaded want = fresh(copy + c.selector);
        reftest::Fields fields;
        fields.names = false;  // the two files' names
        EXPECT_EQ(codes, want_codes) << c.source << " rewritten with " << c.to << " for " << c.from;
        EXPECT_EQ(differences(got, want, fields), "") << c.source << " rewritten with " << c.to << " for " << c.from;
    }
    fs::remove_all(dir);
}

// Every field of a catalog of path, one line per epoch, its selector
// without the path.
std::string catalog_text(const std::string &path) {
    ResponseCatalog *cat = nullptr;
    if (response_catalog(path.c_str(), &cat) != RESPONSE_OK) return "failed: " + take_log();
    std::string s;
    for (int i = 0; i < cat->nepochs; ++i) {
        const ResponseEpoch &e = cat->epochs[i];
        const std::string sel = e.selector;
        s += sel.substr(std::min(sel.find('#'), sel.size())) + " " + e.code + " " + str(e.instrument) + " " +
             str(e.input_units) + " " + str(e.output_units) + " " + hex(e.sample_rate) + " " +
             hex(e.sensitivity) + " " + hex(e.sensitivity_frequency) + " " + std::to_string(e.nstages) + " " +
             std::to_string(e.has_response) + " " + str(e.error) + "\n";
    }
    response_catalog_free(cat);
    return s;
}

// The catalog kept with a file's index is given again only while every
// epoch's bytes are those indexed, and a catalog through an index that a
// load made lists the bytes on disk: a same-size rewrite that keeps the
// file's key is listed anew, as a fresh process lists it.  The rewrites
// change the epochs' units, or move every epoch but the first by a byte
// (a blank taken out before the second epoch and put after the last), so
// that the index's places are inside other descriptions.
TEST(FileIndex, AKeptCatalogIsOfTheBytesOnDisk) {
    const TempDir tmp("response-kept-catalog");
    const std::string dir = tmp.path().string();
    const struct {
        const char *source, *selector;
    } files[] = {
        {"/stationxml/IU_ANMO_BH.xml", "#IU.ANMO.10.BHZ@2012-06-01"},
        {"/resp/RESP.IU.ANMO.00.BHZ", "#IU.ANMO.00.BHZ@2001-01-01"},
    };
    const auto units = [](std::string v) {
        for (std::size_t p = 0; (p = v.find("M/S", p)) != std::string::npos;) v.replace(p, 3, "M/X");
        return v;
    };
    const auto moved = [](std::string v) {
        v.erase(v.find("  "), 1);
        return v + " ";
    };
    for (const auto &f : files)
        for (const bool shift : {false, true})
            for (const bool by_load : {false, true}) {
                const std::string path = dir + "/file", copy = dir + "/copy";
                const std::string what = std::string(f.source) + (shift ? " moved by a byte" : " with other units") +
                                         (by_load ? ", indexed by a load" : ", indexed by a catalog");
                const std::string v1 = reftest::slurp(kData + f.source);
                const std::string v2 = shift ? moved(v1) : units(v1);
                ASSERT_EQ(v1.size(), v2.size()) << what;
                std::ofstream(copy, std::ios::binary) << v2;
                resp::forget_indexes();
                std::string before;
                const bool kept = rewrite_keeping_key(path, v1, v2, [&] {
                    if (by_load) {
                        before = load(path + f.selector).failure;
                        return;
                    }
                    catalog_text(path);
                    before = catalog_text(path);  // the kept one
                });
                ASSERT_TRUE(kept) << what << ": the rewrite changed the file's key";
                const std::string after = catalog_text(path), want = catalog_text(copy);
                if (by_load) {
                    EXPECT_EQ(before, "") << what;
                } else if (!shift) {
                    EXPECT_NE(before, want) << what;
                }
                EXPECT_EQ(after, want) << what;
                EXPECT_EQ(catalog_text(path), want) << what << ", the catalog kept again";
            }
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
        const Loaded first = load(path + name), later = load(path + name);
        EXPECT_NE(first.records, nullptr) << first.failure;
        EXPECT_EQ(differences(first, later), "") << path;
        EXPECT_EQ(mapped(path), path == large) << path << (path == large ? " is not mapped" : " is mapped");
    }
    resp::forget_indexes();
    fs::remove_all(dir);
}

} // namespace
