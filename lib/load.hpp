// load.hpp - file access, format recognition and epoch selection (load.cpp),
// for the callers that need more than get_response's built record.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"

namespace resp {

enum class Format { Unknown, Json, Xml, Resp, SacPz, Binary, Empty };

// The bytes of a file, in a buffer that is not zero-filled first: a large
// file is then touched once, by read().
struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0, cap = 0;
    explicit Buffer(std::size_t n);
    std::string_view view() const { return {data.get(), size}; }
};

// A file read whole (gzip content inflated) and its format recognised.
struct FileText {
    std::string path;
    std::unique_ptr<Buffer> raw;  // the file's bytes
    std::unique_ptr<std::string> inflated;  // its gzip content, when compressed
    std::string_view text;        // what the reader reads: raw or inflated
    Format format = Format::Unknown;
};

// Reads path within the library's limits; a file that is no response file
// by its content fails here.
FileText read_file(const std::string &path);

// The file's reader, with sel.
ReadResult read_text(const FileText &file, const Selector &sel);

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
