// The registry file shared by several processes: the lock keeps sessions apart, and the
// atomic replace leaves the file whole whenever a writer dies.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "platform/forms.h"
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
    std::printf(
        "[ figures  ] 2 processes x %d load+save runs (3 writes each): %.2f s, %.0f us per run; "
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
        usleep(std::uniform_int_distribution<useconds_t>(0, 50000)(random));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        const auto values = ValuesOfWholeFile(Slurp(file));
        ASSERT_TRUE(values) << "round " << round << ":\n" << Slurp(file);
        const uint32_t delay = (*values)[0], sound = (*values)[1];
        EXPECT_EQ(sound, delay) << "both values of a save, or neither";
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
    std::printf(
        "[ figures  ] %d writers killed in %.2f s after %u saves in all; %d left half a save, "
        "%d left a temporary file\n",
        kKills, seconds, last, halfSaves, tempLeft);
}

volatile sig_atomic_t gEnding = 0;

// A program that waits for the lock held by another process: a signal that ends the program
// (SIGTERM here) runs its handler during the wait, as the program's own handler does (with
// SA_RESTART, noting the end for the event loop and cutting waits short), and the open returns
// well within the program's bound, so the program gets back to its loop and ends with exit code
// 0. A wait that blocked in flock would restart after the handler and never return while the
// lock is held.
TEST(RegistryFileProcesses, SignalDuringTheLockWaitEndsTheProgram) {
    auto fixture = MakeRegistryFixture();
    const std::string file = LocalMachineFile();
    Spit(file, WholeFile(0, 0, 0));
    const int holder = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct sigaction action {};
        action.sa_handler = [](int) {
            TApplication::Ending();
            gEnding = 1;
        };
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
        bool failed = false;
        try {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            reg.OpenKey(kKey, false);
            reg.WriteInteger("Delay", 1);
            reg.CloseKey();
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
    EXPECT_LT(seconds, kEndBound / 1000.0);
    std::printf("[ figures  ] the program ended %.3f s after the signal (its bound: %d ms)\n", seconds, kEndBound);
    ::close(holder);
    EXPECT_EQ(Slurp(file), WholeFile(0, 0, 0));
}

// ---- Two users of one machine. These run as root, which takes the part of each user in a
// child of its own (what setpriv --reuid --regid --clear-groups does); skipped otherwise.

constexpr uid_t kUser = 4242, kOther = 4343;

// Makes the calling process user, for good.
void BecomeUser(uid_t user) {
    if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) _exit(90);
}

// Runs body as user in a child process; its exit code (128 + the signal when killed).
int AsUser(uid_t user, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        BecomeUser(user);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A save of Delay as the program makes one: 0 when saved, 1 with the error on standard error.
int SaveDelay(int32_t delay) {
    try {
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        if (!reg.OpenKey(kKey, true)) return 2;
        reg.WriteInteger("Delay", delay);
        reg.CloseKey();
        return 0;
    } catch (const ERegistryException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class TwoUsers : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to be two users";
        base_ = std::filesystem::path(file_).parent_path().parent_path().parent_path();
        ::chmod(base_.c_str(), 0755);  // the users reach their folders through it
    }
    // A file or folder made as root, then given to owner.
    void give(const std::string& path, uid_t owner, mode_t mode) {
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
        if (!std::filesystem::is_symlink(path)) {
            ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
    }

    std::unique_ptr<RegistryFixture> fixture_ = MakeRegistryFixture();
    const std::string file_ = LocalMachineFile();
    std::string base_;
};

// Settings as an older program left them, readable by all (0644 in 0755 folders), and another
// user who holds the lock with a read-only flock (or root's lock in its place): the owner's
// save goes through at once, and leaves the folder, the file and the lock to the owner alone.
TEST_F(TwoUsers, AnotherUsersHoldOnTheLockStallsNoSave) {
    const std::string folder = std::filesystem::path(file_).parent_path(), lock = file_ + ".lock";
    for (const bool rootsLock : {false, true}) {
        SCOPED_TRACE(rootsLock ? "a lock of root's" : "a lock held by another user");
        fixture_->reset();
        Spit(file_, WholeFile(3, 0, 0));
        Spit(lock, "");
        give(folder + "/..", kUser, 0755);
        give(folder, kUser, 0755);
        give(file_, kUser, 0644);
        give(lock, rootsLock ? 0 : kUser, 0644);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        if (holder == 0) {
            BecomeUser(kOther);
            const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_SH) != 0) _exit(1);
            [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
            pause();
            _exit(0);
        }
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        ::close(ready[0]), ::close(ready[1]);

        const auto start = Clock::now();
        EXPECT_EQ(AsUser(kUser, [] { return SaveDelay(4); }), 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_LT(seconds, 0.5) << "no wait for the other user's hold";
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);

        EXPECT_NE(Slurp(file_).find("\"Delay\"=dword:00000004"), std::string::npos);
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(ModeOf(file_), 0600u);
        EXPECT_EQ(ModeOf(lock), 0600u);
        EXPECT_EQ(AsUser(kOther,
                         [&] {
                             return ::open(lock.c_str(), O_RDONLY) < 0 && ::open(file_.c_str(), O_RDONLY) < 0 ? 0 : 1;
                         }),
                  0)
            << "the other user can open neither the lock nor the settings any more";
    }
}

// The user's XDG_CONFIG_HOME in a folder that everyone may write (sticky, as /tmp is), where
// another user was first: the user's own link is followed, another user's link or folder never
// is, and nothing is made or written outside the user's settings folder.
TEST_F(TwoUsers, WhatAnotherUserPlantsInASharedFolderLeadsNowhere) {
    const std::string shared = base_ + "/shared", home = base_ + "/home", dotfile = home + "/dotfile";
    const std::string settings = shared + "/brimlet";
    // clang-format off
    const struct {
        const char* name;
        std::function<void()> plant;
        int saved;  // the save's exit code
        std::vector<std::string> madeInHome;  // the files the save made in the user's home
    } rows[] = {
        {"the other's link to the user's home", [&] { std::filesystem::create_directory_symlink(home, settings), give(settings, kOther, 0); }, 1, {}},
        {"the other's folder with a link to the user's file", [&] {
             std::filesystem::create_directory(settings), give(settings, kOther, 0777);
             std::filesystem::create_symlink(dotfile, settings + "/local-machine.reg"), give(settings + "/local-machine.reg", kOther, 0);
         }, 1, {}},
        {"the other's empty folder", [&] { std::filesystem::create_directory(settings), give(settings, kOther, 0777); }, 1, {}},
        {"the user's own link into the home", [&] {
             std::filesystem::create_directory(home + "/settings"), give(home + "/settings", kUser, 0700);
             std::filesystem::create_directory_symlink(home + "/settings", settings), give(settings, kUser, 0);
         }, 0, {"settings/local-machine.reg", "settings/local-machine.reg.lock"}},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(shared);
        std::filesystem::remove_all(home);
        std::filesystem::create_directory(shared);
        give(shared, 0, 01777);
        std::filesystem::create_directory(home);
        give(home, kUser, 0700);
        Spit(dotfile, "mine\n");
        give(dotfile, kUser, 0600);
        row.plant();
        setenv("XDG_CONFIG_HOME", shared.c_str(), 1);
        EXPECT_EQ(AsUser(kUser, [] { return SaveDelay(4); }), row.saved);
        EXPECT_EQ(Slurp(dotfile), "mine\n");
        std::vector<std::string> made;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
            if (entry.is_regular_file() && entry.path() != dotfile)
                made.push_back(std::filesystem::relative(entry.path(), home));
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, row.madeInHome);
        for (const auto& entry : std::filesystem::directory_iterator(shared))
            if (!entry.is_symlink() && entry.is_directory()) {
                for (const auto& inside : std::filesystem::directory_iterator(entry))
                    EXPECT_TRUE(inside.is_symlink()) << inside.path() << ": the user wrote into the other's folder";
            }
    }
}

