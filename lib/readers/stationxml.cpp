// stationxml.cpp - FDSN StationXML 1.x documents.
//
// FDSNStationXML > Network@code > Station@code > Channel@code@locationCode
// > Response > Stage*.  One Channel element is one epoch (its startDate and
// endDate).  The document is parsed once into a pugixml DOM with the
// cheapest options that still decode the predefined entities; only the
// header of every Channel (codes and dates) is read, and only the epochs the
// selector picks are converted into stages.
//
// Security: a document with a DOCTYPE is refused, so no DTD is ever read and
// no entity beyond XML's predefined ones (and character references) is
// expanded.  pugixml never opens files or the network by itself.
//
// Names are compared by local name.  Unprefixed elements are taken as
// StationXML; prefixed ones only when the prefix is bound to the StationXML
// namespace on the root or on the element itself, so extensions such as the
// IRIS ones are skipped.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include <sys/mman.h>

#include "readers/reader.hpp"

namespace resp {
namespace {

constexpr const char *kNamespace = "http://www.fdsn.org/xml/station/1";

// No text nodes for white space, no comments, no processing instructions, no
// end-of-line or attribute normalisation (values are trimmed where read);
// element text embedded in the element.  The DOCTYPE is kept as a node only
// so that it can be refused.
constexpr unsigned kParseOptions = pugi::parse_escapes | pugi::parse_cdata | pugi::parse_doctype |
                                   pugi::parse_embed_pcdata;

// ---------------------------------------------------------------- memory

// pugixml allocates through these: a document being parsed on this thread
// draws on its budget, and an allocation past it fails, which pugixml
// reports as out of memory.  Other documents (and other threads) are not
// limited.
struct Budget {
    std::size_t left;
    bool exceeded = false;
};
thread_local Budget *t_budget = nullptr;

// A block this large (pugixml's copy of a large text) is asked to be
// backed by huge pages where the system offers them on request: its first
// touch then costs a fault per 2 MiB instead of one per 4 KiB page.
constexpr std::size_t kHugeBlock = std::size_t(8) << 20;

void *budgeted_allocate(std::size_t n) {
    if (t_budget) {
        if (n > t_budget->left) {
            t_budget->exceeded = true;
            return nullptr;
        }
        t_budget->left -= n;
    }
    void *p = std::malloc(n);
#if defined(MADV_HUGEPAGE)
    if (p && n >= kHugeBlock) {
        constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
        const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
        const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(huge - 1);
        if (b < e) ::madvise(reinterpret_cast<void *>(b), e - b, MADV_HUGEPAGE);  // advice: a refusal changes nothing
    }
#endif
    return p;
}

void budgeted_deallocate(void *p) { std::free(p); }

void use_budgets() {
    static std::once_flag once;
    std::call_once(once, [] { pugi::set_memory_management_functions(budgeted_allocate, budgeted_deallocate); });
}

std::size_t budget_of(std::size_t bytes) { return kXmlBudgetBase + kXmlBudgetFactor * bytes; }

// Parses text into doc within its budget; *over when the budget ran out.
pugi::xml_parse_result parse_within_budget(pugi::xml_document &doc, std::string_view text, bool *over) {
    use_budgets();
    Budget budget{budget_of(text.size())};
    t_budget = &budget;
    struct Reset {
        ~Reset() { t_budget = nullptr; }
    } reset;
    pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    *over = budget.exceeded;
    return r;
}

// ---------------------------------------------------------------- strictness

// The first fault of a text that pugixml accepts and expat (the streaming
// index's parser) refuses, in document order, with expat's words: a
// reference to an undefined entity or to a character XML does not allow, an
// ampersand that starts no reference, a control character (outside
// comments and processing instructions, which are not read), a '<' in an
// attribute value, a duplicate attribute, anything but comments, processing
// instructions and white space after the root element, and elements nested
// more than kMaxXmlDepth deep.  Where the text is malformed otherwise, the
// scan stops (what is null) and pugixml tells where.
struct XmlFault {
    std::size_t offset = 0;
    const char *what = nullptr;
};

bool xml_char(unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// A control character that XML does not allow (all below 0x20 but tab,
// newline and carriage return), of a byte or of bytes in vector lanes
// (find_first).
constexpr auto kControl = [](auto c) {
    return ((c & 0xE0) == 0) & (c != '\t') & (c != '\n') & (c != '\r');
};
bool control(char c) { return kControl(static_cast<unsigned char>(c)) != 0; }
bool xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr const char *kInvalidToken = "malformed XML: not well-formed (invalid token)";
constexpr const char *kUndefined = "malformed XML: undefined entity";

bool name_char(char c) {
    return !xml_blank(c) && c != '<' && c != '>' && c != '&' && c != ';' && c != '"' && c != '\'' && c != '/' &&
           c != '=' && !control(c);
}

// The fault of the reference at t[i] == '&' (what is null for none): an
// invalid token at the first byte that cannot be part of it, else the
// reference's own fault at i.
XmlFault reference_fault(std::string_view t, std::size_t i) {
    std::size_t j = i + 1;
    if (j < t.size() && t[j] == '#') {
        const bool hex = j + 1 < t.size() && t[j + 1] == 'x';
        j += hex ? 2 : 1;
        const std::size_t first = j;
        unsigned long v = 0;
        for (; j < t.size() && t[j] != ';'; ++j) {
            const char c = t[j];
            const int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return {j, kInvalidToken};
            if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        }
        if (j >= t.size() || j == first) return {j, kInvalidToken};
        return xml_char(v) ? XmlFault{} : XmlFault{i, "malformed XML: reference to invalid character number"};
    }
    const std::size_t first = j;
    while (j < t.size() && name_char(t[j])) ++j;
    if (j >= t.size() || t[j] != ';' || j == first) return {j, kInvalidToken};
    const std::string_view ref = t.substr(first, j - first);
    if (ref == "lt" || ref == "gt" || ref == "amp" || ref == "apos" || ref == "quot") return {};
    return {i, kUndefined};
}

// The bytes the scan of text stops at: '<', '&' and the control characters.
constexpr auto kTextStop = [](auto c) { return kControl(c) | (c == '<') | (c == '&'); };
// And of attribute values: the quotes too, which end a value.
constexpr auto kValueStop = [](auto c) { return kTextStop(c) | (c == '"') | (c == '\''); };
// The bytes that end an element's name in a start tag.
constexpr auto kNameStop = [](auto c) {
    return (c == ' ') | (c == '\t') | (c == '\n') | (c == '\r') | (c == '/') | (c == '>');
};

XmlFault xml_fault(std::string_view t) {
    constexpr const char *kToken = kInvalidToken;
    constexpr const char *kJunk = "malformed XML: junk after document element";
    const std::size_t n = t.size();
    std::size_t depth = 0;
    bool root_seen = false;
    std::vector<std::string_view> names;  // the attributes of the tag being read
    std::size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < n) {
        // Quotes in text end nothing: the scan of text passes them.
        if (depth > 0) i = find_first(t, i, kTextStop);
        if (i >= n) break;
        const char c = t[i];
        if (c != '<') {
            if (c == '&') {
                if (root_seen && depth == 0) return {i, kJunk};
                if (XmlFault f = reference_fault(t, i); f.what) return f;
            } else if (control(c)) {
                return {i, kToken};
            } else if (depth == 0 && !xml_blank(c)) {
                if (root_seen) return {i, kJunk};
                // Text before the root: expat reads a name and fails after it.
                std::size_t e = i;
                while (e < n && name_char(t[e])) ++e;
                return {e, kToken};
            }
            ++i;
            continue;
        }
        const char next = i + 1 < n ? t[i + 1] : '\0';
        if (next == '?' || (next == '!' && t.substr(i, 4) == "<!--")) {
            const bool comment = next == '!';
            const std::size_t e = t.find(comment ? "-->" : "?>", i + 2);
            if (e == std::string_view::npos) return {};
            i = e + (comment ? 3 : 2);
            continue;
        }
        if (next == '!') {
            if (t.substr(i, 9) != "<![CDATA[") return {};  // a DOCTYPE, refused before
            if (depth == 0) return root_seen ? XmlFault{i, kJunk} : XmlFault{};
            const std::size_t e = t.find("]]>", i + 9);
            if (e == std::string_view::npos) return {};
            for (std::size_t k = i + 9; k < e; ++k)
                if (control(t[k])) return {k, kToken};
            i = e + 3;
            continue;
        }
        if (next == '/') {
            const std::size_t e = t.find('>', i);
            if (depth == 0 || e == std::string_view::npos) return {};
            --depth;
            i = e + 1;
            continue;
        }
        // A start tag: its name, then its attributes.
        if (root_seen && depth == 0) return {i, kJunk};
        root_seen = true;
        if (++depth > kMaxXmlDepth) return {i, kTooDeep};
        std::size_t k = i + 1;
        k = find_first(t, k, kNameStop);
        names.clear();
        for (;;) {
            while (k < n && xml_blank(t[k])) ++k;
            if (k >= n) return {};
            if (t[k] == '>') break;
            if (t[k] == '/') {
                if (k + 1 >= n || t[k + 1] != '>') return {};
                --depth;
                ++k;
                break;
            }
            const std::size_t name = k;
            while (k < n && !xml_blank(t[k]) && t[k] != '=' && t[k] != '>' && t[k] != '/') ++k;
            const std::string_view a = t.substr(name, k - name);
            if (std::find(names.begin(), names.end(), a) != names.end())
                return {name, "malformed XML: duplicate attribute"};
            names.push_back(a);
            while (k < n && xml_blank(t[k])) ++k;
            if (k >= n || t[k] != '=') return {};
            ++k;
            while (k < n && xml_blank(t[k])) ++k;
            if (k >= n || (t[k] != '"' && t[k] != '\'')) return {};
            const char q = t[k++];
            for (;; ++k) {
                k = find_first(t, k, kValueStop);
                if (k >= n) return {};
                if (t[k] == q) break;
                if (t[k] == '<' || control(t[k])) return {k, kToken};
                // expat names the start tag for an entity it cannot resolve there.
                if (t[k] == '&')
                    if (XmlFault f = reference_fault(t, k); f.what) return f.what == kUndefined ? XmlFault{i, f.what} : f;
            }
            ++k;
        }
        i = k + 1;
    }
    return {};
}

std::string found(std::string_view s) { return s.empty() ? "found no text" : "found " + quote(s); }

// What a filter element of a stage is.
enum class Filter { None, PolesZeros, Coefficients, ResponseList, FIR, Polynomial };

class Reader {
public:
    Reader(const Source &src, const ReadRequest &req) : src_(src), req_(req) {}

