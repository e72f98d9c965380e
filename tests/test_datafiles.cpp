// The outcome of loading every real data file (tests/data, and the files of
// the shared collection that are not copied here: more/, more2/ and
// waveforms/, read in place; data_files.hpp): one table of file, selector
// and outcome, either the kinds of the groups it loads or what its error
// says.  A file that loads must log nothing, name
// itself as loaded, give its groups in stage order and evaluate.  The table
// is printed as the test runs, as the overview of what the library makes of
// the files seismologists hold.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ref_util.hpp"

namespace fs = std::filesystem;
using namespace reftest;

namespace {

// One row of the table: what to load and what must come of it. A row expects either success, with
// kinds filled and error null, or failure, with kinds empty and error set. The functions below
// tell the two apart by those fields alone, so a row with neither would hand a null error to the
// message built in run. The pointers refer to string literals, which live as long as the program,
// so rows can be copied freely.
struct Outcome {
    // Used as written in three places: data_path turns it into a path, the table prints it, and
    // DataFiles.TheTableNamesEveryFile compares it with the names of the files found on disk. A
    // changed prefix or spelling therefore breaks the last test even if the load still works.
    const char *file;      // under tests/data, or "more/...", "more2/...", "waveforms/..." in the shared
                           // collection (files not copied here, some for their licence): data_path
    const char *selector;  // after '#', or empty for the whole file
    // Compared as a whole string with what kinds() returns for the loaded response, so order,
    // number and the single blanks between names all count: "PAZ FIR" does not match "PAZ FIR
    // FIR". Being empty is what marks the row as an expected failure.
    std::string kinds;     // groups loaded, or empty when the load fails
    // Each fragment is looked for separately in the whole log, so the order in the log does not
    // matter and text between fragments is free. A fragment cannot itself hold a '|', since that
    // always splits.
    const char *error;     // for a failure: fragments of its log, '|' between them, each of which it holds
    // Only printed at the end of the row's line; no check reads it.
    const char *why;       // what the row shows
    // A reader's known fault, with its diagnosis: the row is printed but
    // checked by DataFiles.KnownFaults, which skips while the fault stands.
    const char *fault = nullptr;
};

// Builds the tail of a kinds string with blanks between the names but none at either end, so that
// it can follow a prefix ending in a blank: firs(3) is "FIR FIR FIR", and firs(0) is empty.
std::string firs(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? " FIR" : "FIR";
    return s;
}

// The table shared by all three tests. One file may have several rows, one for each selector tried
// on it, and often one without a selector that shows how many epochs compete. A new data file
// needs at least one row here, or DataFiles.TheTableNamesEveryFile fails.
const std::vector<Outcome> &outcomes() {
    // Both prefixes end in a blank because firs() starts without one. PP + firs(3) gives "PAZ PAZ
    // FIR FIR FIR", five groups; a kind after the FIRs has to bring its own blank, as in PP +
    // firs(6) + " IIR".
    const std::string P = "PAZ ", PP = "PAZ PAZ ";
    // Static, so the rows are built on the first call only and the reference returned stays valid
    // for the whole run. The trailing fault member is left out of a row that has none and is then
    // null through its default initializer.
    static const std::vector<Outcome> t = {
        // SEED RESP
        {"resp/6D6-Trillium-250sps.resp", "", P + firs(6), nullptr,
         "B054 without coefficients but with B057 is FIR [1.0]; EVEN FIR of 318 listed = 636 taps"},
        {"resp/RESP.ANMO.IU._.BH_", "", "", "9 channel epochs match", "nine epochs: a selector is needed"},
        {"resp/RESP.ANMO.IU._.BH_", "IU.ANMO.10.BHZ@2007-06-01", P + firs(4), nullptr, "one of nine channel epochs"},
        {"resp/RESP.ANMO.IU._.BH_", "IU.ANMO.10.BH1@2007-06-01", P + firs(4), nullptr, "another channel, same time"},
        {"resp/RESP.ANMO.IU._.BH_", "IU.ANMO.00.BHZ", P + firs(5), nullptr, "a channel of one epoch, without a time"},
        {"resp/RESP.BW.FURT..EHZ", "", "PAZ FIR FIR FIR", nullptr, "B061 of symmetry A and C"},
        {"resp/RESP.CT.SAVY..BHE", "@1995,100", P + firs(9), nullptr, "before the second epoch begins"},
        {"resp/RESP.CT.SAVY..BHE", "CT.SAVY..BHE@1995-03-01", P + firs(9), nullptr, "the same, with the code"},
        {"resp/RESP.CT.SAVY..BHE", "@1995,250", "", "2 channel epochs match", "overlapping epochs: both contain the time"},
        {"resp/RESP.CT.SAVY..BHE", "@1995-09-01", "", "2 channel epochs match", "the second epoch lies inside the first"},
        {"resp/RESP.HAW.CO.00.HHZ.counts", "", PP + firs(9), nullptr, "B058-only stage 2 is a gain"},
        {"resp/RESP.IM.ATTU..BHE", "", "", "2 channel epochs match", "two epochs"},
        {"resp/RESP.IM.ATTU..BHE", "IM.ATTU..BHE@1998,100", "FAP", nullptr, "B055 response list"},
        {"resp/RESP.IM.ATTU..BHE", "IM.ATTU..BHE@1998-09-01", "FAP", nullptr, "the second epoch"},
        {"resp/RESP.IU.ANMO..BHZ", "IU.ANMO..BHZ@1990-01-01", "PAZ FIR FIR FIR", nullptr,
         "two B054 of one stage merged (400 + 48 taps)"},
        {"resp/RESP.IU.ANMO..BHZ", "IU.ANMO.--.BHX", "PAZ FIR FIR FIR", nullptr, "the one BHX epoch, location --"},
        {"resp/RESP.IU.ANMO..BHZ", "IU.ANMO..BHZ", "", "5 channel epochs match", "five BHZ epochs"},
        {"resp/RESP.IU.ANMO..BHZ", "IU.ANMO..BHZ@1996-01-01", P + firs(5), nullptr, "an epoch of six stages"},
        {"resp/RESP.IU.ANMO..BHZ", "IU.ANMO..BHZ@1999-01-01", "", "no channel epoch matches", "after the last epoch"},
        {"resp/RESP.IU.ANMO.00.BHZ", "@2000,293,16:00:00", P + firs(5), nullptr, "an end is exclusive: the second epoch"},
        {"resp/RESP.IU.ANMO.00.BHZ", "IU.ANMO.00.BHZ@2001-01-01", P + firs(5), nullptr, "the open epoch"},
        {"resp/RESP.JM.NMIA0.00.HHN", "", PP + firs(9), nullptr, "no stage 0; channel HNN inside"},
        {"resp/RESP.JM.NMIA0.00.HHN", "JM.NMIA0.00.HNN", PP + firs(9), nullptr, "the channel inside, by its code"},
        {"resp/RESP.JM.NMIA0.00.HHN", "JM.NMIA0.00.HHN", "", "no channel epoch matches|#JM.NMIA0.00.HNN",
         "the file name's channel is not the one inside, which the candidates name"},
        {"resp/RESP.NZ.CRLZ.10.HHZ", "", P + firs(5), nullptr, "B053 type B (Hz)"},
        {"resp/RESP.SG.ST..LDO", "", "PAZ PAZ", nullptr, "gain-only stages, one a B054 without B057"},
        {"resp/RESP.XX.NS085..BHZ.STS2_gen3.120.1500", "", "PAZ FIR", nullptr, "one-tap B054 with B057"},
        {"resp/RESP.Z.CGV..HYZ", "", PP + firs(9), nullptr, "NRL gain frequencies"},
        {"resp/RESP.ZH.ILSE1..EHE.response-3", "", PP + firs(9), nullptr, "twin of station-3.xml"},
        {"resp/RESP.blockette_62", "", "POLYNOMIAL FIR FIR", nullptr, "B062 polynomial stage"},
        {"resp/RESP.blockette_62_as_stage_0", "", "POLYNOMIAL", nullptr, "a polynomial given as stage 0 only"},
        {"resp/RESP.decimation_without_gain", "", "FIR", nullptr, "B057 alone is FIR [1.0]"},
        {"resp/RESP.many_zero_frequencies", "", P + firs(6), nullptr, "gains at 0 Hz"},
        {"resp/RESP.multiple_gain_blockettes", "", "PAZ", nullptr, "four B058 in one stage"},
        {"resp/RESP.fir_split_over_two_b061", "", "PAZ FIR FIR FIR", nullptr,
         "made here from RESP.BW.FURT..EHZ: two FIRs, each split over two B061"},
        {"resp/RESP.regression_1", "", P + firs(10), nullptr,
         "B060 references to B041/B043/B044/B047/B048 dictionaries"},
        {"resp/RESP.strain_meter", "", "PAZ PAZ FIR FIR", nullptr, "B054 with a denominator"},
        {"resp/130-01_PG1_FR1.resp", "", P + firs(13), nullptr,
         "no B053: stage 1 a B058 alone, a one-coefficient digitizer, 12 FIRs"},
        {"resp/IUANMO.resp", "", "PAZ FIR FIR", nullptr, "twin of IUANMO.xml"},
        {"resp/RESP.AZ.DHL..BS1", "", P + firs(8), nullptr, "strain (M/M); a B053 without poles or zeros"},
        {"resp/RESP.BK.BRIB..BV1", "", P + firs(4), nullptr, "volumetric strain; C FIRs whose gains are their tap sums"},
        {"resp/RESP.G.AIS.response-2", "", "", "12 channel epochs match", "twelve epochs"},
        {"resp/RESP.G.AIS.response-2", "G.AIS.00.LHZ@1999,008", P + firs(7), nullptr,
         "C FIRs, 2000 to 1 sps; twin of station-2.xml"},
        {"resp/RESP.G.AIS.response-2", "G.AIS.00.BHZ@2006,332", P + firs(5), nullptr, "the later BHZ epoch"},
        {"resp/RESP.H2.H2O.00.HHZ", "", "", "83 channel epochs match", "83 overlapping epochs of one channel"},
        {"resp/RESP.H2.H2O.00.HHZ", "H2.H2O.00.HHZ@1999,278,01:00:00", PP + "PAZ PAZ FIR", nullptr,
         "the one epoch at that time; two gain-only stages"},
        {"resp/RESP.IE.LLRI..EHZ", "", "", "RESP.IE.LLRI..EHZ:749: IE.LLRI..EHZ stage 2: B057: a second decimation "
                                           "blockette in one stage",
         "malformed: each stage's blockettes three times over (the field's evaluator refuses it too)"},
        {"resp/RESP.IU.ANMO.response-1", "", "", "47 channel epochs match", "the IU.ANMO channels of 2014"},
        {"resp/RESP.IU.ANMO.response-1", "IU.ANMO.00.BHZ", "PAZ FIR FIR", nullptr, "a velocity channel among them"},
        {"resp/RESP.IU.ANMO.response-1", "IU.ANMO.00.VMZ", "POLYNOMIAL", nullptr, "mass position as a B062"},
        {"resp/RESP.IU.ANMO.response-1", "IU.ANMO.60.HDF", "PAZ FIR FIR", nullptr, "infrasound (KPA)"},
        {"resp/RESP.SG.MEMB..BDI", "", "PAZ FIR", nullptr, "stage 1 a B058 alone, an empty B054 digitizer"},
        {"resp/RESP.XX.NK439..FHZ.ROCK.16.10.5000.C", "", PP + firs(3), nullptr, "gain-only stage 2; 30000 to 5000 sps"},
        {"resp/RESP.XX.NR001..LHZ.130.1.1", "", PP + firs(13), nullptr, "15 stages, 102400 to 1 sps"},
        {"resp/RESP.XX.NS007..BHZ.CMG3T.120.1500", "", "PAZ FIR", nullptr, "one-coefficient B054 with B057"},
        {"resp/RESP.XX.NS306..SHZ.GS13.1.2180", "", "PAZ", nullptr, "sensor only: no decimation at all"},
        {"resp/RESP.XX.SS024..GHZ.DAQ3.1.4000.0_1", "", PP + firs(5) + " IIR", nullptr,
         "last stage a B053 of type D with its B057"},
        {"resp/RESP.paz_with_no_values", "", "PAZ FIR", nullptr, "a B053 without poles or zeros; 5120 sps"},
        {"resp/RESP.regression_2", "", "PAZ FIR FIR FIR", nullptr, "0.1 sps; FIR gains at 5e-5 Hz"},
        {"more2/resp/CMG-3T_LP120_HF50_SG1500_STgroundVel.resp", "", "PAZ", nullptr,
         "NRL v2 sensor only; twin of the .xml"},
        {"more2/resp/RESP.ANMO.IU.00.BHZ", "", P + firs(5), nullptr, "IRIS web service: numbers as +2.30200E+03, 00002"},
        {"more2/resp/RESP.BK.DANT.00.LCL", "", "PAZ FIR", nullptr, "a placeholder: flat 1, gains at 0 Hz"},
        {"more2/resp/RESP.CH._.HHZ.gz", "", "", "2 channel epochs match", "gzip; two consecutive epochs, location ??"},
        {"more2/resp/RESP.CH._.HHZ.gz", "CH.LLS..HHZ@2001,001", P + firs(5), nullptr, "the first, 120 sps"},
        {"more2/resp/RESP.IU.ANMO.10.BHZ", "", "", "6 channel epochs match", "six epochs with a gap"},
        {"more2/resp/RESP.IU.ANMO.10.BHZ", "IU.ANMO.10.BHZ@1999,100", P + firs(4), nullptr, "an early one"},
        {"more2/resp/RESP.IU.ANMO.10.BHZ", "IU.ANMO.10.BHZ@2005,001", P + firs(4), nullptr, "a later one"},
        {"more2/resp/RESP.NZ.CRLZ.10.HHZ.windows", "", P + firs(5), nullptr, "CRLF lines; twin of RESP.NZ.CRLZ.10.HHZ"},
        {"more2/resp/RESP.OB.AAA._.BH_", "", "", "2 channel epochs match", "the file says OB, its content OP"},
        {"more2/resp/RESP.OB.AAA._.BH_", "OP.AAA..BHE@2000,001", P + firs(5), nullptr, "by the code inside"},
        {"more2/resp/RESP.XX.IS004..BDF.VDP10.0_01", "", "PAZ FIR", nullptr, "NRL v1 sensor, one-coefficient B054"},
        {"more2/resp/RESP.XX.IS006..BDF.60UHP.0_03.0_009", "", "PAZ FIR", nullptr, "infrasound (PA)"},
        {"more2/resp/RESP.XX.IS007..BDF.PRS2500.0_01.0_001", "", "PAZ FIR", nullptr, "pressure (PA)"},
        {"more2/resp/RESP.XX.NN002..BHZ.HRD24.1.10.0_001", "", PP + firs(6) + " IIR", nullptr,
         "last stage a B053 of type D"},
        {"more2/resp/RESP.XX.NR008..HHZ.130.1.100", "", PP + firs(9), nullptr, "NRL v1 datalogger, 100 sps"},
        {"more2/resp/RESP.XX.NS510..BNZ.SA10.DC_100.10V.1G", "", "PAZ FIR", nullptr, "MEMS accelerometer, flat from DC"},
        {"more2/resp/RESP.XX.NS678..BHZ.OmniTilt.10.590", "", "PAZ FIR", nullptr, "PZ 4 zeros, 5 poles"},
        {"more2/resp/RESP.XX.NS689..BDH.HIGHTECH.2_30000.0_36", "", "PAZ FIR", nullptr, "hydrophone, normalized at 100 Hz"},
        // StationXML
        {"stationxml/AU.MEEK.xml", "", "PAZ PAZ FIR FIR FIR", nullptr, "empty stage; IIR in Coefficients"},
        {"stationxml/DK.BSD..BHZ.xml", "", PP + firs(6) + " IIR FIR", nullptr,
         "DIGITAL PAZ without Decimation: rate from its neighbours"},
        {"stationxml/G_CAN__LHZ.xml", "", "PAZ PAZ FIR FIR FIR", nullptr, "LAPLACE (HERTZ)"},
        {"stationxml/G_CAN__LHZ.xml", "G.CAN..LHZ@1999-01-01", "PAZ PAZ FIR FIR FIR", nullptr, "by code and time"},
        {"stationxml/IU_ANMO_BH.xml", "", "", "9 channel epochs match; choose one with a selector:", "nine epochs"},
        {"stationxml/IU_ANMO_BH.xml", "IU.ANMO.00.BH1", "PAZ FIR FIR", nullptr, "A0 10 % off its poles"},
        {"stationxml/IU_ANMO_BH.xml", "IU.ANMO.10.BHZ@2012-06-01", "PAZ FIR FIR", nullptr, "the first of two epochs"},
        {"stationxml/IU_ANMO_BH.xml", "IU.ANMO.10.BH2@2014,224", "PAZ FIR FIR", nullptr, "a SEED time in the selector"},
        {"stationxml/IU_ANMO_BH.xml", "IU.ANMO.10.BH1", "", "2 channel epochs match 'IU.ANMO.10.BH1'",
         "two epochs of the channel"},
        {"stationxml/IU_ANMO_BH.xml", "IU.ANMO.00.BH1@2000-01-01", "", "no channel epoch matches", "before the epoch"},
        {"stationxml/TITA1.HGZ", "", P + firs(5), nullptr, "SeisComP single line"},
        {"stationxml/TM.SKLT.__.BHZ_faulty_response.xml", "", PP + firs(6) + " IIR", nullptr,
         "DIGITAL PAZ with Decimation"},
        {"stationxml/TM.SKLT.__.BHZ_faulty_response.xml", "TM.SKLT..BHZ", PP + firs(6) + " IIR", nullptr,
         "by its code: the location is empty"},
        {"stationxml/XM.05.xml", "", P + firs(4), nullptr, "ODD FIRs"},
        {"stationxml/XM.05.xml", "XM.05.--.HHE", P + firs(4), nullptr, "location -- in the selector"},
        {"stationxml/co_jsc.staxml", "", "PAZ FIR FIR", nullptr, "FIR NONE"},
        {"stationxml/co_jsc.staxml", "CO.JSC.00.HHZ@2018-01-01", "PAZ FIR FIR", nullptr, "by code and time"},
        {"stationxml/hydrophone_response_PA.xml", "", PP + firs(6), nullptr, "pressure; empty stage"},
        {"stationxml/issue3275.xml", "", "FAP", nullptr, "ResponseList; no Network startDate"},
        {"stationxml/polynomial_response.xml", "", "POLYNOMIAL FIR", nullptr, "Polynomial stage"},
        {"stationxml/station-3.xml", "", PP + firs(9), nullptr, "twin of RESP.ZH.ILSE1..EHE.response-3"},
        {"stationxml/station-3.xml", "ZH.ILSE1..EHE", PP + firs(9), nullptr, "by its code"},
        {"stationxml/130-01_PG1_FR1.xml", "", P + firs(13), nullptr,
         "twin of 130-01_PG1_FR1.resp: stage 1 a StageGain alone"},
        {"stationxml/BW_RTSH.xml", "", "", "3 channel epochs match", "three channels"},
        {"stationxml/BW_RTSH.xml", "BW.RTSH..EHZ", "PAZ FIR FIR FIR", nullptr,
         "EVEN and NONE FIRs; A0 at 3 Hz, gain at 2 Hz"},
        {"stationxml/EB_response_stationXML", "", "", "3 channel epochs match", "SeisComP; no file extension"},
        {"stationxml/EB_response_stationXML", "EB.EBR..BHZ", P + firs(4), nullptr, "NONE and EVEN FIRs, 2000 to 40 sps"},
        {"stationxml/IM.I59H1..BDF_2020_10_31.xml", "", P + firs(11), nullptr,
         "NormalizationFrequency 0; NONE FIRs, one of them one tap"},
        {"stationxml/IM_I53H1_BDF.xml", "", PP + firs(10), nullptr, "infrasound; stage 2 a StageGain alone"},
        {"stationxml/IUANMO.xml", "", "PAZ FIR FIR", nullptr, "twin of IUANMO.resp"},
        {"stationxml/Q330PacketBaler_CDMassPosition_SG10_FR0.1.xml", "", "FIR", nullptr,
         "a one-coefficient stage whose Decimation gives rate 0: a gain, which needs none"},
        {"stationxml/SL_BOJS_LHZ.xml", "", "PAZ FIR FIR", nullptr, "a Decimation of rate 0 in the analog stage"},
        {"stationxml/ela-GMSseries_LF0_HR1000_FR100_CG1.xml", "", "PAZ PAZ FIR FIR FIR", nullptr,
         "S at 21.25 Hz, every stage gain at 1 Hz"},
        {"stationxml/only_soh.xml", "", "", "2 channel epochs match", "two epochs, one with an empty Response"},
        {"stationxml/only_soh.xml", "TA.034A..ACE", "", "an empty Response describes no response",
         "the epoch with no response"},
        {"stationxml/only_soh.xml", "", "",
         "#TA.034A..ACE@2010-01-08T00:00:00  (2010-01-08T00:00:00 to 2011-11-17T17:05:00)  no response",
         "the listed epoch without a response is marked"},
        {"stationxml/only_soh.xml", "TA.034A.EP.QEP", "PAZ FIR", nullptr, "1e-7 sps; PZ without poles or zeros"},
        {"stationxml/response_radian_per_second.xml", "", "PAZ FIR", nullptr, "rotation (RAD/S)"},
        {"stationxml/station-2.xml", "", "", "12 channel epochs match", "twelve epochs"},
        {"stationxml/station-2.xml", "G.AIS.00.LHZ@1999,008", P + firs(7), nullptr, "twin of RESP.G.AIS.response-2"},
        {"stationxml/station-2.xml", "G.AIS.00.BHZ@2006,332", P + firs(5), nullptr, "the later BHZ epoch"},
        {"stationxml/stationxml_no_units_in_stage_1.xml", "", "PAZ FIR", nullptr,
         "stage 1 a StageGain alone without units"},
        {"more/stationxml/ANMO.one.xml", "", "", "25 channel epochs match", "IU.ANMO 1989-1995"},
        {"more/stationxml/ANMO.one.xml", "IU.ANMO..UHZ@1989,242", P + firs(7), nullptr, "0.01 sps"},
        {"more/stationxml/ANMO.one.xml", "IU.ANMO..LFZ@1989,242", "PAZ", nullptr,
         "magnetometer: one PZ stage without StageGain"},
        {"more/stationxml/B61B57B58.xml", "", PP + firs(4), nullptr, "ODD FIRs, 30000 to 100 sps"},
        {"more/stationxml/ZI_11075.xml", "", "", "channel epochs match; choose one with a selector:",
         "LOG channels with an empty Response are listed, marked"},
        {"more/stationxml/ZI_11075.xml", "ZI.11075..DHZ", PP + firs(9), nullptr, "8 Coefficients FIRs from 256 kHz"},
        {"more/stationxml/ZI_11075.xml", "ZI.11075..EHZ@2010,208", PP + firs(8), nullptr, "one of three EHZ epochs"},
        {"more/stationxml/b33multinetwork.xml", "", "", "19 channel epochs match", "two networks"},
        {"more/stationxml/b33multinetwork.xml", "II.ABKT.00.SHZ@1999,050", "PAZ PAZ FIR FIR", nullptr,
         "LAPLACE (HERTZ) stages"},
        {"more/stationxml/b33multinetwork.xml", "KY.PAKY.00.SHZ@2013,143", "PAZ PAZ PAZ PAZ PAZ PAZ FIR", nullptr,
         "analog V to V stages"},
        {"more/stationxml/geeil.geofon.xml", "", "", "12 channel epochs match", "GE.EIL as GEOFON writes it"},
        {"more/stationxml/geeil.geofon.xml", "GE.EIL..BHE@2005,318", "PAZ FIR", nullptr,
         "a digital gain stage whose Decimation gives rate 0, and no FIR"},
        {"more/stationxml/geeil.geofon.xml", "GE.EIL..BHN@2005,318", "PAZ FIR", nullptr, "the same"},
        {"more/stationxml/geeil.geofon.xml", "GE.EIL..BHZ@2005,318", "PAZ FIR", nullptr, "the same"},
        {"more/stationxml/geeil.geofon.xml", "GE.EIL..BHZ@2008,145", "PAZ FIR FIR", nullptr, "a 67-tap FIR at 20 sps"},
        {"more/stationxml/geeil.iris.xml", "", "", "12 channel epochs match", "the same channels as IRIS writes them"},
        {"more/stationxml/geeil.iris.xml", "GE.EIL..BHZ@2005,318", PP + firs(6), nullptr,
         "location \"  \" (two blanks) is the empty location"},
        {"more/stationxml/geeil.iris.xml", "GE.EIL..BHZ@2008,145", "PAZ FIR FIR", nullptr,
         "a Decimation of 1 sps for a 20 sps channel"},
        {"more2/stationxml/1T_MONN_00_EDH.xml", "", PP + firs(9), nullptr,
         "OBS hydrophone (PASCALS), SeisComP: ODD FIRs of 7 listed taps, 32000 to 125 sps"},
        {"more2/stationxml/APT.ASCII.xml", "", "", "9 channel epochs match", "unity placeholder responses"},
        {"more2/stationxml/APT.ASCII.xml", "NV.BACND.Z1.AHD@2018,200", "PAZ PAZ FIR", nullptr,
         "a PZ without poles or zeros, a gain-only stage, a one-tap digitizer, all 1"},
        {"more2/stationxml/BW_GR_misc.xml", "", "", "30 channel epochs match", "location \"  \" (two blanks)"},
        {"more2/stationxml/BW_GR_misc.xml", "GR.FUR..VHZ@2008,001", "PAZ FIR", nullptr, "0.1 sps"},
        {"more2/stationxml/BW_GR_misc.xml", "GR.WET..HHZ@2008,001", "PAZ FIR", nullptr, "the same writer, 100 sps"},
        {"more2/stationxml/BW_RJOB.xml", "", "", "3 channel epochs match", "three channels"},
        {"more2/stationxml/BW_RJOB.xml", "BW.RJOB..EHZ@2008,001", "PAZ FIR FIR FIR", nullptr,
         "EVEN and NONE FIRs, 2000 to 200 sps"},
        {"more2/stationxml/CMG-3T_LP120_HF50_SG1500_STgroundVel.xml", "", "PAZ", nullptr,
         "NRL v2 sensor, lowercase m/s; twin of the .resp"},
        {"more2/stationxml/CQS64.xml", "", "", "41 channel epochs match", "a seafloor station written by ObsPy"},
        {"more2/stationxml/CQS64.xml", "NV.CQS64.B1.LA1@2017,001", "PAZ PAZ FIR FIR", nullptr, "a broadband channel"},
        {"more2/stationxml/CQS64.xml", "NV.CQS64.W1.HNZ@2017,300", "PAZ PAZ FIR FIR FIR FIR", nullptr, "strong motion"},
        {"more2/stationxml/CU_ANWB_BH2.xml", "", "", "2 channel epochs match", "two consecutive epochs"},
        {"more2/stationxml/CU_ANWB_BH2.xml", "CU.ANWB.00.BH2@2012,001", "PAZ FIR FIR", nullptr, "the first"},
        {"more2/stationxml/CU_ANWB_BH2.xml", "CU.ANWB.00.BH2@2019,001", "PAZ FIR FIR", nullptr, "the open one"},
        {"more2/stationxml/ENEF.xml", "", "", "6 channel epochs match", "seafloor short period"},
        {"more2/stationxml/ENEF.xml", "NV.ENEF..EHZ@2019,001", PP + firs(8), nullptr, "a gain-only stage, 200 sps"},
        {"more2/stationxml/ENEF.xml", "NV.ENEF..MHZ@2019,001", PP + firs(10), nullptr, "8 sps"},
        {"more2/stationxml/IM_IL31__BHZ.xml", "", "FAP", nullptr, "a ResponseList of 2048 elements"},
        {"more2/stationxml/IRIS_single_channel_with_response.xml", "", "PAZ FIR FIR", nullptr, "StationXML 1.0"},
        {"more2/stationxml/IU_BILL_00_VHZ_resp.xml", "", P + firs(8), nullptr, "0.1 sps, from 5120 sps"},
        {"more2/stationxml/IU_ULN_00_LH1.xml", "", "PAZ FIR FIR", nullptr, "1 sps horizontal"},
        {"more2/stationxml/JSA.xml", "", "", "6 channel epochs match", "BH and HH"},
        {"more2/stationxml/JSA.xml", "GB.JSA..BHZ@2010,001", P + firs(5), nullptr, "ODD and EVEN FIRs, 50 sps"},
        {"more2/stationxml/JSA.xml", "GB.JSA..HHZ@2010,001", P + firs(4), nullptr, "100 sps"},
        {"more2/stationxml/MTML_Mag_ResponseList.xml", "", "FAP FIR", nullptr,
         "magnetometer: a ResponseList, then a Coefficients stage"},
        {"more2/stationxml/SSPACE.xml", "", "", "6 channel epochs match", "network code \"S \" (a letter and a blank)"},
        {"more2/stationxml/SSPACE.xml", "S.AUGRF..BHZ@2019-02-18T00:00:00", PP + firs(7), nullptr,
         "the catalog's selector of it; FIRs whose taps sum to about 0"},
        {"more2/stationxml/XZ_VF03.xml", "", "PAZ PAZ FIR FIR", nullptr,
         "infrasound; a gain-only stage, a digitizer at 40 sps before a FIR at 400"},
        {"more2/stationxml/gols_station.xml", "", "", "9 channel epochs match", "SeisComP service"},
        {"more2/stationxml/gols_station.xml", "SL.GOLS..HHZ@2005,001", "PAZ FIR FIR FIR", nullptr, "100 sps"},
        {"more2/stationxml/gols_station.xml", "SL.GOLS..LHZ@2005,001", P + firs(7), nullptr, "1 sps, 6 FIRs"},
        {"more2/stationxml/irisws_AK.xml.gz", "", "", "86 channel epochs match", "gzip; IRIS-DMC, four networks"},
        {"more2/stationxml/irisws_AK.xml.gz", "AK.ATKA..BNZ@2008,001", P + firs(8), nullptr,
         "strong motion, Coefficients FIRs up to 1201 coefficients"},
        {"more2/stationxml/irisws_AK.xml.gz", "IU.ADK.20.LNZ@2008,001", P + firs(7), nullptr, "accelerometer"},
        {"more2/stationxml/irisws_IU_BHx.xml.gz", "", "", "499 channel epochs match", "gzip; StationXML 1.1"},
        {"more2/stationxml/irisws_IU_BHx.xml.gz", "IU.ADK.00.BHZ@2019,001", "PAZ FIR FIR", nullptr,
         "a Decimation inside the PZ stage; lowercase units"},
        {"more2/stationxml/irisws_UW.xml.gz", "", "", "209 channel epochs match", "gzip; back to 1979"},
        {"more2/stationxml/irisws_UW.xml.gz", "UW.VBE..EHZ@1990,001", "PAZ PAZ PAZ FIR", nullptr,
         "an old analog chain of three PZ stages"},
        {"more2/stationxml/orfeus_NL_HGN.xml.gz", "", "", "12 channel epochs match", "gzip; ORFEUS"},
        {"more2/stationxml/orfeus_NL_HGN.xml.gz", "NL.HGN.01.BHZ@2005,001", P + firs(4), nullptr,
         "NONE and EVEN FIRs from 2 kHz"},
        {"more2/stationxml/orfeus_NL_HGN.xml.gz", "NL.HGN.02.BHZ@2012,001", "PAZ FIR FIR", nullptr,
         "a 39-tap FIR at 40 sps"},
        {"more2/stationxml/station_afc.xml", "", "PAZ PAZ FIR", nullptr, "a V to V filter stage with gain 10"},
        {"more2/stationxml/stationxml_BK.CMB.__.LKS.xml", "", "POLYNOMIAL", nullptr,
         "temperature: an InstrumentSensitivity without the Value the schema requires, read as none stated"},
        {"waveforms/ffbx.stationxml", "", "", "18 channel epochs match", "channels without any Response"},
        {"waveforms/ffbx.stationxml", "BW.FFB1..HHZ", "", "BW.FFB1..HHZ: Channel: expected element Response",
         "a channel without a Response"},
        // SAC pole-zero
        {"sacpz/IU_ANMO_BH.sacpz", "", "", "9 channel epochs match", "nine blocks"},
        {"sacpz/IU_ANMO_BH.sacpz", "IU.ANMO.10.BHZ@2014-08-12", "PAZ", nullptr, "an epoch starting at its time"},
        {"sacpz/SAC_PZs_NZ_CRLZ_HHZ", "", "PAZ", nullptr, "no headers"},
        {"sacpz/hrv.bhe.sacpz", "", "PAZ", nullptr, "implicit zeros at the origin"},
        {"sacpz/onezero.sacpz", "", "PAZ", nullptr, "a differentiator"},
    };
    return t;
}

// Text without a line break comes back whole, since find then returns npos and substr takes
// everything up to the end; an empty string stays empty.
std::string first_line(const std::string &s) { return s.substr(0, s.find('\n')); }

// Looks through the first ngroups entries only and stops at the first match. The pointer must not
// be null, and a response with no groups has no kind.
bool has_kind(const Response *r, int id) {
    for (int i = 0; i < r->ngroups; ++i)
        if (r->groups[i].id == id) return true;
    return false;
}

// What a loaded response must be, whatever the file: empty when it is.
std::string check_loaded(const Response *r, const std::string &name, const std::string &log) {
    // The checks run in a fixed order and the first that fails gives the only reason reported. The
    // log comes first: a response that loads with as much as one line logged is refused, even when
    // its groups are right, and only the first of those lines is quoted.
    if (!log.empty()) return "loads, but logs: " + first_line(log);
    // The name compared is the one handed to load, with the selector after '#' when the row has
    // one, so a response that kept only the path of its file would fail here.
    if (name != r->filename) return std::string("loads, but names itself ") + r->filename;
    // Goes by index because each group is also compared with the one before it; the first group
    // has no predecessor and skips that part.
    for (int i = 0; i < r->ngroups; ++i) {
        const Response_group &g = r->groups[i];
        // apply must be exactly 1, and author must be an empty string, which is tested by its
        // first character being the terminator.
        if (g.apply != 1 || g.author[0]) return "group " + std::to_string(i) + ": apply or author is not the default";
        // Stage numbers must rise strictly but need not be consecutive: 1, 3, 4 passes, while 1,
        // 2, 2 fails at group 2 with "stage 2 after stage 2". Two groups from one stage are
        // therefore refused as well as groups out of order.
        if (i > 0 && g.sequence <= r->groups[i - 1].sequence)
            return "group " + std::to_string(i) + ": stage " + std::to_string(g.sequence) + " after stage " +
                   std::to_string(r->groups[i - 1].sequence);
    }
    // A response of poles, zeros and coefficients has a value at every
    // frequency (a table only within its rows, a polynomial none).
    if (!has_kind(r, RESPONSE_POLYNOMIAL) && !has_kind(r, RESPONSE_FAP) && !has_kind(r, RESPONSE_FAP2)) {
        // Receives the explanation from eval_at, whose first line becomes part of the message when
        // the value is not finite.
        std::string why;
        const cplx v = eval_at(const_cast<Response *>(r), 0.1, &why);
        // Either part being infinite or NaN fails the row. Only finiteness is tested here; whether
        // the number is the right one is not decided by this table.
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) return "loads, but at 0.1 Hz: " + first_line(why);
    }
    // The empty string goes straight into run's mismatch, where it stands for a row that came out
    // as expected.
    return "";
}

