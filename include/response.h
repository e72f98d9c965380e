/*
 * response.h - records and calls of the response library.
 *
 * A loaded instrument response is one Response record holding an array of
 * Response_group records (one per stage); each group points at the
 * parameter record of its kind (Paz, Fap, Fir, Iir, Fap2).
 *
 * Counts and arrays: whenever a count is positive, every array it governs
 * holds at least that many elements; a count of zero or less means empty.
 *
 * Names: every call of the library starts with response_, but for the five
 * the Perl module's interface fixes (get_response, eval_response,
 * eval_response_group, elog_string, elog_clear) and the two names of 1.0
 * kept for the callers linked against it (below, and elog_add in elog.h).
 *
 * Who owns what, and how it is released:
 *
 *   what                            made by              owner    released by
 *   ------------------------------  -------------------  -------  ------------------------------
 *   Response and all it points to   get_response         library  never: valid until the process
 *   (groups, stage records, arrays,                               ends (response_release refuses
 *   filename)                                                     it)
 *   Response and all it points to   response_open        caller   response_release, once; then
 *                                   (inventory.h)                 invalid, with its groups
 *   ResponseCatalog and its epochs  response_catalog     caller   response_catalog_free
 *   ResponseDescription, its stages response_describe    caller   response_description_free
 *   ResponseFindings, its findings  response_check,      caller   response_findings_free
 *                                   response_check_epochs
 *   the text of the log             elog_string          caller   free()
 *   names and the version text      response_name,       library  never (static texts)
 *                                   response_version
 *   texts, arrays passed in         the caller           caller   read during the call only
 *   results written into arrays     response_eval_n ...  caller   the caller's own memory
 *   and texts the caller gives      response_time_text
 *
 * Every *_free call takes null and does nothing; a record is released by
 * its own call only, once, and never with free().
 *
 * Growing the public records, within soname 1 (libresponse.so.1):
 *   - the records of this header never change: their layout is the Perl
 *     module's interface;
 *   - ResponseCatalog, ResponseDescription and ResponseFindings (inventory.h)
 *     are allocated by the library only; a caller never allocates, copies
 *     or embeds one, so a later version may append fields at their end;
 *   - ResponseEpoch, ResponseStage and ResponseFinding are elements of
 *     arrays (and ResponseDescription.epoch is embedded), so their size is
 *     part of the ABI and does not change: a value added per epoch, stage
 *     or finding comes as a new array of as many elements, appended to the
 *     record that holds the array;
 *   - a field added after 1.0 says "since X.Y" in its comment; a caller that
 *     may run on an older 1.x reads it only when response_version_number()
 *     is at least that version's;
 *   - codes and #defines keep their values; a table may gain codes at its
 *     end;
 *   - anything else (removing, reordering or resizing a field, changing a
 *     meaning or a call's arguments) takes a new soname.
 *
 * Threads: every call is safe from several threads at once; each thread
 * has its own error log and failure code (elog.h).  A record may be read
 * by several threads; PazPtr::sort's reordering in place, or any other
 * change a caller makes, must not overlap a call that reads the record.
 *
 * What evaluation reads: everything a group's value needs is prepared from
 * its records when the response is loaded, and only these fields are read
 * again at each call, so only they may be changed after load:
 *   - Response_group.apply, which decides whether a group counts in the
 *     whole response;
 *   - the poles and zeros of a PAZ or IIR stage (npoles, nzeros and the
 *     entries of poles and zeros), so that reordering them in place (as the
 *     Perl module's PazPtr::sort does) or changing them is seen; the A0 and
 *     gain the channel's gain rules derived from them at load stay.
 * Every other field of every record, and everything behind parameters, is
 * read-only: a change to it has no effect, or an undefined one.  A group
 * whose parameters were not built by the library (null, or made by the
 * caller) is evaluated from its records alone, with gain 1, at each call.
 *
 * All calls that can fail return a negative value (RESPONSE_ERR) on
 * failure, describe it in the calling thread's error log and set its
 * failure code (elog.h).
 */
#ifndef RESPONSE_H
#define RESPONSE_H

#include <stdio.h>