    ReadResult read();

private:
    const Source &src_;
    const ReadRequest &req_;
    pugi::xml_document doc_;
    std::vector<std::string> prefixes_;  // bound to the StationXML namespace on the root
    std::string chan_;                   // NET.STA.LOC.CHA being converted, for messages
    long long stage_ = -1;               // stage being converted, for messages
    int lines_ = -1;                     // lines of the document, once counted
    mutable LineCounter positions_{src_.text, src_.origins};  // where nodes are, for messages
    LineCounter epochs_at_{src_.text, src_.origins};          // where indexed epochs start, in file order

    // ------------------------------------------------------------ index

    // Offset of the '<' of an element, or of the first byte of a text node.
    std::size_t start_of(pugi::xml_node n) const {
        auto o = static_cast<std::size_t>(n.offset_debug());
        if (n.type() == pugi::node_element && o > 0) --o;
        return o;
    }

    Place place_of(std::size_t offset) {
        Place p;
        p.offset = offset;
        std::size_t line, col;
        epochs_at_.locate(offset, line, col);
        p.line = line;
        p.column = col;
        return p;
    }

    // The start tag of element n as the file writes it.
    XmlTag tag_of(pugi::xml_node n) {
        const std::string_view t = src_.text;
        const std::size_t lt = start_of(n);
        std::size_t i = lt + 1;
        char quote = 0;
        for (; i < t.size(); ++i) {
            if (quote) {
                if (t[i] == quote) quote = 0;
            } else if (t[i] == '"' || t[i] == '\'') {
                quote = t[i];
            } else if (t[i] == '>') {
                break;
            }
        }
        return XmlTag{n.name(), std::string(t.substr(lt, i + 1 - lt)), place_of(lt)};
    }

