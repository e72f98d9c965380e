/*
 * inventory.h - what a response file holds, and what its metadata says
 * about itself.
 *
 * The calls hand out plain records that the caller owns and releases with
 * the matching *_free call (the table of owners is in response.h, with the
 * rule by which these records grow).  Every call is thread-safe, returns a
 * negative value on failure (described in the calling thread's error log,
 * with its failure code, elog.h), and but for response_open keeps no
 * response alive once it returns: a script may describe and
 * check every channel of an inventory in flat memory.  Times are seconds
 * since 1970-01-01T00:00:00 UTC, -INFINITY for an absent start, INFINITY
 * for an open end.  Texts are NUL-terminated UTF-8 as the file gives them.
 */
#ifndef RESPONSE_INVENTORY_H
#define RESPONSE_INVENTORY_H

#include "response.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The quantity a unit measures (ResponseEpoch.input_kind ...). */
#define RESPONSE_UNITS_OTHER 0
#define RESPONSE_UNITS_DISPLACEMENT 1
#define RESPONSE_UNITS_VELOCITY 2
#define RESPONSE_UNITS_ACCELERATION 3
#define RESPONSE_UNITS_PRESSURE 4
#define RESPONSE_UNITS_STRAIN 5

/* One channel epoch of a file. */
typedef struct ResponseEpoch {
    char *selector;               /* "PATH#SELECTOR" that loads exactly this epoch (PATH alone when it needs none) */
    char *network;                /* network code; empty when the format has none */
    char *station;                /* station code */
    char *location;               /* location code; empty for "", "--" and "??" */
    char *channel;                /* channel code */
    char *code;                   /* "NET.STA.LOC.CHA" of the four, as selectors and messages write it */
    double start;                 /* epoch start */
    double end;                   /* epoch end (exclusive) */
    char *instrument;             /* instrument or channel name; may be empty */
    double sample_rate;           /* sample rate of the channel's output (Hz); 0 when the file gives none */
    char *input_units;            /* input units of the channel, as the file names them */
    char *output_units;           /* output units of the channel */
    int input_kind;               /* RESPONSE_UNITS_* of input_units */
    int output_kind;              /* RESPONSE_UNITS_* of output_units */
    double input_scale;           /* SI units per input unit: 1e-9 for NM/S */
    int has_sensitivity;          /* the file states an overall sensitivity */
    double sensitivity;           /* its value (output per input unit) */
    double sensitivity_frequency; /* its frequency (Hz) */
    int nstages;                  /* stages of the response; 0 when the file gives it none */
    int has_response;             /* 0: the file gives the epoch no response */
    char *error;                  /* why the epoch cannot be listed or loaded, where the listing found out; NULL otherwise
                                     (a StationXML or RESP listing reads no value list, so a fault inside one, such
                                     as a number that does not parse, shows only when the epoch is loaded); nstages
                                     then counts the stages read before the fault */
} ResponseEpoch;

/*
 * Since 1.2: where an epoch's sensor is, how it points, what its equipment
 * is and what its units are, as the file states them (ResponseCatalog.info,
 * ResponseDescription.info).  A number the file does not state is NaN; a
 * text it does not give is empty.  StationXML gives them from the
 * Channel's Latitude, Longitude, Elevation, Depth, Azimuth, Dip, Sensor and
 * DataLogger (each the Description where given, else its Type,
 * Manufacturer and Model, those given, joined by ", ") and the units'
 * Description elements.
 */
typedef struct ResponseEpochInfo {
    double latitude;                /* degrees north (WGS84) */
    double longitude;               /* degrees east */
    double elevation;               /* metres above sea level */
    double depth;                   /* metres below the surface */
    double azimuth;                 /* degrees clockwise from north */
    double dip;                     /* degrees down from the horizontal */
    double stated_sample_rate;      /* the channel's sample rate as the file states it (Hz); 0 when it states
                                       none (ResponseEpoch.sample_rate is that of the output, from the stages) */
    char *sensor;                   /* the sensor's description in full */
    char *datalogger;               /* the datalogger's */
    char *input_units_description;  /* what the file says input_units are ("Velocity in meters per second") */
    char *output_units_description; /* the same of output_units */
} ResponseEpochInfo;

/* Every channel epoch of a file, in file order. */
typedef struct ResponseCatalog {
    int nepochs;              /* number of epochs */
    ResponseEpoch *epochs;    /* the epochs */
    ResponseEpochInfo *info;  /* since 1.2: nepochs elements, info[i] of epochs[i] */
} ResponseCatalog;