// Loads a row; returns the outcome line and, when it is not the expected
// one, why not.
std::string run(const Outcome &o, std::string &mismatch) {
    // The '#' is added only when there is a selector, so an empty one asks for the whole file. The
    // row stationxml/XM.05.xml with XM.05.--.HHE gives the path of that file followed by
    // "#XM.05.--.HHE". The same string is later compared with the name the response carries.
    const std::string name = data_path(o.file) + (o.selector[0] ? std::string("#") + o.selector : std::string());
    std::string log;
    // A null result means the load failed, and the log then holds the error text that the row's
    // fragments are matched against. For a load that succeeds the same log has to be empty.
    Response *r = load(name, &log);
    // Cleared here so that a caller may pass a string still holding the text of an earlier row;
    // the branches below write to it only when something differs.
    mismatch.clear();
    if (r) {
        // The order of the three cases matters. A load that should have failed is reported first,
        // which is also the only case that reads error, non-null in such a row. Then the kinds are
        // compared, and only a response with the right kinds goes on to check_loaded, so its finer
        // complaints never hide a wrong chain of groups.
        if (o.kinds.empty())
            mismatch = "loads (" + kinds(r) + "); expected an error containing \"" + o.error + "\"";
        else if (kinds(r) != o.kinds)
            mismatch = "loads " + kinds(r) + "; expected " + o.kinds;
        else
            mismatch = check_loaded(r, name, log);
        // Returned for an unexpected load too, so the printed table shows what really came out
        // while mismatch carries the complaint.
        return "loads " + std::to_string(r->ngroups) + " groups: " + kinds(r);
    }
    // A null error means the row expected a load, so the failure itself is the mismatch. The whole
    // log is attached, as there is no fragment to narrow it down.
    if (!o.error) {
        mismatch = "fails; expected " + o.kinds + ":\n" + log;
    } else {
        // Copied into a std::string so that it can be searched and cut into fragments by position.
        const std::string want = o.error;
        // Walks the fragments from b to e. For "no channel epoch matches|#JM.NMIA0.00.HNN", 41
        // characters long, the first pass takes 0 to 24 and sets b to 25, the second takes 25 to
        // 41 and sets b to 42, which ends the loop. The bound also keeps substr within its range,
        // since a start beyond the end of the string would throw.
        for (std::size_t b = 0; b <= want.size();) {
            // After the last '|' find returns npos, the largest value of its type, and min turns
            // that into the end of the string, so the last fragment needs no case of its own.
            const std::size_t e = std::min(want.find('|', b), want.size());
            if (log.find(want.substr(b, e - b)) == std::string::npos) {
                // Names the first fragment that is missing and then stops. Going on would
                // overwrite the message with a later fragment, and the log attached to it is the
                // same one anyway.
                mismatch = "fails otherwise than with \"" + want.substr(b, e - b) + "\":\n" + log;
                break;
            }
            // Steps over the '|'. After the last fragment it puts b one past the size, which is
            // what ends the loop.
            b = e + 1;
        }
    }
    // The most specific line, less the data directory.
    std::string line = first_line(log);
    // rfind with position 0 can match only at the very start, so it serves as a test for a prefix
    // and a directory named later in the line is left alone. The extra character cut off is the
    // slash. What remains starts with the path below the directory, so the printed table reads the
    // same wherever the data are kept.
    for (const std::string &dir : {kShared, kData})
        if (line.rfind(dir + "/", 0) == 0) line = line.substr(dir.size() + 1);
    return "fails: " + line;
}

