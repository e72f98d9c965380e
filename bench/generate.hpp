// generate.hpp - synthetic response files for the benchmarks: a StationXML
// inventory of many networks and a multi-epoch SEED RESP file.  Both are
// written piece by piece to a sink, so that the same generator makes the
// ~50 MB files the benchmarks hold in memory and the files of several GB
// that response_make_inventory streams to disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gen {

// ---------------------------------------------------------------- StationXML

// Each network: kStations stations of kLocations locations, each location
// the channels below with kEpochs epochs of five years.  A channel's
// response is realistic: sensitivity, an analog PAZ stage, a digitizer gain
// stage, a Coefficients FIR and two symmetric FIR stages.
constexpr int kStations = 17, kLocations = 2, kEpochs = 2;
inline const char *const kChannels[] = {"BHZ", "BHN", "BHE"};
constexpr int kEpochsPerNetwork = kStations * kLocations * static_cast<int>(std::size(kChannels)) * kEpochs;
constexpr int kBenchNetworks = 10;  // ~50 MB, 2040 epochs

// Deterministic pseudo-random coefficients.
struct Lcg {
    unsigned long long s = 12345;
    double next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
    }
};

namespace detail {

inline void num(std::string &out, const char *tag, double v, const char *indent) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.7e", v);
    out += indent;
    out += "<";
    out += tag;
    out += ">";
    out += buf;
    out += "</";
    out += tag;
    out += ">\n";
}

inline void units(std::string &out, const char *in, const char *outu) {
    out += "            <InputUnits><Name>";
    out += in;
    out += "</Name></InputUnits>\n            <OutputUnits><Name>";
    out += outu;
    out += "</Name></OutputUnits>\n";
}

inline void decimation(std::string &out, double rate, int factor, double delay) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "          <Decimation>\n            <InputSampleRate>%g</InputSampleRate>\n"
                  "            <Factor>%d</Factor>\n            <Offset>0</Offset>\n"
                  "            <Delay>%g</Delay>\n            <Correction>%g</Correction>\n"
                  "          </Decimation>\n",
                  rate, factor, delay, delay);
    out += buf;
}

inline void gain(std::string &out, double value, double freq) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "          <StageGain>\n            <Value>%.6e</Value>\n            <Frequency>%g</Frequency>\n"
                  "          </StageGain>\n",
                  value, freq);
    out += buf;
}

inline void channel(std::string &out, Lcg &rng, const char *loc, const char *cha, int epoch) {
    char buf[2048];
    std::snprintf(buf, sizeof buf,
                  "      <Channel code=\"%s\" locationCode=\"%s\" startDate=\"%d-01-01T00:00:00\" "
                  "endDate=\"%d-01-01T00:00:00\" restrictedStatus=\"open\">\n"
                  "        <Latitude>34.9</Latitude>\n        <Longitude>-106.4</Longitude>\n"
                  "        <Elevation>1820</Elevation>\n        <Depth>100</Depth>\n"
                  "        <Azimuth>0</Azimuth>\n        <Dip>-90</Dip>\n        <SampleRate>40</SampleRate>\n"
                  "        <Sensor><Type>Streckeisen STS-2 Standard-gain</Type></Sensor>\n"
                  "        <Response>\n          <InstrumentSensitivity>\n            <Value>6.27e9</Value>\n"
                  "            <Frequency>1</Frequency>\n",
                  cha, loc, 2000 + 5 * epoch, 2005 + 5 * epoch);
    out += buf;
    units(out, "M/S", "COUNTS");
    out += "          </InstrumentSensitivity>\n";

    // Stage 1: analog sensor, 2 zeros and 5 poles.
    out += "          <Stage number=\"1\">\n            <PolesZeros name=\"STS-2\">\n";
    units(out, "M/S", "V");
    out += "            <PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>\n"
           "            <NormalizationFactor>3.948580e+03</NormalizationFactor>\n"
           "            <NormalizationFrequency>1</NormalizationFrequency>\n";
    for (int i = 0; i < 7; ++i) {
        out += i < 2 ? "            <Zero number=\"" : "            <Pole number=\"";
        out += std::to_string(i) + "\">\n";
        num(out, "Real", i < 2 ? 0 : -10 * (1 + rng.next()), "              ");
        num(out, "Imaginary", i < 2 ? 0 : 10 * rng.next(), "              ");
        out += i < 2 ? "            </Zero>\n" : "            </Pole>\n";
    }
    out += "            </PolesZeros>\n";
    gain(out, 1500, 1);
    out += "          </Stage>\n";

    // Stage 2: digitizer gain.
    out += "          <Stage number=\"2\">\n            <Coefficients>\n";
    units(out, "V", "COUNTS");
    out += "              <CfTransferFunctionType>DIGITAL</CfTransferFunctionType>\n            </Coefficients>\n";
    decimation(out, 5120, 1, 0);
    gain(out, 4.18e6, 0);
    out += "          </Stage>\n";

    // Stage 3: a Coefficients FIR, 64 taps.
    out += "          <Stage number=\"3\">\n            <Coefficients>\n";
    units(out, "COUNTS", "COUNTS");
    out += "              <CfTransferFunctionType>DIGITAL</CfTransferFunctionType>\n";
    for (int i = 0; i < 64; ++i) num(out, "Numerator", rng.next() * 0.1, "              ");
    out += "            </Coefficients>\n";
    decimation(out, 5120, 8, 0.0061);
    gain(out, 1, 0);
    out += "          </Stage>\n";

    // Stages 4 and 5: symmetric FIRs.
    for (int st = 4; st <= 5; ++st) {
        out += "          <Stage number=\"" + std::to_string(st) + "\">\n            <FIR name=\"FIR_" +
               std::to_string(st) + "\">\n";
        units(out, "COUNTS", "COUNTS");
        out += st == 4 ? "              <Symmetry>ODD</Symmetry>\n" : "              <Symmetry>EVEN</Symmetry>\n";
        for (int i = 0; i < 120; ++i) num(out, "NumeratorCoefficient", rng.next() * 0.01, "              ");
        out += "            </FIR>\n";
        decimation(out, st == 4 ? 640 : 160, 4, 0);
        gain(out, 1, 0);
        out += "          </Stage>\n";
    }
    out += "        </Response>\n      </Channel>\n";
}

} // namespace detail

