// load.hpp - file access, format recognition and epoch selection (load.cpp),
// for the callers that need more than get_response's built record.
#pragma once

#include <cstdint>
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

// What identifies a file's content on disk: a file changed since (or
// another file under the same name) has another key.
struct FileKey {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const FileKey &) const = default;
};

// A regular file mapped read-only; unmapped with it.
struct Mapping {
    const char *data = nullptr;
    std::size_t size = 0;
    Mapping() = default;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping();
};

// A file's bytes (gzip content inflated) and its format recognised.
struct FileText {
    std::string path;
    FileKey key;
    bool keyed = false;            // the key tells the content: an index of the file may be kept
    std::shared_ptr<const Mapping> map;  // the text, mapped: a regular file's bytes, or its gzip
                                         // content inflated into a temporary file (kept with the index)
    std::unique_ptr<Buffer> raw;   // or the file's bytes read, when it cannot be mapped or says it is empty (/proc)
    std::unique_ptr<std::string> inflated;  // or its gzip content, inflated into memory
    std::string_view text;         // what the reader reads: the file's bytes or inflated
    Format format = Format::Unknown;
};

// Opens path within the library's limits; a file that is no response file
// by its content fails here.  A regular file is mapped, so its size costs
// no memory; what must be read or inflated is held, up to 1 GiB.
FileText read_file(const std::string &path);

// The file's reader, with sel, on the whole text.
ReadResult read_text(const FileText &file, const Selector &sel);

// The same result as read_text, through the file's index (index.cpp) for
// the formats that have one.  Without all, the candidates are filled in
// only when the selector does not match exactly one epoch.
ReadResult read_indexed(const FileText &file, const Selector &sel, bool all);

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
