// The inventory calls: the catalog of a file (every epoch with the
// selector that loads it), the description and check of one epoch, and
// responses their caller releases.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "load/load.hpp"
#include "inventory.h"
#include "readers/reader.hpp"
#include "ref_util.hpp"
#include "response.h"

namespace fs = std::filesystem;
using reftest::kData;

namespace {

// What describe says evaluation does with each stage's gain is what the
// loaded records hold, to the bit.
void expect_gains_of_records(const ResponseDescription &d, const Response &r) {
    ASSERT_EQ(d.nstages, r.ngroups);
    for (int k = 0; k < d.nstages; ++k) {
        const ResponseStage &s = d.stages[k];
        const Arr &a = *r.groups[k].parameters;
        EXPECT_EQ(s.factor, a.factor) << "stage " << k;
        EXPECT_EQ(s.gain_rule, a.gain_rule) << "stage " << k;
        EXPECT_EQ(s.rule_vetoed, a.rule_vetoed) << "stage " << k;
        EXPECT_EQ(s.used_a0, a.a0) << "stage " << k;
        EXPECT_EQ(s.used_gain, a.scale) << "stage " << k;
        EXPECT_EQ(s.used_gain_frequency, a.eval_gain_frequency) << "stage " << k;
    }
}

// Every epoch of every data file: its selector loads through get_response,
// unless the catalog says why it cannot; the loaded response has the
// catalog's stage count; describe (from the converted epoch) agrees with
// the catalog (from the reader's summary, where it gives one), and its
// gains with the records'.
TEST(Inventory, CatalogOfEveryDataFile) {
    int epochs = 0, unloadable = 0;
    for (const reftest::DataFile &f : reftest::data_files(reftest::only::responses)) {
        const fs::path p = f.path;
        SCOPED_TRACE(p.string());
        elog_clear();
        ResponseCatalog *cat = nullptr;
        if (response_catalog(p.c_str(), &cat) != RESPONSE_OK) {
            ADD_FAILURE() << take_log();
            continue;
        }
        EXPECT_GT(cat->nepochs, 0);
        for (int i = 0; i < cat->nepochs; ++i) {
            const ResponseEpoch &e = cat->epochs[i];
            ++epochs;
            elog_clear();
            Response *r = nullptr;
            const int rc = get_response(e.selector, &r);
            if (e.error) {
                EXPECT_LT(rc, 0) << e.selector << ": the catalog says " << e.error;
                continue;
            }
            if (!e.has_response) {
                EXPECT_LT(rc, 0) << e.selector << " has no response";
                continue;
            }
            if (rc != RESPONSE_OK) {
                // Listed from its summary, which converts no stage: the
                // fault shows when the epoch is loaded, and alike there.
                ResponseDescription *d = nullptr;
                EXPECT_LT(response_describe(e.selector, &d), 0) << e.selector;
                ++unloadable;
                continue;
            }
            EXPECT_EQ(r->ngroups, e.nstages) << e.selector;
            ResponseDescription *d = nullptr;
            ASSERT_EQ(response_describe(e.selector, &d), RESPONSE_OK) << take_log();
            EXPECT_STREQ(d->epoch.channel, e.channel);
            EXPECT_EQ(d->epoch.start, e.start);
            EXPECT_EQ(d->epoch.end, e.end);
            EXPECT_EQ(d->epoch.sample_rate, e.sample_rate);
            EXPECT_STREQ(d->epoch.input_units, e.input_units);
            EXPECT_STREQ(d->epoch.output_units, e.output_units);
            EXPECT_EQ(d->epoch.has_sensitivity, e.has_sensitivity);
            EXPECT_EQ(d->epoch.sensitivity, e.sensitivity);
            EXPECT_EQ(d->epoch.sensitivity_frequency, e.sensitivity_frequency);
            EXPECT_STREQ(d->epoch.instrument, e.instrument);
            EXPECT_EQ(d->nstages, e.nstages);
            expect_gains_of_records(*d, *r);
            response_description_free(d);
        }
        response_catalog_free(cat);
    }
    EXPECT_GT(epochs, 40);
    EXPECT_LE(unloadable, 2) << "epochs that list but do not load";
}

std::string number(double x) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
}