#include "elog.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Group type codes (Response_group.id). */
#define RESPONSE_PAZ 0        /* analog poles and zeros: Paz */
#define RESPONSE_FAP 1        /* amplitude/phase table: Fap */
#define RESPONSE_FIR 2        /* digital coefficients: Fir */
#define RESPONSE_IIR 3        /* digital poles and zeros: Iir */
#define RESPONSE_FAP2 4       /* table with high/low errors: Fap2 */
#define RESPONSE_POLYNOMIAL 5 /* polynomial stage: listed, no frequency response */

/* Return values. */
#define RESPONSE_OK 0
#define RESPONSE_ERR -1

/*
 * The version of the library (not of the Perl module): MAJOR is the
 * soname's number and changes only with a change that breaks callers;
 * MINOR grows with additions; PATCH with fixes.  The build (CMake, the
 * pkg-config file) takes the version from these three lines.
 */
#define RESPONSE_VERSION_MAJOR 1
#define RESPONSE_VERSION_MINOR 2
#define RESPONSE_VERSION_PATCH 0
#define RESPONSE_VERSION "1.2.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, to compare versions. */
#define RESPONSE_VERSION_NUMBER \
    (RESPONSE_VERSION_MAJOR * 10000 + RESPONSE_VERSION_MINOR * 100 + RESPONSE_VERSION_PATCH)

/*
 * The version of the library the caller runs with, which may be later
 * than the header it was built with: RESPONSE_VERSION's text (a static
 * text), and RESPONSE_VERSION_NUMBER's number.
 */
const char *response_version(void);
int response_version_number(void);

typedef struct Tbl Tbl; /* the library's list type (group comments) */
typedef struct Arr Arr; /* the library's own per-group parameters */

/* A complex number. */
typedef struct Complex_t {
    double real; /* real part */
    double imag; /* imaginary part */
} Complex_t;

/* Analog stage given by poles and zeros. */
typedef struct Paz {
    int npoles;             /* number of poles; governs poles, pole_errors */
    int nzeros;             /* number of zeros; governs zeros, zero_errors */
    double normalization;   /* normalization factor A0 */
    double frequency;       /* frequency (Hz) at which A0 normalizes */
    Complex_t *poles;       /* the poles */
    Complex_t *pole_errors; /* one error per pole */
    Complex_t *zeros;       /* the zeros */
    Complex_t *zero_errors; /* one error per zero */
} Paz;

/* Digital IIR stage given by poles and zeros (same layout as Paz). */
typedef struct Iir {
    int npoles;             /* number of poles; governs poles, pole_errors */
    int nzeros;             /* number of zeros; governs zeros, zero_errors */
    double normalization;   /* normalization factor */
    double frequency;       /* frequency (Hz) at which it normalizes */
    Complex_t *poles;       /* the poles (z plane) */
    Complex_t *pole_errors; /* one error per pole */
    Complex_t *zeros;       /* the zeros (z plane) */
    Complex_t *zero_errors; /* one error per zero */
} Iir;

/* Digital stage given by numerator and denominator coefficients. */
typedef struct Fir {
    int nnum;                /* number of numerator coefficients */
    int nden;                /* number of denominator coefficients */
    double srate;            /* input sample rate (Hz) */
    int dec_factor;          /* decimation factor */
    int seed_dec_offset;     /* decimation offset (samples) */
    double midpoint;         /* delay, in input samples, the phase is referenced to */
    double *num_coefs;       /* numerator coefficients */
    double *num_coef_errors; /* one error per numerator coefficient */
    double *den_coefs;       /* denominator coefficients */
    double *den_coef_errors; /* one error per denominator coefficient */
} Fir;

/* Table of frequency, amplitude and phase; row i is element i of each array. */
typedef struct Fap {
    int ntriplets;        /* number of rows; governs all five arrays */
    double *freqs;        /* row frequencies (Hz) */
    double *amps;         /* row amplitudes */
    double *amp_errors;   /* row amplitude errors */
    double *phases;       /* row phases (degrees) */
    double *phase_errors; /* row phase errors (degrees) */
} Fap;

/* The same table with separate upper and lower error bounds. */
typedef struct Fap2 {
    int ntriplets;             /* number of rows; governs all seven arrays */
    double *freqs;             /* row frequencies (Hz) */
    double *amps;              /* row amplitudes */
    double *amp_errors_high;   /* upper amplitude errors */
    double *amp_errors_low;    /* lower amplitude errors */
    double *phases;            /* row phases (degrees) */
    double *phase_errors_high; /* upper phase errors (degrees) */
    double *phase_errors_low;  /* lower phase errors (degrees) */
} Fap2;

