/* The stand-in appliance's own interface, beside the platform functions
 * that the module calls: the state root, the error codes of the error
 * state, and the operations that tools, demo data and tests use to fill
 * and inspect the log store, the retention library and its registry.
 *
 * Every appliance path (a path as the appliance knows it, such as
 * "/etc.defaults/qumoinfo.conf") names a file inside the state root: the
 * directory named by QUMO_ROOT, read on every call. When QUMO_ROOT is unset
 * or empty the root is $XDG_STATE_HOME/qumo, else $HOME/.local/state/qumo,
 * else /var/tmp/qumo-<uid>.
 *
 * The fault switch QUMO_FAIL, a comma-separated list of entries read on
 * every call, drives callers' failure paths. An entry NAME makes the
 * function NAME fail at once with its failure value, before it changes
 * anything. An entry NAME=N, N a decimal integer in the range of int, makes
 * it return N at once instead, changing nothing and handing nothing out
 * (QUMO_FAIL=QUMORETENTIONJsonGetPolicyInfo=2 gives the "no data" result;
 * the caller is told N whatever N means to it). An entry whose text after
 * '=' is not such a number is ignored; the first usable entry naming a
 * function counts. Either form records QUMO_ERR_FAULT_INJECTED.
 *
 * QUMO_CHILD_STDERR, when set to a file name of the host system, is where
 * the detached child of NUBCProcForkChildNoWait writes its standard error
 * (appended to, created when missing) instead of /dev/null, so that tests
 * can see what a detached run logs; a file that cannot be opened makes the
 * call fail with QUMO_ERR_IO. */
#ifndef QUMO_APPLIANCE_QUMO_APPLIANCE_H_
#define QUMO_APPLIANCE_QUMO_APPLIANCE_H_

#include <stddef.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the error state (NUBCErrGet), one per class of failure. */
enum {
  QUMO_ERR_NONE = 0x0000,           /* no failure recorded */
  QUMO_ERR_BAD_ARGUMENT = 0x0001,   /* null pointer, reserved flag set, bad name */
  QUMO_ERR_UNKNOWN_KIND = 0x0002,   /* log, target or record kind not known */
  QUMO_ERR_NO_ROOM = 0x0003,        /* result does not fit the caller's buffer */
  QUMO_ERR_BAD_TEXT = 0x0004,       /* invalid UTF-8, JSON or input line */
  QUMO_ERR_IO = 0x0005,             /* a file or directory operation failed */
  QUMO_ERR_STORAGE = 0x0006,        /* the SQLite store failed */
  QUMO_ERR_PROCESS = 0x0007,        /* no child process could be started */
  QUMO_ERR_CALLBACK = 0x0008,       /* a registry operation given to a run failed */
  QUMO_ERR_NO_MEMORY = 0x0009,      /* an allocation failed */
  QUMO_ERR_UNSAFE = 0x000A,         /* refused: a file or directory that another
                                       account could have made or changed (a
                                       link, a FIFO, another owner, writable
                                       by others); a system-log line names it */
  QUMO_ERR_FAULT_INJECTED = 0x00FF  /* listed in QUMO_FAIL */
};

/* Target kinds of the registry. */
enum {
  QUMO_TARGET_SHARE = 1,  /* shared folder, prefix "Share#" */
  QUMO_TARGET_LUN = 2,    /* iSCSI LUN, prefix "Lun#" */
  QUMO_TARGET_VOLUME = 3  /* volume, prefix "Volume#" */
};

/* The snapshot maxima (qumo_snapshot.h) are read from this key=value file,
 * one key per kind; a key that is missing, or whose value is not a whole
 * decimal number in the range of int, gives QUMO_SNAPSHOT_DEFAULT_MAX. */
#define QUMO_SNAPSHOT_LIMITS_FILE "/etc/snapshot_limits.conf"
#define QUMO_SHARE_SNAPSHOT_MAX_KEY "share_snapshot_max"
#define QUMO_LUN_SNAPSHOT_MAX_KEY "lun_snapshot_max"
#define QUMO_VOLUME_SNAPSHOT_MAX_KEY "volume_snapshot_max"
enum { QUMO_SNAPSHOT_DEFAULT_MAX = 256 };

/* Puts the state root into |path| (|size| bytes, NUL-terminated). Returns 0,
 * or -1 when it does not fit (error state set). */
int QUMOApplianceRootGet(char *path, size_t size);

/* Puts the file that the appliance path |appliance_path| names into |path|
 * (|size| bytes): the state root followed by the appliance path. A path
 * with a ".." component is refused. It is a name only: nothing on the way
 * is checked (QUMOApplianceDirectoryOpen opens a directory of the root
 * safely). Returns 0, or -1 (error state set). */
