// model.hpp - the library's description of a channel epoch and its stages.
//
// Every reader turns a file into Channel values (one per channel epoch); the
// channel rules finish them (channel/rules.hpp) and records/ turns the selected
// one into the C records of response.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/base.hpp"

namespace resp {

// ---------------------------------------------------------------- stages

struct Cplx {
    double re = 0, im = 0;
};

// Whether taps read the same from both ends (compared as numbers).
bool exactly_symmetric(std::span<const double> taps);

// The name of an enum's value from its names indexed by value; "?" for a
// value past them.
template <class E, std::size_t N> const char *enum_name(const char *const (&names)[N], E e) {
    const auto i = static_cast<std::size_t>(e);
    return i < N ? names[i] : "?";
}

enum class Kind { PAZ = 0, FAP = 1, FIR = 2, IIR = 3, FAP2 = 4, POLYNOMIAL = 5 };
// A stage type's name as JSON documents and descriptions write it: "PAZ",
// "FAP", "FIR", "IIR", "FAP2", "POLYNOMIAL"; the type of such a name.
const char *kind_name(Kind k);
bool kind_named(std::string_view name, Kind &k);

// How a file gives an FIR's taps: all of them (StationXML NONE, B061 type A,
// a coefficient stage), or the first half of a symmetric filter (ODD/B: the
// last given is the centre; EVEN/C).  The taps are always held in full.
enum class Symmetry { None = 0, Odd = 1, Even = 2 };
// "none", "odd", "even"; the symmetry of such a name.
const char *symmetry_name(Symmetry s);
bool symmetry_named(std::string_view name, Symmetry &s);

// Which gains evaluation applies to a channel's stages (eval/gains.cpp):
//   Field      the field's rules, which choose per stage between the stated
//              A0 and gain and a stage normalized at its gain frequency
//              (docs/gain-rules.md);
//   AsWritten  every stage as A0 * gain * P(f), as the file states them.
enum class GainRules { Field = 0, AsWritten = 1 };
// "field", "as written", as the JSON key gain_rules and descriptions write
// them; the rules of such a name.
const char *gain_rules_name(GainRules r);
bool gain_rules_named(std::string_view name, GainRules &r);

// A stage's decimation as the file gives it (B057, Decimation, the JSON
// keys samplerate, decimation_factor, decimation_offset, delay, correction).
struct Decimation {
    bool present = false;       // the file gives the stage one
    bool has_rate = false;      // ... with an input sample rate, which may be 0
    double rate = 0;            // that rate (Hz), 0 without one
    int factor = 1;
    int offset = 0;
    double delay = 0;           // estimated delay (s)
    double correction = 0;      // correction applied (s)
};

// The lengths of a stage's value lists: poles, zeros, numerator and
// denominator coefficients, rows of a table, polynomial coefficients (each
// with its errors where it has them).
struct ListLengths {
    std::size_t poles = 0, zeros = 0, num = 0, den = 0, rows = 0, coefficients = 0;
};

// One stage, as every reader describes it.  Only the fields of its kind
// are meaningful; array lengths are checked by the reader.  A reader gives
// the stage as the file does; finish_channel applies the rules that span
// the channel's stages to the fields marked so.
struct Stage {
    Kind kind = Kind::PAZ;
    int sequence = 0;           // stage number in the file
    std::string description;    // the filter's name in full (the records keep its first 12 bytes)
    std::string author;         // at most 44 bytes
    int apply = 1;
    double gain = 1.0;          // stage gain (B058, StageGain)
    double gain_frequency = 0;  // its frequency (Hz)
    bool has_gain = false;      // the file gave a stage gain
    std::string input_units, output_units;
    std::string input_units_description, output_units_description;  // where the file describes the units

    // PAZ and IIR
    bool transfer_hz = false;   // PAZ: s = i f (poles in Hz) instead of i omega
    double normalization = 1.0; // A0
    double frequency = 0;       // its frequency (Hz)
    std::vector<Cplx> poles, pole_errors, zeros, zero_errors;

    // What the file gives that the channel's rules decide on.
    bool gain_only = false;     // no filter, or one without coefficients or rows: finish_channel makes
                                // it a one-tap FIR [1] with its decimation, else a PAZ without roots
    Decimation decimation;
    bool has_midpoint = false;  // FIR: the file gives the midpoint
    std::string where;          // "FILE:LINE[:COLUMN]: CHANNEL stage N", the start of the rules' messages
                                // (stage_where: a listing may leave it to Channel::where_of)

