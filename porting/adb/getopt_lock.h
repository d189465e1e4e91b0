#pragma once

// getopt and getopt_long keep their state (optind, optarg, optopt, the scan
// position inside a word) in process-wide variables, and option scans run
// on several threads: the mirroring client's parse and any command line
// that scans with getopt. Every such scan, from resetting optind to reading
// the last optarg, runs while holding this one process-wide lock.

#ifdef __cplusplus
extern "C" {
#endif

void getopt_lock(void);
void getopt_unlock(void);

#ifdef __cplusplus
}
#endif
