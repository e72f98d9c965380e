/*
 * correct.h - the instrument response removed from recorded data: the
 * response at the frequencies of a real FFT, the correction of one trace,
 * and whole miniSEED files corrected through the response files that cover
 * them.
 *
 * The correction, step by step, as the field computes it:
 *   1. the mean (or the least-squares line) is removed;
 *   2. a cosine (Hann) taper covers `taper` of the samples, half at each end;
 *   3. the samples are padded with zeros to the smallest length
 *      2^a 3^b 5^c of at least twice their number;
 *   4. the forward real transform X(f) = sum_n x[n] e^{-2 pi i f n dt} (FFTW,
 *      planned), at the frequencies f_k = k / (n dt), k = 0 .. n/2; for an
 *      even n computed as FFTW's complex transform of n/2 points (the even
 *      samples as real parts, the odd as imaginary) split into the real
 *      transform's values, the inverse (step 8) through the same plan;
 *   5. the response H(f_k) per one unit of the output quantity
 *      (response_evaluate's, with s = 2 pi i f: under this sign of the
 *      transform a causal response multiplies the spectrum of the ground
 *      motion by H); 0 at 0 Hz where the conversion divides by i omega;
 *   6. the water level: where |H| lies more than water_level_db below its
 *      largest value on the grid, it is raised to that level, its phase
 *      kept; the inverse 1 / H (0 where H is 0);
 *   7. the pre-filter: a weight 0 below f1 and above f4, 1 from f2 to f3,
 *      (1 - cos(pi (f - f1) / (f2 - f1))) / 2 between f1 and f2 and its
 *      mirror between f3 and f4;
 *   8. X times the weight times 1 / H, the inverse transform (divided by
 *      the padded length; the imaginary parts of the products at 0 Hz and
 *      at n/2 are dropped, as a real inverse transform drops them), and the
 *      first samples, as many as the trace's.
 * The output is in metres, metres per second or metres per second squared
 * (displacement, velocity, acceleration), pascals (pressure) or strain.
 *
 * Memory of a correction of N samples padded to n: the transform's n
 * samples, the response at the n/2 + 1 bins, and FFTW's plan of the
 * transform, in all about 5.2 x the N samples as float64 for a day at
 * 100 Hz.  The plan of the last even padded length is kept for the process
 * (for that day, its tables take about 1.2 x the samples), so that the next
 * trace of that length skips the planning; a trace of another length
 * replaces it.
 *
 * Every call is thread-safe and returns RESPONSE_ERR on failure, described
 * in the calling thread's error log (elog.h).
 */
#ifndef RESPONSE_CORRECT_H
#define RESPONSE_CORRECT_H

#include <stddef.h>

#include "inventory.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a correction is made; response_correction_defaults fills the field's
 * defaults. */
typedef struct ResponseCorrection {
    int per;               /* RESPONSE_UNITS_* of the output; RESPONSE_UNITS_OTHER: the channel's own input
                              quantity (velocity for M/S, pressure for PA) */
    int linear_trend;      /* 1: the least-squares line removed; 0: the mean */
    double taper;          /* fraction of the samples under the cosine taper, 0 to 1 (default 0.05) */
    int prefilter;         /* 1: the pre-filter of f1 < f2 <= f3 < f4 (Hz) applies */
    double f1, f2, f3, f4;
    int water_level;       /* 1: the water level applies (default) */
    double water_level_db; /* dB below the largest |H| (default 60) */
} ResponseCorrection;

void response_correction_defaults(ResponseCorrection *c);

/* The padded length of a correction of n samples (step 3). */
size_t response_fft_length(size_t n);

/*
 * The response of the epoch that name loads at the n/2 + 1 frequencies
 * k / (n dt) of a real transform of n samples every dt seconds, per one unit
 * of per (RESPONSE_UNITS_*, as response_evaluate), into packed[2k] (real)
 * and packed[2k + 1] (imaginary): the layout of FFTW's complex values.
 */
int response_fft_grid(const char *name, size_t n, double dt, int per, double *packed);

/* The correction of samples[0 .. n-1], sampled every dt seconds, in place,
 * through the response of the epoch that name loads. */
int response_correct(const char *name, double *samples, size_t n, double dt, const ResponseCorrection *c);

/* One continuous segment of one channel of a recording. */
typedef struct ResponseTrace {
    char network[11], station[11], location[11], channel[11]; /* codes, NUL-terminated */
    char code[48];     /* "NET.STA.LOC.CHA" of the four, as selectors write it */
    double start;      /* time of the first sample, seconds since 1970 */
    double rate;       /* samples per second */
    size_t nsamples;   /* number of samples */
    double *samples;   /* the samples, as numbers */
} ResponseTrace;

/* Every segment of a miniSEED file, by channel code and time; released
 * with response_traces_free. */
typedef struct ResponseTraces {
    int ntraces;
    ResponseTrace *traces;
} ResponseTraces;

int response_read_miniseed(const char *path, ResponseTraces **traces);
void response_traces_free(ResponseTraces *traces);

/* Output formats of response_remove_response. */
#define RESPONSE_OUTPUT_MSEED64 0 /* miniSEED, float64 samples */
#define RESPONSE_OUTPUT_MSEED32 1 /* miniSEED, float32 samples */
#define RESPONSE_OUTPUT_SAC 2     /* SAC binary, one file per segment */

/*
 * Every segment of every channel of the miniSEED file at data corrected
 * through the epoch that covers it in responses[0 .. nresponses-1] ("FILE"
 * or "FILE#SELECTOR"), matched by channel code and time.  A segment that
 * spans two epochs of its channel is split where they change, each piece
 * corrected through its own; a segment (or a part of one) that no epoch
 * covers, or that two epochs cover at once, is refused with the code and
 * the times.  The output keeps each piece's codes and first sample time:
 * one miniSEED file at output, or for SAC a folder output (made if absent)
 * of files NET.STA.LOC.CHA.START.sac with IDEP set from the quantity.
 * progress, when given, is called after each piece with the pieces done
 * and their number.
 */
int response_remove_response(const char *data, const char *const *responses, int nresponses,
                             const ResponseCorrection *c, const char *output, int output_format,
                             void (*progress)(void *context, int done, int total), void *context);

#ifdef __cplusplus
}
#endif

#endif
