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

#ifdef __cplusplus
}
#endif

#endif /* ELOG_H */
