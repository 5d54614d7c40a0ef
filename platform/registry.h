// The registry accessor: opens one key at a time, reads and writes 32-bit integers.
// The checks on a value's type and size, and the error messages, live here once;
// the store behind it (the real registry on Windows, a registry file elsewhere)
// only moves raw values.
#pragma once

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

struct RegistryValue {
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;

    bool operator==(const RegistryValue&) const = default;
};

// One session on the store. Every open is a fresh look at the store, so changes made by
// another process, or by hand, are seen at the next open.
class RegistryStore {
public:
    virtual ~RegistryStore() = default;
    // Opens root\path with full access, creating missing keys when create is set.
    // False when the key is missing (and not to be created) or cannot be written.
    virtual bool open(RegistryRoot root, const std::string& path, bool create) = 0;
    // The named value of the open key; nullopt when it is missing.
    virtual std::optional<RegistryValue> read(const std::string& name) = 0;
    // Stores the named value in the open key; false when that fails.
    virtual bool write(const std::string& name, const RegistryValue& value) = 0;
    virtual void close() = 0;
};

// The store of this build: the Windows registry or the registry file.
std::unique_ptr<RegistryStore> MakeRegistryStore();

class TRegistry {
public:
    TRegistry();
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    RegistryRoot RootKey = RegistryRoot::CurrentUser;

    // Closes any key that is open first; after a failed open no key is current.
    bool OpenKey(const std::string& key, bool canCreate);
    // A REG_DWORD of at most 4 bytes, as a signed integer.
    int32_t ReadInteger(const std::string& name);
    // Stores a 4-byte REG_DWORD.
    void WriteInteger(const std::string& name, int32_t value);
    void CloseKey();

private:
    std::unique_ptr<RegistryStore> store_;
    bool keyOpen_ = false;
};
