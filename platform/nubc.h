/* The appliance's base library: the error state of the last failed call of
 * any appliance library, configuration files, temporary files, detached
 * child processes and UTF-8 text. */
#ifndef QUMO_PLATFORM_NUBC_H_
#define QUMO_PLATFORM_NUBC_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The code of the last failure recorded by an appliance library in this
 * process, 0 when none was. */
int NUBCErrGet(void);

/* The source file that recorded the last failure; "" when none did. Static
 * text, never freed. */
const char *NUBCErrorGetFile(void);

/* The line in that file; 0 when no failure was recorded. */
int NUBCErrorGetLine(void);

/* Reads |key| from |file|, a file of key=value lines, into |value| (|size|
 * bytes, NUL-terminated; a value that does not fit is cut). The first line
 * whose text before its first '=' equals |key| counts; its value runs to the
 * end of the line. |flags| must be 0. Returns the length written into
 * |value|, 0 when the key is absent or its value empty, -1 when the file
 * cannot be read or an argument is bad (error state set). */
int NUBCFileGetKeyValue(const char *file, const char *key, char *value,
                        size_t size, int flags);

/* Creates a new empty file whose name begins with |prefix|, exclusively and
 * with mode 0600, in a directory that no other account can write (so the
 * name stays the caller's file), and puts its name into |name| (|size|
 * bytes), a name that the caller opens and removes as it is. Returns 0, or -1
 * when no file could be created or its name does not fit (error state set,
 * |name| untouched). */
int NUBCFileITmpName(const char *prefix, char *name, size_t size);

/* Starts a detached child: returns 0 in the child, 1 in the caller once the
 * child is running, -1 when no child could be started (error state set).
 * The child is not the caller's to wait for and leaves no zombie; its
 * standard input, output and error are /dev/null. */
int NUBCProcForkChildNoWait(void);

/* Writes the upper-case form of the UTF-8 text |src| into |dst| (|size|
 * bytes, NUL-terminated). Each code point is mapped on its own, whatever
 * stands around it: ASCII letters a to z become A to Z and every other
 * ASCII byte stays as it is, so the upper-case form of a text is the
 * upper-case forms of its code points in order, and a text is valid UTF-8
 * when each of its sequences is. The upper-case form of a text takes at
 * most NUBC_UTF8_UPPER_MAX_GROWTH times its bytes. Returns the length
 * written, or -1 when |src| is not valid UTF-8 or the result does not fit
 * (error state set). Several threads may call it at once. */
int NUBCUnicodeUTF8StrUpper(const char *src, char *dst, size_t size);

enum { NUBC_UTF8_UPPER_MAX_GROWTH = 3 };

#ifdef __cplusplus
}
#endif

#endif /* QUMO_PLATFORM_NUBC_H_ */
