// The registry on systems without one: each root is a text file in the registry export
// format, which people can read, edit by hand, and move to and from Windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"

// $XDG_CONFIG_HOME/brimlet/local-machine.reg (or current-user.reg), with $HOME/.config
// when XDG_CONFIG_HOME is unset, empty or relative. Read from the environment at every call.
std::string RegistryFilePath(RegistryRoot root);

// The store over the registry file. An open takes an exclusive lock on "<file>.lock" and
// reads the whole file; the lock is held until close, so a session of opens, reads and
// writes is not interleaved with another process's. Each write replaces the file at once.
// Two stores of one process must not hold keys open at the same time: the second open
// would wait for the first close.
class RegistryFileStore final : public RegistryStore {
public:
    ~RegistryFileStore() override;
    // Throws ERegistryException naming the file and line when the file is damaged.
    bool open(RegistryRoot root, const std::string& path, bool create) override;
    std::optional<RegistryValue> read(const std::string& name) override;
    bool write(const std::string& name, const RegistryValue& value) override;
    void close() override;

    // One logical line of the file: a value's wrapped lines are one entry.
    struct Entry {
        enum Kind { Other, Blank, Section, Value } kind = Other;
        std::string text{};  // the exact bytes, line ends included
        std::string key{};   // Section: the full key name, lower case
        std::string name{};  // Value: the name as written ("" for @)
        RegistryValue value{};
    };

private:
    bool save(const std::vector<Entry>& entries);

    std::string file_;
    std::string root_;  // "HKEY_LOCAL_MACHINE"
    std::string path_;  // the open key below the root, as the program spells it
    std::string key_;   // the open key's full name, lower case
    std::string eol_ = "\n";
    unsigned mode_ = 0;  // the file's permissions, kept through saves; 0 while there is no file
    int lock_ = -1;
    std::vector<Entry> entries_;
};
