// response_first_load NAME: one get_response of NAME ("PATH#SELECTOR") in a
// fresh process, its wall time printed in milliseconds.  It uses the public
// C interface only, so that the same source builds against an older
// library to compare first loads across versions, process by process.
#include <chrono>
#include <cstdio>

#include "elog.h"
#include "response.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: response_first_load PATH#SELECTOR\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    Response *r = nullptr;
    const int rc = get_response(argv[1], &r);
    const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
    if (rc != RESPONSE_OK) {
        char *s = elog_string(0);
        std::fprintf(stderr, "%s\n", s ? s : "load failed");
        return 1;
    }
    std::printf("%.3f ms, %d stages\n", ms, r->ngroups);
    return 0;
}
