// eval.hpp - evaluation data prepared at load, private to the evaluator.
#pragma once

#include "model.hpp"

namespace resp {

struct SymBlock;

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

    // Set on the first group of a response's shared-angle symmetric FIRs:
    // all of them evaluated together in one interleaved loop.
    const SymBlock *block;

    // Set on the first group of a response whose applied groups the plan
    // covers: the whole response without the per-group dispatch.
    const struct Plan *plan;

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

// One symmetric FIR of a SymBlock, as it was at load; a call uses the block
// only while every member still has this group, record and prepared data.
struct SymMember {
    int group;             // index in the response's groups
    const EvalPrep *prep;  // its prepared data
    const void *pvt;       // its Fir record
    unsigned expo;         // its angle is expo * omega * Tref / 2
    int half;              // even tap count: sum over (j + 1/2) theta
};

// Members run in packs; a pack gives each of its members `regs` SSE2
// registers (J = 2 * regs interleaved chains of step phi = J * theta).
// Member j reads L steps of J coefficients at coef + (j * 2 + alt) * J * L,
// register r lanes 2r and 2r + 1 of each step, where alt = 1 holds the
// coefficients times (-1)^step, for calls where cos phi < 0 (the chains
// then run at phi - pi).  A member with fewer steps has zeros on top.
struct SymPack {
    int first;     // first member slot
    int nmembers;
    int regs;      // SSE2 registers per member: 2, or 4 for a lone member
    int L;         // steps
    const double *coef;
    // The first four members' expo (as doubles) and half (as lane masks,
    // -1 or 0), lane by lane; zeros past the last member.
    double expo4[4];
    long half4[4];
};

struct SymBlock {
    double Tref;
    int avx2;  // the packs run on AVX registers (pack_avx)
    int nmembers;
    const SymMember *members;
    int npacks;
    const SymPack *packs;
};

// A whole response as it was at load, for calls that find every group
// unchanged: each applied group a PAZ stage, a member of the response's
// SymBlock or a one-tap symmetric FIR (a plain factor).
enum PlanKind { kPlanPaz = 1, kPlanFactor = 2 };

struct PlanGroup {          // a group as it was at load
    int apply;              // its apply
    int id;                 // its type
    const Arr *parameters;  // its parameters
    const void *pvt;        // its record
};

struct PlanFactor {         // an applied group outside the block
    int kind;               // PlanKind
    int slot;               // its place among the applied groups
    const void *pvt;        // its record (Paz or Fir)
    const Arr *parameters;  // its parameters (gain, transfer_hz)
    double tap;             // kPlanFactor: the one tap
};

struct Plan {
    const Response_group *groups;  // the response's group array
    int ngroups;
    const PlanGroup *all;          // ngroups entries
    int nfactors;
    const PlanFactor *factors;
    const SymBlock *block;         // null when no applied group is in it
    int napplied;                  // applied groups
    int block_slot;                // the block's members take places block_slot on, in order
};

enum TableError { kTableOk = 0, kTableEmpty = 1, kTableUnordered = 2 };

} // namespace resp
