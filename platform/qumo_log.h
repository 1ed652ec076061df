/* The appliance's log store. Each kind of log is numbered; the
 * disaster-recovery log is kind QUMO_LOG_KIND_DR. Every call needs root
 * effective ids. */
#ifndef QUMO_PLATFORM_QUMO_LOG_H_
#define QUMO_PLATFORM_QUMO_LOG_H_

#include <stddef.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QUMO_LOG_KIND_DR = 9 };

/* Puts the path of the file that holds log |kind| into |path| (|size|
 * bytes, NUL-terminated). The file need not exist yet. Returns 0, or -1 when
 * the kind is unknown or the path does not fit (error state set). */
int QUMOLogFilePathGet(int kind, char *path, size_t size);

/* Formats |when| the way QUMOLogGet1 writes record times, so that the two
 * compare as text in time order. Returns a static buffer that the next call
 * overwrites; never null, never freed by the caller. */
const char *QUMOLogConvertTime1(time_t when);

/* Writes every record of log |kind|, oldest first, into the existing file
 * |file| (truncated first; never created), one line per record:
 * "LEVEL\tFIELD2\tTIME\tFIELD4\tUSER\tEVENT\n", texts in language |lang|.
 * |file| must be a regular file of the caller's own (its effective user's)
 * with one name: a symbolic link, a FIFO, another account's file or one
 * with a second name is refused and left as it is. A line break in any
 * field, and a tab in any field but EVENT, is written as a space. Returns
 * the number of lines written, or -1 on failure (error state set; the
 * caller's regular file |file| is removed, so nothing half-written is
 * left). */
int QUMOLogGet1(int kind, const char *file, const char *lang);

/* Removes every record of log |kind|. Returns 0, or -1 on failure (error
 * state set). An absent log counts as cleaned. */
int QUMOLogClean(int kind);

#ifdef __cplusplus
}
#endif

#endif /* QUMO_PLATFORM_QUMO_LOG_H_ */