/*
 * List the channel epochs of the file at name: every epoch of "PATH", or
 * those that the selector of "PATH#SELECTOR" matches (get_response's
 * selectors; with patterns and windows one selector may match many), in
 * file order.  Each epoch's selector is the one that loads it alone.  Each
 * epoch is read and finished as a load reads and finishes it, and its
 * fields are those response_describe gives; but StationXML and RESP epochs
 * are read without their value lists (poles, zeros, coefficients, rows),
 * so that a listing costs no more than one load.  A fault found in one
 * epoch is that epoch's error, not the call's; the call fails when the
 * file cannot be read or is no response file, and when a selector matches
 * no epoch (RESPONSE_E_SELECTION, with the list of the file's epochs).
 * Since 1.2 (1.1 took a path alone).
 */
int response_catalog(const char *name, ResponseCatalog **catalog);
void response_catalog_free(ResponseCatalog *catalog);

/* How a stage's transfer function is given (ResponseStage.transfer). */
#define RESPONSE_TRANSFER_NONE 0    /* tables, polynomials */
#define RESPONSE_TRANSFER_LAPLACE 1 /* analog, poles and zeros in rad/s */
#define RESPONSE_TRANSFER_HZ 2      /* analog, poles and zeros in Hz */
#define RESPONSE_TRANSFER_DIGITAL 3 /* digital: z transform or coefficients */

/* How evaluation applies a stage's stated gain (docs/gain-rules.md). */
#define RESPONSE_GAIN_AS_WRITTEN 0  /* A0 and gain as the file gives them */
#define RESPONSE_GAIN_AT_FREQUENCY 1 /* magnitude exactly the gain at its frequency: A0 1/|P(fg)| */
#define RESPONSE_GAIN_TAP_SUM 2     /* FIR taps divided by their sum: A0 1/sum */

/* Which rules decide an epoch's gains (ResponseDescription.gain_rules). */
#define RESPONSE_GAIN_RULES_FIELD 0      /* the field's rules, which choose a RESPONSE_GAIN_* per stage */
#define RESPONSE_GAIN_RULES_AS_WRITTEN 1 /* every stage RESPONSE_GAIN_AS_WRITTEN (a JSON document that asks for it) */

/* How the file gives an FIR's taps (ResponseStage.symmetry); the records always hold them all. */
#define RESPONSE_SYMMETRY_NONE 0    /* every tap (StationXML NONE, B061 type A, coefficient stages) */
#define RESPONSE_SYMMETRY_ODD 1     /* the first half of a symmetric filter of odd length, the centre last (B) */
#define RESPONSE_SYMMETRY_EVEN 2    /* the first half of a symmetric filter of even length (C) */

/* One stage of a loaded epoch. */
typedef struct ResponseStage {
    int sequence;           /* stage number */
    int type;               /* RESPONSE_PAZ ... RESPONSE_POLYNOMIAL */
    int has_gain;           /* the file states the stage gain */
    double gain;            /* the stage gain (1 when not stated) */
    double gain_frequency;  /* its frequency (Hz) */
    char *input_units;      /* as the file names them; empty when it names none */
    char *output_units;
    int transfer;           /* RESPONSE_TRANSFER_* */
    double sample_rate;     /* digital stages: input sample rate (Hz), else 0 */
    int decimation_factor;  /* digital stages: decimation factor, else 1 */
    int decimation_offset;  /* decimation offset (samples) */
    double delay;           /* estimated delay (s) */
    double correction;      /* correction applied (s) */
    int gain_rule;          /* RESPONSE_GAIN_* that chose used_a0 and used_gain, even where rule_vetoed */
    double factor;          /* the evaluated stage over A0 x gain x its transfer function (1: unchanged) */
    int symmetry;           /* FIR: RESPONSE_SYMMETRY_* as the file gives the taps (the gain rules use it);
                               other stages RESPONSE_SYMMETRY_NONE */
    int ncoefficients;      /* POLYNOMIAL: number of coefficients; other stages 0 */
    double *coefficients;   /* POLYNOMIAL: a0, a1, ... of a0 + a1 x + a2 x^2 + ...; NULL when none */
    /* What evaluation uses: the stage's value is used_a0 x used_gain x P(f), P its transfer function
       with the file's values (poles and zeros, taps as written), without A0 or gain. */
    double used_a0;         /* the file's A0 (1 for a stage without one: FIR, tables), or the gain rule's */
    double used_gain;       /* the stated gain (1 when none is stated), or the stated sensitivity for a lone
                               stage without a gain (field rules) */
    double used_gain_frequency; /* the frequency (Hz) at which used_gain holds: gain_frequency, or the
                               sensitivity's for that lone stage */
    int rule_vetoed;        /* 1: gain_rule would divide by 0 or by a value that is not finite (taps that sum to 0,
                               a zero of P at the gain frequency), so the file's A0 is used; else 0 */
} ResponseStage;