int QUMOAppliancePathResolve(const char *appliance_path, char *path,
                             size_t size);

/* Opens the directory |appliance_dir| of the state root ("/" for the root
 * itself), making it (with exactly |mode|, 0700 or another mode that gives
 * no other account write access) and the missing directories above it
 * (0755) when missing. The root and every directory on the way to it must
 * belong to root or to this process's real user, with no other account
 * able to write them (a sticky directory such as /tmp excepted on the way,
 * a link followed only where no other account could have made it); inside
 * the root every directory belongs to the root's account, is no link, and
 * no other account can write it. Returns a descriptor (O_DIRECTORY,
 * close-on-exec) that the caller closes, or -1 (error state set:
 * QUMO_ERR_UNSAFE, with a system-log line naming the place and why, when
 * refused; nothing is made then). */
int QUMOApplianceDirectoryOpen(const char *appliance_dir, unsigned mode);

/* Removes the temporary files in the root's /tmp (the dumps that
 * NUBCFileITmpName names) whose creating process is gone, as the next
 * NUBCFileITmpName would; a file of a live process is kept. For a caller
 * that has just stopped a process of its own. Returns the number of files
 * removed, or -1 (error state set). */
int QUMOApplianceTmpLeftoversRemove(void);

/* Sets |key| to |value| in the key=value file |appliance_file|, keeping its
 * other lines; the file is replaced whole (temporary file and rename) and
 * left readable by everyone. The key must be non-empty without '=', CR or
 * LF; the value without CR or LF. Returns 0, or -1 (error state set, the
 * file unchanged). */
int QUMOApplianceKeyValueSet(const char *appliance_file, const char *key,
                             const char *value);

/* Appends one record to log |kind|: |level| (1 information, 2 warning,
 * 3 error; other numbers are kept as they are), time |when|, |user| and
 * |event|, neither of them empty (QUMO_ERR_BAD_ARGUMENT). Creates the log
 * when it does not exist. Returns 0, or -1 (error state set, nothing
 * appended). */
int QUMOLogAppend(int kind, int level, time_t when, const char *user,
                  const char *event);

/* Appends the records read from |lines|, one per line,
 * "LEVEL\tEPOCH\tUSER\tEVENT" (LEVEL and EPOCH decimal integers, USER
 * without tabs, EVENT the rest of the line, which may hold tabs; neither
 * empty), all in
 * one transaction. Returns the number of records appended, or -1 (error
 * state set, nothing appended); on a malformed line |*failed_line| (when
 * not null) is set to its number, counted from 1, else to 0. */
long long QUMOLogImport(int kind, FILE *lines, size_t *failed_line);

/* Registers the target |name| of |kind|. Registering a known target again
 * changes nothing. Returns 0, or -1 (error state set). */
int QUMOTargetAdd(int kind, const char *name);

/* Forgets the target |name| of |kind| (its retention records stay until a
 * retention run finds the target gone). Returns 0 when it was registered,
 * 1 when it was not, -1 on failure (error state set). */
int QUMOTargetRemove(int kind, const char *name);

typedef void (*QUMOTargetVisitFunc)(const char *name, void *context);

/* Calls |visit| with every registered target name of |kind|, in byte order
 * of the names. Returns the number of names, or -1 (error state set). */
int QUMOTargetList(int kind, QUMOTargetVisitFunc visit, void *context);

/* Kinds of retention record, for QUMORetentionRawRecordSet. */
enum {
  QUMO_RETENTION_POLICY_RECORD = 1,  /* read by QUMORETENTIONJsonGetPolicyInfo */
  QUMO_RETENTION_TIMEZONE_RECORD = 2 /* read by QUMORETENTIONJsonGetPolicyTimezone */
};

/* A hook for testing damaged storage: stores |text| unchecked, as it is
 * (it need not be JSON and may be empty), as the |record| record of the
 * target |prefix| |name|, replacing any earlier one; the read of that
 * record then hands |text| out. The store's own writes accept only a JSON
 * object naming its target. Returns 0, or -1 (error state set, nothing
 * changed). */
int QUMORetentionRawRecordSet(int record, const char *prefix, const char *name,
                              const char *text);