// Every epoch of the file's catalog against the description of the epoch
// its selector loads: each catalog field as describe gives it, or an error
// in both.  Returns the epochs compared; a failure names the file, the
// epoch, the field and both values.
int expect_catalog_as_described(const std::string &file) {
    elog_clear();
    ResponseCatalog *cat = nullptr;
    if (response_catalog(file.c_str(), &cat) != RESPONSE_OK) {
        ADD_FAILURE() << file << ": no catalog: " << take_log();
        return 0;
    }
    for (int i = 0; i < cat->nepochs; ++i) {
        const ResponseEpoch &e = cat->epochs[i];
        const std::string at = file + ", epoch " + std::to_string(i) + " (" + e.selector + ")";
        elog_clear();
        ResponseDescription *d = nullptr;
        const int rc = response_describe(e.selector, &d);
        const std::string log = take_log();
        if (e.error || !e.has_response) {
            EXPECT_LT(rc, 0) << at << ": the catalog says " << (e.error ? e.error : "no response")
                             << ", describe describes it";
            if (rc == RESPONSE_OK) response_description_free(d);
            continue;
        }
        if (rc != RESPONSE_OK) {
            ADD_FAILURE() << at << ": the catalog lists it without an error, describe fails:\n" << log;
            continue;
        }
        const ResponseEpoch &x = d->epoch;
        const struct {
            const char *field;
            std::string listed, described;
        } rows[] = {
            {"network", e.network, x.network},
            {"station", e.station, x.station},
            {"location", e.location, x.location},
            {"channel", e.channel, x.channel},
            {"start", number(e.start), number(x.start)},
            {"end", number(e.end), number(x.end)},
            {"instrument", e.instrument, x.instrument},
            {"sample_rate", number(e.sample_rate), number(x.sample_rate)},
            {"input_units", e.input_units, x.input_units},
            {"output_units", e.output_units, x.output_units},
            {"input_kind", std::to_string(e.input_kind), std::to_string(x.input_kind)},
            {"output_kind", std::to_string(e.output_kind), std::to_string(x.output_kind)},
            {"input_scale", number(e.input_scale), number(x.input_scale)},
            {"has_sensitivity", std::to_string(e.has_sensitivity), std::to_string(x.has_sensitivity)},
            {"sensitivity", number(e.sensitivity), number(x.sensitivity)},
            {"sensitivity_frequency", number(e.sensitivity_frequency), number(x.sensitivity_frequency)},
            {"nstages", std::to_string(e.nstages), std::to_string(d->nstages)},
            {"has_response", std::to_string(e.has_response), std::to_string(x.has_response)},
            {"latitude", number(cat->info[i].latitude), number(d->info.latitude)},
            {"longitude", number(cat->info[i].longitude), number(d->info.longitude)},
            {"elevation", number(cat->info[i].elevation), number(d->info.elevation)},
            {"depth", number(cat->info[i].depth), number(d->info.depth)},
            {"azimuth", number(cat->info[i].azimuth), number(d->info.azimuth)},
            {"dip", number(cat->info[i].dip), number(d->info.dip)},
            {"stated_sample_rate", number(cat->info[i].stated_sample_rate), number(d->info.stated_sample_rate)},
            {"sensor", cat->info[i].sensor, d->info.sensor},
            {"datalogger", cat->info[i].datalogger, d->info.datalogger},
            {"input_units_description", cat->info[i].input_units_description, d->info.input_units_description},
            {"output_units_description", cat->info[i].output_units_description, d->info.output_units_description},
        };
        for (const auto &r : rows)
            if (r.listed != r.described)
                ADD_FAILURE() << at << ": " << r.field << ": catalog " << r.listed << ", describe " << r.described;
        response_description_free(d);
    }
    const int n = cat->nepochs;
    response_catalog_free(cat);
    return n;
}

TEST(Inventory, CatalogAgreesWithDescribeOnEveryEpoch) {
    int files = 0, epochs = 0;
    for (const reftest::DataFile &f : reftest::data_files(reftest::only::responses)) {
        ++files;
        epochs += expect_catalog_as_described(f.path);
    }
    std::cout << files << " files, " << epochs << " epochs\n";
    EXPECT_GT(files, 100);
}

// Shapes no data file has, made from one: a decimation whose input rate is
// 0 (the rate then comes from the stage before), and a file cut inside a
// blockette, which the listing reports as the epoch's error with the stages
// it counts.
TEST(Inventory, CatalogAgreesWithDescribeOnMadeShapes) {
    const std::string furt = kData + "/resp/RESP.BW.FURT..EHZ";
    std::ifstream in(furt);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 479u);
    ASSERT_NE(lines[455].find("B057F04"), std::string::npos);  // stage 4's input rate
    const fs::path dir = fs::temp_directory_path() / ("inventory-shapes-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto write = [&](const char *name, std::size_t nlines, int edit, const std::string &with) {
        const fs::path p = dir / name;
        std::ofstream out(p);
        for (std::size_t i = 0; i < nlines; ++i) out << (static_cast<int>(i) == edit ? with : lines[i]) << "\n";
        return p.string();
    };
    const std::string rate0 =
        write("RESP.rate0", lines.size(), 455, "B057F04     Input sample rate:                     0.000000E+00");
    const std::string cut = write("RESP.cut", 300, -1, "");  // inside stage 4's B061 coefficients

    EXPECT_EQ(expect_catalog_as_described(rate0), 1);
    EXPECT_EQ(expect_catalog_as_described(cut), 1);
    ResponseCatalog *cat = nullptr;
    ASSERT_EQ(response_catalog(rate0.c_str(), &cat), RESPONSE_OK) << take_log();
    EXPECT_EQ(cat->epochs[0].sample_rate, 200) << rate0;
    response_catalog_free(cat);
    ASSERT_EQ(response_catalog(cut.c_str(), &cat), RESPONSE_OK) << take_log();
    ASSERT_NE(cat->epochs[0].error, nullptr);
    EXPECT_NE(std::string(cat->epochs[0].error).find("coefficients announced"), std::string::npos)
        << cat->epochs[0].error;
    EXPECT_EQ(cat->epochs[0].nstages, 4);
    response_catalog_free(cat);
    fs::remove_all(dir);
}