    // FIR and IIR as evaluation takes them (finish_channel): the stage's own
    // decimation, with the input rate of its neighbours where it gives none.
    // Other stages keep the defaults, whatever decimation they carry.
    double samplerate = 0;      // Hz; 0 only for a stage whose value does not depend on it
    int dec_factor = 1;
    int dec_offset = 0;
    double delay = 0;           // estimated delay (s)
    double correction = 0;      // correction applied (s)
    double midpoint = 0;        // FIR: delay in input samples referencing the phase
                                // (finish_channel: the centre tap, else correction x rate)
    std::vector<double> num, num_errors, den, den_errors;

    // FAP and FAP2 (FAP uses amp_errors/phase_errors only)
    std::vector<double> freqs, amps, amp_errors, amp_errors_low, phases, phase_errors,
        phase_errors_low;

    // FIR: how the file gives the taps
    Symmetry symmetry = Symmetry::None;

    // POLYNOMIAL
    std::vector<double> coefficients;

    // A stage listed without its value lists (ReadRequest::listing): the
    // lists stay empty and listed holds their lengths as the file gives
    // them.  The rules that need the values themselves say what they do
    // without them (channel/rules.cpp).
    bool lists_left_out = false;
    ListLengths listed;
    // The lengths of the lists held, or as listed.
    ListLengths lengths() const;

};

// A channel holds at most this many stages, and a stage at most this many
// values in one list (poles, zeros, coefficients, rows): far beyond any
// real file, they bound what a hostile one makes the records hold.  Every
// reader refuses the first stage past the cap (docs/json-format.md and
// docs/large-files.md state it).
constexpr std::size_t kMaxChannelStages = 10000;
constexpr std::size_t kMaxStageValues = 1000000;

// A number the file does not state.
inline constexpr double kUnstated = std::numeric_limits<double>::quiet_NaN();

// One channel epoch of a file.
struct Channel {
    std::string net, sta, loc, cha;   // empty when the format has none
    Time start = kNoStart, end = kOpenEnd;
    std::string insname;              // instrument or channel name
    std::vector<Stage> stages;
    bool has_sensitivity = false;     // stage 0 / InstrumentSensitivity
    bool sensitivity_without_value = false;  // an InstrumentSensitivity without its Value: no stated sensitivity
    double sensitivity = 0, sensitivity_frequency = 0;
    std::string input_units, output_units;  // the stated sensitivity's; else the stages' (finish_channel)
    std::string input_units_description, output_units_description;  // where the file describes them
    double sample_rate = 0;           // the channel's own sample rate, as the file states it (0: none)
    // Where the sensor is and how it points, as the file states it: degrees
    // north and east (WGS84), metres above sea level and below the surface,
    // degrees from north and down from horizontal; NaN where it says nothing.
    double latitude = kUnstated, longitude = kUnstated, elevation = kUnstated, depth = kUnstated,
           azimuth = kUnstated, dip = kUnstated;
    std::string sensor, datalogger;   // the sensor's and the datalogger's descriptions in full, where given
    bool gains_in_constant = false;   // SAC PZ: one stage whose constant is the whole gain; no stage gains to state
    // SAC PZ: what its comments state beside CONSTANT: the A0 of its poles
    // and zeros (A0; CONSTANT is A0 x SENSITIVITY; NaN where none), and the
    // unit SENSITIVITY is per where it is not input_units (M/S beside INPUT
    // UNIT M; empty: input_units).
    double stated_a0 = kUnstated;
    std::string sensitivity_units;
    GainRules gain_rules = GainRules::Field;  // JSON may ask for its stages as written
    int lines = 0;                    // lines of the file read
    // Where stage i starts, for a reader that leaves Stage::where empty: a
    // listing reads many stages and formats a place only for a message.
    // Valid while the read that made the channel runs.
    std::function<std::string(std::size_t)> where_of;
};

// Stage::where of stage i of c, or the place the reader makes of it.
std::string stage_where(const Channel &c, std::size_t i);

// "NET.STA.LOC.CHA" (an empty location stays empty): the one way a channel
// code is written, in messages, selectors and listings.
std::string channel_code(std::string_view net, std::string_view sta, std::string_view loc, std::string_view cha);
// The code of what holds the four (a Channel, a reader's candidate).
template <class C> std::string channel_code(const C &c) { return channel_code(c.net, c.sta, c.loc, c.cha); }

} // namespace resp
