/*
 * Maps error numbers that devices send to this host's numbers through a fixed table searched in
 * order.
 */
#include "adb/sysdeps/errno.h"

#include <errno.h>

#include <android-base/logging.h>

// Each row keeps the constant's name as text, the device's number written out, and the host
// constant of that name.
#define ERRNO_ROW(name, wire) {#name, wire, name}

const ErrnoTableRow errno_table[kErrnoTableSize] = {
        ERRNO_ROW(EACCES, 13),  ERRNO_ROW(EEXIST, 17),       ERRNO_ROW(EFAULT, 14),
        ERRNO_ROW(EFBIG, 27),   ERRNO_ROW(EINTR, 4),         ERRNO_ROW(EINVAL, 22),
        ERRNO_ROW(EIO, 5),      ERRNO_ROW(EISDIR, 21),       ERRNO_ROW(ELOOP, 40),
        ERRNO_ROW(EMFILE, 24),  ERRNO_ROW(ENAMETOOLONG, 36), ERRNO_ROW(ENFILE, 23),
        ERRNO_ROW(ENOENT, 2),   ERRNO_ROW(ENOMEM, 12),       ERRNO_ROW(ENOSPC, 28),
        ERRNO_ROW(ENOTDIR, 20), ERRNO_ROW(EOVERFLOW, 75),    ERRNO_ROW(EPERM, 1),
        ERRNO_ROW(EROFS, 30),   ERRNO_ROW(ETXTBSY, 26),
};

#undef ERRNO_ROW

int wire_errno_to_host(int wire_errno) {
    for (const ErrnoTableRow& row : errno_table) {
        if (row.wire_value == wire_errno) return row.host_value;
    }
    // An unknown number is logged each time it is seen; EIO is returned so the caller still gets a
    // host errno.
    LOG(ERROR) << "failed to convert errno " << wire_errno << " from wire";
    return EIO;
}
