// eval.hpp - evaluation data prepared at load, private to the evaluator (and
// its tests).
#pragma once

#include "model.hpp"

namespace resp {

// Why a stage cannot be evaluated, found when its data is prepared.
enum EvalError {
    kEvalOk = 0,
    kPolynomial,       // a polynomial stage: no frequency response
    kUnknownType,      // a group type code the library does not know
    kNoCoefficients,   // FIR without its coefficient record or arrays
    kNoRate,           // FIR or IIR without a sample rate
    kBadRate,          // ... with one that is not a positive number
    kNoTable,          // FAP or FAP2 without its record or arrays
    kTableEmpty,
    kTableUnordered,   // frequencies neither increasing nor decreasing
    kTablePhases,      // phases that do not unwrap to finite values
};

enum FirForm { kGeneral = 0, kSymmetric = 1, kOneTap = 2 };

// Chains of the cosine and exponential sums.
constexpr int kChains = 6;

struct Batch;

// What a call needs of one group beyond its live fields, computed once from
// its records.  Lives in the response's arena (trivially destructible,
// zeroed on allocation); a group not built by the library gets one for the
// call.
struct EvalPrep {
    int kind;   // resp::Kind the data was prepared for
    int error;  // EvalError

    // FIR and IIR: sampling interval (s) of the stage's input, and the rate
    // it came from (Hz), for messages.
    double T;
    double samplerate;

    // An FIR's form (FirForm).  kSymmetric, taps exactly symmetric about the
    // midpoint: the real sum of fold[j] cos((j + half) omega T), fold[j] at
    // coef[j * stride], zeros up to steps * kChains; its angle is omega *
    // ascale (T, or T/2 when half is 1/2).  A batch member's fold is one
    // lane of its batch.  kOneTap, one tap at midpoint 0: the tap, coef[0].
    int form;
    const double *coef;
    int stride;
    int steps;
    double half;
    double ascale;
    const Batch *batch;  // null, or the batch whose lane `lane` this group is
    int lane;

    // Other FIRs: sum b_k e^{-i (k - m) theta} / sum a_k e^{-i k theta},
    // each array padded with zeros to a multiple of kChains; na 0: no
    // denominator.
    const double *b, *a;
    int nb, na;
    double m;

    // FAP and FAP2: the table in increasing frequency order, ready for
    // natural cubic splines on amplitude and on unwrapped phase.
    int n;
    const double *w;      // row angular frequencies (rad/s), as (f * 2) * pi
    const double *amp;
    const double *amp2;   // spline second derivatives of amp over w
    const double *phase;  // unwrapped phase (degrees)
    const double *phase2; // spline second derivatives of phase over w
    const double *raw;    // the phase as written (degrees), for exact rows
    double fmin, fmax;    // table range (Hz), for messages
};

// Up to four symmetric FIRs of one response, summed together in the lanes
// of a vector: coef[(j * kChains + r) * 4 + lane] is coefficient j * kChains
// + r of the member in that lane (zeros past its own), and each lane does
// what the member's own sum does.  Empty lanes hold zeros.
struct Batch {
    int steps;             // the members' largest
    const double *coef;
    double ascale[4];
    long half[4];          // -1 where half is 1/2, else 0
};

// The vector instructions the lanes run on: the values are the same bits
// with either.
enum class Simd { Base, Avx2 };
Simd best_simd();

// eval_response (group null) or eval_response_group at one frequency, and
// their forms at n frequencies, with the given instructions.
int eval_one(Simd simd, double omega, Response *r, Response_group *g, double *re, double *im);
int eval_many(Simd simd, const double *omega, int n, Response *r, Response_group *g, double *re, double *im);

} // namespace resp
