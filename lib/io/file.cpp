// file.cpp - file access: open a file within the library's limits, map or
// read it, inflate gzip content, and recognise its format by content.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "io/file.hpp"


namespace resp {
namespace {

// What is read or inflated into memory is refused beyond this; a mapped
// file has no such limit, since its size costs no memory.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 30;
constexpr std::size_t kSniffBytes = 64 * 1024;

} // namespace

FileHandle::~FileHandle() {
    if (fd >= 0) ::close(fd);
}

Buffer::Buffer(std::size_t n) : data(new char[n ? n : 1]), cap(n) {}

Mapping::~Mapping() {
    if (data) ::munmap(const_cast<char *>(data), size);
}

namespace {

// Read until the buffer holds limit bytes (at most its capacity) or the file ends.
void read_some(int fd, const std::string &path, Buffer &buf, std::size_t limit) {
    if (limit > buf.cap) limit = buf.cap;
    while (buf.size < limit) {
        ssize_t n = ::read(fd, buf.data.get() + buf.size, limit - buf.size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(Code::Open, path + ": cannot read: " + std::strerror(errno));
        }
        if (n == 0) break;
        buf.size += static_cast<std::size_t>(n);
    }
}


bool is_resp_line(std::string_view l) {
    return l.size() >= 7 && l[0] == 'B' && std::isdigit(static_cast<unsigned char>(l[1])) &&
           std::isdigit(static_cast<unsigned char>(l[2])) && std::isdigit(static_cast<unsigned char>(l[3])) &&
           l[4] == 'F' && std::isdigit(static_cast<unsigned char>(l[5])) &&
           std::isdigit(static_cast<unsigned char>(l[6]));
}

bool starts_with_word(std::string_view l, std::string_view w) {
    if (l.size() < w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(l[i])) != w[i]) return false;
    return l.size() == w.size() || std::isspace(static_cast<unsigned char>(l[w.size()]));
}

// Whether every whole line of head is blank or a comment: the content is
// told by a line after it.
bool only_comments(std::string_view head) {
    if (head.find('\0') != std::string_view::npos || head.find('\n') == std::string_view::npos) return false;
    for (std::size_t pos = 0, e; (e = head.find('\n', pos)) != std::string_view::npos; pos = e + 1) {
        const std::string_view line = trim(head.substr(pos, e - pos));
        if (!line.empty() && line[0] != '#' && line[0] != '*') return false;
    }
    return true;
}

// The format of a text: binary by a NUL in its first 64 KiB; JSON or XML by
// its first byte that is not blank; else by its first line that is neither
// blank nor a comment, however many comment lines come first.
Format sniff(std::string_view text) {
    std::string_view head = text.substr(0, kSniffBytes);
    if (head.empty()) return Format::Empty;
    if (head.find('\0') != std::string_view::npos) return Format::Binary;
    if (head.substr(0, 3) == "\xEF\xBB\xBF") {
        head.remove_prefix(3);
        text.remove_prefix(3);
    }
    std::string_view t = trim(head);
    if (t.empty() && head.size() == text.size()) return Format::Empty;
    if (!t.empty() && t[0] == '{') return Format::Json;
    if (!t.empty() && t[0] == '<') return Format::Xml;
    head = text;
    // Line based: look at the first line that is neither blank nor a comment.
    bool star_comments = false;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t e = head.find('\n', pos);
        if (e == std::string_view::npos) e = head.size();
        std::string_view line = trim(head.substr(pos, e - pos));
        // Past the first 64 KiB, comment lines only are read on: a line with
        // a NUL there is none, and the comments before it decide.
        if (pos >= kSniffBytes && line.find('\0') != std::string_view::npos) break;
        pos = e + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '*') {
            star_comments = true;
            continue;
        }
        if (is_resp_line(line)) return Format::Resp;
        if (starts_with_word(line, "ZEROS") || starts_with_word(line, "POLES") ||
            starts_with_word(line, "CONSTANT"))
            return Format::SacPz;
        return Format::Unknown;
    }
    return star_comments ? Format::SacPz : Format::Unknown;
}