struct XmlWritten {
    std::uint64_t bytes = 0;
    std::uint64_t epochs = 0;
};

// Writes an inventory of networks to sink, one station at a time; stops
// after `networks` networks, or after the first network that brings the
// output to target_bytes when networks is 0.
template <class Sink> XmlWritten stationxml(Sink &&sink, int networks, std::uint64_t target_bytes = 0) {
    std::string out;
    std::uint64_t written = 0;
    int n = 0;
    auto flush = [&] {
        sink(std::string_view(out));
        written += out.size();
        out.clear();
    };
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" "
           "xmlns:iris=\"http://www.fdsn.org/xml/station/1/iris\" schemaVersion=\"1.1\">\n"
           "  <Source>bench</Source>\n  <Created>2024-01-01T00:00:00</Created>\n";
    Lcg rng;
    for (; networks ? n < networks : written < target_bytes; ++n) {
        out += "  <Network code=\"N" + std::to_string(n) + "\" startDate=\"1990-01-01T00:00:00\">\n";
        for (int s = 0; s < kStations; ++s) {
            out += "    <Station code=\"S" + std::to_string(s) +
                   "\" startDate=\"2000-01-01T00:00:00\" iris:alternateNetworkCodes=\"_X\">\n"
                   "      <Latitude>34.9</Latitude>\n      <Longitude>-106.4</Longitude>\n"
                   "      <Elevation>1820</Elevation>\n      <Site><Name>Somewhere</Name></Site>\n";
            for (int l = 0; l < kLocations; ++l)
                for (const char *c : kChannels)
                    for (int e = 0; e < kEpochs; ++e) detail::channel(out, rng, l ? "10" : "00", c, e);
            out += "    </Station>\n";
            flush();
        }
        out += "  </Network>\n";
    }
    out += "</FDSNStationXML>\n";
    flush();
    return XmlWritten{written, static_cast<std::uint64_t>(n) * kEpochsPerNetwork};
}

// The benchmarks' inventory, in memory.
inline std::string inventory() {
    std::string out;
    out.reserve(56u << 20);
    stationxml([&](std::string_view s) { out += s; }, kBenchNetworks);
    return out;
}

// The selector of one channel epoch in the middle of the benchmarks' inventory.
inline std::string inventory_middle() {
    return "N" + std::to_string(kBenchNetworks / 2) + ".S" + std::to_string(kStations / 2) + ".10.BHN@2007-06-01";
}

// ---------------------------------------------------------------- SEED RESP

