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

// A name as every call that takes one reads it: the path alone when a
// file of that name exists, else "PATH#SELECTOR" split at its last '#' and
// the selector parsed; a name or selector past its cap is refused.
struct Name {
    std::string path, selector;  // selector: the text after '#'
    bool has_selector = false;
    Selector sel;                // matches every epoch without a selector
};
Name read_name(const std::string &name);

// The failure of a selector that matches no epoch of a file (all, its
// candidates), with the list of them; of a file without any, saying so.
[[noreturn]] void fail_no_match(const std::string &path, const std::string &selector,
                                const std::vector<Candidate> &all);

// The one channel epoch that "PATH[#SELECTOR]" names, finished
// (finish_channel); fails with the candidate list when there is not exactly one.
struct Selected {
    Channel channel;
    std::string path;  // what was opened
};
Selected select_channel(const std::string &name);

// "PATH#SELECTOR" split at its last '#', unless the name exists as given.
void split_name(const std::string &name, std::string &path, std::string &selector, bool &has_selector);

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
