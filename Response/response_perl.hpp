// response_perl.hpp - the one header through which the glue sees Perl.
//
// Perl's headers define about a thousand lower-case macros (seed, die, warn,
// do_open, ...) that break C++ standard headers included after them, so every
// standard header the glue needs comes first, then the library's C API, then
// Perl, then the #undefs of what still clashes.  Glue sources include only
// this header.
#pragma once

#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>

#include "elog.h"
#include "inventory.h"
#include "response.h"
#include "writer.h"
#include "correct.h"

#define PERL_NO_GET_CONTEXT
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"

// Perl macros that collide with names of the standard library or of the
// records (Response_group::apply, std::sort, ...).
#undef apply
#undef seed
#undef sort
#undef do_open
#undef do_close
#undef form
#undef mess

// Amplitude and phase (degrees) of a complex value: 0 and 0 for zero,
// otherwise the root of the plain sum of the rounded squares and atan2.
inline void polar(double re, double im, double &amp, double &phase) {
    amp = 0.0, phase = 0.0;
    if (!(re == 0.0 && im == 0.0)) {
        const double rr = re * re;
        const double ii = im * im;
        amp = std::sqrt(rr + ii);
        phase = std::atan2(im, re) * 57.29577951308232;
    }
}

// The error log's text at this thread's latest library failure, the log
// then emptied; kept until the next failure (Response.cpp).
const char *elogmsgs();

// The bytes of a file-name argument, NUL-terminated, or null for a name
// that holds a NUL byte: the library would read such a name only up to the
// NUL (and load another file), so it is refused, as the library refuses a
// name it cannot load.  The refusal goes to the error log as a load
// failure's does: "NAME: file name contains a NUL byte", then the closing
// line of the call's failures, `closing` followed by 'NAME' in quotes; NAME
// with its control bytes (the NUL as \x00) and backslashes escaped.  *shown
// is then that NAME, for the croak's own text (Response.cpp).
const char *file_name(pTHX_ SV *sv, const char *closing, const char **shown);

// One row of a table of Perl subs: the sub's full name and its function.
struct XsRow {
    const char *name;  // "Package::sub"
    XSUBADDR_t fn;
};

// Registers every sub of a table without prototype, under the source file
// `file`; each CV holds its row (CvXSUBANY), so that a message can name the
// sub exactly as the table does (Response.cpp).
void install_subs(pTHX_ std::span<const XsRow> rows, const char *file);

// The subs of Response::Inventory written in inventory.cpp.
std::span<const XsRow> inventory_subs();
// The subs of Response::Correct (correct.cpp).
std::span<const XsRow> correct_subs();

// A file-name argument of a library call whose failures close with the
// line `closing` 'NAME': one holding a NUL byte is refused as the call
// refuses a name it cannot read, the log's text the message, as for every
// other failure of the call (inventory.cpp).
const char *name_arg(pTHX_ SV *sv, const char *closing);
// The RESPONSE_UNITS_* code of a quantity as the library names it; 0 for
// the empty name, -1 for one it does not name.
int kind_code(const char *name);
