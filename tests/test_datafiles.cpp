// The outcome of loading every real data file (tests/data/resp, stationxml,
// sacpz): one table of file, selector and outcome, either the kinds of the
// groups it loads or a fragment of the error it fails with.  The table is
// printed as the test runs, as the overview of what the library makes of
// the files seismologists hold.
#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ref_util.hpp"

namespace fs = std::filesystem;
using namespace reftest;

namespace {

struct Outcome {
    const char *file;      // under tests/data
    const char *selector;  // after '#', or empty for the whole file
    const char *kinds;     // groups loaded, or null when the load fails
    const char *error;     // fragment of the log of a failed load
    const char *why;       // what the row shows
    // A reader's known fault, with its diagnosis: the row is printed but
    // checked by DataFiles.KnownFaults, which skips while the fault stands.
    const char *fault = nullptr;
};

const char *const kFir9 = "FIR FIR FIR FIR FIR FIR FIR FIR FIR";

const std::vector<Outcome> &outcomes() {
    static const std::string paz_paz_fir9 = std::string("PAZ PAZ ") + kFir9;
    static const std::string paz_fir9 = std::string("PAZ ") + kFir9;
    static const std::vector<Outcome> t = {
        // SEED RESP
        {"resp/6D6-Trillium-250sps.resp", "", "PAZ FIR FIR FIR FIR FIR FIR", nullptr,
         "B054 without coefficients but with B057 is FIR [1.0]; EVEN FIR of 318 listed = 636 taps", nullptr},
        {"resp/RESP.ANMO.IU._.BH_", "", nullptr, "9 channel epochs match", "nine epochs: a selector is needed", nullptr},
        {"resp/RESP.ANMO.IU._.BH_", "IU.ANMO.10.BHZ@2007-06-01", "PAZ FIR FIR FIR FIR", nullptr,
         "one of nine channel epochs", nullptr},
        {"resp/RESP.BW.FURT..EHZ", "", "PAZ FIR FIR FIR", nullptr, "B061 of symmetry A and C", nullptr},
        {"resp/RESP.CT.SAVY..BHE", "@1995,100", paz_fir9.c_str(), nullptr, "before the second epoch begins", nullptr},
        {"resp/RESP.CT.SAVY..BHE", "@1995,250", nullptr, "2 channel epochs match",
         "overlapping epochs: both contain the time", nullptr},
        {"resp/RESP.HAW.CO.00.HHZ.counts", "", paz_paz_fir9.c_str(), nullptr, "B058-only stage 2 is a gain", nullptr},
        {"resp/RESP.IM.ATTU..BHE", "", nullptr, "2 channel epochs match", "two epochs", nullptr},
        {"resp/RESP.IM.ATTU..BHE", "IM.ATTU..BHE@1998,100", "FAP", nullptr, "B055 response list", nullptr},
        {"resp/RESP.IU.ANMO..BHZ", "IU.ANMO..BHZ@1990-01-01", "PAZ FIR FIR FIR", nullptr,
         "two B054 of one stage merged (400 + 48 taps)", nullptr},
        {"resp/RESP.IU.ANMO..BHZ", "IU.ANMO.--.BHX", "PAZ FIR FIR FIR", nullptr, "the one BHX epoch, location --", nullptr},
        {"resp/RESP.IU.ANMO..BHZ", "IU.ANMO..BHZ", nullptr, "5 channel epochs match", "five BHZ epochs", nullptr},
        {"resp/RESP.IU.ANMO.00.BHZ", "@2000,293,16:00:00", "PAZ FIR FIR FIR FIR FIR", nullptr,
         "an end is exclusive: the second epoch", nullptr},
        {"resp/RESP.JM.NMIA0.00.HHN", "", paz_paz_fir9.c_str(), nullptr, "no stage 0; channel HNN inside", nullptr},
        {"resp/RESP.JM.NMIA0.00.HHN", "JM.NMIA0.00.HHN", nullptr, "no channel epoch matches",
         "the file name's channel is not the one inside", nullptr},
        {"resp/RESP.NZ.CRLZ.10.HHZ", "", "PAZ FIR FIR FIR FIR FIR", nullptr, "B053 type B (Hz)", nullptr},
        {"resp/RESP.SG.ST..LDO", "", "PAZ PAZ", nullptr, "gain-only stages, one a B054 without B057", nullptr},
        {"resp/RESP.XX.NS085..BHZ.STS2_gen3.120.1500", "", "PAZ FIR", nullptr, "one-tap B054 with B057", nullptr},
        {"resp/RESP.Z.CGV..HYZ", "", paz_paz_fir9.c_str(), nullptr, "NRL gain frequencies", nullptr},
        {"resp/RESP.ZH.ILSE1..EHE.response-3", "", paz_paz_fir9.c_str(), nullptr, "twin of station-3.xml", nullptr},
        {"resp/RESP.blockette_62", "", "POLYNOMIAL FIR FIR", nullptr, "B062 polynomial stage", nullptr},
        {"resp/RESP.blockette_62_as_stage_0", "", "POLYNOMIAL", nullptr, "a polynomial given as stage 0 only", nullptr},
        {"resp/RESP.decimation_without_gain", "", "FIR", nullptr, "B057 alone is FIR [1.0]", nullptr},
        {"resp/RESP.many_zero_frequencies", "", "PAZ FIR FIR FIR FIR FIR FIR", nullptr, "gains at 0 Hz", nullptr},
        {"resp/RESP.multiple_gain_blockettes", "", "PAZ", nullptr, "four B058 in one stage", nullptr},
        {"resp/RESP.regression_1", "", "PAZ FIR FIR FIR FIR FIR FIR FIR FIR FIR FIR", nullptr,
         "B060 references to B041/B043/B044/B047/B048 dictionaries", nullptr},
        {"resp/RESP.strain_meter", "", "PAZ PAZ FIR FIR", nullptr, "B054 with a denominator", nullptr},
        // StationXML
        {"stationxml/AU.MEEK.xml", "", "PAZ PAZ FIR FIR FIR", nullptr, "empty stage; IIR in Coefficients", nullptr},
        {"stationxml/DK.BSD..BHZ.xml", "", "PAZ PAZ FIR FIR FIR FIR FIR FIR IIR FIR", nullptr,
         "DIGITAL PAZ without Decimation: rate from its neighbours", nullptr},
        {"stationxml/G_CAN__LHZ.xml", "", "PAZ PAZ FIR FIR FIR", nullptr, "LAPLACE (HERTZ)", nullptr},
        {"stationxml/IU_ANMO_BH.xml", "", nullptr, "9 channel epochs match", "nine epochs", nullptr},
        {"stationxml/IU_ANMO_BH.xml", "IU.ANMO.00.BH1", "PAZ FIR FIR", nullptr, "A0 10 % off its poles", nullptr},
        {"stationxml/TITA1.HGZ", "", "PAZ FIR FIR FIR FIR FIR", nullptr, "SeisComP single line", nullptr},
        {"stationxml/TM.SKLT.__.BHZ_faulty_response.xml", "", "PAZ PAZ FIR FIR FIR FIR FIR FIR IIR", nullptr,
         "DIGITAL PAZ with Decimation", nullptr},
        {"stationxml/XM.05.xml", "", "PAZ FIR FIR FIR FIR", nullptr, "ODD FIRs", nullptr},
        {"stationxml/co_jsc.staxml", "", "PAZ FIR FIR", nullptr, "FIR NONE", nullptr},
        {"stationxml/hydrophone_response_PA.xml", "", "PAZ PAZ FIR FIR FIR FIR FIR FIR", nullptr,
         "pressure; empty stage", nullptr},
        {"stationxml/issue3275.xml", "", "FAP", nullptr, "ResponseList; no Network startDate", nullptr},
        {"stationxml/polynomial_response.xml", "", "POLYNOMIAL FIR", nullptr, "Polynomial stage", nullptr},
        {"stationxml/station-3.xml", "", paz_paz_fir9.c_str(), nullptr, "twin of RESP.ZH.ILSE1..EHE.response-3", nullptr},
        {"stationxml/only_soh.xml", "", nullptr, "2 channel epochs match", "two epochs, one with an empty Response",
         nullptr},
        {"stationxml/only_soh.xml", "TA.034A..ACE", nullptr, "an empty Response describes no response",
         "the epoch with no response", nullptr},
        {"stationxml/only_soh.xml", "TA.034A.EP.QEP", "PAZ FIR", nullptr, "PAZ without poles or zeros, 1e-7 sps",
         nullptr},
        // SAC pole-zero
        {"sacpz/IU_ANMO_BH.sacpz", "", nullptr, "9 channel epochs match", "nine blocks", nullptr},
        {"sacpz/IU_ANMO_BH.sacpz", "IU.ANMO.10.BHZ@2014-08-12", "PAZ", nullptr, "an epoch starting at its time", nullptr},
        {"sacpz/SAC_PZs_NZ_CRLZ_HHZ", "", "PAZ", nullptr, "no headers", nullptr},
        {"sacpz/hrv.bhe.sacpz", "", "PAZ", nullptr, "implicit zeros at the origin", nullptr},
        {"sacpz/onezero.sacpz", "", "PAZ", nullptr, "a differentiator", nullptr},
    };
    return t;
}

std::string first_line(const std::string &s) { return s.substr(0, s.find('\n')); }

// Loads a row; returns the outcome line and, when it is not the expected
// one, why not.
std::string run(const Outcome &o, std::string &mismatch) {
    const std::string sel = o.selector[0] ? std::string("#") + o.selector : std::string();
    std::string why;
    Response *r = load(kData + "/" + o.file + sel, &why);
    mismatch.clear();
    if (r) {
        if (!o.kinds)
            mismatch = "loads (" + kinds(r) + "); expected an error containing \"" + o.error + "\"";
        else if (kinds(r) != o.kinds)
            mismatch = "loads " + kinds(r) + "; expected " + o.kinds;
        return "loads " + std::to_string(r->ngroups) + " groups: " + kinds(r);
    }
    if (!o.error)
        mismatch = std::string("fails; expected ") + o.kinds + ":\n" + why;
    else if (why.find(o.error) == std::string::npos)
        mismatch = std::string("fails otherwise than with \"") + o.error + "\":\n" + why;
    // The most specific line, less the data directory.
    std::string line = first_line(why);
    if (line.rfind(kData, 0) == 0) line = line.substr(kData.size() + 1);
    return "fails: " + line;
}

TEST(DataFiles, EveryFileLoadsOrFailsAsIntended) {
    std::cout << "\nOutcome of every data file:\n";
    for (const Outcome &o : outcomes()) {
        std::string mismatch;
        const std::string got = run(o, mismatch);
        if (!mismatch.empty() && !o.fault) ADD_FAILURE() << o.file << "#" << o.selector << ": " << mismatch;
        std::cout << "  " << std::left << std::setw(45) << o.file << " " << std::setw(27)
                  << (o.selector[0] ? o.selector : "-") << " " << got << "  [" << o.why << "]"
                  << (o.fault && !mismatch.empty() ? "  KNOWN FAULT" : "") << "\n";
    }
    std::cout << std::flush;
}

TEST(DataFiles, KnownFaults) {
    std::string open;
    for (const Outcome &o : outcomes()) {
        if (!o.fault) continue;
        std::string mismatch;
        run(o, mismatch);
        if (!mismatch.empty()) open += std::string("\n") + o.file + ": " + o.fault + "\n  " + mismatch;
    }
    if (!open.empty()) GTEST_SKIP() << "reader faults not fixed yet:" << open;
}

TEST(DataFiles, TheTableNamesEveryFile) {
    std::set<std::string> listed;
    for (const Outcome &o : outcomes()) listed.insert(o.file);
    for (const char *dir : {"resp", "stationxml", "sacpz"}) {
        std::vector<std::string> files;
        for (const auto &e : fs::directory_iterator(kData + "/" + dir))
            if (e.is_regular_file()) files.push_back(std::string(dir) + "/" + e.path().filename().string());
        EXPECT_FALSE(files.empty()) << dir;
        for (const std::string &f : files) EXPECT_TRUE(listed.count(f)) << f << " is not in the table";
    }
    for (const std::string &f : listed) EXPECT_TRUE(fs::exists(kData + "/" + f)) << f << " does not exist";
}

} // namespace