// Inflate in through a 64 KiB window, handing each piece to sink (which
// may stop the inflation by throwing); returns the inflated size.
template <class Sink> std::uint64_t inflate_each(const std::string &path, std::string_view in, Sink &&sink) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, 15 + 32) != Z_OK) fail(Code::Memory, path + ": cannot start gzip decompression");
    struct End {
        z_stream *z;
        ~End() { inflateEnd(z); }
    } end{&zs};
    std::size_t fed = 0;  // bytes of in handed to zlib, in pieces its counters can hold
    auto feed = [&] {
        const std::size_t n = std::min<std::size_t>(in.size() - fed, std::size_t(1) << 30);
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data() + fed));
        zs.avail_in = static_cast<uInt>(n);
        fed += n;
    };
    feed();
    std::vector<unsigned char> window(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        if (zs.avail_in == 0 && fed < in.size()) feed();
        zs.next_out = window.data();
        zs.avail_out = static_cast<uInt>(window.size());
        int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t got = window.size() - zs.avail_out;
        total += got;
        sink(reinterpret_cast<const char *>(window.data()), got, total);
        if (rc == Z_STREAM_END) {
            // Concatenated gzip members are one file.
            if (zs.avail_in == 0 && fed == in.size()) break;
            if (inflateReset(&zs) != Z_OK) fail(path + ": corrupt gzip content");
            continue;
        }
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == in.size()) fail(path + ": truncated gzip content");
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            fail(path + ": corrupt gzip content" + (zs.msg ? std::string(": ") + zs.msg : std::string()));
    }
    return total;
}

// The failure for content that is no response file.
} // namespace

[[noreturn]] void refuse(const std::string &path, Format format) {
    if (format == Format::Empty) fail(Code::NotResponse, path + ": empty file");
    if (format == Format::Binary) fail(Code::NotResponse, path + ": binary content, not a response file");
    fail(Code::NotResponse, path + ": not a response file (expected StationXML, SEED RESP, SAC pole-zero or "
                "response/1 JSON content)");
}

