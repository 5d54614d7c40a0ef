// Times the settings accesses through TRegistry on the real registry, as the program
// makes them (a fresh accessor each time): open/read/close and open-create/write/close,
// on the machine key and on its VirtualStore copy. Prints the median and the best of
// 7 batches, in microseconds per access. Usage: registry_win32_bench [ROUNDS_PER_BATCH]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/win32/registry_fixture_win32.h"

using namespace regtest;

namespace {

struct Timing {
    double median, best;
};

template <typename Access>
Timing MicrosecondsPerAccess(int rounds, Access access) {
    std::array<double, 7> batches;
    for (double& batch : batches) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) access(i);
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        batch = elapsed.count() / rounds;
    }
    std::sort(batches.begin(), batches.end());
    return {batches[batches.size() / 2], batches.front()};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    Win32RegistryFixture fixture;
    int64_t sum = 0;
    for (const Hive* hive : {&kMachine, &kVirtualStore}) {
        fixture.reset();
        if (hive == &kVirtualStore) fixture.denyWrites(kMachine);
        const Timing write = MicrosecondsPerAccess(rounds, [](int i) {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            if (!reg.OpenKey(kSettingsKey, true)) std::abort();
            reg.WriteInteger("Delay", i);
            reg.CloseKey();
        });
        const Timing read = MicrosecondsPerAccess(rounds, [&sum](int) {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            if (!reg.OpenKey(kSettingsKey, false)) std::abort();
            sum += reg.ReadInteger("Delay");
            reg.CloseKey();
        });
        if (!ReadRaw(hive->root, hive->path(kSettingsKey), L"Delay")) std::abort();  // landed where meant
        std::printf("%-13s open/read/close %6.1f us (best %6.1f)   open-create/write/close %6.1f us (best %6.1f)\n",
                    hive == &kMachine ? "machine key" : "VirtualStore", read.median, read.best, write.median,
                    write.best);
    }
    fixture.reset();
    return sum == 2 * 7 * int64_t(rounds) * (rounds - 1) ? 0 : 1;
}