// A listing counts the rows of a list from their tags: rows written every
// way a file may write them (CRLF line ends, blanks before a tag, a comment
// among the rows, no newline after the last line) are counted as a load
// reads them, and a row missing is the epoch's error, as describe fails.
TEST(Inventory, CatalogCountsRowsWrittenEveryWay) {
    const std::string furt = kData + "/resp/RESP.BW.FURT..EHZ";
    std::ifstream in(furt);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines[99].rfind("B061F09", 0), 0u) << lines[99];  // inside stage 4's FIR coefficients
    const fs::path dir = fs::temp_directory_path() / ("inventory-rows-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const struct {
        const char *name;
        std::string row100, end;  // line 100 as written, and what ends each line
        bool last_newline, error;
    } cases[] = {
        {"CRLF", lines[99], "\r\n", true, false},
        {"blanks before a tag", "  \t" + lines[99], "\n", true, false},
        {"a comment among the rows", "# a comment\n" + lines[99], "\n", true, false},
        {"no newline at the end", lines[99], "\n", false, false},
        {"a row missing", "", "\n", true, true},
    };
    for (const auto &c : cases) {
        const fs::path p = dir / (std::string("RESP.") + c.name);
        {
            std::ofstream out(p, std::ios::binary);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i == 99 && c.row100.empty()) continue;
                out << (i == 99 ? c.row100 : lines[i]);
                if (i + 1 < lines.size() || c.last_newline) out << c.end;
            }
        }
        EXPECT_EQ(expect_catalog_as_described(p.string()), 1) << c.name;
        ResponseCatalog *cat = nullptr;
        ASSERT_EQ(response_catalog(p.string().c_str(), &cat), RESPONSE_OK) << c.name << ": " << take_log();
        EXPECT_EQ(cat->epochs[0].error != nullptr, c.error) << c.name << ": " << (cat->epochs[0].error ? cat->epochs[0].error : "");
        response_catalog_free(cat);
    }
    fs::remove_all(dir);
}

TEST(Inventory, CatalogFields) {
    const std::string path = kData + "/stationxml/IU_ANMO_BH.xml";
    ResponseCatalog *cat = nullptr;
    ASSERT_EQ(response_catalog(path.c_str(), &cat), RESPONSE_OK) << take_log();
    ASSERT_EQ(cat->nepochs, 9);
    const ResponseEpoch &e = cat->epochs[0];
    EXPECT_STREQ(e.network, "IU");
    EXPECT_STREQ(e.station, "ANMO");
    EXPECT_STREQ(e.location, "00");
    EXPECT_STREQ(e.channel, "BH1");
    EXPECT_STREQ(e.code, "IU.ANMO.00.BH1");
    EXPECT_EQ(e.sample_rate, 20);
    EXPECT_STREQ(e.input_units, "M/S");
    EXPECT_EQ(e.input_kind, RESPONSE_UNITS_VELOCITY);
    EXPECT_EQ(e.input_scale, 1);
    EXPECT_EQ(e.has_sensitivity, 1);
    EXPECT_EQ(e.sensitivity_frequency, 0.02);
    EXPECT_EQ(e.has_response, 1);
    EXPECT_EQ(e.error, nullptr);
    EXPECT_EQ(std::string(e.selector).rfind(path + "#IU.ANMO.00.BH1@", 0), 0u) << e.selector;
    const ResponseEpochInfo &i = cat->info[0];
    EXPECT_EQ(i.latitude, 34.945981);
    EXPECT_EQ(i.longitude, -106.457133);
    EXPECT_EQ(i.elevation, 1671);
    EXPECT_EQ(i.depth, 145);
    EXPECT_EQ(i.azimuth, 328);
    EXPECT_EQ(i.dip, 0);
    EXPECT_EQ(i.stated_sample_rate, 20);
    EXPECT_STREQ(i.sensor, "Geotech KS-54000 Borehole Seismometer");
    EXPECT_STREQ(i.input_units_description, "Velocity in Meters Per Second");
    EXPECT_STREQ(i.output_units_description, "Digital Counts");
    response_catalog_free(cat);
    // A format without them states none.
    ASSERT_EQ(response_catalog((kData + "/resp/RESP.IU.ANMO.00.BHZ").c_str(), &cat), RESPONSE_OK) << take_log();
    ASSERT_GT(cat->nepochs, 0);
    EXPECT_TRUE(std::isnan(cat->info[0].latitude) && std::isnan(cat->info[0].dip));
    EXPECT_STREQ(cat->info[0].sensor, "");
    response_catalog_free(cat);
}

