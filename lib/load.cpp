// load.cpp - get_response: find the file, read it, recognise its format by
// content, hand it to its reader, and select one channel epoch.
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

#include "elog.h"
#include "index.hpp"
#include "load.hpp"
#include "model.hpp"

namespace resp {
namespace {

// What is read or inflated into memory is refused beyond this; a mapped
// file has no such limit, since its size costs no memory.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 30;
constexpr std::size_t kSniffBytes = 64 * 1024;

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// RAII file descriptor.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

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
            fail(path + ": cannot read: " + std::strerror(errno));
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

Format sniff(std::string_view text) {
    std::string_view head = text.substr(0, kSniffBytes);
    if (head.empty()) return Format::Empty;
    if (head.find('\0') != std::string_view::npos) return Format::Binary;
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
    std::string_view t = trim(head);
    if (t.empty()) return Format::Empty;
    if (t[0] == '{') return Format::Json;
    if (t[0] == '<') return Format::Xml;
    // Line based: look at the first line that is neither blank nor a comment.
    bool star_comments = false;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t e = head.find('\n', pos);
        if (e == std::string_view::npos) e = head.size();
        std::string_view line = trim(head.substr(pos, e - pos));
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
    if (inflateInit2(&zs, 15 + 32) != Z_OK) fail(path + ": cannot start gzip decompression");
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
[[noreturn]] void refuse(const std::string &path, Format format) {
    if (format == Format::Empty) fail(path + ": empty file");
    if (format == Format::Binary) fail(path + ": binary content, not a response file");
    fail(path + ": not a response file (expected StationXML, SEED RESP, SAC pole-zero or "
                "response/1 JSON content)");
}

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

int temporary_file() {
    const char *dir = std::getenv("TMPDIR");
    const std::string d = dir && *dir ? dir : "/tmp";
    int fd = ::open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = d + "/response-inflated-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

void write_all(int fd, const std::string &path, const char *p, std::size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) fail(path + ": cannot hold the inflated gzip content: " + std::strerror(errno));
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// The format of a text by its first bytes; content that is no response
// file by them is refused.
Format recognise(const std::string &path, std::string_view head) {
    const Format f = sniff(head);
    if (f == Format::Binary || f == Format::Unknown || f == Format::Empty) refuse(path, f);
    return f;
}

void inflate_file(FileText &out, std::string_view in) {
    const std::string &path = out.path;
    Fd tmp;
    tmp.fd = temporary_file();
    std::string head;  // the first bytes, to recognise the content
    auto check = [&](std::uint64_t total) {
        if (total > kMaxInflatedBytes || (!(tmp.fd >= 0) && total > kMaxFileBytes))
            fail(path + ": gzip content larger than " +
                 std::to_string((tmp.fd >= 0 ? kMaxInflatedBytes : kMaxFileBytes) >> 20) + " MiB");
        if (total > kRatioFloor && total / kMaxInflateRatio > in.size())
            fail(path + ": gzip content inflates more than " + std::to_string(kMaxInflateRatio) + " times (" +
                 std::to_string(in.size()) + " bytes give more than " + std::to_string(total) +
                 "): not a response file");
    };
    std::string &mem = *out.inflated;
    const std::uint64_t total = inflate_each(path, in, [&](const char *p, std::size_t n, std::uint64_t sum) {
        check(sum);
        if (head.size() < kSniffBytes) {
            head.append(p, std::min(n, kSniffBytes - head.size()));
            if (head.size() == kSniffBytes) recognise(path, head);
        }
        if (tmp.fd >= 0) write_all(tmp.fd, path, p, n);
        else mem.append(p, n);
    });
    if (head.size() < kSniffBytes) recognise(path, head);
    if (tmp.fd < 0) {
        mem.shrink_to_fit();
        out.text = mem;
        return;
    }
    if (total == 0) refuse(path, Format::Empty);
    void *p = ::mmap(nullptr, static_cast<std::size_t>(total), PROT_READ, MAP_PRIVATE, tmp.fd, 0);
    if (p == MAP_FAILED) fail(path + ": cannot map the inflated gzip content: " + std::strerror(errno));
    auto m = std::make_shared<Mapping>();
    m->data = static_cast<const char *>(p);
    m->size = static_cast<std::size_t>(total);
    out.text = std::string_view(m->data, m->size);
    out.map = std::move(m);
}

[[noreturn]] void too_large(const std::string &path, unsigned long long size) {
    fail(path + ": file too large (" + std::to_string(size) + " bytes; at most " + std::to_string(kMaxFileBytes) +
         " bytes, " + std::to_string(kMaxFileBytes >> 20) + " MiB)");
}

// Read a file that cannot be mapped (or says it is empty, as under /proc)
// to its end, within kMaxFileBytes.
std::unique_ptr<Buffer> read_all(int fd, const std::string &path, std::size_t hint) {
    std::size_t cap = hint ? hint + 1 : 64 * 1024;
    if (cap > kMaxFileBytes + 1) cap = kMaxFileBytes + 1;
    auto buf = std::make_unique<Buffer>(cap);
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

// Split "PATH#SELECTOR" unless the name exists as given.
void split_name(const std::string &name, std::string &path, std::string &selector, bool &has_selector) {
    path = name;
    has_selector = false;
    if (exists(name)) return;
    auto hash = name.rfind('#');
    if (hash == std::string::npos) return;
    path = name.substr(0, hash);
    selector = name.substr(hash + 1);
    has_selector = true;
}

// One bound of an exact epoch: a time, or "open" for an absent start or an
// open end (none says which).
bool parse_bound(const std::string &s, Time none, Time &t) {
    if (s == "open") {
        t = none;
        return true;
    }
    return parse_time(s, t);
}

} // namespace

Selector parse_selector(const std::string &name, const std::string &text) {
    Selector sel;
    std::string code = text, when;
    if (auto at = text.find('@'); at != std::string::npos) {
        code = text.substr(0, at);
        when = text.substr(at + 1);
        if (auto slash = when.find('/'); slash != std::string::npos) {
            // "@START/END": one epoch, by its bounds.
            const std::string start = when.substr(0, slash), end = when.substr(slash + 1);
            const char *expect = "' in selector (expected a time YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS[.fff] or "
                                 "YYYY,DDD[,HH:MM:SS[.ffff]], or open)";
            if (!parse_bound(start, kNoStart, sel.epoch_start))
                fail(name + ": bad start '" + start + "' of the epoch '" + when + expect);
            if (!parse_bound(end, kOpenEnd, sel.epoch_end))
                fail(name + ": bad end '" + end + "' of the epoch '" + when + expect);
            sel.has_epoch = true;
        } else {
            if (!parse_time(when, sel.time))
                fail(name + ": bad time '" + when +
                     "' in selector (expected YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS or YYYY,DDD[,HH:MM:SS])");
            sel.has_time = true;
        }
    }
    if (!code.empty()) {
        std::vector<std::string> f;
        std::size_t b = 0;
        for (;;) {
            auto d = code.find('.', b);
            f.push_back(code.substr(b, d == std::string::npos ? std::string::npos : d - b));
            if (d == std::string::npos) break;
            b = d + 1;
        }
        if (f.size() != 4 || f[0].empty() || f[1].empty() || f[3].empty())
            fail(name + ": bad channel '" + code + "' in selector (expected NET.STA.LOC.CHA)");
        sel.has_code = true;
        sel.net = f[0];
        sel.sta = f[1];
        sel.loc = location_code(f[2]);
        sel.cha = f[3];
    } else if (!sel.has_time && !sel.has_epoch) {
        fail(name + ": empty selector after '#'");
    }
    return sel;
}

namespace {

bool same_channel(const Candidate &a, const Candidate &b) {
    return a.net == b.net && a.sta == b.sta && a.loc == b.loc && a.cha == b.cha;
}

// A selector can name c's channel: the file gives it every code.
bool has_code(const Candidate &c) { return !c.net.empty() && !c.sta.empty() && !c.cha.empty(); }

// Whether a selector naming c may also pick o: one of the same channel, or
// any other epoch when c has no code (the selector then names none).
bool competes(const Candidate &o, const Candidate &c) {
    return &o != &c && (!has_code(c) || same_channel(o, c));
}

// A whole second inside c that no competing epoch holds: c's own start,
// else the end of an epoch that overlaps c's beginning.  False when c lies
// inside another epoch, so that no time picks it alone.
bool own_time(const Candidate &c, const std::vector<Candidate> &all, Time &t) {
    std::vector<Time> tries;
    if (!std::isinf(c.start)) tries.push_back(std::ceil(c.start));
    for (const Candidate &o : all)
        if (competes(o, c) && o.end > c.start && o.end < c.end) tries.push_back(std::ceil(o.end));
    std::sort(tries.begin(), tries.end());
    for (Time x : tries) {
        if (!(c.start <= x && x < c.end)) continue;
        bool alone = true;
        for (const Candidate &o : all)
            if (competes(o, c) && o.start <= x && x < o.end) {
                alone = false;
                break;
            }
        if (alone) {
            t = x;
            return true;
        }
    }
    return false;
}

// A bound of an exact epoch selector.
std::string bound_text(Time t) { return std::isinf(t) ? "open" : format_time(t); }

// "  PATH#SELECTOR  (START to END)": the selector loads c alone.  It is
// "@TIME" where a time picks c alone, the code alone where c is the only
// epoch of its channel and has no start, else "@START/END".
} // namespace

std::string epoch_selector(const Candidate &c, const std::vector<Candidate> &all, bool *twin) {
    bool rival = false;
    if (twin) *twin = false;
    for (const Candidate &o : all)
        if (competes(o, c)) {
            rival = true;
            if (twin && o.start == c.start && o.end == c.end) *twin = true;
        }
    std::string sel = has_code(c) ? c.net + "." + c.sta + "." + c.loc + "." + c.cha : std::string();
    Time t = 0;
    if (own_time(c, all, t)) sel += "@" + format_time(t);
    else if (rival || !std::isinf(c.start)) sel += "@" + bound_text(c.start) + "/" + bound_text(c.end);
    return sel;
}

namespace {

std::string candidate_line(const std::string &path, const Candidate &c, const std::vector<Candidate> &all) {
    bool twin = false;
    const std::string sel = epoch_selector(c, all, &twin);
    std::string s = "  " + path;
    if (!sel.empty()) s += "#" + sel;
    s += "  (" + (std::isinf(c.start) ? std::string("-") : format_time(c.start)) + " to " + format_time(c.end) + ")";
    if (c.no_response) s += "  no response";
    if (twin) s += "  same channel and epoch as another: no selector picks it alone";
    return s;
}

std::string list_candidates(const std::string &path, const std::vector<const Candidate *> &cs,
                            const std::vector<Candidate> &all) {
    std::string out;
    std::size_t shown = 0;
    for (const Candidate *c : cs) {
        if (shown == 20) {
            out += "\n  ... and " + std::to_string(cs.size() - 20) + " more";
            break;
        }
        out += "\n" + candidate_line(path, *c, all);
        ++shown;
    }
    return out;
}

} // namespace

FileText read_file(const std::string &path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (f.fd < 0) fail(path + ": cannot open: " + std::strerror(errno));
    struct stat st;
    if (::fstat(f.fd, &st) != 0) fail(path + ": cannot stat: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail(path + ": is a directory, not a response file");
    if (!S_ISREG(st.st_mode)) fail(path + ": not a regular file");

    FileText out;
    out.path = path;
    out.key = FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    // A file read before, whose index is kept, comes with its text as that
    // index holds it: already mapped (or inflated), its format known.
    out.keyed = st.st_size > 0;
    if (out.keyed)
        if (KeptText k = kept_text(out.key); k.map) {
            out.map = std::move(k.map);
            out.text = std::string_view(out.map->data, out.map->size);
            out.format = k.format;
            return out;
        }

    std::string_view bytes;
    std::shared_ptr<Mapping> mapped;
    if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) <= SIZE_MAX) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void *p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd, 0);
        if (p != MAP_FAILED) {
            mapped = std::make_shared<Mapping>();
            mapped->data = static_cast<const char *>(p);
            mapped->size = size;
            bytes = std::string_view(mapped->data, size);
        }
    }
    if (!mapped) {
        // Read into memory: such a file (under /proc, say) may change
        // without its size or times saying so, so no index of it is kept.
        out.keyed = false;
        if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) too_large(path, st.st_size);
        out.raw = read_all(f.fd, path, static_cast<std::size_t>(st.st_size));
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
    } else {
        inflate_file(out, bytes);
        out.format = sniff(out.text);
    }
    return out;
}