// A copy the user may read but not write is read; a save says so, naming the file and why.
TEST_F(TwoUsers, AReadOnlyCopyIsReadAndASaveSaysWhyItFails) {
    const std::string folder = std::filesystem::path(file_).parent_path();
    const struct {
        const char* name;
        mode_t folderMode, fileMode;
        std::string why;
    } rows[] = {
        {"a read-only file", 0700, 0400, "it is read-only (Permission denied)"},
        {"a read-only folder", 0500, 0600, "its folder " + folder + " cannot be written (Permission denied)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fixture_->reset();
        Spit(file_, WholeFile(3, 0, 0));
        give(folder + "/..", kUser, 0700);
        give(file_, kUser, row.fileMode);
        give(folder, kUser, row.folderMode);
        const std::string& why = row.why;
        EXPECT_EQ(AsUser(kUser,
                         [&] {
                             try {
                                 TRegistry reg;
                                 reg.RootKey = RegistryRoot::LocalMachine;
                                 if (!reg.OpenKey(kKey, false) || reg.ReadInteger("Delay") != 3) return 2;
                                 const std::string error = ErrorOf([&] {
                                     reg.OpenKey(kKey, true);
                                     reg.WriteInteger("Delay", 4);
                                     reg.CloseKey();
                                 });
                                 if (error == "Registry file " + file_ + " cannot be saved: " + why) return 0;
                                 std::fprintf(stderr, "%s\n", error.c_str());
                                 return 3;
                             } catch (const ERegistryException& e) {
                                 std::fprintf(stderr, "%s\n", e.what());
                                 return 1;
                             }
                         }),
                  0);
        EXPECT_EQ(Slurp(file_), WholeFile(3, 0, 0));
        ::chmod(folder.c_str(), 0700);
    }
}

// A user with no home at all (no HOME, no XDG_CONFIG_HOME, none in the password database):
// the machine's settings are read, a save writes nothing anywhere and says why once.
TEST_F(TwoUsers, WithoutAHomeTheMachinesSettingsAreReadAndNothingIsWritten) {
    fixture_->presetMachine(kKey, {{"Delay", Dword(4)}, {"Sound", Dword(0)}});
    unsetenv("XDG_CONFIG_HOME");
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    EXPECT_EQ(AsUser(kUser,
                     [&] {
                         dup2(said[1], STDERR_FILENO);
                         unsetenv("HOME");
                         if (!RegistryFilePath(RegistryRoot::LocalMachine).empty()) return 2;
                         TRegistry reg;
                         reg.RootKey = RegistryRoot::LocalMachine;
                         if (!reg.OpenKey(kKey, false) || reg.ReadInteger("Delay") != 4) return 3;
                         for (int save = 0; save < 2; ++save) {
                             if (!reg.OpenKey(kKey, true)) return 4;
                             reg.WriteInteger("Delay", 2);
                             reg.CloseKey();
                         }
                         return 0;
                     }),
              0);
    ::close(said[1]);
    char text[1024] = {};
    [[maybe_unused]] const ssize_t n = read(said[0], text, sizeof text - 1);
    ::close(said[0]);
    EXPECT_EQ(std::string(text),
              "brimlet: the settings are not saved: the user's registry file has no home to be kept in: "
              "HOME is unset and the account has no home folder\n");
    EXPECT_FALSE(std::filesystem::exists("/.config/brimlet")) << "nothing made at the root";
}

}  // namespace
