// Times what one popup show does to the registry file, for files of the sizes a user may
// have (1 KB, 1 MB, 50 MB): the load (two sessions of one read each, as LoadSettings makes
// them) and the save (one session of two writes, as SaveSettings). Each is set against a
// floor measured in the same run, interleaved with it: reading the whole file once, and
// replacing it once as a save does (a new file synced, then renamed over the old). Prints
// medians, and the peak memory of a load and a save over the memory before them (counted in
// whole pages, so a small file's figure is mostly the page size; the code's own pages are
// touched before, by a first save and load).
// Usage: regfile_bench [folder]   (the folder defaults to a fresh one in $TMPDIR or /tmp)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/regfile/registry_file.h"

namespace {

const char* const kKey = "Software\\QuorwickSoftware\\BL";

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// An export of about bytes: the settings key, then keys of other programs with the
// kinds of value exports hold.
void WriteExport(const std::string& file, size_t bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n"
           "\"Delay\"=dword:00000002\n\"Sound\"=dword:00000001\n\n";
    size_t written = size_t(out.tellp());
    char key[256];
    for (int i = 0; written < bytes; ++i) {
        const int n =
            std::snprintf(key, sizeof key,
                          "[HKEY_LOCAL_MACHINE\\Software\\Vendor%d\\Product%d]\n\"Version\"=dword:%08x\n"
                          "\"InstallDir\"=\"C:\\\\Program Files\\\\Vendor%d\\\\Product %d\"\n"
                          "\"Data\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
                          "  16,17,18,19,1a,1b,1c,1d,1e,1f\n\n",
                          i / 10, i, i, i / 10, i);
        out.write(key, n);
        written += size_t(n);
    }
}

// Kilobytes of the process's resident memory: "VmRSS" now, "VmHWM" the peak.
long Kilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::atol(line.c_str() + std::string(field).size() + 1);
    return -1;
}

void Load() {
    for (const char* name : {"Delay", "Sound"}) {
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        if (reg.OpenKey(kKey, false)) reg.ReadInteger(name);
    }
}

void Save(int i) {
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    if (reg.OpenKey(kKey, true)) {
        reg.WriteInteger("Delay", 2 + i % 3);
        reg.WriteInteger("Sound", i % 2);
        reg.CloseKey();
    }
}

// The floors: the whole file read once; the whole file written anew, synced and renamed over itself.
std::string ReadWhole(const std::string& file) {
    std::string text(std::filesystem::file_size(file), '\0');
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    ::close(fd);
    return text;
}

void ReplaceWhole(const std::string& file, const std::string& text) {
    const std::string temp = file + ".floor";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) || ::fsync(fd) != 0) std::abort();
    ::close(fd);
    std::filesystem::rename(temp, file);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    if (argc > 1) {
        dir = argv[1];
    } else {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/brimlet-bench-XXXXXX";
        if (!mkdtemp(dir.data())) return std::perror("mkdtemp"), 1;
    }
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir + "/no-machine-file").c_str(), 1);
    const std::string file = RegistryFilePath(RegistryRoot::LocalMachine);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::printf("registry file %s\n", file.c_str());

    const struct {
        const char* label;
        size_t bytes;
        int runs;
    } sizes[] = {{"1 KB", 1 << 10, 201}, {"1 MB", 1 << 20, 31}, {"50 MB", 50 << 20, 5}};
    try {
        // The store's code is paged in first, by a save and a load of the smallest file, so that
        // the peak memory below is what the file takes, not the first use of the code's pages.
        Save(0);
        Load();
        for (const auto& size : sizes) {
            WriteExport(file, size.bytes);
            // Peak memory first, while nothing else of this size was ever held.
            std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
            const long before = Kilobytes("VmRSS:");
            Load();
            Save(0);
            const double peak = double(Kilobytes("VmHWM:") - before) * 1024;

            std::vector<double> load, save, read, replace;
            for (int i = 0; i < size.runs; ++i) {
                auto t0 = Clock::now();
                const std::string text = ReadWhole(file);
                auto t1 = Clock::now();
                Load();
                auto t2 = Clock::now();
                ReplaceWhole(file, text);
                auto t3 = Clock::now();
                Save(i);
                auto t4 = Clock::now();
                read.push_back(Millis(t1 - t0));
                load.push_back(Millis(t2 - t1));
                replace.push_back(Millis(t3 - t2));
                save.push_back(Millis(t4 - t3));
            }
            const double bytes = double(std::filesystem::file_size(file));
            std::printf(
                "%-6s load %9.3f ms = %5.1f x reading the file   save %9.3f ms = %5.1f x one replace   "
                "peak memory %6.2f x the file (%.0f KB)   median of %d\n",
                size.label, Median(load), Median(load) / Median(read), Median(save), Median(save) / Median(replace),
                peak / bytes, peak / 1024, size.runs);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (argc <= 1) std::filesystem::remove_all(dir);
    return 0;
}