    // Records channel ch (within the station and network of the last tags)
    // and where its description ends: at the next node in document order,
    // after the end tags of the ancestors it was the last child of.
    void record(pugi::xml_node ch, const Candidate &cand, bool dates_ok, ReadResult &rr) {
        IndexedEpoch e;
        e.cand = cand;
        e.listed = e.dates_ok = dates_ok;
        e.begin = place_of(start_of(ch));
        sum_last(rr);
        e.end = src_.text.size();
        e.network = net_tag_;
        e.station = sta_tag_;
        std::uint8_t closed = 0;
        for (pugi::xml_node n = ch; n && closed <= 3; n = n.parent(), ++closed)
            if (pugi::xml_node next = n.next_sibling()) {
                e.end = start_of(next);
                break;
            }
        e.closed = closed > 3 ? 3 : closed;
        rr.epochs.push_back(std::move(e));
    }
    std::uint32_t net_tag_ = 0, sta_tag_ = 0;

    // The checksum of the last epoch recorded, once the line count has
    // passed its end (the next epoch's start, or the end of the text): its
    // bytes were just read.
    void sum_last(ReadResult &rr) const {
        if (rr.epochs.empty()) return;
        IndexedEpoch &e = rr.epochs.back();
        e.sum = checksum(src_.text.substr(static_cast<std::size_t>(e.begin.offset),
                                          static_cast<std::size_t>(e.end - e.begin.offset)));
    }

    // ------------------------------------------------------------ names

    std::string_view local(pugi::xml_node n) const {
        const char *name = n.name();
        const char *colon = std::strchr(name, ':');
        if (!colon) return name;
        std::string_view prefix(name, static_cast<std::size_t>(colon - name));
        for (const auto &p : prefixes_)
            if (p == prefix) return colon + 1;
        // A prefix declared on the element itself.
        std::string decl = "xmlns:" + std::string(prefix);
        if (std::strcmp(n.attribute(decl.c_str()).value(), kNamespace) == 0) return colon + 1;
        return {};
    }

    // Whether n is the element called name (a local name, without ':').
    // An unprefixed name is compared in place, byte by byte without a call
    // (names are short, and lists hold thousands).
    bool is(pugi::xml_node n, const char *name) const {
        const char *w = n.name();  // empty but for elements and processing instructions
        for (const char *m = name; *w == *m; ++w, ++m)
            if (!*w) return n.type() == pugi::node_element;
        // Else a prefixed name, whose ':' is past the bytes that matched
        // (name holds none).
        for (; *w; ++w)
            if (*w == ':') return n.type() == pugi::node_element && local(n) == name;
        return false;
    }

    pugi::xml_node child(pugi::xml_node n, const char *name) const {
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (is(c, name)) return c;
        return {};
    }

    static std::string_view text(pugi::xml_node n) { return trim(n.text().get()); }

    // ------------------------------------------------------------ messages

    // "FILE:LINE:COL: NET.STA.LOC.CHA stage N" of a node.
    std::string place(pugi::xml_node n) const { return place_in(positions_, n); }
    // The same, by a line counter of the caller's, which it moves on.
    std::string place_in(LineCounter &lines, pugi::xml_node n) const { return place_in(lines, n, chan_, stage_); }
    std::string place_in(LineCounter &lines, pugi::xml_node n, const std::string &chan, long long stage) const {
        std::string s = src_.name;
        std::ptrdiff_t off = n ? n.offset_debug() : -1;
        const std::string_view t = src_.text;
        if (off >= 0 && static_cast<std::size_t>(off) <= t.size()) {
            auto o = static_cast<std::size_t>(off);
            // Point at the '<' that opens an element or the DOCTYPE.
            if (n.type() == pugi::node_element && o > 0 && t[o - 1] == '<') --o;
            if (n.type() == pugi::node_doctype && o > 0) {
                std::size_t lt = t.rfind('<', o - 1);
                if (lt != std::string_view::npos) o = lt;
            }
            std::size_t line, col;
            lines.locate(o, line, col);
            s += ":" + std::to_string(line) + ":" + std::to_string(col);
        }
        if (!chan.empty()) {
            s += ": " + chan;
            if (stage >= 0) s += " stage " + std::to_string(stage);
        }
        return s;
    }

    std::string where(pugi::xml_node n) const { return place(n) + ": "; }

    [[noreturn]] void fail_at(pugi::xml_node n, const std::string &what, Code code = Code::Malformed) const {
        fail(code, where(n) + what);
    }

    std::string name_of(pugi::xml_node n) const { return std::string(local(n)); }

    // ------------------------------------------------------------ values

    pugi::xml_node need(pugi::xml_node parent, const char *name) const {
        pugi::xml_node c = child(parent, name);
        if (!c) fail_at(parent, name_of(parent) + ": expected element " + name);
        return c;
    }

    double number_of(pugi::xml_node n) const {
        std::string_view t = text(n);
        double v;
        if (!parse_double(t, v)) fail_at(n, name_of(n) + ": expected a number, " + found(t));
        return v;
    }

    double number(pugi::xml_node parent, const char *name) const { return number_of(need(parent, name)); }

    double number_or(pugi::xml_node parent, const char *name, double dflt) const {
        pugi::xml_node c = child(parent, name);
        return c ? number_of(c) : dflt;
    }