// A listing of a selector's epochs: each pattern, window and time through
// the kept index of a StationXML and of a RESP file, the epochs it lists
// (their selectors, as the whole file's listing gives them) against those
// the selector matches among the whole file's; one that matches none fails
// as a load does, with the list of the file's epochs.
TEST(Inventory, CatalogOfASelector) {
    struct Case {
        const char *file, *selector;
        int epochs;  // -1: refused
    } cases[] = {
        {"/stationxml/IU_ANMO_BH.xml", "IU.ANMO.10.BH?", 6},
        {"/stationxml/IU_ANMO_BH.xml", "IU.ANMO.*.BHZ", 3},
        {"/stationxml/IU_ANMO_BH.xml", "*.*.??.BH1", 3},
        {"/stationxml/IU_ANMO_BH.xml", "IU.ANMO.0*.*", 3},
        {"/stationxml/IU_ANMO_BH.xml", "IU.ANMO.*.BH?@2013-01-01", 6},
        {"/stationxml/IU_ANMO_BH.xml", "IU.ANMO.10.*@2013-01-01~2015-01-01", 6},
        {"/stationxml/IU_ANMO_BH.xml", "@2014-08-12~2014-08-12", 6},
        {"/stationxml/IU_ANMO_BH.xml", "IU.ANMO.00.BHZ", 1},
        {"/stationxml/IU_ANMO_BH.xml", "IU.ANMO.--.BHZ", -1},
        {"/stationxml/IU_ANMO_BH.xml", "IU.ANMO.??.BHZ@2000-01-01~2001-01-01", -1},
        {"/resp/RESP.ANMO.IU._.BH_", "IU.ANMO.*.BH?", 9},
        {"/resp/RESP.ANMO.IU._.BH_", "IU.ANMO.?0.BH1", 3},
        // The file writes the empty location "??", which the reader takes for it; a selector's "??" is two
        // characters.
        {"/resp/RESP.IU.ANMO..BHZ", "IU.ANMO..BHZ", 5},
        {"/resp/RESP.IU.ANMO..BHZ", "IU.ANMO.--.BH?", 6},
        {"/resp/RESP.IU.ANMO..BHZ", "IU.ANMO.??.BHZ", -1},
        {"/resp/RESP.IU.ANMO..BHZ", "*.*.*.*@1991-01-01~1995-02-01", 4},
        {"/resp/RESP.IU.ANMO..BHZ", "IU.ANMO..BHZ@1991,023,22:25~1991,023,22:25", 1},  // one end, the next start
        {"/resp/RESP.IU.ANMO..BHZ", "IU.ANMO..BHZ@open~1989,241", 1},
    };
    for (const Case &c : cases) {
        const std::string path = kData + c.file, name = path + "#" + c.selector;
        SCOPED_TRACE(name);
        ResponseCatalog *all = nullptr, *cat = nullptr;
        ASSERT_EQ(response_catalog(path.c_str(), &all), RESPONSE_OK) << take_log();
        elog_clear();
        const int rc = response_catalog(name.c_str(), &cat);
        const std::string log = take_log();
        if (c.epochs < 0) {
            EXPECT_LT(rc, 0);
            EXPECT_EQ(response_last_error(), RESPONSE_E_SELECTION);
            EXPECT_EQ(log.rfind(path + ": no channel epoch matches '" + c.selector + "'; the file holds " +
                                    std::to_string(all->nepochs) + ":\n", 0),
                      0u)
                << log;
            response_catalog_free(all);
            continue;
        }
        ASSERT_EQ(rc, RESPONSE_OK) << log;
        const resp::Selector sel = resp::parse_selector(name, c.selector);
        std::vector<std::string> want, got;
        for (int i = 0; i < all->nepochs; ++i) {
            const ResponseEpoch &e = all->epochs[i];
            if (sel.matches(e.network, e.station, e.location, e.channel, e.start, e.end)) want.push_back(e.selector);
        }
        for (int i = 0; i < cat->nepochs; ++i) got.push_back(cat->epochs[i].selector);
        EXPECT_EQ(got, want);
        EXPECT_EQ(cat->nepochs, c.epochs);
        response_catalog_free(cat);
        response_catalog_free(all);
    }
}

// One epoch that fails to convert is that epoch's error; the others list.
TEST(Inventory, AFaultyEpochIsItsOwnError) {
    // The process id in the name keeps two test runs on one machine from writing the same file.
    const fs::path p = fs::temp_directory_path() / ("inventory-" + std::to_string(::getpid()) + ".sacpz");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the catalog opens it. The two records differ in the station and in the pole, where
    // the second has the word zero in place of a number.
    std::ofstream(p) << "* NETWORK : XX\n* STATION : A\n* LOCATION : \n* CHANNEL : BHZ\n"
                        "ZEROS 1\nPOLES 1\n-1 0\nCONSTANT 2\n"
                        "* NETWORK : XX\n* STATION : B\n* LOCATION : \n* CHANNEL : BHZ\n"
                        "ZEROS 1\nPOLES 1\n-1 zero\nCONSTANT 2\n";
    ResponseCatalog *cat = nullptr;
    ASSERT_EQ(response_catalog(p.c_str(), &cat), RESPONSE_OK) << take_log();
    ASSERT_EQ(cat->nepochs, 2);
    EXPECT_EQ(cat->epochs[0].error, nullptr);
    EXPECT_EQ(cat->epochs[0].nstages, 1);
    // The next line builds a string from this pointer, which must not be null, so the test stops
    // here if it is.
    ASSERT_NE(cat->epochs[1].error, nullptr);
    EXPECT_NE(std::string(cat->epochs[1].error).find("zero"), std::string::npos) << cat->epochs[1].error;
    response_catalog_free(cat);
    fs::remove(p);
    // Clearing the log first means the message found below can only come from the call on the
    // missing file.
    elog_clear();
    EXPECT_LT(response_catalog("/nonexistent/file.xml", &cat), 0);
    EXPECT_NE(take_log().find("/nonexistent/file.xml: cannot open"), std::string::npos);
}

