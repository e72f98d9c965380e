// Temporary directories for the tests that write files.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <unistd.h>

// A new directory under the system's temporary one, removed with all it
// holds when this goes.
class TempDir {
public:
    explicit TempDir(const std::string &prefix) {
        std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(t.data())) throw std::runtime_error("cannot make a directory " + t);
        path_ = t;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path &path() const { return path_; }
    // The file name in it, holding bytes: its path.
    std::string write(const std::string &name, const std::string &bytes) const {
        const std::string p = (path_ / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    std::filesystem::path path_;
};

// A test with a temporary directory of its own (dir), made before it and
// removed after it.
class TempDirTest : public ::testing::Test {
protected:
    explicit TempDirTest(const std::string &prefix) : tmp(prefix) {}
    std::string write(const std::string &name, const std::string &bytes) const { return tmp.write(name, bytes); }

    const TempDir tmp;
    const std::filesystem::path &dir = tmp.path();
};