/* Puts the record of retention runs, oldest first, into |*text| as a JSON
 * array allocated with malloc (the caller frees it). Each element is an
 * object: "id" (integer), "prefix", "name", "time" (seconds since the
 * epoch), "policy" (the stored policy text found by the run, or null),
 * "target_existed" (boolean, false also when the lookup failed),
 * "outcome": "target_present" (the snapshots were pruned),
 * "target_removed", "lookup_failed", "removal_failed" or "prune_failed"
 * (nothing was removed), and "kept" and "removed", the numbers of
 * snapshots of a "target_present" run (null for the other outcomes).
 * Returns 0, or -1 (error state set, |*text| untouched). */
int QUMORetentionRunsJsonGet(char **text);

/* Puts the appliance's time zone into |zone| (|size| bytes): TZ when it is
 * set and not empty, else the name that /etc/localtime links to under
 * /usr/share/zoneinfo/, else "UTC". Returns 0, or -1 (error state set). */
int QUMOApplianceTimeZoneGet(char *zone, size_t size);

/* Snapshots of registered targets, kept in the retention store: each has a
 * name, unique within its target, and the time it was taken. */

/* Takes a snapshot of the registered target |target| of |kind| at |when|,
 * named |name|, or "snap-YYYYMMDD-HHMMSS" after the UTC time when |name|
 * is null; a name must not be empty nor hold control characters
 * (QUMO_ERR_BAD_ARGUMENT). Returns 0; 1 when the name is taken and 2 when
 * the target is not registered (nothing stored either way); -1 on failure
 * (error state set). */
int QUMOSnapshotTake(int kind, const char *target, const char *name,
                     time_t when);

/* Removes the snapshot |name| of |target|. Returns 0 when it existed, 1
 * when it did not, -1 on failure (error state set). */
int QUMOSnapshotRemove(int kind, const char *target, const char *name);

/* Takes one snapshot of the registered target |target| per line of
 * |times|, each line a decimal EPOCH, named as QUMOSnapshotTake names them,
 * all in one transaction. Returns the number taken, or -1 (error state set,
 * nothing taken): QUMO_ERR_BAD_TEXT with |*failed_line| (when not null) the
 * number of a malformed time or of one whose name is taken (a time given
 * twice, or one the target has a snapshot of already), counted from 1,
 * else 0;
 * QUMO_ERR_BAD_ARGUMENT when the target is not registered. */
long long QUMOSnapshotImport(int kind, const char *target, FILE *times,
                             size_t *failed_line);

typedef void (*QUMOSnapshotVisitFunc)(const char *name, time_t when,
                                      void *context);

/* Calls |visit| with every snapshot of |target|, newest first (equal times
 * by name, the greater first). Returns the number of snapshots, or -1
 * (error state set). */
int QUMOSnapshotList(int kind, const char *target, QUMOSnapshotVisitFunc visit,
                     void *context);

/* The rules of a retention policy that keep a snapshot, as bits. */
enum {
  QUMO_KEEP_RECENTLY = 1 << 0, /* one of the "recently" newest */
  QUMO_KEEP_HOURLY = 1 << 1,
  QUMO_KEEP_DAILY = 1 << 2,
  QUMO_KEEP_WEEKLY = 1 << 3,   /* ISO weeks, from Monday */
  QUMO_KEEP_MONTHLY = 1 << 4,
  QUMO_KEEP_YEARLY = 1 << 5
};

/* The counts of a retention policy; a count of 0 or less keeps nothing. */
typedef struct {
  long long recently;
  long long hourly;
  long long daily;
  long long weekly;
  long long monthly;
  long long yearly;
} QUMORetentionCounts;

/* The retention engine. |times| are the |count| snapshot times of one
 * target, newest first (of equal times the first counts as the newer).
 * Sets |rules[i]| to the QUMO_KEEP_* bits of the rules that keep snapshot
 * i, 0 for one to remove: "recently" keeps the N newest; each periodic rule
 * keeps the newest snapshot of each of the N most recent hours, days, ISO
 * weeks, months or years that hold a snapshot, the periods taken in local
 * time of |posix_tz| (a POSIX TZ text or zone name; null or empty: the
 * appliance's zone). A repeated local hour is one period. TZ is restored
 * before the call returns. Returns 0, or -1 (error state set) when |times|
 * is not newest first, an argument is null, or |posix_tz| would name a file
 * outside the zone directory (it begins with '/' or ":/", or holds ".."):
 * QUMO_ERR_BAD_ARGUMENT. */
int QUMORetentionPlanKeep(const time_t *times, size_t count,
                          const QUMORetentionCounts *counts,
                          const char *posix_tz, unsigned *rules);

#ifdef __cplusplus
}
#endif

#endif /* QUMO_APPLIANCE_QUMO_APPLIANCE_H_ */