    // An optional numeric attribute (plusError, minusError).
    double attr_number(pugi::xml_node n, const char *name, double dflt) const {
        pugi::xml_attribute a = n.attribute(name);
        if (!a) return dflt;
        std::string_view t = trim(a.value());
        double v;
        if (!parse_double(t, v))
            fail_at(n, name_of(n) + ": attribute " + name + ": expected a number, " + found(t));
        return v;
    }

    int integer(pugi::xml_node parent, const char *name, long long lo, long long hi) const {
        pugi::xml_node c = need(parent, name);
        std::string_view t = text(c);
        long long v;
        if (!parse_int(t, v) || v < lo || v > hi)
            fail_at(c, name_of(c) + ": expected an integer from " + std::to_string(lo) + " to " +
                           std::to_string(hi) + ", " + found(t));
        return static_cast<int>(v);
    }

    // InputUnits/Name or OutputUnits/Name as written, or empty; the same of
    // its Description.
    std::string units(pugi::xml_node parent, const char *which, const char *part = "Name") const {
        pugi::xml_node u = child(parent, which);
        return u ? std::string(text(child(u, part))) : std::string();
    }
    // The units of parent into name and description.
    void units_of(pugi::xml_node parent, std::string &in, std::string &in_description, std::string &out,
                  std::string &out_description) const {
        in = units(parent, "InputUnits");
        in_description = units(parent, "InputUnits", "Description");
        out = units(parent, "OutputUnits");
        out_description = units(parent, "OutputUnits", "Description");
    }

    // ------------------------------------------------------------ conversion

    // The sensor's own description, else its type (what data centres fill
    // from the SEED instrument name), else its model, else the channel code.
    std::string instrument(pugi::xml_node ch, const std::string &cha) const {
        if (pugi::xml_node sensor = child(ch, "Sensor")) {
            for (const char *field : {"Description", "Type", "Model"}) {
                std::string_view v = text(child(sensor, field));
                if (!v.empty()) return std::string(v);
            }
        }
        return cha;
    }

    // A piece of equipment (Sensor, DataLogger) as one text: its
    // Description where the file gives one, else its Type, Manufacturer and
    // Model, those given, in this order, separated by ", "; empty without.
    std::string equipment(pugi::xml_node ch, const char *which) const {
        pugi::xml_node e = child(ch, which);
        if (!e) return {};
        if (std::string_view d = text(child(e, "Description")); !d.empty()) return std::string(d);
        std::string out;
        for (const char *field : {"Type", "Manufacturer", "Model"}) {
            const std::string_view v = text(child(e, field));
            if (v.empty()) continue;
            if (!out.empty()) out += ", ";
            out += v;
        }
        return out;
    }

    // A number of the channel the file may leave out (Latitude, Azimuth,
    // ...): NaN where it is absent or is no number, as for a number it does
    // not state, so that a listing never fails on it.
    double stated(pugi::xml_node ch, const char *name) const {
        double v;
        pugi::xml_node n = child(ch, name);
        return n && parse_double(text(n), v) ? v : kUnstated;
    }

    // The filter element of a stage, or null (a stage of a gain only).
    pugi::xml_node filter_of(pugi::xml_node st) const {
        for (const char *f : {"PolesZeros", "Coefficients", "ResponseList", "FIR", "Polynomial"})
            if (pugi::xml_node n = child(st, f)) return n;
        return {};
    }

    // The children of f called name, and in the same pass those called
    // other (when given).
    std::size_t children(pugi::xml_node f, const char *name, const char *other = nullptr,
                         std::size_t *others = nullptr) const {
        std::size_t n = 0, m = 0;
        for (pugi::xml_node c = f.first_child(); c; c = c.next_sibling()) {
            if (is(c, name)) n += elements_of(c);
            else if (other && is(c, other)) m += elements_of(c);
        }
        if (others) *others = m;
        return n;
    }

    // The elements element c stands for: those of its run (Source::runs), else itself.
    std::size_t elements_of(pugi::xml_node c) const {
        const std::span<const ListRun> runs = src_.runs;
        if (runs.empty()) return 1;
        const std::size_t at = start_of(c);
        auto r = std::partition_point(runs.begin(), runs.end(), [&](const ListRun &x) { return x.at < at; });
        return r != runs.end() && r->at == at ? r->count : 1;
    }

    // The Stage elements of a channel's Response.
    int stage_elements(pugi::xml_node ch) const {
        const std::size_t n = children(child(ch, "Response"), "Stage");
        return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    }

    bool listing_ = false;  // converting a listed epoch: value lists counted, not read (Stage::listed)
    // The listed epoch's code and stages, in order, for the places of its
    // stages (Channel::where_of).
    std::string listed_chan_;
    std::vector<std::pair<pugi::xml_node, long long>> listed_stages_;

