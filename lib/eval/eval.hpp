// eval.hpp - evaluation data prepared at load: the two calls the loader
// composes with the records' build, and the data itself, private to the
// evaluator (and its tests).
#pragma once

#include "records/records.hpp"

namespace resp {

// Fill the evaluation data of a response built from c, in the arena that
// holds its records: every group's EvalPrep, A0 and gain (Arr), and what
// several groups share.  Called once at load, after build_records.
void eval_prepare(Response &r, Arena &arena, const Channel &c);
// How long the arrays of FIR stage s must be for evaluation to read them in
// place (build_records' fir_capacity): where it does not fold the taps, in
// whole chains of kChains values, zeros past the stage's own.
FirCapacity fir_capacity(const Stage &s);
// Whether evaluation folds the n taps b of an FIR with nden denominator
// coefficients: exactly symmetric about the midpoint, no denominator.
bool fir_folds(const double *b, int n, int nden, double midpoint);

// Why a stage cannot be evaluated, found when its data is prepared.
enum EvalError {
    kEvalOk = 0, kPolynomial, kUnknownType, kNoCoefficients, kNoRate, kBadRate,
    kNoTable, kTableEmpty, kTableUnordered, kTablePhases,  // phases that do not unwrap to finite values
};
enum FirForm { kGeneral = 0, kSymmetric = 1, kOneTap = 2 };

// Batches whose sums a call keeps once run (a later one runs at each member).
constexpr int kKeptBatches = 4;
// Chains of the cosine and exponential sums: enough independent ones to hide the multiply-add latency.
constexpr int kChains = 8;

struct Batch;

// What a call needs of one group beyond its live fields, computed once from
// its records.  Lives in the response's arena (trivially destructible,
// zeroed on allocation); a group not built by the library gets one for the
// call.
struct EvalPrep {
    int kind;           // resp::Kind the data was prepared for
    int error;          // EvalError
    double T;           // FIR, IIR: sampling interval (s) of the stage's input
    double samplerate;  // ... and the rate it came from (Hz), for messages

    // An FIR's FirForm.  kSymmetric (taps exactly symmetric about the
    // midpoint): the real sum of fold[j] cos((j + half) omega T), fold[j] at
    // coef[j * stride], zeros up to steps * chains, in chains chains (4 or
    // kChains, from the FIR's length); its angle is omega *
    // ascale (T, or T/2 where half is 1/2); a batch member's fold is its lane
    // of the batch.  kOneTap (one tap at midpoint 0): coef[0].  kGeneral:
    // sum b_k e^{-i (k - m) theta} / sum a_k e^{-i k theta}, the arrays
    // padded with zeros to a multiple of kChains; na 0: no denominator.
    int form;
    const double *coef;
    int stride, steps, chains, lane;
    double half, ascale;
    const Batch *batch;
    const double *b, *a;
    int nb, na;
    double m;

    // FAP and FAP2: the table in increasing frequency order, ready for
    // natural cubic splines on amplitude and on unwrapped phase.
    int n;
    const double *w;                // row angular frequencies (rad/s), as (f * 2) * pi
    const double *amp, *amp2;       // amplitude and its splines' second derivatives over w
    const double *phase, *phase2;   // unwrapped phase (degrees), the same
    const double *raw;              // the phase as written (degrees), for exact rows
    double fmin, fmax;              // table range (Hz), for messages
};

// Up to four symmetric FIRs of one response of as many chains, summed in the
// lanes of a vector: coef[k * 4 + lane] is coefficient k of the member in
// that lane (zeros past its own), and each lane does what
// the member's own sum does (over the batch's steps).  Empty lanes hold zeros.
struct Batch {
    int steps;    // the members' largest
    int chains;   // the members' own
    int own[4];   // each member's own (past them its values are zeros)
    int members;  // lanes in use, from the first
    int slot;     // the response's batches in order: 0, 1, ...
    const Batch *next;  // the response's next batch, or null
    const double *coef;
    double ascale[4];
    long half[4];  // -1 where half is 1/2, else 0
};

// The instructions the kernels run on (Avx2: AVX2 and FMA); the values are
// the same bits with either.
enum class Simd { Base, Avx2 };
Simd best_simd();

// |P(f)|: the magnitude at f (Hz) of a group whose evaluation data is
// prepared, with A0 and gain 1, from the kernel that evaluates it; NaN
// where the group has no value there.
double stage_magnitude(const Response_group &g, double f);

// eval_response (g null) or eval_response_group at one frequency, and at n of them.
int eval_one(Simd simd, double omega, Response *r, Response_group *g, double *re, double *im);
int eval_many(Simd simd, const double *omega, int n, Response *r, Response_group *g, double *re, double *im);

} // namespace resp