TEST(Inventory, CheckGivesTheChannelsFindings) {
    const std::string name = kData + "/stationxml/TM.SKLT.__.BHZ_faulty_response.xml";
    ResponseFindings *f = nullptr;
    ASSERT_EQ(response_check(name.c_str(), &f), RESPONSE_OK) << take_log();
    std::string codes;
    // Joining the codes with single spaces lets one comparison check their number, their order and
    // the repeated unit-chain, and a mismatch prints the whole list.
    for (int i = 0; i < f->nfindings; ++i) codes += std::string(codes.empty() ? "" : " ") + f->findings[i].code;
    EXPECT_EQ(codes, "unit-chain unit-chain not-counts gain-product sensitivity");
    EXPECT_EQ(f->findings[3].severity, RESPONSE_WARNING);
    response_findings_free(f);
    // The name carries no selector and the file has nine epochs, so the call must fail and report
    // the count rather than settle on one of them.
    EXPECT_LT(response_check((kData + "/resp/RESP.ANMO.IU._.BH_").c_str(), &f), 0);  // nine epochs: which?
    EXPECT_NE(take_log().find("9 channel epochs match"), std::string::npos);
}

// Epochs of one code that overlap, across a file or the epochs a selector
// matches; the file's other codes, and a selection of one, have none.
TEST(Inventory, CheckEpochsFindsOverlaps) {
    const struct {
        std::string name;
        const char *want;  // the findings' texts up to their first ';'
    } cases[] = {
        {kData + "/resp/RESP.CT.SAVY..BHE", "CT.SAVY..BHE: 2 of its 2 epochs overlap another"},
        {kData + "/resp/RESP.CT.SAVY..BHE#CT.SAVY..BHE", "CT.SAVY..BHE: 2 of its 2 epochs overlap another"},
        {kData + "/resp/RESP.CT.SAVY..BHE#CT.SAVY..BHE@1995-03-01", ""},
        {kData + "/resp/RESP.H2.H2O.00.HHZ", "H2.H2O.00.HHZ: 83 of its 83 epochs overlap another"},
        {kData + "/resp/RESP.H2.H2O.00.HHZ#@2003-01-01", "H2.H2O.00.HHZ: 83 of its 83 epochs overlap another"},
        {kData + "/stationxml/IU_ANMO_BH.xml", ""},
    };
    for (const auto &c : cases) {
        ResponseFindings *f = nullptr;
        ASSERT_EQ(response_check_epochs(c.name.c_str(), &f), RESPONSE_OK) << c.name << take_log();
        std::string got;
        for (int i = 0; i < f->nfindings; ++i) {
            EXPECT_STREQ(f->findings[i].code, "overlap");
            EXPECT_EQ(f->findings[i].stage, 0);
            const std::string t = f->findings[i].text;
            got += t.substr(0, t.find(';'));
        }
        EXPECT_EQ(got, c.want) << c.name;
        response_findings_free(f);
    }
    ResponseFindings *f = nullptr;
    EXPECT_LT(response_check_epochs((kData + "/none.xml").c_str(), &f), 0);
    EXPECT_NE(take_log().find("none.xml: cannot open"), std::string::npos);
    EXPECT_LT(response_check_epochs((kData + "/resp/RESP.CT.SAVY..BHE#CT.SAVY..BHE@x").c_str(), &f), 0);
    EXPECT_EQ(response_last_error(), RESPONSE_E_ARGUMENT);
    elog_clear();
}

// How a file gives an FIR's taps, and a polynomial's coefficients, which no
// record holds.
TEST(Inventory, DescribeGivesSymmetryAndCoefficients) {
    struct Case {
        std::string name;
        std::string want;  // per stage: its symmetry (N, O, E) or coefficients, "-" for neither
    };
    const Case cases[] = {
        {kData + "/resp/RESP.HAW.CO.00.HHZ.counts", "- - N E E O E E O O O"},
        {kData + "/json/every_stage.json", "- N - - - [0 2.5]"},
        {kData + "/resp/RESP.blockette_62", "[800 0.00015] N N"},
    };
    for (const Case &c : cases) {
        ResponseDescription *d = nullptr;
        ASSERT_EQ(response_describe(c.name.c_str(), &d), RESPONSE_OK) << take_log();
        std::string have;
        for (int i = 0; i < d->nstages; ++i) {
            const ResponseStage &s = d->stages[i];
            have += i ? " " : "";
            if (s.type == RESPONSE_POLYNOMIAL) {
                have += "[";
                for (int k = 0; k < s.ncoefficients; ++k) {
                    char buf[32];
                    // The %.6g format drops trailing zeros, so coefficients 0 and 2.5 come out as
                    // "0 2.5" and 0.00015 keeps its plain form.
                    std::snprintf(buf, sizeof buf, "%s%.6g", k ? " " : "", s.coefficients[k]);
                    have += buf;
                }
                have += "]";
            } else {
                EXPECT_EQ(s.ncoefficients, 0);
                EXPECT_EQ(s.coefficients, nullptr);
                // The symmetry value is used as an index into the literal: 0 gives N, 1 gives O
                // and 2 gives E. Reordering the symmetry constants would change the letters.
                have += s.type != RESPONSE_FIR ? "-" : std::string(1, "NOE"[s.symmetry]);
            }
        }
        EXPECT_EQ(have, c.want) << c.name;
        response_description_free(d);
    }
}

