// file.hpp - file access (file.cpp): open a file within the library's
// limits, map or read it, inflate gzip content, and recognise its format by
// content.  The lowest layer: it knows no reader, index or selector.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/base.hpp"

namespace resp {

enum class Format { Unknown, Json, Xml, Resp, SacPz, Binary, Empty };

// A path longer than this (the system's PATH_MAX) is refused before it is
// opened, and a selector after "#" longer than kMaxSelectorBytes (a
// selector names a code and two times in a hundred bytes): both stay out of
// messages at their full length.
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxSelectorBytes = 256;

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

// An open file descriptor, closed with it.
struct FileHandle {
    int fd = -1;
    FileHandle() = default;
    FileHandle(FileHandle &&o) noexcept : fd(o.fd) { o.fd = -1; }
    FileHandle &operator=(FileHandle &&o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~FileHandle();
};

// A file's bytes (gzip content inflated) and its format recognised.
struct FileText {
    std::string path;
    FileHandle handle;             // open until the text is read (read_content) or adopted
    FileKey key;
    bool keyed = false;            // the key tells the content: an index of the file may be kept
    std::shared_ptr<const Mapping> map;  // the text, mapped: a regular file's bytes, or its gzip
                                         // content inflated into a temporary file (kept with the index)
    std::unique_ptr<Buffer> raw;   // or the file's bytes read, when it cannot be mapped or says it is empty (/proc)
    std::unique_ptr<std::string> inflated;  // or its gzip content, inflated into memory
    std::string_view text;         // what the reader reads: the file's bytes or inflated
    Format format = Format::Unknown;
    // A regular file of at most kReadFileBytes, read rather than mapped: its
    // later loads read their bytes with read_piece (text is then empty).
    bool by_pieces = false;
};

// Regular files up to this size are read, not mapped, so that a file
// truncated by another process while it is read cannot end the process
// with a bus error; larger files are mapped, so that their size costs no
// memory.
constexpr std::uint64_t kReadFileBytes = std::uint64_t(16) << 20;

// Bytes [offset, offset + n) of an opened file read by pieces; a file that
// no longer holds them fails ("the file changed while it was read").
std::string read_piece(const FileText &file, std::uint64_t offset, std::size_t n);

// Opens a file read by pieces for its later loads: the text is left
// empty, the format is the one recognised at its first use.
void adopt_pieces(FileText &file, Format format);

// Opens path and takes its key; nothing is read yet.  A directory or a
// file that is not regular fails here.
FileText open_file(const std::string &path);

// Reads an opened file within the library's limits; a file that is no
// response file by its content fails here.  A regular file is mapped, so
// its size costs no memory; what must be read or inflated is held, up to
// 1 GiB.
void read_content(FileText &file);

// Takes the text of an opened file from a mapping made before (a kept
// index holds it), in the format recognised then, instead of reading it.
void adopt_text(FileText &file, std::shared_ptr<const Mapping> map, Format format);

// open_file and read_content.
FileText read_file(const std::string &path);

// Fails for content that is no response file (Empty, Binary, Unknown).
[[noreturn]] void refuse(const std::string &path, Format format);

} // namespace resp
