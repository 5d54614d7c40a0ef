// The registry store on Windows: the real registry through the wide-character API.
// Values move as raw type and bytes, layer by layer; TRegistry checks them and decides which
// layer wins. A key under HKEY_LOCAL_MACHINE that the program may not write has the user's
// copy in the VirtualStore over the machine's key, its preset; the policy over both.
#include "platform/diagnostics.h"
#include "platform/registry.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

// The value name of key as raw type and bytes; nullopt when it cannot be read.
std::optional<RegistryValue> Query(HKEY key, const std::wstring& name) {
    RegistryValue value;
    DWORD type = 0, size = 0;
    LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        value.data.resize(size);
        status = RegQueryValueExW(key, name.c_str(), nullptr, &type, value.data.data(), &size);
        if (status == ERROR_SUCCESS) {
            value.type = type;
            value.data.resize(size);
            return value;
        }
    }
    return std::nullopt;
}

LSTATUS OpenKey(HKEY root, const std::wstring& path, bool create, REGSAM access, HKEY& key) {
    const LSTATUS status = create ? RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                                    nullptr, &key, nullptr)
                                  : RegOpenKeyExW(root, path.c_str(), 0, access, &key);
    if (status != ERROR_SUCCESS) key = nullptr;
    return status;
}

class Win32RegistryStore final : public RegistryStore {
public:
    ~Win32RegistryStore() override { close(); }

    bool open(RegistryRoot root, const std::string& path, bool create) override {
        close();
        const std::wstring key = Widen(path);
        if (root == RegistryRoot::CurrentUser) return OpenKey(HKEY_CURRENT_USER, key, create, KEY_ALL_ACCESS, copy_) == ERROR_SUCCESS;
        // The policy is only read, never made, whoever runs the program.
        if (const std::string policy = PolicyKeyPath(path); !policy.empty())
            OpenKey(HKEY_LOCAL_MACHINE, Widen(policy), false, KEY_READ, policy_);
        // A program that may write the machine key (an elevated one) uses it alone.
        if (OpenKey(HKEY_LOCAL_MACHINE, key, create, KEY_ALL_ACCESS, copy_) == ERROR_SUCCESS) return true;
        // Anyone else sees it as Windows shows it to the 32-bit programs it redirects (and
        // only to those): through the user's copy in the VirtualStore, which takes the writes,
        // over the machine's key as the preset. A copy the user may not write leaves no write
        // access at all.
        copyPath_ = L"Software\\Classes\\VirtualStore\\MACHINE\\" + key;
        const LSTATUS copy = OpenKey(HKEY_CURRENT_USER, copyPath_, false, KEY_ALL_ACCESS, copy_);
        if (copy == ERROR_SUCCESS || copy == ERROR_FILE_NOT_FOUND) {
            OpenKey(HKEY_LOCAL_MACHINE, key, false, KEY_READ, preset_);
            if (copy_ || preset_ || (create && OpenKey(HKEY_CURRENT_USER, copyPath_, true, KEY_ALL_ACCESS, copy_) == ERROR_SUCCESS))
                return true;
        }
        close();
        return false;
    }

    std::optional<RegistryValue> read(RegistryLayer layer, const std::string& name) override {
        const HKEY key = layer == RegistryLayer::Policy ? policy_ : layer == RegistryLayer::Copy ? copy_ : preset_;
        return key ? Query(key, Widen(name)) : std::nullopt;
    }

    bool write(const std::string& name, const RegistryValue& value) override {
        if (!copy_ && !copyPath_.empty()) OpenKey(HKEY_CURRENT_USER, copyPath_, true, KEY_ALL_ACCESS, copy_);
        return copy_ && RegSetValueExW(copy_, Widen(name).c_str(), 0, value.type, value.data.data(),
                                       DWORD(value.data.size())) == ERROR_SUCCESS;
    }

    void close() override {
        for (HKEY* key : {&policy_, &copy_, &preset_}) {
            if (*key) RegCloseKey(*key);
            *key = nullptr;
        }
        copyPath_.clear();
    }

    bool hasPreset() const override { return !copyPath_.empty(); }

private:
    HKEY policy_ = nullptr;  // the policy for the key, read only; none for a key of the current user
    HKEY copy_ = nullptr;    // the key that takes the writes: the machine's, or the user's copy once there is one
    HKEY preset_ = nullptr;  // the machine's key behind the user's copy, read only
    std::wstring copyPath_;  // the user's copy below HKEY_CURRENT_USER; "" when the machine key is written
};

}  // namespace

std::unique_ptr<RegistryStore> MakeRegistryStore() {
    return std::make_unique<Win32RegistryStore>();
}