    pugi::xml_node parse_root();
    Candidate candidate(pugi::xml_node ch, const std::string &ncode, const std::string &scode,
                        std::string &bad) const;
    Channel convert(pugi::xml_node ch, const Candidate &c);
    Channel header(pugi::xml_node ch, const Candidate &c) const;
    void list(pugi::xml_node ch, const Candidate &c, std::size_t position);
    Stage stage(pugi::xml_node st, long long seq);
    struct StageParts {
        pugi::xml_node filter, gain, dec;
        Filter kind = Filter::None;
    };
    StageParts parts_of(pugi::xml_node st) const;
    void coefficients(pugi::xml_node filter, Stage &s) const;
    void fir(pugi::xml_node filter, Stage &s) const;
    Decimation decimation(pugi::xml_node d) const;
    void poles_zeros(pugi::xml_node f, Stage &s) const;
    void roots(pugi::xml_node f, const char *name, std::vector<Cplx> &v, std::vector<Cplx> &err) const;
    std::vector<double> values(pugi::xml_node f, const char *name, std::vector<double> *err) const;
    void response_list(pugi::xml_node f, Stage &s) const;
};

Decimation Reader::decimation(pugi::xml_node d) const {
    Decimation r;
    r.present = true;
    pugi::xml_node rate = need(d, "InputSampleRate");
    r.rate = number_of(rate);
    // 0 is what some writers give a stage that needs no rate.
    if (!(r.rate >= 0)) fail_at(rate, "InputSampleRate: expected a number of 0 or more, " + found(text(rate)));
    r.has_rate = true;
    r.factor = integer(d, "Factor", 1, INT_MAX);
    r.offset = integer(d, "Offset", 0, INT_MAX);
    r.delay = number(d, "Delay");
    r.correction = number(d, "Correction");
    return r;
}

void Reader::roots(pugi::xml_node f, const char *name, std::vector<Cplx> &v, std::vector<Cplx> &err) const {
    for (pugi::xml_node r = f.first_child(); r; r = r.next_sibling()) {
        if (!is(r, name)) continue;
        if (v.size() == kMaxStageValues)
            fail_at(r, name_of(r) + ": " + too_many_values(std::string(name) + " elements"), Code::Limit);
        pugi::xml_node re = need(r, "Real"), im = need(r, "Imaginary");
        v.push_back({number_of(re), number_of(im)});
        // One error per part: the upper bound where given, else the lower.
        err.push_back({attr_number(re, "plusError", attr_number(re, "minusError", 0)),
                       attr_number(im, "plusError", attr_number(im, "minusError", 0))});
    }
}

void Reader::poles_zeros(pugi::xml_node f, Stage &s) const {
    pugi::xml_node tt = need(f, "PzTransferFunctionType");
    std::string_view type = text(tt);
    if (type == "LAPLACE (RADIANS/SECOND)") {
        s.kind = Kind::PAZ;
    } else if (type == "LAPLACE (HERTZ)") {
        s.kind = Kind::PAZ;
        s.transfer_hz = true;
    } else if (type == "DIGITAL (Z-TRANSFORM)") {
        s.kind = Kind::IIR;
    } else {
        fail_at(tt, "PzTransferFunctionType: expected LAPLACE (RADIANS/SECOND), LAPLACE (HERTZ) or "
                    "DIGITAL (Z-TRANSFORM), " + found(type));
    }
    s.normalization = number_or(f, "NormalizationFactor", 1.0);
    s.frequency = number(f, "NormalizationFrequency");
    if (s.lists_left_out) {
        s.listed.zeros = children(f, "Zero", "Pole", &s.listed.poles);
        return;
    }
    roots(f, "Zero", s.zeros, s.zero_errors);
    roots(f, "Pole", s.poles, s.pole_errors);
}

// The values of every child called name, in document order (not by their
// number attribute), with their errors.
std::vector<double> Reader::values(pugi::xml_node f, const char *name, std::vector<double> *err) const {
    std::vector<double> v;
    for (pugi::xml_node c = f.first_child(); c; c = c.next_sibling()) {
        if (!is(c, name)) continue;
        if (v.size() == kMaxStageValues)
            fail_at(c, name_of(c) + ": " + too_many_values(std::string(name) + " elements"), Code::Limit);
        v.push_back(number_of(c));
        if (err) err->push_back(attr_number(c, "plusError", attr_number(c, "minusError", 0)));
    }
    return v;
}

void Reader::response_list(pugi::xml_node f, Stage &s) const {
    bool two_sided = false;
    pugi::xml_node prev;
    for (pugi::xml_node e = f.first_child(); e; e = e.next_sibling()) {
        if (!is(e, "ResponseListElement")) continue;
        if (s.freqs.size() == kMaxStageValues)
            fail_at(e, "ResponseListElement: " + too_many_values("ResponseListElement elements"), Code::Limit);
        pugi::xml_node fr = need(e, "Frequency"), am = need(e, "Amplitude"), ph = need(e, "Phase");
        double freq = number_of(fr);
        if (s.freqs.size() >= 2 && (freq - s.freqs.back()) * (s.freqs[1] - s.freqs[0]) <= 0)
            fail_at(fr, "Frequency: expected frequencies in strictly monotonic order, found " +
                            std::string(text(fr)) + " after " + std::string(text(need(prev, "Frequency"))));
        if (s.freqs.size() == 1 && freq == s.freqs.back())
            fail_at(fr, "Frequency: expected frequencies in strictly monotonic order, found " +
                            std::string(text(fr)) + " twice");
        s.freqs.push_back(freq);
        s.amps.push_back(number_of(am));
        s.phases.push_back(number_of(ph));
        double ahi = attr_number(am, "plusError", 0), alo = attr_number(am, "minusError", ahi);
        double phi = attr_number(ph, "plusError", 0), plo = attr_number(ph, "minusError", phi);
        if (!am.attribute("plusError")) ahi = alo;
        if (!ph.attribute("plusError")) phi = plo;
        s.amp_errors.push_back(ahi);
        s.amp_errors_low.push_back(alo);
        s.phase_errors.push_back(phi);
        s.phase_errors_low.push_back(plo);
        if (ahi != alo || phi != plo) two_sided = true;
        prev = e;
    }
    s.kind = two_sided ? Kind::FAP2 : Kind::FAP;
    if (!two_sided) {
        s.amp_errors_low.clear();
        s.phase_errors_low.clear();
    }
}

// The filter, gain and decimation elements of a stage.
Reader::StageParts Reader::parts_of(pugi::xml_node st) const {
    StageParts p;
    for (pugi::xml_node c = st.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        std::string_view n = local(c);
        Filter k = n == "PolesZeros"     ? Filter::PolesZeros
                   : n == "Coefficients" ? Filter::Coefficients
                   : n == "ResponseList" ? Filter::ResponseList
                   : n == "FIR"          ? Filter::FIR
                   : n == "Polynomial"   ? Filter::Polynomial
                                         : Filter::None;
        if (k != Filter::None) {
            if (p.filter) fail_at(c, "expected one filter element, found " + name_of(p.filter) + " and " + name_of(c));
            p.filter = c;
            p.kind = k;
        } else if (n == "Decimation") {
            if (p.dec) fail_at(c, "expected one Decimation element, found two");
            p.dec = c;
        } else if (n == "StageGain") {
            if (p.gain) fail_at(c, "expected one StageGain element, found two");
            p.gain = c;
        }
        // Anything else (extensions, later schema versions) is skipped.
    }
    return p;
}

Stage Reader::stage(pugi::xml_node st, long long seq) {
    Stage s;
    s.sequence = static_cast<int>(seq);
    s.lists_left_out = listing_;
    const StageParts p = parts_of(st);
    pugi::xml_node filter = p.filter;
    if (p.gain) {
        s.gain = number(p.gain, "Value");
        s.gain_frequency = number(p.gain, "Frequency");
        s.has_gain = true;
    }
    if (p.dec) s.decimation = decimation(p.dec);
    if (filter) {
        s.description = filter.attribute("name").value();
        units_of(filter, s.input_units, s.input_units_description, s.output_units, s.output_units_description);
    }

    switch (p.kind) {
    case Filter::None:
        s.gain_only = true;
        break;
    case Filter::PolesZeros:
        poles_zeros(filter, s);
        break;
    case Filter::Coefficients:
        coefficients(filter, s);
        break;
    case Filter::FIR:
        fir(filter, s);
        break;
    case Filter::ResponseList:
        if (s.lists_left_out) {
            // Listed as FAP: whether its errors make it FAP2 takes the rows.
            s.kind = Kind::FAP;
            s.listed.rows = children(filter, "ResponseListElement");
        } else {
            response_list(filter, s);
        }
        s.gain_only = s.lengths().rows == 0;
        break;
    case Filter::Polynomial:
        s.kind = Kind::POLYNOMIAL;
        if (s.lists_left_out) s.listed.coefficients = children(filter, "Coefficient");
        else s.coefficients = values(filter, "Coefficient", nullptr);
        if (s.lengths().coefficients == 0) fail_at(filter, "Polynomial: expected at least one Coefficient");
        break;
    }
    return s;
}

void Reader::coefficients(pugi::xml_node filter, Stage &s) const {
    pugi::xml_node tt = need(filter, "CfTransferFunctionType");
    std::string_view type = text(tt);
    if (s.lists_left_out) {
        s.listed.num = children(filter, "Numerator", "Denominator", &s.listed.den);
    } else {
        s.num = values(filter, "Numerator", &s.num_errors);
        s.den = values(filter, "Denominator", &s.den_errors);
    }
    const ListLengths n = s.lengths();
    if (type == "DIGITAL") {
        if (n.den != 0 && n.num == 0)
            fail_at(filter, "Coefficients: expected at least one Numerator with the Denominator elements");
        s.kind = Kind::FIR;
        s.gain_only = n.num == 0;
    } else if (type == "ANALOG (RADIANS/SECOND)" || type == "ANALOG (HERTZ)") {
        // A constant analog transfer function is a rootless PAZ whose A0
        // is the constant (an analog stage, whatever Decimation it
        // carries); anything else is a rational analog filter the
        // library does not evaluate.
        if (n.den != 0 || n.num > 1)
            fail_at(filter, "Coefficients: " + std::string(type) +
                                " with denominators or several numerators is not supported");
        s.kind = Kind::PAZ;
        s.normalization = s.num.empty() ? 1.0 : s.num[0];  // a listed stage leaves its A0 at 1
        s.frequency = s.gain_frequency;
        s.num.clear();
        s.num_errors.clear();
        s.listed.num = 0;
    } else {
        fail_at(tt, "CfTransferFunctionType: expected DIGITAL, ANALOG (RADIANS/SECOND) or ANALOG (HERTZ), " +
                        found(type));
    }
}

void Reader::fir(pugi::xml_node filter, Stage &s) const {
    pugi::xml_node sym = need(filter, "Symmetry");
    std::string_view y = text(sym);
    if (y != "NONE" && y != "ODD" && y != "EVEN")
        fail_at(sym, "Symmetry: expected NONE, ODD or EVEN, " + found(y));
    s.kind = Kind::FIR;
    if (s.lists_left_out) {
        const std::size_t n = children(filter, "NumeratorCoefficient");
        s.gain_only = n == 0;
        s.symmetry = n == 0 || y == "NONE" ? Symmetry::None : y == "ODD" ? Symmetry::Odd : Symmetry::Even;
        s.listed.num = s.symmetry == Symmetry::None ? n : s.symmetry == Symmetry::Odd ? 2 * n - 1 : 2 * n;
        return;
    }
    std::vector<double> errs;
    std::vector<double> h = values(filter, "NumeratorCoefficient", &errs);
    if (h.empty()) {
        s.gain_only = true;
    } else if (y == "NONE") {
        s.num = std::move(h);
        s.num_errors = std::move(errs);
    } else {
        // ODD: N = 2n - 1, the last given is the centre; EVEN: N = 2n.
        s.symmetry = y == "ODD" ? Symmetry::Odd : Symmetry::Even;
        std::size_t n = h.size(), N = y == "ODD" ? 2 * n - 1 : 2 * n;
        if (N > kMaxStageValues)
            fail_at(filter, "FIR: " + too_many_values("coefficients") + " (" + std::to_string(n) + " listed, " +
                                std::to_string(N) + " by their symmetry)",
                    Code::Limit);
        s.num.assign(N, 0.0);
        s.num_errors.assign(N, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            s.num[k] = s.num[N - 1 - k] = h[k];
            s.num_errors[k] = s.num_errors[N - 1 - k] = errs[k];
        }
    }
}

// The channel's codes, epoch, instrument, sample rate, place, orientation
// and equipment.
Channel Reader::header(pugi::xml_node ch, const Candidate &cand) const {
    Channel c = channel_of(cand);
    c.insname = instrument(ch, c.cha);
    if (pugi::xml_node r = child(ch, "SampleRate"); r && !(parse_double(text(r), c.sample_rate) && c.sample_rate > 0))
        c.sample_rate = 0;
    c.latitude = stated(ch, "Latitude");
    c.longitude = stated(ch, "Longitude");
    c.elevation = stated(ch, "Elevation");
    c.depth = stated(ch, "Depth");
    c.azimuth = stated(ch, "Azimuth");
    c.dip = stated(ch, "Dip");
    c.sensor = equipment(ch, "Sensor");
    c.datalogger = equipment(ch, "DataLogger");
    return c;
}

// A listed epoch handed up: converted with its value lists counted, or
// without stages when the file gives it no response; or its fault.
void Reader::list(pugi::xml_node ch, const Candidate &cand, std::size_t position) {
    Channel c;
    std::string error;
    listing_ = true;
    try {
        c = cand.no_response ? header(ch, cand) : convert(ch, cand);
    } catch (const Error &e) {
        error = e.what();
    }
    listing_ = false;
    chan_.clear();
    stage_ = -1;
    if (error.empty()) req_.list(position, &c);
    else req_.list(position, nullptr, std::move(error), stage_elements(ch));
}

Channel Reader::convert(pugi::xml_node ch, const Candidate &cand) {
    Channel c = channel_of(cand);
    chan_ = channel_code(c);
    stage_ = -1;
    if (c.net.empty() || c.sta.empty() || c.cha.empty())
        fail_at(ch, "Channel: expected non-empty network, station and channel codes");
    c = header(ch, cand);

    pugi::xml_node resp = need(ch, "Response");
    if (pugi::xml_node is = child(resp, "InstrumentSensitivity")) {
        // Without its Value it states no sensitivity, as other readers take it; the check says so.
        c.has_sensitivity = static_cast<bool>(child(is, "Value"));
        c.sensitivity_without_value = !c.has_sensitivity;
        if (c.has_sensitivity) {
            c.sensitivity = number(is, "Value");
            c.sensitivity_frequency = number(is, "Frequency");
        }
        units_of(is, c.input_units, c.input_units_description, c.output_units, c.output_units_description);
    }

    struct Numbered {
        long long number;
        pugi::xml_node node;
        std::string where;  // its place, found in document order (one pass over the text)
    };
    std::vector<Numbered> order;
    for (pugi::xml_node st = resp.first_child(); st; st = st.next_sibling()) {
        if (!is(st, "Stage")) continue;
        if (order.size() == kMaxChannelStages)
            fail_at(st, "Response: more than " + std::to_string(kMaxChannelStages) + " stages", Code::Limit);
        pugi::xml_attribute a = st.attribute("number");
        std::string_view t = trim(a.value());
        long long n;
        if (!a) fail_at(st, "Stage: expected attribute number");
        if (!parse_int(t, n) || n < 0 || n > INT_MAX)
            fail_at(st, "Stage: attribute number: expected an integer from 0 to " + std::to_string(INT_MAX) + ", " +
                            found(t));
        stage_ = n;
        // A listing places its stages only for a message (where_of below).
        order.push_back({n, st, listing_ ? std::string() : place(st)});
        stage_ = -1;
    }
    if (order.empty())
        fail_at(resp, "Response: expected at least one Stage (an empty Response describes no response)");
    std::stable_sort(order.begin(), order.end(),
                     [](const Numbered &a, const Numbered &b) { return a.number < b.number; });
    for (std::size_t i = 1; i < order.size(); ++i)
        if (order[i].number == order[i - 1].number)
            fail_at(order[i].node, "Stage: number " + std::to_string(order[i].number) + " appears twice");

    c.stages.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        stage_ = order[i].number;
        c.stages.push_back(stage(order[i].node, order[i].number));
        c.stages.back().where = std::move(order[i].where);
    }
    if (listing_) {
        listed_chan_ = chan_;
        listed_stages_.clear();
        for (const Numbered &o : order) listed_stages_.emplace_back(o.node, o.number);
        c.where_of = [this](std::size_t i) {
            return place_in(positions_, listed_stages_[i].first, listed_chan_, listed_stages_[i].second);
        };
    }

