// response_inventory_scale FILE [FILE ...]
//
// In one process, for each file: lists every epoch (response_catalog), the
// pass that indexes the file; forgets the index and loads one channel from
// the middle, the other first use; then loads ten channels spread over the
// file through the index (response_open / response_release); forgets the
// index and converts the whole file to StationXML (response_write into
// /dev/null), against the listing's time.  After each
// step it prints the process's anonymous resident memory (RssAnon of
// /proc/self/status) and the largest seen during the step (sampled every
// 2 ms); the mapped file is not anonymous memory.  Each first use is also
// given per byte of the file, and for several files the per-byte times of
// each against the first's, to show whether indexing stays linear in the
// file's size.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "elog.h"
#include "index/index.hpp"
#include "inventory.h"
#include "response.h"
#include "writer.h"

namespace {

long rss_anon_kb() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "RssAnon:", 8) == 0) {
            kb = std::strtol(line + 8, nullptr, 10);
            break;
        }
    std::fclose(f);
    return kb;
}

// The largest RssAnon while a step runs.
class Peak {
public:
    Peak() : thread_([this] {
        while (!stop_) {
            const long kb = rss_anon_kb();
            if (kb > peak_) peak_ = kb;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    ~Peak() {
        stop_ = true;
        thread_.join();
    }
    long take() {
        const long now = rss_anon_kb(), p = peak_.exchange(now);
        return p > now ? p : now;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void die(const std::string &what) {
    char *s = elog_string(0);
    std::fprintf(stderr, "%s: %s\n", what.c_str(), s ? s : "failed");
    std::exit(1);
}

struct Figures {
    double bytes = 0, listing = 0, first_load = 0, conversion = 0;
    long peak_kb = 0;
};

Figures measure(const std::string &path, Peak &peak) {
    Figures fig;
    fig.bytes = static_cast<double>(std::filesystem::file_size(path));
    auto step = [&](const char *what, double seconds) {
        const long p = peak.take();
        if (p > fig.peak_kb) fig.peak_kb = p;
        std::printf("  %-34s %10.1f ms   RssAnon %8.1f MB  (peak in step %8.1f MB)\n", what, seconds * 1e3,
                    mb(rss_anon_kb()), mb(p));
        std::fflush(stdout);
    };
    std::printf("%s: %.1f MB\n", path.c_str(), fig.bytes / 1e6);
    resp::forget_indexes();
    step("start", 0);

    auto t0 = Clock::now();
    ResponseCatalog *c = nullptr;
    if (response_catalog(path.c_str(), &c) != RESPONSE_OK) die("catalog of " + path);
    fig.listing = since(t0);
    const int n = c->nepochs;
    step(("listing, " + std::to_string(n) + " epochs").c_str(), fig.listing);
    std::vector<std::string> names;
    for (int i = 0; i < 10 && n > 0; ++i) names.emplace_back(c->epochs[(static_cast<long>(n) * (2 * i + 1)) / 20].selector);
    response_catalog_free(c);
    step("catalog released", 0);

    resp::forget_indexes();
    step("index forgotten", 0);
    t0 = Clock::now();
    Response *r = nullptr;
    const std::string &middle = names.at(names.size() / 2);
    if (response_open(middle.c_str(), &r) != RESPONSE_OK) die(middle);
    fig.first_load = since(t0);
    response_release(r);
    step("first load (indexes the file)", fig.first_load);

    for (std::size_t i = 0; i < names.size(); ++i) {
        t0 = Clock::now();
        if (response_open(names[i].c_str(), &r) != RESPONSE_OK) die(names[i]);
        const double s = since(t0);
        step(("load " + std::to_string(i + 1) + " of 10 (" + std::to_string(r->ngroups) + " stages)").c_str(), s);
        response_release(r);
    }
    resp::forget_indexes();
    step("index forgotten", 0);

    // The whole file converted to StationXML, from its first use, into
    // /dev/null: one epoch held at a time besides the index.
    t0 = Clock::now();
    const char *whole = path.c_str();
    if (response_write(&whole, 1, RESPONSE_FORMAT_STATIONXML, "/dev/null", nullptr) != RESPONSE_OK)
        die("conversion of " + path);
    fig.conversion = since(t0);
    step("converted to StationXML (/dev/null)", fig.conversion);
    resp::forget_indexes();
    step("index forgotten", 0);
    std::printf("  per byte: listing %.3f ns, first load %.3f ns; conversion %.2fx the listing; peak RssAnon %.1f MB\n",
                fig.listing / fig.bytes * 1e9, fig.first_load / fig.bytes * 1e9, fig.conversion / fig.listing,
                mb(fig.peak_kb));
    return fig;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: response_inventory_scale FILE [FILE ...]\n");
        return 2;
    }
    Peak peak;
    std::vector<Figures> all;
    for (int i = 1; i < argc; ++i) all.push_back(measure(argv[i], peak));
    for (std::size_t i = 1; i < all.size(); ++i) {
        const Figures &a = all[0], &b = all[i];
        std::printf("%s against %s (%.1fx the bytes): per-byte listing %.2fx, per-byte first load %.2fx\n", argv[i + 1],
                    argv[1], b.bytes / a.bytes, (b.listing / b.bytes) / (a.listing / a.bytes),
                    (b.first_load / b.bytes) / (a.first_load / a.bytes));
    }
    return 0;
}