ReadResult read_text(const FileText &file, const Selector &sel) {
    Source src{file.path, file.text};
    switch (file.format) {
    case Format::Json: return read_json(src, sel);
    case Format::Xml: return read_stationxml(src, sel);
    case Format::Resp: return read_resp(src, sel);
    case Format::SacPz: return read_sacpz(src, sel);
    case Format::Empty:
    case Format::Binary:
    case Format::Unknown: break;
    }
    refuse(file.path, file.format);
}

Selected select_channel(const std::string &name) {
    std::string path, seltext;
    bool has_selector;
    split_name(name, path, seltext, has_selector);
    Selector sel;
    if (has_selector) sel = parse_selector(name, seltext);

    const FileText file = read_file(path);
    ReadResult rr = read_indexed(file, sel, false);
    if (rr.matched.size() == 1) {
        Selected out{std::move(rr.matched.front()), path};
        finish_channel(out.channel);
        return out;
    }

    std::vector<const Candidate *> cs;
    if (rr.matched.empty()) {
        for (const auto &c : rr.candidates) cs.push_back(&c);
        if (cs.empty()) fail(path + ": the file holds no response");
        fail(path + ": no channel epoch matches '" + seltext + "'; the file holds " +
             std::to_string(cs.size()) + ":" + list_candidates(path, cs, rr.candidates));
    }
    for (const auto &c : rr.candidates)
        if (sel.matches(c.net, c.sta, c.loc, c.cha, c.start, c.end)) cs.push_back(&c);
    fail(path + ": " + std::to_string(rr.matched.size()) + " channel epochs match" +
         (has_selector ? " '" + seltext + "'" : std::string()) + "; choose one with a selector:" +
         list_candidates(path, cs, rr.candidates));
}

} // namespace resp

extern "C" int get_response(const char *filename, Response **response) {
    using namespace resp;
    std::string name;
    try {
        if (!filename) {
            log_line("get_response: no file name");
            return RESPONSE_ERR;
        }
        if (!response) {
            log_line("get_response: no place for the result");
            return RESPONSE_ERR;
        }
        name = filename;
        Selected sel = select_channel(name);
        *response = build_response(sel.channel, name, sel.path);
        return RESPONSE_OK;
    } catch (...) {
        log_exception();
    }
    log_line("no response loaded from '" + name + "'");
    return RESPONSE_ERR;
}
