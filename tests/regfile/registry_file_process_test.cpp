// The registry file shared by several processes: the lock keeps sessions apart, and the
// atomic replace leaves the file whole whenever a writer dies.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "tests/regfile/regfile_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// The whole file as these tests' saves leave it. Dwords have a fixed width, so no torn
// or half-written file can pass for a whole one.
std::string WholeFile(uint32_t delay, uint32_t sound, uint32_t counter) {
    char values[128];
    std::snprintf(values, sizeof values, "\"Delay\"=dword:%08x\n\"Sound\"=dword:%08x\n\"Counter\"=dword:%08x\n", delay,
                  sound, counter);
    return std::string("Windows Registry Editor Version 5.00\n\n; kept through every save\n") +
           "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Multi\"=hex(7):41,00,00,00,42,00,00,00,\\\n  00,00\n\n" +
           "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n" + values + "\n[HKEY_CURRENT_USER\\Software]\n";
}

// Delay, Sound and Counter of a whole file; nullopt for anything else.
std::optional<std::array<uint32_t, 3>> ValuesOfWholeFile(const std::string& text) {
    std::array<uint32_t, 3> v{};
    const char* names[] = {"\"Delay\"=dword:", "\"Sound\"=dword:", "\"Counter\"=dword:"};
    for (int i = 0; i < 3; ++i) {
        const size_t at = text.find(names[i]);
        if (at == std::string::npos) return std::nullopt;
        v[i] = uint32_t(std::strtoul(text.substr(at + std::strlen(names[i]), 8).c_str(), nullptr, 16));
    }
    if (text != WholeFile(v[0], v[1], v[2])) return std::nullopt;
    return v;
}

