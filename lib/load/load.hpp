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

// The selector text (after '#') that loads exactly each epoch of a file
// whose epochs are all: "@TIME" where a whole second picks it alone (its
// start rounded up, else the first end of another epoch of its channel
// inside it, rounded up, that no other epoch holds), the code alone where
// it is the only epoch of its channel and has no start, else
// "@START/END"; twin: another epoch of its channel has its bounds, so that
// no selector tells them apart.  O(n log n) in the epochs of one channel.
struct EpochName {
    std::string selector;  // empty when the file's only epoch needs none
    bool twin = false;
};
std::vector<EpochName> epoch_selectors(const std::vector<Candidate> &all);

} // namespace resp
