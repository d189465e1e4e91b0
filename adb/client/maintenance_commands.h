#pragma once

// The commands that act on the device as a whole: "abb", "sideload",
// "rescue", "remount", the reboot family, "tcpip", the log commands, "ppp",
// "backup" and "restore". Each takes the words from the command word on and
// returns the exit code; their messages go to the captured output, and usage
// errors end the calling thread.

int abb_command(int argc, const char** argv);
int sideload_command(int argc, const char** argv);
int rescue_command(int argc, const char** argv);
int remount_command(int argc, const char** argv);
// "reboot", "reboot-bootloader", "reboot-fastboot", "usb", "disable-verity",
// "enable-verity".
int reboot_command(int argc, const char** argv);
int tcpip_command(int argc, const char** argv);
// "logcat", "lolcat", "longcat".
int logcat_command(int argc, const char** argv);
int ppp_command(int argc, const char** argv);
int backup_command(int argc, const char** argv);
int restore_command(int argc, const char** argv);