    // An index pass counts the lines once, at its end.
    if (lines_ < 0 && !req_.index) lines_ = src_.lines >= 0 ? src_.lines : count_lines(src_.text);
    c.lines = lines_;
    chan_.clear();
    stage_ = -1;
    return c;
}

// The document parsed within its budget, and its root, refused where it is
// no StationXML document or asks for a DTD.
pugi::xml_node Reader::parse_root() {
    bool over = false;
    pugi::xml_parse_result pr = parse_within_budget(doc_, src_.text, &over);
    // Refuse a DTD before anything else, even in a document that is
    // otherwise malformed: nothing in it is ever interpreted.
    for (pugi::xml_node n = doc_.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype)
            fail_at(n, kDoctypeRefused);
    if (over)
        throw DocumentTooLarge(src_.name + ": StationXML text of " + std::to_string(src_.text.size()) +
                               " bytes needs more than " + std::to_string(budget_of(src_.text.size())) +
                               " bytes of memory as a document (at most " + std::to_string(kXmlBudgetFactor) +
                               " times its size and " + std::to_string(kXmlBudgetBase >> 20) + " MiB)",
                               Code::Limit);
    if (pr.status == pugi::status_out_of_memory) fail(Code::Memory, src_.name + ": out of memory reading StationXML");
    // What expat refuses and pugixml accepts, where it comes before what
    // pugixml refuses: both StationXML parsers take the same documents.  The
    // pieces of a file whose whole text passed are not looked at again.
    if (const XmlFault fault = src_.checked ? XmlFault{} : xml_fault(src_.text);
        fault.what && (pr || fault.offset < static_cast<std::size_t>(pr.offset))) {
        std::size_t line, col;
        LineCounter(src_.text, src_.origins).locate(fault.offset, line, col);
        fail(fault.what == kTooDeep ? Code::Limit : Code::Malformed,
             src_.name + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + fault.what);
    }
    if (!pr) {
        std::size_t line, col;
        LineCounter(src_.text, src_.origins).locate(pr.offset > 0 ? static_cast<std::size_t>(pr.offset) : 0, line, col);
        fail(src_.name + ":" + std::to_string(line) + ":" + std::to_string(col) + ": malformed XML: " +
             pr.description());
    }
    pugi::xml_node root = doc_.document_element();
    if (!root) fail(Code::NotResponse, src_.name + ": not an FDSN StationXML document: no root element");
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        if (std::strcmp(a.value(), kNamespace) != 0) continue;
        if (std::strcmp(a.name(), "xmlns") == 0) prefixes_.push_back("");
        else if (std::strncmp(a.name(), "xmlns:", 6) == 0) prefixes_.push_back(a.name() + 6);
    }
    if (local(root) != "FDSNStationXML")
        fail_at(root, std::string("not an FDSN StationXML document: root element is ") + root.name(),
                Code::NotResponse);
    return root;
}