// ---------------------------------------------------------------- selectors

bool has_code(const resp::Candidate &c) { return !c.net.empty() && !c.sta.empty() && !c.cha.empty(); }

// The selector of epoch i of all by its definition, each epoch against
// every other: the first try (its start, then the ends of its rivals inside
// it, rounded up to the second) that no rival holds; its rivals are the
// epochs of its channel, or every other epoch where it has no codes.
resp::EpochName brute_selector(const std::vector<resp::Candidate> &all, std::size_t i) {
    const resp::Candidate &c = all[i];
    std::vector<const resp::Candidate *> rivals;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const resp::Candidate &o = all[k];
        if (k != i && (!has_code(c) || (o.net == c.net && o.sta == c.sta && o.loc == c.loc && o.cha == c.cha)))
            rivals.push_back(&o);
    }
    std::vector<double> tries;
    if (!std::isinf(c.start)) tries.push_back(std::ceil(c.start));
    for (const resp::Candidate *o : rivals)
        if (o->end > c.start && o->end < c.end) tries.push_back(std::ceil(o->end));
    std::sort(tries.begin(), tries.end());
    resp::EpochName name;
    if (has_code(c)) name.selector = c.net + "." + c.sta + "." + c.loc + "." + c.cha;
    auto bound = [](double t) { return std::isinf(t) ? std::string("open") : resp::format_time(t); };
    bool own = false;
    for (double x : tries) {
        if (!(c.start <= x && x < c.end)) continue;
        if (std::none_of(rivals.begin(), rivals.end(),
                         [&](const resp::Candidate *o) { return o->start <= x && x < o->end; })) {
            name.selector += "@" + resp::format_time(x);
            own = true;
            break;
        }
    }
    if (!own && (!rivals.empty() || !std::isinf(c.start)))
        name.selector += "@" + bound(c.start) + "/" + bound(c.end);
    for (const resp::Candidate *o : rivals) name.twin = name.twin || (o->start == c.start && o->end == c.end);
    return name;
}

std::string shape_text(const std::vector<resp::Candidate> &all) {
    std::string s;
    for (const resp::Candidate &c : all)
        s += "\n  " + c.net + "." + c.sta + "." + c.loc + "." + c.cha + " " + number(c.start) + " " + number(c.end);
    return s;
}

// The selectors of all against the brute force; a failure prints the shape
// and both values.  Returns the epochs compared.
std::size_t expect_brute_selectors(const std::string &what, const std::vector<resp::Candidate> &all,
                                   const std::vector<std::string> &selectors) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const resp::EpochName want = brute_selector(all, i);
        if (selectors[i] != want.selector && bad++ < 5)
            ADD_FAILURE() << what << ", epoch " << i << ": selector " << selectors[i] << ", by the definition "
                          << want.selector << (all.size() <= 40 ? "; the epochs:" + shape_text(all) : "");
    }
    return all.size();
}

resp::Candidate epoch(const char *code, double start, double end) {
    resp::Candidate c;
    if (*code) {
        const std::string s = code;
        const std::size_t a = s.find('.'), b = s.find('.', a + 1), d = s.find('.', b + 1);
        c.net = s.substr(0, a), c.sta = s.substr(a + 1, b - a - 1), c.loc = s.substr(b + 1, d - b - 1);
        c.cha = s.substr(d + 1);
    }
    c.start = start, c.end = end;
    return c;
}

