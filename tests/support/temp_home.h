#pragma once

#include <string>

// A fresh temporary folder set as HOME for the life of the object, so that
// key files and the .android folder never land in a real home. The previous
// HOME is restored and the folder removed afterwards.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string old_home_;
    bool had_home_ = false;
};

// A TCP port on the loopback that was free a moment ago.
int pick_free_tcp_port();
