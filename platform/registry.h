// The registry accessor: opens one key at a time, reads and writes 32-bit integers.
// The checks on a value's type and size, and the error messages, live here once;
// the store behind it (the real registry on Windows, a registry file elsewhere)
// only moves raw values.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

enum class RegistryRoot { LocalMachine, CurrentUser };

// Value types, numbered as the registry numbers them.
enum : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
};

class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Another program holds the store for now: the same access may succeed a moment later. The
// message says how long it was waited for.
class ERegistryBusy : public ERegistryException {
public:
    // MESSAGE, an N_() text, in the user's language: its placeholders take ARGUMENTS, then the
    // seconds waited.
    ERegistryBusy(const char* message, std::vector<std::string> arguments, double seconds);
    // The same, after a wait of `seconds` in all.
    ERegistryBusy After(double seconds) const { return {message_, arguments_, seconds}; }

private:
    const char* message_;
    std::vector<std::string> arguments_;
};

struct RegistryValue {
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;

    bool operator==(const RegistryValue&) const = default;
};

// The layers that make up a key of the local machine, from the one that wins: a policy the
// administrator fixed (Software\Policies\... of the local machine, only ever read), the key
// the program writes (the user's own copy), and the administrator's preset behind that copy.
// A key the program may write in place (an elevated program on Windows, a key of the current
// user) has no preset: the key itself is the copy.
enum class RegistryLayer { Policy, Copy, Preset };

// One session on the store. Every open is a fresh look at the store, so changes made by
// another process, or by hand, are seen at the next open. Which layer wins is TRegistry's
// rule; the store only moves raw values to and from each layer.
class RegistryStore {
public:
    virtual ~RegistryStore() = default;
    // Opens root\path with full access, creating missing keys when create is set, with the
    // layers behind it. False when the key is missing from the copy and the preset (and is not
    // to be created), or cannot be written.
    virtual bool open(RegistryRoot root, const std::string& path, bool create) = 0;
    // How long the next opens wait for another program that holds the store, where one can;
    // nullopt: the store's own bound.
    virtual void setLockWait(std::optional<std::chrono::milliseconds>) {}
    // The named value in one layer of the open key; nullopt when that layer lacks it.
    virtual std::optional<RegistryValue> read(RegistryLayer layer, const std::string& name) = 0;
    // Stores the named value in the copy; false when that fails. A store may hold the writes
    // of a session until flush, so that they reach the copy together or not at all.
    virtual bool write(const std::string& name, const RegistryValue& value) = 0;
    // Makes the session's writes last; throws ERegistryException, naming where and why, when
    // they cannot. Writes that are not flushed are dropped at close.
    virtual void flush() {}
    virtual void close() = 0;
    // Whether the open key's copy has a preset behind it; false where the key itself is the copy.
    virtual bool hasPreset() const = 0;
};

// The store of this build: the Windows registry or the registry file.
std::unique_ptr<RegistryStore> MakeRegistryStore();

// The key that holds the policies for path, a key of the local machine:
// Software\Policies\<the rest> for Software\<the rest>; "" for a key outside Software.
std::string PolicyKeyPath(const std::string& path);

// Waits on the store (for another program's lock) end by this time at the latest, with an
// error: the program is ending and has a bound to end within. An earlier end stays;
// time_point::max() lifts it (a new run). Safe in a signal's handler.
void EndRegistryWaitsBy(std::chrono::steady_clock::time_point end);
std::chrono::steady_clock::time_point RegistryWaitsEnd();

// The codes a policy may set a value to; a value without one is never fixed by policy.
struct PolicyRange {
    std::string name;
    int32_t min, max;
};

// The built-in default of a value: the lowest tier, below the preset.
struct RegistryDefault {
    std::string name;
    int32_t value;
};

class TRegistry {
public:
    TRegistry();
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    RegistryRoot RootKey = RegistryRoot::CurrentUser;
    // The values of the key that a policy may fix, set before the open.
    std::vector<PolicyRange> PolicyRanges;
    // The values of the key that have a built-in default, set before the open.
    std::vector<RegistryDefault> Defaults;
    // How long an open waits for another program that holds the store (nullopt: the store's
    // own bound, and never past the program's end). The file is still read when the wait ends
    // first; the writes then fail at CloseKey with ERegistryBusy.
    std::optional<std::chrono::milliseconds> LockWait;

    // Closes any key that is open first; after a failed open no key is current.
    bool OpenKey(const std::string& key, bool canCreate);
    // A REG_DWORD of exactly 4 bytes, as a signed integer: the policy's when it fixes the
    // value, else the copy's, else the preset's, else the default. The copy's errors are
    // raised; an invalid preset value is reported once per run and passed over, as the
    // administrator's to mend.
    int32_t ReadInteger(const std::string& name);
    // Stores a 4-byte REG_DWORD in the copy, only where it matters: never over a value the
    // policy fixes (the copy keeps its own for the day the policy goes), and never a value
    // the copy lacks that equals what the preset, or else the default, gives (the user keeps
    // following them). The writes of a session reach the store together, at CloseKey.
    void WriteInteger(const std::string& name, int32_t value);
    // Whether the policy fixes the named value of the open key.
    bool FixedByPolicy(const std::string& name);
    // Saves the session's writes, all or none, and closes the key; throws when they cannot be
    // saved (the key is closed all the same).
    void CloseKey();

private:
    // The policy's value for name when it holds one in range; an invalid one is reported
    // once per run and taken as unset.
    std::optional<int32_t> policy(const std::string& name);
    // What the tiers below the copy give: the preset's value, else the default.
    std::optional<int32_t> belowCopy(const std::string& name);

    std::unique_ptr<RegistryStore> store_;
    bool keyOpen_ = false;
    std::string key_;  // the key last opened, as the program names it
};
