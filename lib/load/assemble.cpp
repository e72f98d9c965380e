// assemble.cpp - a response's records and evaluation data in one block.
//
// The records (build_records) and the evaluation data (eval_prepare) are
// built by the same code twice: in a measuring arena, then in an arena
// whose one block is what the first build took.  Sizes are thus measured
// where the builds ask for memory, never worked out beside them.  Responses
// that get_response hands out are kept in a registry, so that they stay
// valid (and reachable, for leak checkers) until the process ends.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fork.hpp"
#include "eval/eval.hpp"
#include "load/load.hpp"
#include "records/records.hpp"

namespace resp {
namespace {

// The records of c with their evaluation data, in a.
Response *assemble(Arena &a, const Channel &c, const std::string &name, const std::string &path) {
    Response *r = build_records(a, c, name, path, fir_capacity);
    eval_prepare(*r, a, c);
    return r;
}

ForkSafeMutex g_registry_mutex;
std::vector<std::unique_ptr<Built>> *g_registry = nullptr;  // never destroyed

void keep(std::unique_ptr<Built> b) {
    std::lock_guard<ForkSafeMutex> lock(g_registry_mutex);
    if (!g_registry) g_registry = new std::vector<std::unique_ptr<Built>>;
    g_registry->push_back(std::move(b));
}

} // namespace

std::unique_ptr<Built> build_owned(const Channel &c, const std::string &name, const std::string &path) {
    std::size_t bytes = 0;
    {
        Arena measure{Arena::Measuring{}};
        assemble(measure, c, name, path);
        bytes = measure.used();
    }
    auto b = std::make_unique<Built>(bytes);
    b->response = assemble(b->arena, c, name, path);
    return b;
}

Response *build_response(const Channel &c, const std::string &name, const std::string &path) {
    std::unique_ptr<Built> b = build_owned(c, name, path);
    Response *r = b->response;
    keep(std::move(b));
    return r;
}

} // namespace resp
