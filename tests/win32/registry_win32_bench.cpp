// Times the settings accesses through TRegistry on the real registry, as the program
// makes them (a fresh accessor each time): open/read/close and open-create/write/close,
// on the machine key and on its VirtualStore copy. Usage: registry_win32_bench [ROUNDS]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/win32/registry_fixture_win32.h"

namespace {

template <typename Access>
double MicrosecondsPerAccess(int rounds, Access access) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) access(i);
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
    Win32RegistryFixture fixture;
    int64_t sum = 0;
    for (const Hive* hive : {&kMachine, &kVirtualStore}) {
        fixture.reset();
        if (hive == &kVirtualStore) fixture.denyWrites(kMachine);
        const double write = MicrosecondsPerAccess(rounds, [](int i) {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            if (!reg.OpenKey(kSettingsKey, true)) std::abort();
            reg.WriteInteger("Delay", i);
            reg.CloseKey();
        });
        const double read = MicrosecondsPerAccess(rounds, [&sum](int) {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            if (!reg.OpenKey(kSettingsKey, false)) std::abort();
            sum += reg.ReadInteger("Delay");
            reg.CloseKey();
        });
        if (!ReadRaw(hive->root, hive->path(kSettingsKey), L"Delay")) std::abort();  // landed where meant
        std::printf("%-13s open/read/close %7.1f us   open-create/write/close %7.1f us   (%d rounds)\n",
                    hive == &kMachine ? "machine key" : "VirtualStore", read, write, rounds);
    }
    fixture.reset();
    return sum == 2 * int64_t(rounds) * (rounds - 1) ? 0 : 1;
}
