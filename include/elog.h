/*
 * elog.h - the response library's error log.
 *
 * Each thread has its own log.  A failing library call adds one or more
 * lines, most specific first; a successful call adds none.
 */
#ifndef ELOG_H
#define ELOG_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The lines of this thread's log joined by "\n", without a trailing newline,
 * as a new malloc allocation that the caller releases with free().  An empty
 * log gives an empty string.  Returns null only when memory is exhausted.
 * The argument is reserved and must be 0.
 */
char *elog_string(int flags);

/* Empty this thread's log.  Texts returned before stay valid. */
void elog_clear(void);

/*
 * Add a failure's text to this thread's log, each line of it (split at
 * "\n") as a line of the log, the way the library logs its own: for a
 * caller that refuses a request before any library call could see it (the
 * Perl module refuses a file name holding a NUL byte, which a C string
 * cannot carry), so that its refusal reads like every other failure.
 * Returns 0, or -1 for a null text or when memory is exhausted.
 */
int elog_add(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* ELOG_H */