// Shapes of epochs that no data file has: twins, nesting, overlapping
// chains, open starts and ends, epochs inside one second, epochs without
// codes beside coded ones, an end before its start, and random sets.
TEST(Inventory, EpochSelectorsAreTheBruteForceOnMadeShapes) {
    const double t0 = 1.6e9, inf = resp::kOpenEnd, no = resp::kNoStart;
    const char *const a = "XX.A..BHZ", *const b = "XX.B.00.BHZ";
    struct Shape {
        const char *name;
        std::vector<resp::Candidate> epochs;
    };
    std::vector<Shape> shapes = {
        {"one epoch", {epoch(a, t0, t0 + 100)}},
        {"one epoch without a start", {epoch(a, no, inf)}},
        {"one epoch without codes", {epoch("", t0 + 0.5, inf)}},
        {"twins", {epoch(a, t0, t0 + 100), epoch(a, t0, t0 + 100)}},
        {"twins and a third", {epoch(a, t0, t0 + 100), epoch(a, t0, t0 + 100), epoch(a, t0 + 50, t0 + 200)}},
        {"nested",
         {epoch(a, t0, t0 + 100), epoch(a, t0 + 10, t0 + 20), epoch(a, t0 + 12, t0 + 15),
          epoch(a, t0 + 12, t0 + 15.5)}},
        {"nested, fractional",
         {epoch(a, t0 + 0.25, t0 + 100.5), epoch(a, t0 + 0.5, t0 + 20.25), epoch(a, t0 + 19.75, t0 + 20.5)}},
        {"chain", {epoch(a, t0, t0 + 10), epoch(a, t0 + 5, t0 + 15), epoch(a, t0 + 10, t0 + 20)}},
        {"chain, fractional",
         {epoch(a, t0 + 0.5, t0 + 10.5), epoch(a, t0 + 10.2, t0 + 20.7), epoch(a, t0 + 20.1, t0 + 20.9),
          epoch(a, t0 + 20.6, t0 + 30)}},
        {"touching", {epoch(a, t0, t0 + 10), epoch(a, t0 + 10, t0 + 20), epoch(a, t0 + 20, inf)}},
        {"open starts and ends",
         {epoch(a, no, t0 + 10), epoch(a, t0 + 5, inf), epoch(a, no, inf), epoch(a, t0 + 2.5, t0 + 7)}},
        {"within one second", {epoch(a, t0 + 0.2, t0 + 0.7), epoch(a, t0 + 0.5, t0 + 0.9), epoch(a, t0, t0 + 1)}},
        {"an end before its start", {epoch(a, t0 + 10, t0 + 5), epoch(a, t0, t0 + 20), epoch(a, t0 + 2, t0 + 8)}},
        {"two channels, the same times", {epoch(a, t0, t0 + 10), epoch(b, t0, t0 + 10), epoch(a, t0 + 5, inf)}},
        {"without codes beside coded epochs",
         {epoch("", t0, t0 + 10), epoch(a, t0 + 5, t0 + 15), epoch("", t0 + 12, inf), epoch(b, no, t0 + 3)}},
        {"codes that differ in one field", {epoch(a, t0, t0 + 10), epoch("XX.A.00.BHZ", t0, t0 + 10)}},
    };
    // Each epoch overlapping all the others, and each inside the one before.
    Shape all{"300 epochs, each overlapping all", {}}, inside{"300 epochs, each inside the one before", {}};
    for (int i = 0; i < 300; ++i) {
        all.epochs.push_back(epoch(a, t0 + 86400.0 * i, t0 + 86400.0 * (300 + i)));
        inside.epochs.push_back(epoch(a, t0 + 10.5 * i, t0 + 10000 - 7.25 * i));
    }
    shapes.push_back(all);
    shapes.push_back(inside);
    // Random sets on a grid of quarter seconds, with open bounds and codes of
    // two channels or none.
    unsigned long long seed = 12345;
    auto next = [&](unsigned n) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((seed >> 33) % n);
    };
    std::vector<std::string> names(400);
    for (std::string &name : names) {
        name = "random set " + std::to_string(&name - names.data());
        Shape r{name.c_str(), {}};
        const unsigned n = 2 + next(12);
        for (unsigned k = 0; k < n; ++k) {
            const double s = next(8) == 0 ? no : t0 + 0.25 * next(40);
            const double e = next(8) == 0 ? inf : t0 + 0.25 * next(40);
            const unsigned which = next(5);
            r.epochs.push_back(epoch(which == 0 ? "" : which < 3 ? a : b, s, e));
        }
        shapes.push_back(r);
    }
    std::size_t twins = 0;
    for (const Shape &shape : shapes) {
        const std::vector<resp::EpochName> got = resp::epoch_selectors(shape.epochs);
        ASSERT_EQ(got.size(), shape.epochs.size()) << shape.name;
        std::vector<std::string> selectors;
        for (const resp::EpochName &g : got) selectors.push_back(g.selector);
        expect_brute_selectors(shape.name, shape.epochs, selectors);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const bool twin = brute_selector(shape.epochs, i).twin;
            twins += twin;
            EXPECT_EQ(got[i].twin, twin) << shape.name << ", epoch " << i << ":" << shape_text(shape.epochs);
        }
    }
    EXPECT_GT(twins, 10u);
}

// Every data file's catalog gives each epoch the selector of the brute force.
TEST(Inventory, CatalogSelectorsAreTheBruteForceOnEveryFile) {
    std::size_t files = 0, epochs = 0;
    for (const reftest::DataFile &f : reftest::data_files(reftest::only::responses)) {
        const std::string &path = f.path;
        ResponseCatalog *cat = nullptr;
        if (response_catalog(path.c_str(), &cat) != RESPONSE_OK) {
            ADD_FAILURE() << path << ": no catalog: " << take_log();
            continue;
        }
        std::vector<resp::Candidate> all;
        std::vector<std::string> selectors;
        for (int i = 0; i < cat->nepochs; ++i) {
            const ResponseEpoch &e = cat->epochs[i];
            resp::Candidate c;
            c.net = e.network, c.sta = e.station, c.loc = e.location, c.cha = e.channel;
            c.start = e.start, c.end = e.end;
            all.push_back(c);
            const std::string sel = e.selector;
            selectors.push_back(sel == path ? "" : sel.substr(path.size() + 1));
        }
        response_catalog_free(cat);
        ++files;
        epochs += expect_brute_selectors(path, all, selectors);
    }
    std::cout << files << " files, " << epochs << " epochs\n";
    EXPECT_GT(files, 100u);
}