/* Since 1.2: what a stage states beyond ResponseStage (ResponseDescription.stage_info). */
typedef struct ResponseStageInfo {
    char *description;              /* the filter's name in full (Response_group.description holds its
                                       first 12 bytes); empty when the file names none */
    int has_a0;                     /* PAZ and IIR stages: 1, the stage has an A0; other stages 0 */
    double a0;                      /* the A0 (normalization factor) as the file states it; 1 without one */
    double a0_frequency;            /* its frequency (Hz); 0 without one */
    char *input_units_description;  /* what the file says the stage's input units are; empty when nothing */
    char *output_units_description; /* the same of its output units */
} ResponseStageInfo;

/* One loaded epoch described. */
typedef struct ResponseDescription {
    ResponseEpoch epoch;    /* the epoch (its selector: the name as given) */
    int nstages;            /* number of stages */
    ResponseStage *stages;  /* the stages, in order */
    int gain_rules;         /* RESPONSE_GAIN_RULES_* */
    ResponseEpochInfo info; /* since 1.2: of the epoch */
    ResponseStageInfo *stage_info; /* since 1.2: nstages elements, stage_info[i] of stages[i] */
} ResponseDescription;

/* Describe the epoch that name ("PATH[#SELECTOR]", as for get_response) loads. */
int response_describe(const char *name, ResponseDescription **description);
void response_description_free(ResponseDescription *description);

/* Severities of findings. */
#define RESPONSE_NOTE 0
#define RESPONSE_WARNING 1
#define RESPONSE_ERROR 2

/* One thing the metadata of an epoch says wrongly or unusably. */
typedef struct ResponseFinding {
    int stage;    /* the stage's sequence number; 0 for the whole channel */
    int severity; /* RESPONSE_NOTE, RESPONSE_WARNING or RESPONSE_ERROR */
    char *code;   /* stable short code: "a0", "a0-replaced", "gain-frequency", "fir-sum", "gain-product",
                     "sensitivity", "no-sensitivity", "nyquist", "sacpz-constant", "rate-chain", "rate-missing", "channel-rate",
                     "unit-chain", "not-counts", "missing-gain", "polynomial", "delay"; across epochs
                     (response_check_epochs) "overlap" (docs/checks.md: when each is given) */
    char *text;   /* a sentence with the figures */
} ResponseFinding;

typedef struct ResponseFindings {
    int nfindings;              /* number of findings */
    ResponseFinding *findings;  /* in stage order, channel-wide ones last */
} ResponseFindings;

/* Check the epoch that name loads; no finding is not a failure. */
int response_check(const char *name, ResponseFindings **findings);

/*
 * Check the epochs of each channel code together: those of the file at
 * path (name without a selector), or those that name's selector matches
 * ("PATH#SELECTOR", any number of them).  One "overlap" warning per code
 * whose epochs overlap in time, its text headed by the code
 * ("NET.STA.LOC.CHA: ..."), stage 0.  Reads the epochs' codes and times
 * only; no finding is not a failure.
 */
int response_check_epochs(const char *name, ResponseFindings **findings);
void response_findings_free(ResponseFindings *findings);

/* The tables of names of the codes above (response_name). */
#define RESPONSE_NAMES_UNITS 0     /* RESPONSE_UNITS_*: "other", "displacement", "velocity", "acceleration",
                                      "pressure", "strain" */
#define RESPONSE_NAMES_STAGE 1     /* ResponseStage.type: "PAZ", "FAP", "FIR", "IIR", "FAP2", "POLYNOMIAL" */
#define RESPONSE_NAMES_TRANSFER 2  /* RESPONSE_TRANSFER_*: "none", "rad/s", "Hz", "digital" */
#define RESPONSE_NAMES_GAIN_RULE 3 /* RESPONSE_GAIN_*: "as written", "at gain frequency", "tap sum" */
#define RESPONSE_NAMES_SYMMETRY 4  /* RESPONSE_SYMMETRY_*: "none", "odd", "even" */
#define RESPONSE_NAMES_SEVERITY 5  /* RESPONSE_NOTE, RESPONSE_WARNING, RESPONSE_ERROR: "note", "warning", "error" */
#define RESPONSE_NAMES_GAIN_RULES 6 /* RESPONSE_GAIN_RULES_*: "field", "as written" */
#define RESPONSE_NAMES_ERROR 7     /* RESPONSE_E_* (elog.h): "none", "open", "not-response", "malformed",
                                      "selection", "limit", "evaluate", "range", "units", "memory",
                                      "argument", "internal" */
