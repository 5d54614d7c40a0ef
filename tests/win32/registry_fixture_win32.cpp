// The registry fixture on Windows: the real registry, reached directly.
// Write denial gives the settings key a security that lets everyone only read. reset
// unlocks the key before deleting it, so that a run killed in the middle of a test
// leaves nothing the next run cannot clean.
#include "tests/win32/registry_fixture_win32.h"

#include <stdexcept>

namespace regtest {
namespace {

std::string Narrow(const std::wstring& wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

void Check(LSTATUS status, const char* what, const std::wstring& key) {
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " on '" + Narrow(key) + "' failed with error " +
                                 std::to_string(status));
}

// Replaces the key's DACL (nullptr: everyone may do anything). Its owner may, whatever the DACL says.
void SetDacl(HKEY root, const std::wstring& key, PACL dacl) {
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
    HKEY handle;
    Check(RegOpenKeyExW(root, key.c_str(), 0, WRITE_DAC, &handle), "RegOpenKeyExW(WRITE_DAC)", key);
    const LSTATUS status = RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, &descriptor);
    RegCloseKey(handle);
    Check(status, "RegSetKeySecurity", key);
}

void AllowOnlyReading(HKEY root, const std::wstring& key) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    alignas(DWORD) BYTE buffer[256];
    auto* dacl = reinterpret_cast<PACL>(buffer);
    InitializeAcl(dacl, sizeof buffer, ACL_REVISION);
    AddAccessAllowedAce(dacl, ACL_REVISION, KEY_READ, everyone);
    FreeSid(everyone);
    SetDacl(root, key, dacl);
}

}  // namespace

std::wstring Hive::path(const std::string& key) const {
    return prefix + Wide(key);
}

std::wstring Wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY handle;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

std::optional<RegistryValue> ReadRaw(HKEY root, const std::wstring& key, const std::wstring& name) {
    HKEY handle;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<RegistryValue> value;
    if (RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        value = RegistryValue{type, std::vector<uint8_t>(size)};
        const LSTATUS status = RegQueryValueExW(handle, name.c_str(), nullptr, &type, value->data.data(), &size);
        RegCloseKey(handle);
        Check(status, "RegQueryValueExW", key);
        return value;
    }
    RegCloseKey(handle);
    return value;
}

void WriteRaw(HKEY root, const std::wstring& key, const std::wstring& name, const RegistryValue& value) {
    HKEY handle;
    Check(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
          "RegCreateKeyExW", key);
    const LSTATUS status =
        RegSetValueExW(handle, name.c_str(), 0, value.type, value.data.data(), DWORD(value.data.size()));
    RegCloseKey(handle);
    Check(status, "RegSetValueExW", key);
}

void DeleteTree(HKEY root, const std::wstring& key) {
    const LSTATUS status = RegDeleteTreeW(root, key.c_str());
    if (status != ERROR_FILE_NOT_FOUND) Check(status, "RegDeleteTreeW", key);
}

namespace {

// Deletes a key that denyWrites may have locked.
void Remove(const Hive& hive, const std::string& settingsKey) {
    const std::wstring key = hive.path(settingsKey);
    if (!KeyExists(hive.root, key)) return;
    SetDacl(hive.root, key, nullptr);
    DeleteTree(hive.root, key);
}

}  // namespace

void Win32RegistryFixture::reset() {
    Remove(kMachine, kSettingsKey);
    Remove(kVirtualStore, kSettingsKey);
    Remove(kMachine, kPolicyKey);
}

void Win32RegistryFixture::put(const std::string& key, const std::string& name, const RegistryValue& value) {
    const Hive& hive = KeyExists(kVirtualStore.root, kVirtualStore.path(key)) ? kVirtualStore : kMachine;
    WriteRaw(hive.root, hive.path(key), Wide(name), value);
}

std::optional<RegistryValue> Win32RegistryFixture::get(const std::string& key, const std::string& name) {
    const Hive& hive = KeyExists(kVirtualStore.root, kVirtualStore.path(key)) ? kVirtualStore : kMachine;
    return ReadRaw(hive.root, hive.path(key), Wide(name));
}

bool Win32RegistryFixture::keyExists(const std::string& key) {
    return KeyExists(kVirtualStore.root, kVirtualStore.path(key)) || KeyExists(kMachine.root, kMachine.path(key));
}

void Win32RegistryFixture::denyWrites() {
    denyWrites(kMachine);
    denyWrites(kVirtualStore);
}

void Win32RegistryFixture::presetMachine(const std::string& key, const Values& values) {
    Remove(kMachine, key);
    for (const auto& [name, value] : values) WriteRaw(kMachine.root, kMachine.path(key), Wide(name), value);
    denyWrites(kMachine, key);
}

std::optional<RegistryValue> Win32RegistryFixture::getMachine(const std::string& key, const std::string& name) {
    return ReadRaw(kMachine.root, kMachine.path(key), Wide(name));
}

void Win32RegistryFixture::putCopy(const std::string& key, const std::string& name, const RegistryValue& value) {
    WriteRaw(kVirtualStore.root, kVirtualStore.path(key), Wide(name), value);
}

std::optional<RegistryValue> Win32RegistryFixture::getCopy(const std::string& key, const std::string& name) {
    return ReadRaw(kVirtualStore.root, kVirtualStore.path(key), Wide(name));
}

void Win32RegistryFixture::removeCopy(const std::string& key) {
    DeleteTree(kVirtualStore.root, kVirtualStore.path(key));
}

// Only an administrator writes a policy; the store opens it to read whoever runs it.
void Win32RegistryFixture::setPolicy(const std::string& key, const Values& values) {
    Remove(kMachine, key);
    for (const auto& [name, value] : values) WriteRaw(kMachine.root, kMachine.path(key), Wide(name), value);
}

void Win32RegistryFixture::denyWrites(const Hive& hive, const std::string& settingsKey) {
    // Locking the parent would keep Windows from creating the key, but Wine does not
    // check a parent's rights at creation: the key itself is made and locked.
    const std::wstring key = hive.path(settingsKey);
    HKEY handle;
    Check(RegCreateKeyExW(hive.root, key.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &handle, nullptr),
          "RegCreateKeyExW", key);
    RegCloseKey(handle);
    AllowOnlyReading(hive.root, key);
}

}  // namespace regtest

std::unique_ptr<RegistryFixture> MakeRegistryFixture() {
    return std::make_unique<regtest::Win32RegistryFixture>();
}
