// load.hpp - get_response's steps (load.cpp): the file opened through its
// kept index, one channel epoch selected and finished.
#pragma once

#include <string>
#include <vector>

#include "base/model.hpp"
#include "readers/reader.hpp"

namespace resp {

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
