// A fresh folder for one test, under the build tree's test-tmp/ (QUENTAR_TEST_TMP), removed
// with everything in it when the test ends. Nothing a test makes lies outside it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fixture {

class TempFolder {
public:
    TempFolder() {
        std::filesystem::create_directories(QUENTAR_TEST_TMP);
        std::string pattern = std::string(QUENTAR_TEST_TMP) + "/XXXXXX";
        if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp " + pattern);
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes `text` to `name` (folders made as needed) and gives its path.
    std::string Write(const std::string& name, const std::string& text) const {
        const std::filesystem::path file = *this / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

private:
    std::string path_;
};

}  // namespace fixture