// The epochs of tests/data/resp/RESP.IU.ANMO..BHZ, each up to (and with)
// the newline before the next "B050F03".
inline std::vector<std::string> anmo_epochs(const std::string &data_dir) {
    std::ifstream in(data_dir + "/resp/RESP.IU.ANMO..BHZ", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string src = ss.str();
    std::vector<std::string> epochs;
    for (std::size_t p = src.find("B050F03"); p != std::string::npos;) {
        std::size_t q = src.find("\nB050F03", p);
        epochs.push_back(src.substr(p, q == std::string::npos ? std::string::npos : q + 1 - p));
        p = q == std::string::npos ? q : q + 1;
    }
    if (epochs.empty()) throw std::runtime_error("no epochs in " + data_dir + "/resp/RESP.IU.ANMO..BHZ");
    return epochs;
}

// "YYYY,DDD" of synthetic epoch i: 360 epochs a year from 1900.
inline std::string seed_date(std::size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04zu,%03zu", 1900 + i / 360, i % 360 + 1);
    return buf;
}

// Replaces the line starting with tag (first occurrence).
inline void set_line(std::string &epoch, const std::string &tag, const std::string &line) {
    auto p = epoch.find(tag);
    if (p == std::string::npos) throw std::runtime_error("no " + tag);
    auto e = epoch.find('\n', p);
    epoch.replace(p, e - p, line);
}

struct RespWritten {
    std::uint64_t bytes = 0;
    std::size_t epochs = 0;
    std::size_t middle = 0;  // the last BHZ epoch that ends before half the target (of station ANMO)
};

// Writes the ANMO epochs over and over, each with its own day-long dates,
// until the output reaches target_bytes (after a whole round).  With
// rounds_per_station 0 every epoch is of IU.ANMO (one channel with many
// epochs); otherwise each rounds_per_station rounds are of a new station
// (A0000, A0001 ...), whose dates start again from 1900, as a file of a
// whole network's channels would be.
template <class Sink>
RespWritten resp(Sink &&sink, const std::vector<std::string> &epochs, std::uint64_t target_bytes,
                 std::size_t rounds_per_station = 0) {
    RespWritten w;
    std::size_t round = 0, i = 0;
    while (w.bytes < target_bytes) {
        std::string station;
        if (rounds_per_station) {
            const std::size_t s = round / rounds_per_station;
            if (s >= 10000) throw std::runtime_error("more stations than A0000 to A9999");
            char buf[16];
            std::snprintf(buf, sizeof buf, "A%04zu", s);
            station = buf;
            if (round % rounds_per_station == 0) i = 0;
        }
        for (std::string e : epochs) {
            const std::size_t n = i++;
            if (!station.empty()) set_line(e, "B050F03", "B050F03     Station:     " + station);
            set_line(e, "B052F22", "B052F22     Start date:  " + seed_date(n));
            set_line(e, "B052F23", "B052F23     End date:    " + seed_date(n + 1));
            if (station.empty() && e.find("Channel:     BHZ") != std::string::npos && w.bytes + e.size() < target_bytes / 2)
                w.middle = n;
            sink(std::string_view(e));
            w.bytes += e.size();
            ++w.epochs;
        }
        ++round;
    }
    return w;
}

// A RESP file of n small epochs of one channel, epoch i from day i to day
// n + i (360 days a year from 1900), so that every epoch overlaps every
// other: the listing's worst case for choosing each epoch's selector.
template <class Sink> std::uint64_t overlapping_resp(Sink &&sink, std::size_t n) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string e =
            "B050F03     Station:     OVL\nB050F16     Network:     XX\nB052F03     Location:    ??\n"
            "B052F04     Channel:     BHZ\nB052F22     Start date:  " + seed_date(i) +
            "\nB052F23     End date:    " + seed_date(n + i) +
            "\nB053F03     Transfer function type:  A\nB053F04     Stage sequence number:  1\n"
            "B053F05     Response in units lookup:  M/S\nB053F06     Response out units lookup:  V\n"
            "B053F07     A0 normalization factor:  1.0\nB053F08     Normalization frequency:  1.0\n"
            "B053F09     Number of zeroes:  0\nB053F14     Number of poles:  1\n"
            "B053F15-18  0  -1.0E+00  0.0E+00  0.0E+00  0.0E+00\n"
            "B058F03     Stage sequence number:  1\nB058F04     Gain:  1.5E+03\n"
            "B058F05     Frequency of gain:  1.0\nB058F06     Number of calibrations:  0\n"
            "B058F03     Stage sequence number:  0\nB058F04     Sensitivity:  1.5E+03\n"
            "B058F05     Frequency of sensitivity:  1.0\nB058F06     Number of calibrations:  0\n";
        sink(std::string_view(e));
        bytes += e.size();
    }
    return bytes;
}

// The benchmarks' RESP file: ~50 MB of IU.ANMO epochs.
constexpr std::uint64_t kBenchRespBytes = 50u << 20;

} // namespace gen
