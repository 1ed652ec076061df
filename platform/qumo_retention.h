/* The appliance's retention library: per-target policy and time zone
 * records, exchanged as NUL-terminated JSON text, the retention run, and the
 * registry of protected targets of each kind. A target is named by a prefix
 * ("Share#", "Lun#", "Volume#") and a name. Store and run calls need root
 * effective ids. */
#ifndef QUMO_PLATFORM_QUMO_RETENTION_H_
#define QUMO_PLATFORM_QUMO_RETENTION_H_

#ifdef __cplusplus
extern "C" {
#endif

/* Registry lookup of one kind: returns 1 when a target named |name| exists,
 * 0 when none does, -1 on failure (error state set). */
typedef int (*QUMORETENTIONTargetGetFunc)(const char *name);

/* Registry removal of one kind: forgets the retention records of the target
 * named |name| (it no longer exists). Returns 0, or -1 on failure (error
 * state set). */
typedef int (*QUMORETENTIONTargetDeleteFunc)(const char *name);

/* Reads the policy record of the target that |id| names, a JSON object
 * {"prefix":..., "name":...}. Returns 0 with |*text| set to the stored JSON
 * text, allocated with malloc and freed by the caller with free; 1 when no
 * record is stored (|*text| untouched); a negative value on failure (error
 * state set, |*text| untouched). */
int QUMORETENTIONJsonGetPolicyInfo(const char *id, char **text);

/* As QUMORETENTIONJsonGetPolicyInfo, for the target's time zone record. */
int QUMORETENTIONJsonGetPolicyTimezone(const char *id, char **text);

/* Stores |record|, a JSON object with string members "prefix" and "name",
 * whole as the policy of that target, replacing any earlier one atomically.
 * Returns 0, or a negative value on failure (error state set, the earlier
 * record kept). */
int QUMORETENTIONJsonSetPolicyInfo(const char *record);

/* As QUMORETENTIONJsonSetPolicyInfo, for the time zone record. */
int QUMORETENTIONJsonSetPolicyTimezone(const char *record);

/* Runs the stored policy of the target |prefix| |name|: looks the target up
 * with |get| and calls |del| when it no longer exists; otherwise removes the
 * target's snapshots that the policy does not keep, its periods counted in
 * the target's time zone. Records the run and logs it in the
 * disaster-recovery log. |flags| is reserved and must be 0. Returns 0, or a
 * negative value on failure (error state set; no snapshot removed). */
int QUMORETENTIONRunPolicy(const char *prefix, const char *name,
                           QUMORETENTIONTargetGetFunc get,
                           QUMORETENTIONTargetDeleteFunc del, int flags);

/* The registry operations of each kind, as QUMORETENTIONTargetGetFunc and
 * QUMORETENTIONTargetDeleteFunc describe them. */
int QUMORETAINERShareRetentionTargetGet(const char *name);
int QUMORETAINERShareRetentionTargetDelete(const char *name);
int QUMORETAINERiSCSIRetentionTargetGet(const char *name);
int QUMORETAINERiSCSIRetentionTargetDelete(const char *name);
int QUMORETAINERVolumeRetentionTargetGet(const char *name);
int QUMORETAINERVolumeRetentionTargetDelete(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* QUMO_PLATFORM_QUMO_RETENTION_H_ */
