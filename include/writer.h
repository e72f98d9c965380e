/*
 * writer.h - channel epochs written as response documents: FDSN StationXML
 * 1.2, SEED RESP text, SAC pole-zero and the library's JSON, each of which
 * the library reads back.
 *
 * A name is "FILE" (every epoch of the file) or "FILE#SELECTOR" (the epochs
 * the selector matches), as response_catalog and response_describe take
 * them.  Each epoch is read in full, written and let go before the next, so
 * that a whole inventory is converted in the memory of one epoch and the
 * file's index.  Numbers are written in the shortest text that reads back
 * to the same double.  Every call is thread-safe and returns RESPONSE_ERR
 * on failure, described in the calling thread's error log (elog.h);
 * RESPONSE_E_UNWRITABLE when the format cannot hold an epoch, the log then
 * naming the epoch and the stage.
 */
#ifndef RESPONSE_WRITER_H
#define RESPONSE_WRITER_H

#include "inventory.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The formats. */
#define RESPONSE_FORMAT_STATIONXML 1
#define RESPONSE_FORMAT_RESP 2
#define RESPONSE_FORMAT_SACPZ 3
#define RESPONSE_FORMAT_JSON 4

/* The format of a name ("stationxml", "resp", "sacpz", "json"), or -1. */
int response_format(const char *name);

/* What a write is asked besides its names; a null pointer asks for the
 * defaults (all fields 0). */
typedef struct ResponseWriteOptions {
    /* Called after each epoch written, with the epochs written and the
     * epochs to write; NULL: none.  It returns 0 to go on; anything else
     * stops the write, which then fails (RESPONSE_E_ARGUMENT) and writes
     * no file. */
    int (*progress)(void *context, int written, int total);
    void *context; /* passed to progress */
    /* 1: each epoch's stated sensitivity is restated as the magnitude of its
     * response at restate_frequency, which the gain rules then take as their
     * reference frequency, so that the document's epoch evaluates to its
     * stated sensitivity there; 0: each as its file states it. */
    int restate_sensitivity;
    double restate_frequency; /* Hz; 0: each epoch's own stated sensitivity frequency */
} ResponseWriteOptions;

/*
 * Write the epochs of names[0 .. n-1], in that order and in file order
 * within a name, as one document of the format into the file at output
 * (NULL or "-": standard output).  The document goes to a temporary file
 * beside output, renamed to output once whole: a failed write leaves no
 * partial document and an existing output as it was.  An output that is a
 * device or a pipe (/dev/null, a FIFO) is written as the document goes.
 */
int response_write(const char *const *names, int n, int format, const char *output,
                   const ResponseWriteOptions *options);

/* The same document in memory, NUL-terminated, into *text; released with
 * response_text_free. */
int response_write_text(const char *const *names, int n, int format, const ResponseWriteOptions *options,
                        char **text);
void response_text_free(char *text);

/* ---------------------------------------------------------------- combining
 *
 * A channel made of a sensor's response and a datalogger's, as operators
 * build channels from the Nominal Response Library (NRL): the sensor's
 * stages, then the datalogger's, renumbered from 1, with the code and epoch
 * given and a sensitivity stated at a frequency.  Left out: the datalogger
 * response's placeholder for a sensor (its first stage, when it is poles and
 * zeros with none of either, A0 1 and a gain of 1 or none: NRL datalogger
 * RESP files carry one, M/S to V), and the sensor response's placeholder for
 * a datalogger (digital stages after its analog ones of one tap of 1 and a
 * gain of 1 or none: NRL sensor RESP files carry one, V to COUNTS).  Each
 * stage is applied as in its source, so that the combined response is the
 * product of the two sources' stages (docs/resp-writer.md).  Fails when the
 * sensor ends in another digital stage or its output units are not the
 * datalogger's input units.
 */
typedef struct ResponseCombination {
    const char *code;  /* "NET.STA.LOC.CHA" of the combined channel (an empty location as nothing, "--" or "??") */
    const char *start; /* its start, as selectors write a time; NULL, "" or "open": none */
    const char *end;   /* its end; NULL, "" or "open": open */
    /* Hz; 0: the sensor's stated sensitivity frequency where the
     * datalogger's response is within 1 % of its response at its own stated
     * sensitivity frequency (no high-pass or decimation filter of it lies
     * between them), else the datalogger's where the sensor is so flat
     * between them, else the sensor's */
    double sensitivity_frequency;
} ResponseCombination;

/* The epoch that the name sensor gives (one epoch: "FILE" or
 * "FILE#SELECTOR") combined with the one datalogger gives, written as a
 * document of the format into the file at output as response_write writes
 * (NULL or "-": standard output).  options: its progress only (the
 * combination states its sensitivity itself); NULL for none. */
int response_combine(const char *sensor, const char *datalogger, const ResponseCombination *combination, int format,
                     const char *output, const ResponseWriteOptions *options);
/* The same document in memory, released with response_text_free. */
int response_combine_text(const char *sensor, const char *datalogger, const ResponseCombination *combination,
                          int format, const ResponseWriteOptions *options, char **text);

#ifdef __cplusplus
}
#endif

#endif