// One process's share: a load and a save per run, as the program does them, plus a
// counter that loses counts if two sessions ever overlap.
int LoadAndSave(int id, int runs) {
    try {
        for (int i = 0; i < runs; ++i) {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            if (!reg.OpenKey(kKey, false)) return 2;
            const int32_t delay = reg.ReadInteger("Delay");
            const int32_t sound = reg.ReadInteger("Sound");
            reg.CloseKey();
            if (delay != sound) return 3;  // saw half of another process's save
            if (!reg.OpenKey(kKey, true)) return 4;
            const int32_t counter = reg.ReadInteger("Counter");
            reg.WriteInteger("Delay", id * 10000 + i);
            reg.WriteInteger("Sound", id * 10000 + i);
            reg.WriteInteger("Counter", counter + 1);
            reg.CloseKey();
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d: %s\n", id, e.what());
        return 5;
    }
}

TEST(RegistryFileProcesses, TwoProcessesLoadingAndSavingKeepTheFileWhole) {
    auto fixture = MakeRegistryFixture();
    const std::string file = LocalMachineFile();
    Spit(file, WholeFile(0, 0, 0));
    constexpr int kRuns = 1000;

    const auto start = Clock::now();
    std::vector<pid_t> children;
    for (int id : {1, 2}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(LoadAndSave(id, kRuns));
        children.push_back(pid);
    }
    // Meanwhile the file is read as any program would, without the lock.
    int looks = 0, notWhole = 0;
    std::vector<int> status(children.size(), -1);
    for (size_t done = 0; done < children.size();) {
        ++looks;
        if (!ValuesOfWholeFile(Slurp(file))) ++notWhole;
        usleep(100);  // leaves the CPUs to the two writers
        for (size_t i = 0; i < children.size(); ++i)
            if (status[i] == -1 && waitpid(children[i], &status[i], WNOHANG) == children[i]) ++done;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    for (int s : status) EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << "child status " << s;
    EXPECT_EQ(notWhole, 0) << "of " << looks;
    const auto values = ValuesOfWholeFile(Slurp(file));
    ASSERT_TRUE(values);
    EXPECT_EQ((*values)[2], 2u * kRuns) << "every save counted once";
    EXPECT_EQ((*values)[0], (*values)[1]);
    EXPECT_TRUE((*values)[0] == 10000 + kRuns - 1 || (*values)[0] == 20000 + kRuns - 1) << (*values)[0];
    std::printf("[ figures  ] 2 processes x %d load+save runs (3 writes each): %.2f s, %.0f us per run; "
                "%d unlocked reads of the file, %d of them not whole\n",
                kRuns, seconds, seconds * 1e6 / (2 * kRuns), looks, notWhole);
}

TEST(RegistryFileProcesses, WriterKilledAtRandomMomentsLeavesOldOrNewFile) {
    auto fixture = MakeRegistryFixture();
    const std::string file = LocalMachineFile();
    Spit(file, WholeFile(0, 0, 0));
    constexpr int kKills = 40;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    uint32_t last = 0;
    int halfSaves = 0, tempLeft = 0;
    const auto start = Clock::now();
    for (int round = 0; round < kKills; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                for (;;) {  // saves one more than the last whole save into Delay, then Sound, until killed
                    TRegistry reg;
                    reg.RootKey = RegistryRoot::LocalMachine;
                    if (!reg.OpenKey(kKey, true)) _exit(4);
                    const int32_t next = reg.ReadInteger("Sound") + 1;
                    reg.WriteInteger("Delay", next);
                    reg.WriteInteger("Sound", next);
                    reg.CloseKey();
                }
            } catch (...) {
                _exit(5);
            }
        }
        usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        const auto values = ValuesOfWholeFile(Slurp(file));
        ASSERT_TRUE(values) << "round " << round << ":\n" << Slurp(file);
        const uint32_t delay = (*values)[0], sound = (*values)[1];
        EXPECT_TRUE(sound == delay || sound + 1 == delay) << delay << " " << sound;
        EXPECT_GE(delay, last);
        EXPECT_EQ((*values)[2], 0u);
        last = delay;
        halfSaves += sound + 1 == delay;  // killed between the two writes of a save
        tempLeft += std::filesystem::exists(file + ".tmp");

        TRegistry reg;  // the lock died with the writer
        reg.RootKey = RegistryRoot::LocalMachine;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_EQ(uint32_t(reg.ReadInteger("Delay")), delay);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(last, 0u) << "the writers got some saves done";
    std::printf("[ figures  ] %d writers killed in %.2f s after %u saves in all; %d killed between Delay and Sound, "
                "%d left a temporary file\n",
                kKills, seconds, last, halfSaves, tempLeft);
}

volatile sig_atomic_t gEnding = 0;

// A program that waits for the lock held by another process: a signal that ends the program
// (SIGTERM here) runs its handler during the wait, as the program's own handler does (with
// SA_RESTART, noting the end for the event loop), and the open returns by the bound, so the
// program gets back to its loop and ends with exit code 0. A wait that blocked in flock
// would restart after the handler and never return while the lock is held.
TEST(RegistryFileProcesses, SignalDuringTheLockWaitEndsTheProgram) {
    auto fixture = MakeRegistryFixture();
    const std::string file = LocalMachineFile();
    Spit(file, WholeFile(0, 0, 0));
    const int holder = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct sigaction action {};
        action.sa_handler = [](int) { gEnding = 1; };
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
        bool failed = false;
        try {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            reg.OpenKey(kKey, false);
        } catch (const ERegistryException&) {
            failed = true;
        }
        _exit(failed && gEnding ? 0 : 1);  // the loop sees the noted end
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    usleep(200000);  // the child is in its wait by now
    const auto signalled = Clock::now();
    kill(pid, SIGTERM);
    int status = -1;
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() - signalled < std::chrono::seconds(10)) usleep(10000);
    const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    if (status == -1) kill(pid, SIGKILL), waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " after " << seconds << " s";
    std::printf("[ figures  ] the program ended %.3f s after the signal (the wait's bound: %lld s)\n", seconds,
                static_cast<long long>(kRegistryLockWait.count()));
    ::close(holder);
    EXPECT_EQ(Slurp(file), WholeFile(0, 0, 0));
}

}  // namespace
