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
#include <type_traits>

#include "elog.h"
#include "inventory.h"
#include "response.h"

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

// The error log's text at this thread's latest library failure, the log
// then emptied; kept until the next failure (Response.cpp).
const char *elogmsgs();

// Registers the subs of Response::Inventory (inventory.cpp).
void register_inventory(pTHX);
