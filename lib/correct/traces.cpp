// traces.cpp - miniSEED read and written with libmseed; SAC binary written.
#include "correct/traces.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <tuple>

#include <libmseed.h>

namespace resp {
namespace {

// A file written beside its target and renamed over it once whole.
class WholeFile {
public:
    explicit WholeFile(const std::string &path) : path_(path), part_(path + ".part") {
        f_ = std::fopen(part_.c_str(), "wb");
        if (!f_) fail(Code::Open, part_ + ": cannot be written: " + std::strerror(errno));
    }
    // An open file here means commit was not reached, as when an exception unwinds the writer; the
    // partial file is removed and the target keeps its earlier content.
    ~WholeFile() {
        if (f_) {
            std::fclose(f_);
            std::remove(part_.c_str());
        }
    }
    // A copy would close the same FILE twice and remove the other's partial file.
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;
    void write(const void *p, std::size_t n) {
        // Zero bytes are skipped, as the data pointer of an empty vector may be null.
        if (n && std::fwrite(p, 1, n, f_) != n) fail(Code::Open, part_ + ": cannot be written: " + std::strerror(errno));
    }
    void commit() {
        // Closing flushes the last buffered bytes, so its result has to be checked before the
        // rename: a full disk may show only here.
        const int bad = std::fclose(f_);
        // Cleared at once, whatever fclose returned, so that the destructor does not close the
        // file again.
        f_ = nullptr;
        if (bad != 0 || std::rename(part_.c_str(), path_.c_str()) != 0) {
            std::remove(part_.c_str());
            fail(Code::Open, path_ + ": cannot be written: " + std::strerror(errno));
        }
    }

private:
    std::string path_, part_;
    std::FILE *f_ = nullptr;
};

// libmseed's free functions take the address of a pointer and null it; the deleter's own parameter
// serves as that variable. The two deleters below work the same way.
struct GroupFree {
    void operator()(MSTraceGroup *g) const { mst_freegroup(&g); }
};
struct RecordFree {
    void operator()(MSRecord *r) const { msr_free(&r); }
};
struct TraceFree {
    void operator()(MSTrace *t) const { mst_free(&t); }
};

// The record handler given to mst_pack, which passes its handler data back as file. The record is
// written out before returning, because libmseed reuses or frees its buffer afterwards.
void records_to_file(char *record, int length, void *file) {
    static_cast<WholeFile *>(file)->write(record, static_cast<std::size_t>(length));
}

constexpr double kMicro = 1e6;  // libmseed's times are microseconds

} // namespace

std::vector<Trace> read_miniseed(const std::string &path) {
    MSTraceGroup *raw = nullptr;
    // Segments joined within half a sample, as libmseed does by default.
    const int rc = ms_readtraces(&raw, path.c_str(), 0, -1.0, -1.0, 0, 1, 1, 0);
    // Owned before rc is looked at, so that a group built before a read error is freed too.
    std::unique_ptr<MSTraceGroup, GroupFree> group(raw);
    if (rc != MS_NOERROR) fail(Code::Open, path + ": not read as miniSEED: " + ms_errorstr(rc));
    if (!group || group->numtraces == 0) fail(Code::NotResponse, path + ": no miniSEED records");
    // Sorted by source name and then by start time, so the segments of one channel follow each
    // other in time.
    mst_groupsort(group.get(), 0);
    std::vector<Trace> out;
    for (MSTrace *m = group->traces; m; m = m->next) {
        Trace t{m->network, m->station, m->location, m->channel,
                static_cast<double>(m->starttime) / kMicro, m->samprate, {}};
        const std::string code = channel_code(t.net, t.sta, t.loc, t.cha);
        if (!(m->samprate > 0) || !std::isfinite(m->samprate))
            fail(Code::Malformed, path + ": " + code + ": a segment without a sample rate");
        // A negative count must be caught before the cast to size_t, which would turn it into a
        // huge length.
        if (m->numsamples < 0 || (m->numsamples > 0 && !m->datasamples))
            fail(Code::Malformed, path + ": " + code + ": a segment without its samples");
        const auto n = static_cast<std::size_t>(m->numsamples);
        t.samples.resize(n);
        // The type says how datasamples is to be read. Integers of 32 bits and floats widen to
        // double without loss.
        switch (m->sampletype) {
        case 'i': std::copy_n(static_cast<const std::int32_t *>(m->datasamples), n, t.samples.begin()); break;
        case 'f': std::copy_n(static_cast<const float *>(m->datasamples), n, t.samples.begin()); break;
        case 'd': std::copy_n(static_cast<const double *>(m->datasamples), n, t.samples.begin()); break;
        default: fail(Code::Malformed, path + ": " + code + ": text records hold no samples to correct");
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Packs the traces one after another into one file, which appears at path only after the last has
// succeeded. One template record serves them all and has its codes replaced for each trace.
void write_miniseed(const std::string &path, const std::vector<Trace> &traces, bool float32) {
    WholeFile file(path);
    // Records with blockette 1001, which carries the start's microseconds.
    std::unique_ptr<MSRecord, RecordFree> tmpl(msr_init(nullptr));
    if (!tmpl) throw std::bad_alloc();
    blkt_1001_s b1001{};
    if (!msr_addblockette(tmpl.get(), reinterpret_cast<char *>(&b1001), sizeof b1001, 1001, 0))
        throw std::bad_alloc();
    for (const Trace &t : traces) {
        std::unique_ptr<MSTrace, TraceFree> m(mst_init(nullptr));
        if (!m) throw std::bad_alloc();
        auto copy = [](char *dst, const std::string &src, const char *what) {
            // libmseed's code fields hold 10 characters and a terminating zero, which the copy of
            // size + 1 bytes includes.
            if (src.size() > 10) fail(Code::Argument, std::string(what) + " code '" + src + "' longer than 10 bytes");
            std::memcpy(dst, src.c_str(), src.size() + 1);
        };
        copy(m->network, t.net, "network");
        copy(m->station, t.sta, "station");
        copy(m->location, t.loc, "location");
        copy(m->channel, t.cha, "channel");
        // The records take their codes from the template.
        std::memcpy(tmpl->network, m->network, sizeof m->network);
        std::memcpy(tmpl->station, m->station, sizeof m->station);
        std::memcpy(tmpl->location, m->location, sizeof m->location);
        std::memcpy(tmpl->channel, m->channel, sizeof m->channel);
        m->dataquality = 'D';
        // Rounded to the nearest microsecond: a plain cast would cut a product that falls just
        // under a whole number.
        m->starttime = static_cast<hptime_t>(std::llround(t.start * kMicro));
        m->samprate = t.rate;
        const std::size_t n = t.samples.size();
        // libmseed takes the samples over (and frees them with the trace).
        const std::size_t bytes = (n ? n : 1) * (float32 ? sizeof(float) : sizeof(double));
        // It has to be malloc, because mst_free releases the samples with free. Room for one
        // sample is taken when there are none, so a null result can only mean a lack of memory.
        void *data = std::malloc(bytes);
        if (!data) throw std::bad_alloc();
        if (float32)
            std::transform(t.samples.begin(), t.samples.end(), static_cast<float *>(data),
                           [](double v) { return static_cast<float>(v); });
        else
            std::copy(t.samples.begin(), t.samples.end(), static_cast<double *>(data));
        m->datasamples = data;
        // Must agree with the encoding passed to mst_pack: 'f' with DE_FLOAT32, 'd' with
        // DE_FLOAT64.
        m->sampletype = float32 ? 'f' : 'd';
        m->numsamples = static_cast<int64_t>(n);
        m->samplecnt = static_cast<int64_t>(n);
        // The time of the last sample, not one interval beyond it: 101 samples at 100 Hz end
        // 1000000 microseconds after the start. Zero samples are set apart because the unsigned n
        // - 1 would wrap.
        m->endtime = m->starttime + (n ? static_cast<hptime_t>(std::llround((n - 1) / t.rate * kMicro)) : 0);
        int64_t packed = 0;
        // Records of 4096 bytes, big-endian. The flush flag, the 1 after &packed, makes libmseed
        // write the last, partly filled record; without it the remaining samples would stay behind
        // and the count would fall short of n.
        if (mst_pack(m.get(), records_to_file, &file, 4096, float32 ? DE_FLOAT32 : DE_FLOAT64, 1, &packed, 1, 0,
                     tmpl.get()) < 0 ||
            packed != static_cast<int64_t>(n))
            fail(Code::Internal, path + ": " + channel_code(t.net, t.sta, t.loc, t.cha) + ": samples not packed");
    }
    file.commit();
}

// Lays the file out as 280 bytes of floats, 160 of integers, 192 of texts and then the samples as
// floats, 632 bytes of header in all. The header is filled completely in memory before the file is
// opened.
void write_sac(const std::string &path, const Trace &t, const std::string &quantity) {
    // The header: 70 floats, 40 integers and logicals, 24 texts of 8 bytes
    // (kevnm 16), little-endian on this machine's float layout.
    float f[70];
    std::int32_t i[40];
    char k[192];
    // -12345 is SAC's mark for an undefined value, as a number or as text, so fields not set below
    // read as absent.
    std::fill(std::begin(f), std::end(f), -12345.0f);
    std::fill(std::begin(i), std::end(i), -12345);
    for (int c = 0; c < 24; ++c) std::memcpy(k + 8 * c, "-12345  ", 8);
    // SAC texts have a fixed width and no terminator: a short value is padded with spaces, a long
    // one is cut.
    auto text = [&](int at, const std::string &v, std::size_t width) {
        std::memset(k + at, ' ', width);
        std::memcpy(k + at, v.data(), std::min(width, v.size()));
    };
    const std::size_t n = t.samples.size();
    float lo = 0, hi = 0;
    double sum = 0;
    for (std::size_t s = 0; s < n; ++s) {
        const auto v = static_cast<float>(t.samples[s]);
        // The first sample sets both limits, so the initial 0 does not count for a trace that is
        // wholly above or below it.
        lo = s ? std::min(lo, v) : v;
        hi = s ? std::max(hi, v) : v;
        // Summed from the doubles, so rounding to float does not build up in the mean.
        sum += t.samples[s];
    }
    f[0] = static_cast<float>(1.0 / t.rate);  // DELTA
    f[1] = lo;                                // DEPMIN
    f[2] = hi;                                // DEPMAX
    f[5] = 0;                                 // B, from the reference time
    f[6] = static_cast<float>(n ? (n - 1) / t.rate : 0);  // E
    f[56] = static_cast<float>(n ? sum / static_cast<double>(n) : 0);  // DEPMEN
    // The reference time: the first sample, to the millisecond; B holds the rest.
    const double whole = std::floor(t.start * 1000) / 1000;
    // A start at 10.12345 s gives whole = 10.123, 123 in NZMSEC and 0.00045 in B. Only this small
    // rest goes into a float, which could not hold a full epoch time to such precision.
    f[5] = static_cast<float>(t.start - whole);
    // E was the trace's length counted from zero; it moves with B so that both refer to the same
    // reference time.
    f[6] += f[5];
    // floor, not a bare cast, keeps times before 1970 right: -0.5 s becomes second -1 with 500 ms,
    // where truncation would give second 0.
    const auto secs = static_cast<std::time_t>(std::floor(whole));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    i[0] = tm.tm_year + 1900;  // NZYEAR
    // tm_yday counts from 0, SAC's day of the year from 1.
    i[1] = tm.tm_yday + 1;     // NZJDAY
    i[2] = tm.tm_hour;
    i[3] = tm.tm_min;
    i[4] = tm.tm_sec;
    i[5] = static_cast<std::int32_t>(std::llround((whole - std::floor(whole)) * 1000));  // NZMSEC
    i[6] = 6;                                         // NVHDR
    i[9] = static_cast<std::int32_t>(n);              // NPTS
    i[15] = 1;                                        // IFTYPE: ITIME
    // IDEP, the kind of the samples. SAC has codes for the three ground motions; any other
    // quantity is marked unknown, 5.
    i[16] = quantity == "displacement" ? 6 : quantity == "velocity" ? 7 : quantity == "acceleration" ? 8 : 5;
    i[17] = 9;                                        // IZTYPE: IB
    i[35] = 1;                                        // LEVEN
    i[36] = 0;                                        // LPSPOL
    i[37] = 1;                                        // LOVROK
    i[38] = 0;                                        // LCALDA
    text(0, t.sta, 8);        // KSTNM
    text(8, "", 16);          // KEVNM
    text(24, t.loc, 8);       // KHOLE
    text(160, t.cha, 8);      // KCMPNM
    text(168, t.net, 8);      // KNETWK
    // NPTS is a 32-bit integer, so a longer trace is refused, before the file is created.
    if (n > static_cast<std::size_t>(INT32_MAX)) fail(Code::Limit, path + ": too many samples for SAC");
    WholeFile file(path);
    file.write(f, sizeof f);
    file.write(i, sizeof i);
    file.write(k, sizeof k);
    // SAC samples are 32-bit floats, so the corrected doubles are rounded here.
    std::vector<float> data(t.samples.begin(), t.samples.end());
    file.write(data.data(), data.size() * sizeof(float));
    file.commit();
}

} // namespace resp