#define RESPONSE_NAMES_FINDING 8   /* every ResponseFinding.code the checks give, from 0 on: "a0", "a0-replaced", ...
                                      (docs/checks.md) */

/*
 * The name of code in the table `names` (RESPONSE_NAMES_*), as descriptions,
 * listings and respeval show it: a static text, or NULL for a code or table
 * there is none of.
 */
const char *response_name(int names, int code);

/* Bytes that hold every text of response_time_text, its NUL included. */
#define RESPONSE_TIME_TEXT_SIZE 400

/*
 * The text of time t as the library writes it in selectors, listings and
 * messages: "YYYY-MM-DDTHH:MM:SS[.fff]" (UTC) with the fewest fractional
 * digits that read back as t, "-" for -INFINITY, "open" for INFINITY.
 * Writes it, NUL-terminated, into text, cut to size - 1 bytes; returns its
 * length, or RESPONSE_ERR for a null text or a size below 1.
 */
int response_time_text(double t, char *text, int size);

/*
 * Load a response that the caller owns (get_response's never go away):
 * the same records and values, valid until response_release releases them
 * with every group and stage record in them.  response_release refuses
 * (RESPONSE_ERR, RESPONSE_E_ARGUMENT) a response it did not hand out, one
 * it already released and every get_response record.
 */
int response_open(const char *name, Response **response);
int response_release(Response *response);

/*
 * The whole response of the epoch that name loads at frequencies[0 .. n-1]
 * (Hz), into real[k] and imag[k]: what response_eval_n gives at the angular
 * frequencies (f * 2) * pi, per one unit of `per` (RESPONSE_UNITS_*):
 *   RESPONSE_UNITS_OTHER: per the file's own input unit, unconverted;
 *   RESPONSE_UNITS_DISPLACEMENT, _VELOCITY, _ACCELERATION: per metre, metre
 *     per second, metre per second squared, from an input of any of the
 *     three (in M, CM, MM, UM or MICRON, NM): times (i omega)^k, k the
 *     input's order less the one asked for (displacement 0, velocity 1,
 *     acceleration 2), then over the input's metres per unit (ResponseEpoch
 *     input_scale);
 *   RESPONSE_UNITS_PRESSURE: per pascal, from PA, HPA, MBAR or KPA;
 *   RESPONSE_UNITS_STRAIN: per strain, from strain.
 * Times i omega is (re, im) -> (-omega im, omega re), over i omega
 * (re, im) -> (im / omega, -re / omega); at 0 Hz a conversion that divides
 * by i omega gives 0 + 0i, as the field's evaluators give it (one that
 * multiplies gives the product, a zero).  An input of another quantity
 * than the one asked for (pressure for velocity, volts for anything) is
 * refused with the log line "the input of NAME is PA (pressure), which does
 * not convert to velocity".  A failure to evaluate at one frequency is that
 * of response_eval_n.  n = 0 loads the epoch and checks the request only.
 * No response stays loaded once the call returns.
 */
int response_evaluate(const char *name, const double *frequencies, int n, int per, double *real, double *imag);

/*
 * Since 1.2.  The stages from..to of a loaded response (either kind) at n
 * angular frequencies omega[0 .. n-1]: the product, in group order, of the
 * values eval_response_group gives for the groups whose sequence number
 * lies from from to to (both included) and whose apply is not 0, bit for
 * bit, multiplied as eval_response multiplies; 1 + 0i when every such
 * group has apply 0.  The range covering every stage gives what
 * response_eval_n gives.  A range that holds no group's sequence number
 * (or from > to) is refused (RESPONSE_E_ARGUMENT) with the log line
 * "response_eval_stages_n: NAME has no stage from 5 to 7 (its stages: 1 2
 * 3)".  On failure the log holds the failure of the first frequency that
 * fails, as eval_response_group gives it, then the line
 * "response_eval_stages_n: cannot evaluate stages 1 to 3 of 'NAME' at F Hz".
 */
int response_eval_stages_n(const double *omega, int n, Response *response, int from, int to, double *real,
                           double *imag);

#ifdef __cplusplus
}
#endif

#endif /* RESPONSE_INVENTORY_H */
