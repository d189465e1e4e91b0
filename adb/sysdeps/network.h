#pragma once

// Keep-alive on a TCP socket: with interval > 0 it is switched on, with the
// first probe after `interval` idle seconds, a probe every `interval` seconds
// and 10 probes; with interval <= 0 it is switched off and nothing else is set.
bool set_tcp_keepalive(int fd, int interval_sec);