namespace {

// Gzip content is inflated once, into an unlinked temporary file that is
// then mapped, so that its size costs disk rather than memory (and the
// file's index keeps it for later loads); where no temporary file can be
// made, into memory, within kMaxFileBytes.  Content is refused as it grows:
// beyond kMaxInflatedBytes, or beyond kMaxInflateRatio times the
// compressed size once past kRatioFloor (no response file compresses so
// well; a gzip bomb does), and content that is no response file by its
// first bytes is refused before the rest is inflated.
constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t(16) << 30;
constexpr std::uint64_t kMaxInflateRatio = 100;
constexpr std::uint64_t kRatioFloor = std::uint64_t(64) << 20;

std::string temporary_folder() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

int temporary_file() {
    const std::string d = temporary_folder();
    int fd = ::open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = d + "/response-inflated-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

// Writes p[0, n) to fd; the errno of a failure, else 0.
int write_all(int fd, const char *p, std::size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : ENOSPC;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

// The compression a refused text's first bytes name, or null: content
// compressed other than by gzip (which is inflated) is named so, with the
// tool that decompresses it.
const char *compression(std::string_view b) {
    auto u = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 256u; };
    if (b.starts_with("BZh") && u(3) >= '1' && u(3) <= '9') return "bzip2-compressed content (decompress it with bunzip2)";
    if (b.starts_with(std::string_view("\xFD" "7zXZ\0", 6))) return "xz-compressed content (decompress it with unxz)";
    if (b.starts_with("\x28\xB5\x2F\xFD")) return "zstd-compressed content (decompress it with unzstd)";
    if (u(0) == 0x78 && u(1) < 256 && (u(0) * 256 + u(1)) % 31 == 0)
        return "zlib-compressed content (decompress it, as with zlib-flate -uncompress)";
    return nullptr;
}

// The format of a text by its first bytes; content that is no response
// file by them is refused.
Format recognise(const std::string &path, std::string_view head) {
    const Format f = sniff(head);
    if (f == Format::Binary || f == Format::Unknown || f == Format::Empty) {
        if (const char *kind = compression(head)) fail(Code::NotResponse, path + ": " + kind + ", not a response file");
        refuse(path, f);
    }
    return f;
}

void inflate_file(FileText &out, std::string_view in) {
    const std::string &path = out.path;
    FileHandle tmp;
    tmp.fd = temporary_file();
    std::string head;  // the first bytes, to recognise the content
    auto check = [&](std::uint64_t total) {
        if (total > kMaxInflatedBytes || (!(tmp.fd >= 0) && total > kMaxFileBytes))
            fail(Code::Limit, path + ": gzip content larger than " +
                 std::to_string((tmp.fd >= 0 ? kMaxInflatedBytes : kMaxFileBytes) >> 20) + " MiB");
        if (total > kRatioFloor && total / kMaxInflateRatio > in.size())
            fail(Code::Limit, path + ": gzip content inflates more than " + std::to_string(kMaxInflateRatio) + " times (" +
                 std::to_string(in.size()) + " bytes give more than " + std::to_string(total) +
                 "): not a response file");
    };
    std::string &mem = *out.inflated;
    const std::uint64_t total = inflate_each(path, in, [&](const char *p, std::size_t n, std::uint64_t sum) {
        check(sum);
        if (head.size() < kSniffBytes) {
            head.append(p, std::min(n, kSniffBytes - head.size()));
            if (head.size() == kSniffBytes && !only_comments(head)) recognise(path, head);
        }
        if (tmp.fd >= 0) {
            const int err = write_all(tmp.fd, p, n);
            if (!err) return;
            // The folder is full (or the file size limited): what was written
            // is read back, and the rest inflated into memory, within its limit.
            const std::uint64_t written = sum - n;
            auto cannot = [&](int e) {
                fail(Code::Memory, path + ": cannot hold the inflated gzip content in " + temporary_folder() + " (" +
                     std::strerror(err) + "), nor in memory: " + std::strerror(e));
            };
            if (sum > kMaxFileBytes)
                fail(Code::Memory, path + ": cannot hold the inflated gzip content in " + temporary_folder() + " (" +
                     std::strerror(err) + "), and more than " + std::to_string(kMaxFileBytes >> 20) +
                     " MiB of it are not held in memory");
            mem.resize(static_cast<std::size_t>(written));
            for (std::size_t got = 0; got < mem.size();) {
                const ssize_t r = ::pread(tmp.fd, mem.data() + got, mem.size() - got, static_cast<off_t>(got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) cannot(r < 0 ? errno : EIO);
                got += static_cast<std::size_t>(r);
            }
            tmp = FileHandle();
        }
        mem.append(p, n);
    });
    // Content that its first 64 KiB did not tell (comment lines only) is
    // told by the whole of it.
    const bool told = head.size() == kSniffBytes && !only_comments(head);
    if (tmp.fd < 0) {
        if (!told) recognise(path, mem);
        mem.shrink_to_fit();
        out.text = mem;
        return;
    }
    if (total == 0 || head.size() < kSniffBytes) recognise(path, head);
    void *p = ::mmap(nullptr, static_cast<std::size_t>(total), PROT_READ, MAP_PRIVATE, tmp.fd, 0);
    if (p == MAP_FAILED) fail(Code::Memory, path + ": cannot map the inflated gzip content: " + std::strerror(errno));
    auto m = std::make_shared<Mapping>();
    m->data = static_cast<const char *>(p);
    m->size = static_cast<std::size_t>(total);
    out.text = std::string_view(m->data, m->size);
    out.map = std::move(m);
    if (!told) recognise(path, out.text);
}

[[noreturn]] void too_large(const std::string &path, unsigned long long size) {
    fail(Code::Limit, path + ": file too large (" + std::to_string(size) + " bytes; at most " + std::to_string(kMaxFileBytes) +
         " bytes, " + std::to_string(kMaxFileBytes >> 20) + " MiB)");
}

bool gzip_magic(std::string_view s);
Format recognise(const std::string &path, std::string_view head);

// Read a file that cannot be mapped (or says it is empty, as under /proc)
// to its end, within kMaxFileBytes.  Content that is no response file by
// its first 64 KiB is refused before the rest is read.
std::unique_ptr<Buffer> read_all(int fd, const std::string &path, std::size_t hint) {
    std::size_t cap = hint ? hint + 1 : 64 * 1024;
    if (cap > kMaxFileBytes + 1) cap = kMaxFileBytes + 1;
    auto buf = std::make_unique<Buffer>(cap);
    read_some(fd, path, *buf, kSniffBytes);
    const std::string_view head = buf->view();
    if (head.size() == kSniffBytes && !gzip_magic(head) && !only_comments(head)) recognise(path, head);
    for (;;) {
        read_some(fd, path, *buf, buf->cap);
        if (buf->size < buf->cap) break;  // the end
        if (buf->size > kMaxFileBytes) too_large(path, buf->size);
        const std::size_t more = buf->cap * 2 > kMaxFileBytes + 1 ? kMaxFileBytes + 1 : buf->cap * 2;
        auto bigger = std::make_unique<Buffer>(more);
        std::memcpy(bigger->data.get(), buf->data.get(), buf->size);
        bigger->size = buf->size;
        buf = std::move(bigger);
    }
    if (buf->size > kMaxFileBytes) too_large(path, buf->size);
    return buf;
}

bool gzip_magic(std::string_view s) {
    return s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0x1f && static_cast<unsigned char>(s[1]) == 0x8b;
}

} // namespace

FileText open_file(const std::string &path) {
    FileText out;
    if (path.size() > kMaxPathBytes)
        fail(Code::Argument, shortened(path) + ": path of " + std::to_string(path.size()) + " bytes; at most " +
             std::to_string(kMaxPathBytes));
    out.path = path;
    FileHandle &f = out.handle;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (f.fd < 0) fail(Code::Open, path + ": cannot open: " + std::strerror(errno));
    struct stat st;
    if (::fstat(f.fd, &st) != 0) fail(Code::Open, path + ": cannot stat: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail(Code::Open, path + ": is a directory, not a response file");
    if (!S_ISREG(st.st_mode)) fail(Code::Open, path + ": not a regular file");
    out.key = FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    out.keyed = st.st_size > 0;
    return out;
}

void adopt_text(FileText &file, std::shared_ptr<const Mapping> map, Format format) {
    file.map = std::move(map);
    file.text = std::string_view(file.map->data, file.map->size);
    file.format = format;
    file.handle = FileHandle();
}

void adopt_pieces(FileText &file, Format format) {
    file.format = format;
    file.by_pieces = true;
    file.text = {};
}

std::string read_piece(const FileText &file, std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = ::pread(file.handle.fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) fail(Code::Open, file.path + ": cannot read: " + std::strerror(errno));
        if (r == 0) fail(Code::Open, file.path + ": the file changed while it was read");
        got += static_cast<std::size_t>(r);
    }
    return out;
}

void read_content(FileText &out) {
    const std::string &path = out.path;
    const std::uint64_t file_size = out.key.size;
    // A small regular file is read, and its handle kept for later pieces.
    const bool small = file_size > 0 && file_size <= kReadFileBytes;
    FileHandle f = small ? FileHandle() : std::move(out.handle);
    const int fd = small ? out.handle.fd : f.fd;
    std::string_view bytes;
    std::shared_ptr<Mapping> mapped;
    if (small) {
        out.raw = read_all(fd, path, static_cast<std::size_t>(file_size));
        if (out.raw->size < file_size) fail(Code::Open, path + ": the file changed while it was read");
        out.raw->size = static_cast<std::size_t>(file_size);  // as a mapping of it would hold
        bytes = out.raw->view();
    } else if (file_size > 0 && file_size <= SIZE_MAX) {
        const auto size = static_cast<std::size_t>(file_size);
        void *p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd, 0);
        if (p != MAP_FAILED) {
            mapped = std::make_shared<Mapping>();
            mapped->data = static_cast<const char *>(p);
            mapped->size = size;
            bytes = std::string_view(mapped->data, size);
        }
    }
    if (!mapped && !small) {
        // Read into memory: such a file (under /proc, say) may change
        // without its size or times saying so, so no index of it is kept.
        out.keyed = false;
        if (file_size > kMaxFileBytes) too_large(path, file_size);
        out.raw = read_all(fd, path, static_cast<std::size_t>(file_size));
        bytes = out.raw->view();
    }

    out.inflated = std::make_unique<std::string>();
    if (!gzip_magic(bytes)) {
        out.format = recognise(path, bytes);
        // Formats read whole hold what they read, within the limit.
        if ((out.format == Format::Json || out.format == Format::SacPz) && bytes.size() > kMaxFileBytes)
            too_large(path, bytes.size());
        out.map = std::move(mapped);
        out.text = bytes;
        out.by_pieces = small;
    } else {
        inflate_file(out, bytes);
        out.format = sniff(out.text);
    }
}

FileText read_file(const std::string &path) {
    FileText file = open_file(path);
    read_content(file);
    return file;
}

} // namespace resp
