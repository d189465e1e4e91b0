/*
 * Holds, under one mutex, the socket and adb process a thread is currently blocked on, so that
 * vl_intr_interrupt can shut the socket down or terminate the process from another thread.
 */
#include "util/intr.h"

#include "util/log.h"

bool vl_intr_init(vl_intr* intr) {
    if (!vl_mutex_init(&intr->mutex)) {
        LOG_OOM();
        return false;
    }
    intr->socket = VL_SOCKET_NONE;
    intr->process = VL_PROCESS_NONE;
    intr->interrupted = false;
    return true;
}

void vl_intr_destroy(vl_intr* intr) {
    vl_mutex_destroy(&intr->mutex);
}

bool vl_intr_set_socket(vl_intr* intr, vl_socket sock) {
    vl_mutex_lock(&intr->mutex);
    bool interrupted = intr->interrupted;
    if (!interrupted) {
        intr->socket = sock;
    }
    vl_mutex_unlock(&intr->mutex);
    return !interrupted;
}

bool vl_intr_set_process(vl_intr* intr, vl_pid pid) {
    vl_mutex_lock(&intr->mutex);
    bool interrupted = intr->interrupted;
    if (!interrupted) {
        intr->process = pid;
    }
    vl_mutex_unlock(&intr->mutex);
    return !interrupted;
}

void vl_intr_interrupt(vl_intr* intr) {
    vl_mutex_lock(&intr->mutex);
    intr->interrupted = true;
    // Each registered handle is acted on once and then cleared, so a second interrupt does nothing
    // more.
    if (intr->socket != VL_SOCKET_NONE) {
        LOGD("Interrupting socket");
        vl_net_interrupt(intr->socket);
        intr->socket = VL_SOCKET_NONE;
    }
    if (intr->process != VL_PROCESS_NONE) {
        LOGD("Interrupting process");
        vl_process_terminate(intr->process);
        intr->process = VL_PROCESS_NONE;
    }
    vl_mutex_unlock(&intr->mutex);
}

bool vl_intr_is_interrupted(vl_intr* intr) {
    vl_mutex_lock(&intr->mutex);
    // Read under the mutex, so the result is ordered with the set and interrupt calls.
    bool interrupted = intr->interrupted;
    vl_mutex_unlock(&intr->mutex);
    return interrupted;
}