// The candidate of a Channel element of a station; bad names the date
// attribute that does not parse, empty when both do.
Candidate Reader::candidate(pugi::xml_node ch, const std::string &ncode, const std::string &scode,
                            std::string &bad) const {
    Candidate cand;
    cand.net = ncode;
    cand.sta = scode;
    cand.loc = location_code(trim(ch.attribute("locationCode").value()));
    cand.cha = std::string(trim(ch.attribute("code").value()));
    bad.clear();
    if (pugi::xml_attribute a = ch.attribute("startDate")) {
        if (!parse_iso_time(a.value(), cand.start)) bad = "startDate";
    }
    if (pugi::xml_attribute a = ch.attribute("endDate")) {
        if (!parse_iso_time(a.value(), cand.end)) bad = "endDate";
        else cand.end = epoch_end(cand.end);
    }
    // A channel the file gives no response (no Response, or one without a
    // Stage, InstrumentSensitivity or InstrumentPolynomial) is listed among
    // the candidates, marked; it is converted, which fails saying so, only
    // when it is the one epoch the selector matches.
    pugi::xml_node r = child(ch, "Response");
    cand.no_response =
        !r || !(child(r, "Stage") || child(r, "InstrumentSensitivity") || child(r, "InstrumentPolynomial"));
    return cand;
}

