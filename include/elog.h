/*
 * elog.h - the response library's error log, and the cause of the last
 * failure.
 *
 * Each thread has its own log.  A failing library call adds one or more
 * lines, most specific first, and sets the thread's failure code (below)
 * to the kind of its first, most specific failure.
 *
 * The outermost library call on a thread that can fail (every call but
 * the elog_ calls, response_elog_add, response_last_error, response_name,
 * response_version and the *_free calls) starts by emptying the log and
 * setting the code to RESPONSE_E_NONE; a call that succeeds adds nothing,
 * so after it the log is empty and the code RESPONSE_E_NONE.  Calls the
 * library makes of its own entry points, inside another call, keep what
 * the outer call logged.
 */
#ifndef ELOG_H
#define ELOG_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The failure codes of response_last_error: one per kind of failure.  They
 * keep their numbers; a later version may add codes after the last one.
 */
#define RESPONSE_E_NONE 0         /* no failure since the last call began */
#define RESPONSE_E_OPEN 1         /* the file cannot be opened or read (no such file, a directory, a NUL in
                                     the name, the file changed while it was read) */
#define RESPONSE_E_NOT_RESPONSE 2 /* not a response file (empty, binary, another format), or one with no response */
#define RESPONSE_E_MALFORMED 3    /* the file, or a record, is malformed; the log says where (FILE:LINE:...) */
#define RESPONSE_E_SELECTION 4    /* no channel epoch or several match; the log lists them with their selectors */
#define RESPONSE_E_LIMIT 5        /* over one of the library's limits (file, epoch or gzip size, stages, roots) */
#define RESPONSE_E_EVALUATE 6     /* a stage has no frequency response (a polynomial, an unknown group type) */
#define RESPONSE_E_RANGE 7        /* the frequency lies outside the frequencies of a response table */
#define RESPONSE_E_UNITS 8        /* the input unit does not convert to the quantity asked for */
#define RESPONSE_E_MEMORY 9       /* out of memory */
#define RESPONSE_E_ARGUMENT 10    /* a bad argument: a null pointer, a negative count, a selector that does not parse */
#define RESPONSE_E_INTERNAL 11    /* a fault of the library itself */
#define RESPONSE_E_UNWRITABLE 12  /* the format asked for cannot hold the channel (writer.h); the log names the stage */

/*
 * The code of this thread's last failure: the kind of the first line of
 * the log it left, or RESPONSE_E_NONE when the last call that can fail
 * succeeded.  elog_clear leaves it, so that a caller that fetched and
 * cleared the text can still ask; the next call that can fail resets it.
 * Its name: response_name(RESPONSE_NAMES_ERROR, code) (inventory.h).
 */
int response_last_error(void);

/*
 * The lines of this thread's log joined by "\n", without a trailing newline,
 * as a new malloc allocation that the caller releases with free().  An empty
 * log gives an empty string.  Returns null only when memory is exhausted.
 * flags is 0; other values are reserved.
 */
char *elog_string(int flags);

/* Empty this thread's log.  Texts returned before stay valid. */
void elog_clear(void);

/*
 * Add a failure's text to this thread's log, each line of it (split at
 * "\n") as a line of the log, the way the library logs its own, with its
 * code (RESPONSE_E_OPEN ... RESPONSE_E_UNWRITABLE): for a caller that refuses
 * a request before any library call could see it (the Perl module refuses
 * a file name holding a NUL byte, which a C string cannot carry, with
 * RESPONSE_E_OPEN), so that its refusal reads like every other failure.
 * The code becomes response_last_error's unless a failure logged since the
 * log was last emptied set one.  Returns 0, or -1 for a null text, a code
 * out of range or when memory is exhausted (the log and code then stay).
 */
int response_elog_add(int code, const char *text);

/* The name of 1.0: response_elog_add(RESPONSE_E_ARGUMENT, text). */
#if defined(__GNUC__)
__attribute__((deprecated("use response_elog_add")))
#endif
int elog_add(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* ELOG_H */