// An owned response has get_response's values, and goes back once.
TEST(Inventory, OpenAndRelease) {
    const std::string name = kData + "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2001-01-01";
    Response *kept = reftest::load(name), *own = nullptr;
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(response_open(name.c_str(), &own), RESPONSE_OK) << take_log();
    for (double f : {0.01, 1.0, 10.0}) EXPECT_EQ(reftest::eval_at(own, f), reftest::eval_at(kept, f)) << f;
    // Only this first release succeeds. Below, the same pointer value is passed again, then a
    // response obtained through the other loading call, then null, and all three must be refused.
    EXPECT_EQ(response_release(own), RESPONSE_OK);
    elog_clear();
    EXPECT_LT(response_release(own), 0);
    EXPECT_LT(response_release(kept), 0);
    EXPECT_LT(response_release(nullptr), 0);
    EXPECT_NE(take_log().find("response_release: not a response that response_open handed out"), std::string::npos);
}

// Every name the library gives a code, in every table, and none for a code
// or a table outside them.
TEST(Inventory, NamesOfCodes) {
    const struct {
        int names;
        std::vector<const char *> want;  // the names of codes 0, 1, ...
    } tables[] = {
        {RESPONSE_NAMES_UNITS, {"other", "displacement", "velocity", "acceleration", "pressure", "strain"}},
        {RESPONSE_NAMES_STAGE, {"PAZ", "FAP", "FIR", "IIR", "FAP2", "POLYNOMIAL"}},
        {RESPONSE_NAMES_TRANSFER, {"none", "rad/s", "Hz", "digital"}},
        {RESPONSE_NAMES_GAIN_RULE, {"as written", "at gain frequency", "tap sum"}},
        {RESPONSE_NAMES_SYMMETRY, {"none", "odd", "even"}},
        {RESPONSE_NAMES_SEVERITY, {"note", "warning", "error"}},
        {RESPONSE_NAMES_GAIN_RULES, {"field", "as written"}},
        {RESPONSE_NAMES_ERROR, {"none", "open", "not-response", "malformed", "selection", "limit", "evaluate",
                                "range", "units", "memory", "argument", "internal", "unwritable"}},
        {RESPONSE_NAMES_FINDING, {"a0", "a0-replaced", "gain-frequency", "fir-sum", "gain-product", "sensitivity",
                                  "no-sensitivity", "nyquist", "sacpz-constant", "rate-chain", "rate-missing", "channel-rate",
                                  "unit-chain", "not-counts", "missing-gain", "polynomial", "delay", "overlap"}},
    };
    for (const auto &t : tables) {
        for (std::size_t code = 0; code < t.want.size(); ++code) {
            const char *got = response_name(t.names, static_cast<int>(code));
            EXPECT_STREQ(got, t.want[code]) << "table " << t.names << " code " << code;
        }
        EXPECT_EQ(response_name(t.names, -1), nullptr) << "table " << t.names;
        EXPECT_EQ(response_name(t.names, static_cast<int>(t.want.size())), nullptr) << "table " << t.names;
    }
    EXPECT_EQ(response_name(9, 0), nullptr);
    EXPECT_EQ(response_name(-1, 0), nullptr);
    // The codes the records carry are named as these tables say.
    ResponseDescription *d = nullptr;
    ASSERT_EQ(response_describe((kData + "/stationxml/IU_ANMO_BH.xml#IU.ANMO.00.BHZ@2013-01-01").c_str(), &d),
              RESPONSE_OK)
        << take_log();
    EXPECT_STREQ(response_name(RESPONSE_NAMES_STAGE, d->stages[0].type), "PAZ");
    EXPECT_STREQ(response_name(RESPONSE_NAMES_TRANSFER, d->stages[0].transfer), "rad/s");
    EXPECT_STREQ(response_name(RESPONSE_NAMES_UNITS, d->epoch.input_kind), "velocity");
    EXPECT_STREQ(response_name(RESPONSE_NAMES_GAIN_RULE, d->stages[0].gain_rule), "as written");
    EXPECT_STREQ(response_name(RESPONSE_NAMES_GAIN_RULES, d->gain_rules), "field");
    response_description_free(d);
}

// The text of a time through the C call: the formatter's, cut to the
// buffer as snprintf cuts, and refused without a buffer.
TEST(Inventory, TimeText) {
    char text[RESPONSE_TIME_TEXT_SIZE];
    const struct {
        double t;
        const char *want;
    } cases[] = {
        {1273622399.9999998, "2010-05-11T23:59:59.9999998"},
        {-3e-7, "1969-12-31T23:59:59.9999997"},
        {INFINITY, "open"},
        {-INFINITY, "-"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(response_time_text(c.t, text, sizeof text), static_cast<int>(std::strlen(c.want))) << c.want;
        EXPECT_STREQ(text, c.want);
    }
    // The longest text there is fits.
    const int n = response_time_text(-5e-324, text, sizeof text);
    EXPECT_EQ(n, 20 + 324);
    EXPECT_LT(n, RESPONSE_TIME_TEXT_SIZE);
    EXPECT_EQ(std::string(text).substr(0, 22), "1969-12-31T23:59:59.99");
    EXPECT_EQ(response_time_text(0.5, text, 8), 21);
    EXPECT_STREQ(text, "1970-01");
    elog_clear();
    EXPECT_EQ(response_time_text(0, nullptr, 10), RESPONSE_ERR);
    EXPECT_EQ(response_time_text(0, text, 0), RESPONSE_ERR);
    EXPECT_NE(take_log().find("response_time_text: no place for the text"), std::string::npos);
}

} // namespace