// Runs the table from top to bottom and prints a line for each row, good or bad. ADD_FAILURE
// records a failure without leaving the test, so one wrong row does not hide the outcome of those
// after it.
TEST(DataFiles, EveryFileLoadsOrFailsAsIntended) {
    require_collections();
    std::cout << "\nOutcome of every data file:\n";
    for (const Outcome &o : outcomes()) {
        std::string mismatch;
        const std::string got = run(o, mismatch);
        // A row with a fault noted is let through here and left to DataFiles.KnownFaults; its line
        // in the table still shows what happened. The selector in the message tells apart the rows
        // that share a file.
        if (!mismatch.empty() && !o.fault) ADD_FAILURE() << o.file << "#" << o.selector << ": " << mismatch;
        // The widths are minimums: a longer name or selector is printed in full and only pushes
        // its own line to the right. An empty selector is shown as "-" so that the column is never
        // blank.
        std::cout << "  " << std::left << std::setw(50) << o.file << " " << std::setw(32)
                  << (o.selector[0] ? o.selector : "-") << " " << got << "  [" << o.why << "]"
                  << (o.fault && !mismatch.empty() ? "  KNOWN FAULT" : "") << "\n";
    }
    // The rows end in a plain line break, which need not flush the stream, so the finished table
    // is pushed out here.
    std::cout << std::flush;
}

