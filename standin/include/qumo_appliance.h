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
#ifndef QUMO_STANDIN_INCLUDE_QUMO_APPLIANCE_H_
#define QUMO_STANDIN_INCLUDE_QUMO_APPLIANCE_H_

#include <stddef.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the error state (NUBCErrGet), one per class of failure. */
enum {
  QUMO_ERR_NONE = 0x0000, /* no failure recorded */
  QUMO_ERR_BAD_ARGUMENT =
      0x0001, /* null pointer, reserved flag set, bad name */
  QUMO_ERR_UNKNOWN_KIND = 0x0002, /* log, target or record kind not known */
  QUMO_ERR_NO_ROOM = 0x0003,      /* result does not fit the caller's buffer */
  QUMO_ERR_BAD_TEXT = 0x0004,     /* invalid UTF-8, JSON or input line */
  QUMO_ERR_IO = 0x0005,           /* a file or directory operation failed */
  QUMO_ERR_STORAGE = 0x0006,      /* the SQLite store failed */
  QUMO_ERR_PROCESS = 0x0007,      /* no child process could be started */
  QUMO_ERR_CALLBACK = 0x0008,  /* a registry operation given to a run failed */
  QUMO_ERR_NO_MEMORY = 0x0009, /* an allocation failed */
  QUMO_ERR_BAD_TIME = 0x000A,  /* a snapshot time the appliance cannot have */
  QUMO_ERR_UNSAFE = 0x000B,    /* refused: a file or directory that another
                                  account could have made or changed (a
                                  link, a FIFO, another owner, writable
                                  by others); a system-log line names it */
  QUMO_ERR_FAULT_INJECTED = 0x00FF /* listed in QUMO_FAIL */
};

