// Helpers shared by the registry file tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/regfile/registry_file.h"
#include "tests/registry_fixture.h"

inline const std::string kKey = "Software\\QuorwickSoftware\\BL";

// Reads the file as raw bytes, with no change to line endings; a file that cannot be opened gives
// an empty string.
inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the parent folders first, so a test can place a file where no folder exists yet; an
// existing file is replaced whole.
inline void Spit(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string LocalMachineFile() {
    return RegistryFilePath(RegistryRoot::LocalMachine);
}
