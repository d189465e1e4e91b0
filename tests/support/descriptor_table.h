#pragma once

// A process out of descriptors for a case: its limit lowered, its table
// filled. Header only.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <android-base/unique_fd.h>

// Sets the process's descriptor limit for one case and puts it back.
class LowDescriptorLimit {
  public:
    explicit LowDescriptorLimit(rlim_t limit) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min(limit, saved_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &low);
    }
    ~LowDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    LowDescriptorLimit(const LowDescriptorLimit&) = delete;
    LowDescriptorLimit& operator=(const LowDescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

// Opens /dev/null until the descriptor table is full (errno is EMFILE then).
inline void fill_descriptor_table(std::vector<android::base::unique_fd>* fillers) {
    for (;;) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        fillers->emplace_back(fd);
    }
}
