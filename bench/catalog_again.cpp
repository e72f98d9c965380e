// response_catalog_again PATH NAME MODE N: the catalog of PATH once the
// process has indexed it, the best of N runs in milliseconds.  MODE is
// "catalog" (after a catalog, whose result the index keeps), "load" (after
// a load of NAME, "PATH#SELECTOR", whose index keeps no catalog; the index
// is forgotten before each load) or "first" (the first use of the file).
// It uses the public C interface and the one call that forgets the kept
// indexes, declared here, so that the same source builds against an older
// library to compare the figures across versions:
//   g++ -O2 -std=c++20 -IOLD/include bench/catalog_again.cpp OLD/build/libresponse.a -lz -lpugixml -lexpat
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "elog.h"
#include "inventory.h"
#include "response.h"

namespace resp {
void forget_indexes();
}

namespace {

void catalog(const char *path) {
    ResponseCatalog *c = nullptr;
    if (response_catalog(path, &c) != RESPONSE_OK) {
        char *s = elog_string(0);
        std::fprintf(stderr, "%s\n", s ? s : "catalog failed");
        std::exit(1);
    }
    response_catalog_free(c);
}

template <class Before> double best(int n, Before &&before, const char *path) {
    double least = 1e300;
    for (int i = 0; i < n; ++i) {
        before();
        const auto t0 = std::chrono::steady_clock::now();
        catalog(path);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < least) least = s;
    }
    return least * 1e3;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5 || std::atoi(argv[4]) < 1) {
        std::fprintf(stderr, "usage: response_catalog_again PATH PATH#SELECTOR catalog|load|first N\n");
        return 2;
    }
    const char *path = argv[1], *name = argv[2];
    const std::string mode = argv[3];
    const int n = std::atoi(argv[4]);
    double ms;
    if (mode == "catalog") {
        catalog(path);
        ms = best(n, [] {}, path);
    } else if (mode == "load") {
        ms = best(n, [&] {
            resp::forget_indexes();
            Response *r = nullptr;
            if (get_response(name, &r) != RESPONSE_OK) {
                std::fprintf(stderr, "cannot load %s\n", name);
                std::exit(1);
            }
        }, path);
    } else if (mode == "first") {
        ms = best(n, [] { resp::forget_indexes(); }, path);
    } else {
        std::fprintf(stderr, "MODE is catalog, load or first\n");
        return 2;
    }
    std::printf("%s: catalog after %s, best of %d: %.3f ms\n", path, mode.c_str(), n, ms);
    return 0;
}
