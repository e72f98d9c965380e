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
     * epochs to write; NULL: none. */
    void (*progress)(void *context, int written, int total);
    void *context; /* passed to progress */
} ResponseWriteOptions;

/*
 * Write the epochs of names[0 .. n-1], in that order and in file order
 * within a name, as one document of the format into the file at output
 * (NULL or "-": standard output).  The document goes to a temporary file
 * beside output, renamed to output once whole: a failed write leaves no
 * partial document and an existing output as it was.
 */
int response_write(const char *const *names, int n, int format, const char *output,
                   const ResponseWriteOptions *options);

/* The same document in memory, NUL-terminated, into *text; released with
 * response_text_free. */
int response_write_text(const char *const *names, int n, int format, const ResponseWriteOptions *options,
                        char **text);
void response_text_free(char *text);

#ifdef __cplusplus
}
#endif

#endif
