/* Snapshot limit queries: the most snapshots one target of a kind may hold.
 * They never fail; a limit that cannot be read gives the kind's default. */
#ifndef QUMO_PLATFORM_QUMO_SNAPSHOT_H_
#define QUMO_PLATFORM_QUMO_SNAPSHOT_H_

#ifdef __cplusplus
extern "C" {
#endif

/* Snapshots per shared folder. */
int QUMOShareSnapMaximumGet(void);

/* Snapshots per iSCSI LUN. */
int QUMOiSCSISnapshotQuantityLimitGet(void);

/* Snapshots per volume. */
int QUMOVolumeSnapMaximumGet(void);

#ifdef __cplusplus
}
#endif

#endif /* QUMO_PLATFORM_QUMO_SNAPSHOT_H_ */