/* One stage (group) of a response. */
typedef struct Response_group {
    int srcid;            /* index of the stage in the file's stage list */
    int sequence;         /* stage number */
    char description[13]; /* filter name, NUL-terminated; empty means absent */
    int id;               /* group type code (RESPONSE_PAZ ...) */
    char author[45];      /* author, NUL-terminated; empty means absent */
    int apply;            /* 0: left out of the whole response */
    Tbl *comments;        /* the library's comments (may be null) */
    Arr *parameters;      /* the library's own parameters of the stage */
    void *pvt;            /* parameter record selected by id */
} Response_group;

/* One loaded response. */
typedef struct Response {
    int ngroups;            /* number of groups */
    int nmax;               /* capacity of groups */
    Response_group *groups; /* the groups, in stage order */
    int lineno;             /* lines read from the file */
    FILE *file;             /* null: the file is closed once read */
    char *filename;         /* the name as passed to get_response */
    char *dfile;            /* the path that was opened */
    char *insname;          /* instrument or channel name (may be empty) */
} Response;

/*
 * Load the response named by filename: a path, optionally followed by a
 * channel selector ("PATH#NET.STA.LOC.CHA", "PATH#NET.STA.LOC.CHA@TIME",
 * "PATH#@TIME", "PATH#NET.STA.LOC.CHA@START/END", "PATH#@START/END",
 * "PATH#NET.STA.LOC.CHA@START~END", "PATH#@START~END").  "@TIME" picks the
 * epochs with start <= TIME < end; "@START/END" the epoch whose start and
 * end are exactly START and END, either of them "open" for an absent start
 * or an open end; "@START~END" the epochs with start <= END and START <
 * end.  In each code '?' matches one character and '*' any run of them; an
 * empty location is written as nothing or "--" ("??" is a pattern of two
 * characters, which does not match it).  Times are YYYY-MM-DD[THH:MM[:SS[.fff]]]
 * or YYYY,DDD[,HH[:MM[:SS[.ffff]]]], UTC.  When the selection does not give
 * one epoch, the log lists the candidates, each with a selector that loads
 * it alone.  On success *response holds the new record, which the library
 * keeps until the process ends: it is never released (response_open, in
 * inventory.h, loads one that the caller releases).
 */
int get_response(const char *filename, Response **response);

/*
 * Complex response of one group at omega (rad/s): the stage's transfer
 * function with the A0 and gain its channel's gain rules give.  A value
 * that is not finite comes back as it is; omega that is not finite gives
 * NaN parts.
 */
int eval_response_group(double omega, Response_group *group, double *real, double *imag);

/*
 * Complex response of the whole response at omega (rad/s): the product, in
 * group order, of the values eval_response_group gives for the groups whose
 * apply is not 0, bit for bit; each step multiplies as (a.real * b.real -
 * a.imag * b.imag, a.real * b.imag + a.imag * b.real).  1 + 0i without such
 * a group.  On a group's failure, that failure and the frequency.
 */
int eval_response(double omega, Response *response, double *real, double *imag);

/*
 * The same at n angular frequencies omega[0 .. n-1]: real[k] and imag[k]
 * are the bits eval_response (eval_response_group) gives at omega[k].  On
 * failure the log holds the failure of the first frequency that fails, as
 * the single call gives it, and the arrays' contents are unspecified.
 * n = 0 does nothing.
 */
int response_eval_n(const double *omega, int n, Response *response, double *real, double *imag);
int response_eval_group_n(const double *omega, int n, Response_group *group, double *real, double *imag);

/* The names of 1.0, the same calls (their log lines name the new ones). */
#if defined(__GNUC__)
__attribute__((deprecated("use response_eval_n")))
#endif
int eval_response_n(const double *omega, int n, Response *response, double *real, double *imag);
#if defined(__GNUC__)
__attribute__((deprecated("use response_eval_group_n")))
#endif
int eval_response_group_n(const double *omega, int n, Response_group *group, double *real, double *imag);

#ifdef __cplusplus
}
#endif

#endif /* RESPONSE_H */
