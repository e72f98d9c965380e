// load.hpp - get_response's steps: the file opened through its kept index,
// one channel epoch selected and finished (load.cpp); its records and
// evaluation data built in one block (assemble.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/model.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"

namespace resp {

// The records of one channel and their evaluation data, in one arena of one
// block that holds them exactly; released with it.
struct Built {
    Arena arena;
    Response *response = nullptr;
    explicit Built(std::size_t first_block) : arena(first_block) {}
};
std::unique_ptr<Built> build_owned(const Channel &c, const std::string &name, const std::string &path);

// The same, kept until the process ends (and reachable, for leak checkers).
// name is what the caller passed, path what was opened.
Response *build_response(const Channel &c, const std::string &name, const std::string &path);

// The one channel epoch that "PATH[#SELECTOR]" names, finished
// (finish_channel); fails with the candidate list when there is not exactly one.
struct Selected {
    Channel channel;
    std::string path;  // what was opened
};
Selected select_channel(const std::string &name);

// The selector text (after '#') that loads exactly epoch c of a file whose
// epochs are all: "@TIME" where a time picks it alone, else "@START/END";
// empty when the file's only epoch needs none.  *twin tells an epoch no
// selector can tell from another.
std::string epoch_selector(const Candidate &c, const std::vector<Candidate> &all, bool *twin = nullptr);

} // namespace resp