/* Target kinds of the registry. */
enum {
  QUMO_TARGET_SHARE = 1, /* shared folder, prefix "Share#" */
  QUMO_TARGET_LUN = 2,   /* iSCSI LUN, prefix "Lun#" */
  QUMO_TARGET_VOLUME = 3 /* volume, prefix "Volume#" */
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

/* The bytes that the records of log |kind| take in its store's files (the
 * database and its write-ahead log), without the copies of them that the
 * store keeps ready for dumps: what a query of every record has to hold.
 * It never waits for a writer: while one holds the store, or when it cannot
 * be read, the files count whole. 0 when the log does not exist yet; -1
 * for an unknown kind (error state set). Needs root effective ids, as the
 * store does. */
long long QUMOLogRecordBytes(int kind);

/* As QUMOLogAppend, unless a record was appended under |key| (not empty)
 * before: the key is kept with the record, in the same transaction, and
 * outlives a clear of the log. So a writer that cannot tell whether its
 * earlier append was committed can append again without a second record.
 * Returns 0 when appended now, 1 when appended before, -1 on failure
 * (error state set, nothing appended). */
int QUMOLogAppendOnce(int kind, const char *key, int level, time_t when,
                      const char *user, const char *event);

/* The time of the first and last record of log |kind|: 0 with |*first|
 * and |*last| set, 1 when the log is empty or absent, -1 on failure (error
 * state set). */
int QUMOLogTimeSpan(int kind, long long *first, long long *last);

/* Counts the records of log |kind| of levels 1, 2 and 3 whose time lies
 * in [|from|, |to|], by bucket of |width| seconds from |from| on (the last
 * one ends at |to|) and by level: counts[3 * BUCKET + LEVEL - 1], in an
 * array of 3 * ceil((to - from + 1) / width) numbers, at most 3000, that
 * is zeroed first. Only the levels whose bit (1 << LEVEL) is set in
 * |levels| are counted. |from| and |to| lie within the times a record can
 * have, |from| <= |to|, |width| >= 1 (QUMO_ERR_BAD_ARGUMENT otherwise). An
 * absent log counts nothing. Returns 0, or -1 (error state set, the counts
 * undefined). */
int QUMOLogCountByTime(int kind, long long from, long long to, long long width,
                       unsigned levels, long long *counts);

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
  QUMO_RETENTION_POLICY_RECORD = 1, /* read by QUMORETENTIONJsonGetPolicyInfo */
  QUMO_RETENTION_TIMEZONE_RECORD =
      2 /* read by QUMORETENTIONJsonGetPolicyTimezone */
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
 * "outcome": "target_present" (the snapshots were pruned), "empty_policy"
 * (the policy keeps no snapshot, so none was removed), "target_removed",
 * "lookup_failed", "removal_failed" or "prune_failed" (nothing was
 * removed), "kept" and "removed", the numbers of snapshots of a
 * "target_present" or "empty_policy" run (null for the other outcomes),
 * and "logged" (boolean): whether the run's record in the disaster-recovery
 * log is written yet (a run whose log record could not be written is
 * logged by a later run). Returns 0, or -1 (error state set, |*text|
 * untouched). */
int QUMORetentionRunsJsonGet(char **text);

/* The snapshots and the recorded runs of the target |name| of |kind|, read
 * in one read transaction, so that they always belong together (a run
 * committed meanwhile shows in both or in neither): into |*text| a JSON
 * object allocated with malloc (the caller frees it),
 * {"snapshots":[{"name","time"}...] newest first as QUMOSnapshotList gives
 * them, "runs":[...] the target's runs oldest first as
 * QUMORetentionRunsJsonGet writes them, "policyStored": whether a policy
 * record of the target is stored (false: the module answers its defaults)}.
 * Returns 0, or -1 (error state set, |*text| untouched). */
int QUMORetentionTargetJsonGet(int kind, const char *name, char **text);

/* Puts the appliance's time zone into |zone| (|size| bytes): TZ when it is
 * set and not empty, else the name that /etc/localtime links to under
 * /usr/share/zoneinfo/, else "UTC". Returns 0, or -1 (error state set). */
int QUMOApplianceTimeZoneGet(char *zone, size_t size);

/* Time zone texts, read by the date library, the one reader of the
 * stand-in: the retention engine and run, the time zone store and the
 * tool's views all go through it, and none of them reads or sets TZ. A
 * zone text is a zone name of the machine's time zone database (such as
 * "Europe/Berlin", with or without a ':' before it) or a POSIX TZ text
 * (such as "CET-1CEST,M3.5.0,M10.5.0/3"). Refused are: a text longer than
 * 255 bytes, one with a byte outside printable ASCII (a control character,
 * a space), one that could name a file outside the zone directory (a
 * leading '/' or ":/", or ".." anywhere), a name the database lacks, and a
 * POSIX TZ text that is malformed, holds a value out of range, or names a
 * summer time without the rules of when it begins and ends. */

/* Checks |zone|: 0 when it can be stored as a target's time zone (the
 * empty text, which stands for the appliance's zone, among them); 1 when
 * it is refused, with the reason in |why| (|size| bytes, cut to fit; none
 * when |size| is 0), words that end a sentence such as "it holds \"..\"";
 * -1 for a null |zone| (error state set). */
int QUMOZoneCheck(const char *zone, char *why, size_t size);

/* A time in a zone. */
typedef struct {
  long long year;
  int month; /* 1 to 12 */
  int day;   /* 1 to 31 */
  int hour;
  int minute;
  int second;
  int weekday;     /* 0 Sunday to 6 Saturday */
  long offset;     /* seconds east of UTC */
  char abbrev[32]; /* "CET", "+0530"; cut to fit */
} QUMOLocalTime;

/* Puts each of the |count| |times| into |local|, in the zone |zone| (not
 * empty). Returns 0, or -1 (error state QUMO_ERR_BAD_ARGUMENT, |local|
 * untouched) when the zone is refused or a time lies outside the years 1
 * to 9999. */
int QUMOZoneLocalTimes(const char *zone, const time_t *times, size_t count,
                       QUMOLocalTime *local);

/* The time of a local time in the zone |zone| (not empty), into |*when|:
 * the first second whose local time is |local| (seconds since 1970-01-01
 * 00:00 of the zone, within the years 1 to 9999) or later when |last| is
 * 0, else the last second whose local time is |local| or earlier. The two
 * are the same second unless the clock is changed there: a local time
 * that the change skips gives the second of the change (first) or the one
 * before it (last), a repeated one its first or its second occurrence.
 * Returns 0, or -1 (error state QUMO_ERR_BAD_ARGUMENT, |*when| untouched)
 * when the zone is refused or |local| is out of range. */
int QUMOZoneTimeOfLocal(const char *zone, long long local, int last,
                        time_t *when);

typedef void (*QUMOZoneVisitFunc)(const char *name, const char *posix_tz,
                                  long offset, const char *abbrev,
                                  void *context);

/* Calls |visit| with every zone of the machine's time zone database (but
 * its "localtime"), in byte order of the names: the name, the POSIX TZ text
 * its file ends with (null when there is none, or none that is taken), and
 * the offset east of UTC and the abbreviation in force at |when|. Returns
 * the number of zones, or -1 (error state set) when the database cannot be
 * read or |when| lies outside the years 1 to 9999. */
int QUMOZonesList(time_t when, QUMOZoneVisitFunc visit, void *context);

/* Snapshots of registered targets, kept in the retention store: each has a
 * name, unique within its target, and the time it was taken: a time the
 * appliance can have taken it at, from 1970 (0) to a day (86400 seconds)
 * ahead of its clock. */

/* Takes a snapshot of the registered target |target| of |kind| at |when|,
 * named |name|, or "snap-YYYYMMDD-HHMMSS" after the UTC time when |name|
 * is null; a name must not be empty nor hold control characters
 * (QUMO_ERR_BAD_ARGUMENT), and |when| must be a time the appliance can
 * have taken it at (QUMO_ERR_BAD_TIME). Returns 0; 1 when the name is
 * taken and 2 when the target is not registered (nothing stored either
 * way); -1 on failure (error state set). */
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
 * twice, or one the target has a snapshot of already), counted from 1;
 * QUMO_ERR_BAD_TIME with |*failed_line| the number of a time the appliance
 * cannot have taken a snapshot at; else |*failed_line| is 0 and:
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
  QUMO_KEEP_WEEKLY = 1 << 3, /* ISO weeks, from Monday */
  QUMO_KEEP_MONTHLY = 1 << 4,
  QUMO_KEEP_YEARLY = 1 << 5,
  /* The oldest snapshot, kept by a periodic rule whose count the periods
   * holding snapshots do not use up: QUMO_KEEP_OLDEST(QUMO_KEEP_YEARLY). */
  QUMO_KEEP_OLDEST_HOURLY = QUMO_KEEP_HOURLY << 5,
  QUMO_KEEP_OLDEST_DAILY = QUMO_KEEP_DAILY << 5,
  QUMO_KEEP_OLDEST_WEEKLY = QUMO_KEEP_WEEKLY << 5,
  QUMO_KEEP_OLDEST_MONTHLY = QUMO_KEEP_MONTHLY << 5,
  QUMO_KEEP_OLDEST_YEARLY = QUMO_KEEP_YEARLY << 5
};
#define QUMO_KEEP_OLDEST(rule) ((rule) << 5)

