#pragma once

// What the terminal asks of the operating system about the processes on its pseudo-terminals.
// The interface lets tests stand in for the kernel; system_process_services() is the Linux one.
//
// Thread safety: the Linux implementation keeps no state and may be called from any thread.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {

class ProcessServices {
  public:
    virtual ~ProcessServices() = default;

    // The foreground process group of the terminal open on fd (tcgetpgrp); none when the call
    // fails or gives no positive group.
    virtual std::optional<pid_t> foreground_process_group(int fd) const = 0;

    // The process's command name as the kernel keeps it: the first line of /proc/PID/comm with
    // white space trimmed at both ends, as raw bytes. None when the process is gone, the file
    // cannot be read or the name is empty.
    virtual std::optional<std::string> process_name(pid_t pid) const = 0;

    // The process's working directory (the target of /proc/PID/cwd), as raw bytes. None when
    // it cannot be read, and when the directory was removed (" (deleted)" naming no
    // directory).
    virtual std::optional<std::string> working_directory(pid_t pid) const = 0;

    // Sends the signal to every process of the group; false when it could not be sent.
    virtual bool signal_process_group(pid_t group, int signal) const = 0;
};

// The services of this machine's kernel, shared by every caller.
std::shared_ptr<const ProcessServices> system_process_services();

}  // namespace orvane::platform