ReadResult Reader::read() {
    pugi::xml_node root = parse_root();
    ReadResult rr;
    pugi::xml_node empty;
    Candidate empty_cand;
    // Channels are counted as they come, against what the text's size
    // allows, before their candidates and index are held.
    std::size_t channels = 0;
    const std::size_t cap = epoch_cap(src_.text.size());
    if (req_.index) rr.tags.push_back(tag_of(root));
    for (pugi::xml_node net = root.first_child(); net; net = net.next_sibling()) {
        if (!is(net, "Network")) continue;
        std::string ncode(trim(net.attribute("code").value()));
        bool net_tagged = false;
        for (pugi::xml_node sta = net.first_child(); sta; sta = sta.next_sibling()) {
            if (!is(sta, "Station")) continue;
            std::string scode(trim(sta.attribute("code").value()));
            bool sta_tagged = false;
            auto tags = [&] {
                if (!req_.index || sta_tagged) return;
                if (!net_tagged) {
                    net_tag_ = static_cast<std::uint32_t>(rr.tags.size());
                    rr.tags.push_back(tag_of(net));
                    net_tagged = true;
                }
                sta_tag_ = static_cast<std::uint32_t>(rr.tags.size());
                rr.tags.push_back(tag_of(sta));
                sta_tagged = true;
            };
            for (pugi::xml_node ch = sta.first_child(); ch; ch = ch.next_sibling()) {
                if (!is(ch, "Channel")) continue;
                if (channels++ == cap)
                    fail(Code::Limit, place_in(positions_, ch, "", -1) + ": " + too_many_epochs(src_.text.size()));
                std::string bad;
                const Candidate cand = candidate(ch, ncode, scode, bad);
                const bool dates_ok = bad.empty();
                if (req_.index) {
                    tags();
                    record(ch, cand, dates_ok, rr);
                }
                if (!dates_ok) {
                    // An epoch nobody asked for may be broken.
                    if (!req_.may_convert(cand.net, cand.sta, cand.loc, cand.cha)) continue;
                    chan_ = channel_code(cand);
                    fail_at(ch, "Channel: attribute " + bad + ": expected a date YYYY-MM-DDTHH:MM:SS, " +
                                    found(trim(ch.attribute(bad.c_str()).value())));
                }
                rr.candidates.push_back(cand);
                if (!req_.converts(cand.net, cand.sta, cand.loc, cand.cha, cand.start, cand.end)) {
                    if (req_.listing) list(ch, cand, rr.candidates.size() - 1);
                    continue;
                }
                if (!cand.no_response) {
                    rr.matched.push_back(convert(ch, cand));
                    continue;
                }
                if (!empty) {
                    empty = ch;
                    empty_cand = cand;
                }
                rr.matched.push_back(channel_of(cand));
            }
        }
    }
    if (rr.matched.size() == 1 && empty) rr.matched.front() = convert(empty, empty_cand);  // fails: no response
    if (req_.index) {
        std::size_t line, col;
        epochs_at_.locate(src_.text.size(), line, col);  // the rest of the one pass over the text
        sum_last(rr);
        const std::size_t n = line - 1 + (col > 1);
        rr.lines = n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
        for (Channel &c : rr.matched) c.lines = rr.lines;
    }
    return rr;
}

} // namespace

ReadResult read_stationxml(const Source &src, const ReadRequest &req) {
    Reader r(src, req);
    return r.read();
}

} // namespace resp