// Loads the rows with a fault once more and collects those that still differ from what they
// expect. If there are none the test passes; otherwise it is reported as skipped, with the
// diagnosis and the mismatch of each. A row carrying a fault can thus fail neither this test nor
// the one above; it is enforced again only when the fault is taken off the row.
TEST(DataFiles, KnownFaults) {
    std::string open;
    for (const Outcome &o : outcomes()) {
        if (!o.fault) continue;
        std::string mismatch;
        // The outcome line is not used, as it was already printed with the table; only the
        // mismatch matters here.
        run(o, mismatch);
        if (!mismatch.empty()) open += std::string("\n") + o.file + ": " + o.fault + "\n  " + mismatch;
    }
    // GTEST_SKIP leaves the test function at once, so it has to wait until the loop has gathered
    // every open fault into one message.
    if (!open.empty()) GTEST_SKIP() << "reader faults not fixed yet:" << open;
}

// Every real file has a row, every row a file; every file of the shared
// collection has one too, read from its copy here where it may be copied,
// and each copy is the file as it is there.
TEST(DataFiles, TheTableNamesEveryFile) {
    // A set, because a file with several selectors has several rows and needs to be known only
    // once.
    std::set<std::string> listed;
    for (const Outcome &o : outcomes()) listed.insert(o.file);
    // Goes over the rows and not the set, so a missing file is named once for each row that uses
    // it. This is the direction from table to disk; the loop further down goes from disk to table.
    for (const Outcome &o : outcomes()) EXPECT_TRUE(fs::exists(data_path(o.file))) << o.file << " does not exist";
    // The response files of each collection, by the name a row gives them.
    std::map<std::string, int> count;
    // Each file found brings the collection it belongs to, its path below that collection (rel)
    // and the path it is read from (path).
    for (const DataFile &f : data_files(only::response_files)) {
        // A collection not met before starts at 0. The count is taken ahead of the branches, which
        // leave the loop body early for many files, so that no file escapes it.
        ++count[f.collection];
        if (f.collection == "tests/data") {
            // The first folder of the relative path: "resp/IUANMO.resp" gives "resp". Without a
            // slash the whole name is taken, which then matches none of the three folders below.
            const std::string dir = f.rel.substr(0, f.rel.find('/'));
            // Only these three folders must be covered by the table. Files of tests/data in other
            // folders are passed over, and the continue below keeps all of tests/data away from
            // the naming rules of the shared collection.
            if (dir == "resp" || dir == "stationxml" || dir == "sacpz") {
                EXPECT_TRUE(listed.count(f.rel)) << f.rel << " is not in the table";
            }
            continue;
        }
        // Rebuilds the name a row would use: a file of "shared" goes by its relative path alone,
        // while one of another collection has that collection's name in front, as in
        // "more/stationxml/ANMO.one.xml".
        const std::string name = f.collection == "shared" ? f.rel : f.collection + "/" + f.rel;
        if (listed.count(name)) continue;
        // A file of the shared collection copied here keeps its name below its folder.
        EXPECT_TRUE(listed.count(f.rel)) << name << " is neither in the table nor copied to tests/data";
        // A file gets this far only when no row uses its collection name, as when a file of more2
        // is listed by its path below that folder. The check for existence keeps slurp from being
        // called on a copy that is not there. The contents are compared whole, so even a change of
        // line endings counts as a difference.
        if (fs::exists(kData + "/" + f.rel)) {
            EXPECT_EQ(slurp(kData + "/" + f.rel), slurp(f.path)) << f.rel << " differs from its original " << f.path;
        }
    }
    // Fixed numbers, because the loop above checks only the files it is given: a collection that
    // was found empty or cut short would pass it without a word. Adding or removing a response
    // file there means changing the number here. The files of tests/data are counted too but not
    // compared with a number.
    const std::map<std::string, int> want = {{"shared", 37}, {"more", 35}, {"more2", 38}, {"waveforms", 1}};
    // Indexing count creates a 0 for a collection in which nothing was found, so that case is
    // reported as 0 against the expected number and not passed over.
    for (const auto &[collection, n] : want) EXPECT_EQ(count[collection], n) << "response files in " << collection;
}

} // namespace