/* The counts of a retention policy; a count of 0 or less keeps nothing. */
typedef struct {
  long long recently;
  long long hourly;
  long long daily;
  long long weekly;
  long long monthly;
  long long yearly;
} QUMORetentionCounts;

/* The retention engine, a function of its arguments alone. |times| are the
 * |count| snapshot times of one target, newest first (of equal times the
 * first counts as the newer). Sets |rules[i]| to the QUMO_KEEP_* bits of
 * the rules that keep snapshot i, 0 for one to remove: "recently" keeps the
 * N newest; each periodic rule keeps the newest snapshot of each of the N
 * most recent hours, days, ISO weeks, months or years that hold a snapshot,
 * and the oldest snapshot when fewer than N periods hold one (its bit
 * QUMO_KEEP_OLDEST(rule), unless that rule keeps it as the newest of its
 * period). The periods are local time of the zone text |posix_tz| (see
 * QUMOZoneCheck; not empty: a caller counting in the appliance's zone
 * passes QUMOApplianceTimeZoneGet's). A repeated local hour is one period.
 * Returns 0; 1 when the counts keep no snapshot at all (every count 0 or
 * less: every |rules[i]| is 0, and such a policy is never applied); or -1
 * (error state QUMO_ERR_BAD_ARGUMENT) when |times| is not newest first, a
 * time lies outside the years 1 to 9999, an argument is null, or |posix_tz|
 * is refused. */
int QUMORetentionPlanKeep(const time_t *times, size_t count,
                          const QUMORetentionCounts *counts,
                          const char *posix_tz, unsigned *rules);

#ifdef __cplusplus
}
#endif

#endif /* QUMO_STANDIN_INCLUDE_QUMO_APPLIANCE_H_ */
