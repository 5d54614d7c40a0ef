// Times what one popup show does to the registry file: two reads, then a save, each in
// its own session, as LoadSettings and SaveSettings do. Prints medians over many runs.
// Usage: regfile_bench [runs] [folder]   (the folder defaults to a fresh one in $TMPDIR or /tmp)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/regfile/registry_file.h"

namespace {

const char* const kKey = "Software\\QuorwickSoftware\\BL";

double Micros(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void Report(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    std::printf("%-34s median %8.1f us   p10 %8.1f   p90 %8.1f   max %9.1f\n", what, us[us.size() / 2],
                us[us.size() / 10], us[us.size() * 9 / 10], us.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    std::string dir;
    if (argc > 2) {
        dir = argv[2];
    } else {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/brimlet-bench-XXXXXX";
        if (!mkdtemp(dir.data())) return std::perror("mkdtemp"), 1;
    }
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

    std::vector<double> whole, reads, save;
    try {
        for (int i = 0; i < runs + runs / 10; ++i) {  // the first tenth warms up
            const auto t0 = std::chrono::steady_clock::now();
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            if (reg.OpenKey(kKey, false)) {
                reg.ReadInteger("Delay");
                reg.CloseKey();
            }
            reg.RootKey = RegistryRoot::LocalMachine;
            if (reg.OpenKey(kKey, false)) {
                reg.ReadInteger("Sound");
                reg.CloseKey();
            }
            const auto t1 = std::chrono::steady_clock::now();
            reg.RootKey = RegistryRoot::LocalMachine;
            if (reg.OpenKey(kKey, true)) {
                reg.WriteInteger("Delay", 2 + i % 3);
                reg.WriteInteger("Sound", i % 2);
                reg.CloseKey();
            }
            const auto t2 = std::chrono::steady_clock::now();
            if (i < runs / 10) continue;
            whole.push_back(Micros(t2 - t0));
            reads.push_back(Micros(t1 - t0));
            save.push_back(Micros(t2 - t1));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("registry file %s, %d runs\n", RegistryFilePath(RegistryRoot::LocalMachine).c_str(), runs);
    Report("two reads (2 opens)", reads);
    Report("save (open-create, 2 writes)", save);
    Report("whole sequence", whole);
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
