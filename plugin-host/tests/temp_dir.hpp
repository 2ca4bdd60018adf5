#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/orvane-host-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A directory made inside this one.
    std::string dir(const std::string& name) const {
        std::filesystem::create_directory(path_ / name);
        return (path_ / name).string();
    }

  private:
    std::filesystem::path path_;
};
