// The registry on systems without one: each root is a text file in the registry export
// format, which people can read, edit by hand, and move to and from Windows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/regfile/registry_text.h"
#include "platform/registry.h"

// The user's file: $XDG_CONFIG_HOME/brimlet/local-machine.reg (or current-user.reg), with
// $HOME/.config when XDG_CONFIG_HOME is unset, empty or relative, and the account's home
// from the password database when HOME is too; "" when there is none. Read from the
// environment at every call.
std::string RegistryFilePath(RegistryRoot root);

// The machine's file behind the user's local-machine.reg: brimlet/local-machine.reg in the
// first folder of $XDG_CONFIG_DIRS (default /etc/xdg) that holds one; "" when none does.
// Administrators write it; the program only reads it.
std::string MachineRegistryFilePath();

// Where a policy may come from. The file is read for the policy whatever XDG_CONFIG_DIRS says;
// the preset's file gives one too when it is as safe. A policy counts only from a file that
// root owns (or owner, when tests name one) and no one else can write, in folders no one else
// can write: a user's own machine's file gives their preset, never their policy.
struct PolicySource {
    std::string file = "/etc/xdg/brimlet/local-machine.reg";
    uid_t owner = 0;
};
extern PolicySource MachinePolicySource;

// How long an open waits, unless told otherwise, for another process that holds the user's
// file's lock before it reads the file without it; the writes then fail.
inline constexpr std::chrono::seconds kRegistryLockWait{2};

// A registry file larger than this is refused with an error rather than read into memory.
inline constexpr size_t kRegistryFileMaxBytes = size_t(64) << 20;

// The store over the registry files. Under HKEY_LOCAL_MACHINE a key has the user's file as
// its copy, the machine's file as its preset, and its policy in the machine's files that may
// give one; the key exists if the user's file or the machine's has it. Every write goes to the
// user's file. A machine's file that cannot be read, or is damaged, is said once per run on
// standard error and passed over: the administrator mends it, not the user.
//
// An open takes an exclusive lock on "<user's file>.lock" and reads each file once; the lock
// is held until close, so a session of opens, reads and writes is not interleaved with
// another process's. The writes of a session replace the user's file once, at flush, in the
// encoding (UTF-8, or UTF-16LE with a byte-order mark) and the line ends it came in; a session
// that changes nothing leaves it as it is. The file, its lock and its folder are the user's
// alone (0600, 0600, 0700). A user's file that is a symbolic link stays one: its final target is
// replaced, and the lock is beside that; a link or folder of another user's (not root's) is
// never followed. Where the file cannot be written (a read-only file or folder, a lock that
// cannot be made, no home, or another process holds the lock past the wait) it is still read,
// and the writes fail at flush saying why (ERegistryBusy when the lock was held). Two
// stores of one process must not hold keys open at the same time: the second open would wait
// for the first close, and give up at kRegistryLockWait.
class RegistryFileStore final : public RegistryStore {
public:
    ~RegistryFileStore() override;
    // Throws ERegistryException naming the file when it is damaged (with the line), is not a
    // plain file, is too large, cannot be read, or lies behind another user's link or folder.
    bool open(RegistryRoot root, const std::string& path, bool create) override;
    // The wait for another process's lock, kRegistryLockWait unless set; the program's end cuts
    // it short.
    void setLockWait(std::optional<std::chrono::milliseconds> wait) override;
    std::optional<RegistryValue> read(RegistryLayer layer, const std::string& name) override;
    bool write(const std::string& name, const RegistryValue& value) override;
    // Throws naming the file and why when the writes cannot be saved; with no home to keep the
    // file in, says so once on standard error and drops them.
    void flush() override;
    void close() override;
    bool hasPreset() const override { return root_ == regtext::rootName(RegistryRoot::LocalMachine); }

private:
    int save();
    // Reads the preset and the policy of the open key; whether the machine's file may have the
    // key (it does, or it is there but cannot be used).
    bool loadMachine();

    std::string file_;    // the user's file, as named
    std::string target_;  // the user's file once its links are followed, which the writes replace
    std::string root_;    // "HKEY_LOCAL_MACHINE"
    std::string path_;    // the open key below the root, as the program spells it
    std::string key_;     // the open key's full name, lower case
    unsigned mode_ = 0;   // the user's file's permissions; 0 while there is no file
    int lock_ = -1;       // -1 when the session cannot write
    bool open_ = false;
    bool dirty_ = false;                 // written and not yet saved
    std::string cannotSave_;             // why the writes cannot be saved, in the user's language; "" when they can
    std::optional<ERegistryBusy> busy_;  // the lock held by another process past the wait
    std::chrono::milliseconds lockWait_ = kRegistryLockWait;
    regtext::File user_;
    regtext::File machine_;                // empty when there is no machine's file
    std::string policyKey_;                // the full name of the open key's policy, lower case
    std::vector<regtext::File> policies_;  // the machine's files that give a policy, the first winning
};
