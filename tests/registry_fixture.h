// Puts the registry store of this build into known states, behind the program's back,
// and reads it back: the tests' hands on the store. One implementation per store.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

class RegistryFixture {
public:
    using Values = std::vector<std::pair<std::string, RegistryValue>>;

    virtual ~RegistryFixture() = default;
    // A store without the settings key, that the program may write.
    virtual void reset() = 0;
    // Stores a raw value of any type and size under HKEY_LOCAL_MACHINE\key, creating the key.
    virtual void put(const std::string& key, const std::string& name, const RegistryValue& value) = 0;
    // The raw value where the program would read it; nullopt when missing.
    virtual std::optional<RegistryValue> get(const std::string& key, const std::string& name) = 0;
    virtual bool keyExists(const std::string& key) = 0;
    // From now on the store can be neither created nor written: opens with full access fail.
    virtual void denyWrites() = 0;

    // The two places behind HKEY_LOCAL_MACHINE\key for a user who may not write the machine's
    // key: that key, as an administrator presets it (made read-only for the user, whatever
    // values holds), and the user's copy, which takes the program's writes.
    virtual void presetMachine(const std::string& key, const Values& values) = 0;
    virtual std::optional<RegistryValue> getMachine(const std::string& key, const std::string& name) = 0;
    virtual void putCopy(const std::string& key, const std::string& name, const RegistryValue& value) = 0;
    virtual std::optional<RegistryValue> getCopy(const std::string& key, const std::string& name) = 0;
    virtual void removeCopy(const std::string& key) = 0;
    // The administrator's policy at HKEY_LOCAL_MACHINE\key, holding exactly values; none at
    // all when values is empty.
    virtual void setPolicy(const std::string& key, const Values& values) = 0;
    // Whether the program, as the tests run it on a store just reset, writes the machine's key
    // itself (an elevated program on Windows) rather than a copy of the user's own.
    virtual bool writesMachineKey() = 0;
};

std::unique_ptr<RegistryFixture> MakeRegistryFixture();

inline RegistryValue Dword(uint32_t v) {
    return {kRegDword, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
}

// What the first start leaves of a default value in a store just reset: the machine's key
// itself is created with it; a user's copy takes nothing, the default being the tier below.
inline std::optional<RegistryValue> FirstStartValue(RegistryFixture& store, uint32_t value) {
    return store.writesMachineKey() ? std::optional(Dword(value)) : std::nullopt;
}

// The message of the registry error an action raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ERegistryException& e) {
        return e.what();
    }
    return "(no error)";
}
