// The Win32 registry fixture, with the hands the Windows-only tests need beyond the
// shared fixture: raw access to either hive, and write denial in one of them.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <optional>
#include <string>

#include "tests/registry_fixture.h"

// In a namespace of their own: the tests link the program's code, which has names like these.
namespace regtest {

inline const std::string kSettingsKey = "Software\\QuorwickSoftware\\BL";
inline const std::string kPolicyKey = "Software\\Policies\\QuorwickSoftware\\BL";

// The two places a machine key can live: the machine hive, and the user's VirtualStore
// copy, through which the store sees the machine key when it may not write that key.
struct Hive {
    HKEY root;
    std::wstring prefix;
    std::wstring path(const std::string& key) const;
};
inline const Hive kMachine{HKEY_LOCAL_MACHINE, L""};
inline const Hive kVirtualStore{HKEY_CURRENT_USER, L"Software\\Classes\\VirtualStore\\MACHINE\\"};

std::wstring Wide(const std::string& utf8);
bool KeyExists(HKEY root, const std::wstring& key);
std::optional<RegistryValue> ReadRaw(HKEY root, const std::wstring& key, const std::wstring& name);
void WriteRaw(HKEY root, const std::wstring& key, const std::wstring& name, const RegistryValue& value);
void DeleteTree(HKEY root, const std::wstring& key);

class Win32RegistryFixture final : public RegistryFixture {
public:
    void reset() override;
    void put(const std::string& key, const std::string& name, const RegistryValue& value) override;
    std::optional<RegistryValue> get(const std::string& key, const std::string& name) override;
    bool keyExists(const std::string& key) override;
    void denyWrites() override;
    void presetMachine(const std::string& key, const Values& values) override;
    std::optional<RegistryValue> getMachine(const std::string& key, const std::string& name) override;
    void putCopy(const std::string& key, const std::string& name, const RegistryValue& value) override;
    std::optional<RegistryValue> getCopy(const std::string& key, const std::string& name) override;
    void removeCopy(const std::string& key) override;
    void setPolicy(const std::string& key, const Values& values) override;
    // The tests run with full rights, as an elevated program.
    bool writesMachineKey() override { return true; }
    // The settings key of one hive refuses full access and cannot be created.
    void denyWrites(const Hive& hive) { denyWrites(hive, kSettingsKey); }
    void denyWrites(const Hive& hive, const std::string& key);
};

}  // namespace regtest
