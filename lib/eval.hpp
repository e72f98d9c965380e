// eval.hpp - evaluation data prepared at load, private to the evaluator.
#pragma once

#include "model.hpp"

namespace resp {

// What eval_prepare computes once per group so that a call does only the
// frequency-dependent work.  Lives in the response's arena (trivially
// destructible, zeroed on allocation).
struct EvalPrep {
    int kind;  // resp::Kind the data was prepared for

    // FIR and IIR: sampling interval (s) of the stage's input, 0 when the
    // file gave no usable (finite, positive) sample rate.
    double T;
    double samplerate;  // the rate T came from (Hz), for messages

    // Set once the whole response is built: T is ratio * Tref for the
    // response's smallest interval Tref, so e^{i omega T} is a power of the
    // one e^{i omega Tref / 2} a whole-response call computes.  0: direct.
    int ratio;
    double Tref;

    // FIR whose taps are exactly symmetric about the midpoint: its response
    // is the real sum over j of fold[j] * cos((j + half) * omega * T).
    int symmetric;
    int nfold;
    double half;  // 0 (odd tap count) or 0.5 (even)
    const double *fold;  // nfold values, then zeros up to npad
    int npad;            // a multiple of the cosine sum's chain count

    // FAP and FAP2: the table in increasing frequency order, ready for
    // natural cubic splines on amplitude and on unwrapped phase.
    int table_error;   // TableError: why the table cannot be evaluated
    int n;             // rows
    const double *w;   // row angular frequencies (rad/s), as (f * 2) * pi
    const double *amp;
    const double *amp2;   // spline second derivatives of amp over w
    const double *phase;  // unwrapped phase (degrees)
    const double *phase2; // spline second derivatives of phase over w
    const double *raw;    // the phase as written (degrees), for exact rows
    double fmin, fmax;    // table range (Hz), for messages
};

enum TableError { kTableOk = 0, kTableEmpty = 1, kTableUnordered = 2 };

} // namespace resp
