// What a load of a hostile file costs in memory: files generated here (none
// is committed) whose content makes a naive reader hold many times their
// size, each loaded in a process of its own; the peak resident memory above
// the process's own, against the bytes the load reads.
//
//   response_hostile_memory [DIR]   (make bench; DIR defaults to TMPDIR)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "elog.h"
#include "inventory.h"
#include "response.h"

namespace {

// A line of /proc/self/status, in kB.
long status_kb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    // The colon test makes the key match a whole field name, not the beginning of a longer one.
    // atol skips the blanks before the number and stops at the unit after it. With no such line
    // the result is -1.
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// Writes a file in pieces from gen(emit), optionally gzip-compressed.
void write_file(const std::string &path, bool gzip, const std::function<void(const std::function<void(const std::string &)> &)> &gen) {
    // The generator hands over one piece at a time, so the parent process never holds a whole
    // file. Both branches close the file before returning, because main measures its size right
    // afterwards.
    if (!gzip) {
        std::ofstream out(path, std::ios::binary);
        gen([&](const std::string &s) { out.write(s.data(), static_cast<std::streamsize>(s.size())); });
        return;
    }
    gzFile z = gzopen(path.c_str(), "wb6");
    // gzwrite takes an unsigned length, so one piece has to fit in that; the pieces made here are
    // about 1 MB.
    gen([&](const std::string &s) { gzwrite(z, s.data(), static_cast<unsigned>(s.size())); });
    gzclose(z);
}

std::string repeat(const std::string &s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Leaves the root element open. Each generator that starts with this must emit the closing tag
// itself.
const char *kHead = "<?xml version=\"1.0\"?>\n<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.1\">\n"
                    "<Source>bench</Source><Created>2024-01-01T00:00:00</Created>\n";

// A channel worth loading, among the hostile content.
const char *kChannel =
    "<Network code=\"XX\"><Station code=\"STA\"><Channel code=\"BHZ\" locationCode=\"\" startDate=\"2000-01-01T00:00:00\">"
    "<Response><InstrumentSensitivity><Value>1e9</Value><Frequency>1</Frequency><InputUnits><Name>M/S</Name>"
    "</InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits></InstrumentSensitivity>"
    "<Stage number=\"1\"><PolesZeros><InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>V</Name>"
    "</OutputUnits><PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>"
    "<NormalizationFactor>1</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>"
    "<Pole number=\"0\"><Real>-1</Real><Imaginary>0</Imaginary></Pole></PolesZeros>"
    "<StageGain><Value>1e9</Value><Frequency>1</Frequency></StageGain></Stage></Response></Channel>";

// A document of one channel with what inside() emits before its Response.
template <class Emit, class Inside> void in_channel(const Emit &emit, const Inside &inside) {
    // Cuts kChannel at its Response tag, so that what inside() emits becomes the first children of
    // the Channel element. kChannel closes its Channel but not its Station or Network, hence the
    // closing tags at the end.
    emit(kHead);
    const std::string c = kChannel;
    const std::size_t at = c.find("<Response>");
    emit(c.substr(0, at));
    inside();
    emit(c.substr(at));
    emit("</Station></Network></FDSNStationXML>\n");
}

// One row of the table: how to generate the file, and how the child process then reads it.
struct Case {
    const char *what;
    std::string file;  // name under the directory
    bool gzip;
    std::function<void(const std::function<void(const std::string &)> &)> gen;
    // Appended to the path after '#'; when empty, the path is passed alone.
    std::string selector;
    bool list = false;  // listed (response_catalog), not loaded
};

} // namespace

// For each case the parent writes the file and forks. The child loads or lists it and sends back
// one line, "base peak outcome", through a pipe; the parent turns that into a row and removes the
// file.
int main(int argc, char **argv) {
    const char *tmp = std::getenv("TMPDIR");
    // The argument comes first, then TMPDIR if it is set and not empty, then /tmp.
    const std::string dir = argc > 1 ? argv[1] : tmp && *tmp ? tmp : "/tmp";
    const std::string tiny = repeat("<Comment/>", 100000);  // 1 MB
    // One RESP epoch of 2 million one-line stage gains.
    const auto gains = [](const std::function<void(const std::string &)> &emit) {
        emit("B050F03     Station:     S\nB050F16     Network:     XX\nB052F03     Location:    \n"
             "B052F04     Channel:     BHZ\nB052F22     Start date:  2000,001\n"
             "B052F23     End date:    No Ending Time\n");
        std::string e;
        for (int i = 1; i <= 2000000; ++i) {
            e += "B058F03 " + std::to_string(i) + "\n";
            // Hands on about 1 MiB at a time; the exchange leaves e empty for the next lines, and
            // the emit after the loop writes the remainder.
            if (e.size() > (1 << 20)) emit(std::exchange(e, std::string()));
        }
        emit(e);
    };
    // The generators capture tiny by reference, so it must outlive this vector. Two cases share
    // hostile-stages.resp, which works because each case writes its file anew.
    const std::vector<Case> cases = {
        {"StationXML, 200 MB of <Comment/> around one channel", "hostile-tiny.xml", false,
         [&](auto emit) {
             // The first 100 MB are children of the root; the second 100 MB fall inside the
             // Station, which kChannel leaves open.
             emit(kHead);
             for (int i = 0; i < 100; ++i) emit(tiny);
             emit(kChannel);
             for (int i = 0; i < 100; ++i) emit(tiny);
             emit("</Station></Network></FDSNStationXML>\n");
         },
         ""},
        {"StationXML, 100 MB of <Comment/> inside the channel", "hostile-inside.xml", false,
         [&](auto emit) {
             in_channel(emit, [&] {
                 for (int i = 0; i < 100; ++i) emit("<Description>" + tiny + "</Description>");
             });
         },
         ""},
        {"gzip, 1 GiB of <Comment/> in a few MB", "hostile-bomb.xml.gz", true,
         [&](auto emit) {
             emit(kHead);
             for (int i = 0; i < 1024; ++i) emit(tiny);
             emit(kChannel);
             emit("</Station></Network></FDSNStationXML>\n");
         },
         ""},
        {"StationXML, 10^7 nested elements in the channel", "hostile-deep.xml", false,
         [&](auto emit) {
             in_channel(emit, [&] {
                 // All opening tags come before any closing tag, so the depth reaches 100 x 100000
                 // = 10^7, in 30 MB of opening and 40 MB of closing tags.
                 const std::string open = repeat("<x>", 100000), close = repeat("</x>", 100000);
                 for (int i = 0; i < 100; ++i) emit(open);
                 for (int i = 0; i < 100; ++i) emit(close);
             });
         },
         ""},
        {"RESP, 2 million epochs of 10 bytes", "hostile-epochs.resp", false,
         [&](auto emit) {
             // The only station written is S, so the selector of this case names a station that
             // the file does not have.
             const std::string e = repeat("B050F03 S\n", 100000);
             for (int i = 0; i < 20; ++i) emit(e);
         },
         "XX.NONE..BHZ"},
        {"RESP, one epoch of 2 million stage gains", "hostile-stages.resp", false,
         gains,
         ""},
        {"RESP, the same listed", "hostile-stages.resp", false,
         gains,
         "", true},
        {"SAC PZ, a million blocks of 8 bytes", "hostile-blocks.pz", false,
         [&](auto emit) {
             const std::string b = repeat("ZEROS 0\n", 100000);
             for (int i = 0; i < 10; ++i) emit(b);
         },
         ""},
        {"StationXML, a million channels of 20 bytes", "hostile-channels.xml", false,
         [&](auto emit) {
             emit(kHead);
             emit("<Network code=\"XX\"><Station code=\"S\">\n");
             // Every one of these channels has the same codes, the ones the selector names.
             const std::string c = repeat("<Channel code=\"C\"/>\n", 100000);
             for (int i = 0; i < 10; ++i) emit(c);
             emit("</Station></Network></FDSNStationXML>\n");
         },
         "XX.S..C"},
        {"JSON, 10^7 poles", "hostile-poles.json", false,
         [&](auto emit) {
             emit("{\"format\": \"response/1\", \"stages\": [{\"type\": \"PAZ\", \"normalization\": 1, "
                  "\"frequency\": 1, \"poles\": [");
             const std::string p = repeat("[-1, 0], ", 100000);
             for (int i = 0; i < 100; ++i) emit(p);
             // Each repeated pole ends in a comma, so one last pole without a comma is needed to
             // close the array as valid JSON.
             emit("[-1, 0]], \"zeros\": []}]}\n");
         },
         ""},
    };
    std::printf("%-55s %12s %10s %10s %8s  %s\n", "file", "bytes", "base kB", "peak kB", "x bytes", "outcome");
    for (const Case &c : cases) {
        const std::string path = dir + "/" + c.file;
        write_file(path, c.gzip, c.gen);
        // Opened at its end, so tellg gives the size on disk; for the gzip case that is the
        // compressed size.
        std::ifstream f(path, std::ios::binary | std::ios::ate);
        const long long bytes = static_cast<long long>(f.tellg());
        int fds[2];
        if (pipe(fds) != 0) return 1;
        // The peak the kernel keeps for a process does not fall when memory is freed, so a shared
        // process would carry one case's peak into the next.
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // Read before the load, so that memory already resident in the child can be subtracted
            // from its peak.
            const long base = status_kb("VmRSS");
            Response *r = nullptr;
            ResponseCatalog *cat = nullptr;
            const std::string name = c.selector.empty() ? path : path + "#" + c.selector;
            const int rc = c.list ? response_catalog(path.c_str(), &cat) : response_open(name.c_str(), &r);
            char *log = rc == RESPONSE_OK ? nullptr : elog_string(0);
            std::string outcome = rc != RESPONSE_OK ? std::string("refused: ") + (log ? log : "")
                                  : c.list ? "listed, " + std::to_string(cat->nepochs) + " epochs" +
                                                 (cat->nepochs && cat->epochs[0].error
                                                      ? std::string(", the first: ") + cat->epochs[0].error
                                                      : std::string())
                                           : "loaded, " + std::to_string(r->ngroups) + " groups";
            // Only the first line of the outcome is kept, so that each case stays one row of the
            // table.
            if (auto nl = outcome.find('\n'); nl != std::string::npos) outcome.resize(nl);
            char line[1024];
            // The two numbers come first, so a long outcome is cut at the end of the buffer
            // without harming them.
            std::snprintf(line, sizeof line, "%ld %ld %s", base, status_kb("VmHWM"), outcome.c_str());
            if (write(fds[1], line, std::strlen(line)) < 0) _exit(1);
            // _exit skips the flush of stdio buffers; a normal exit could print again the rows the
            // child inherited unflushed from the parent.
            _exit(0);
        }
        // With the parent's copy of the write end closed, a child that dies without writing gives
        // end of file, instead of a read that waits forever.
        close(fds[1]);
        char buf[1024] = {};
        const ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        long base = 0, peak = 0;
        int used = 0;
        // %n stores where the outcome text starts and is not counted in the result, so 2 means
        // both numbers were read. A child that sent nothing ends the whole run with status 1.
        if (n <= 0 || std::sscanf(buf, "%ld %ld %n", &base, &peak, &used) < 2) return 1;
        // The figures are in kB, hence the 1024: 50000 kB above the base for a file of 200000000
        // bytes gives 0.256, printed as 0.26.
        const double x = bytes > 0 ? (peak - base) * 1024.0 / static_cast<double>(bytes) : 0;
        std::printf("%-55s %12lld %10ld %10ld %8.2f  %s\n", c.what, bytes, base, peak, x, buf + used);
        std::remove(path.c_str());
    }
    return 0;
}
