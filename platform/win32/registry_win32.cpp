// The registry store on Windows: the real registry through the wide-character API.
// Values move as raw type and bytes; TRegistry checks them. Keys under
// HKEY_LOCAL_MACHINE fall back to a per-user copy when they cannot be written.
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

class Win32RegistryStore final : public RegistryStore {
public:
    ~Win32RegistryStore() override { close(); }

    bool open(RegistryRoot root, const std::string& path, bool create) override {
        close();
        const std::wstring key = Widen(path);
        if (root == RegistryRoot::CurrentUser) return openKey(HKEY_CURRENT_USER, key, create);
        // A standard user cannot write HKEY_LOCAL_MACHINE, and Windows redirects only
        // 32-bit programs, so we do what it does for them: the user's copy in the
        // VirtualStore is read first and takes the writes the machine key refuses.
        const std::wstring virtualKey = L"Software\\Classes\\VirtualStore\\MACHINE\\" + key;
        return openKey(HKEY_CURRENT_USER, virtualKey, false) || openKey(HKEY_LOCAL_MACHINE, key, create) ||
               (create && openKey(HKEY_CURRENT_USER, virtualKey, true));
    }

    std::optional<RegistryValue> read(const std::string& name) override {
        const std::wstring wname = Widen(name);
        RegistryValue value;
        DWORD type = 0, size = 0;
        LSTATUS status = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
        while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
            value.data.resize(size);
            status = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, value.data.data(), &size);
            if (status == ERROR_SUCCESS) {
                value.type = type;
                value.data.resize(size);
                return value;
            }
        }
        return std::nullopt;
    }

    bool write(const std::string& name, const RegistryValue& value) override {
        return RegSetValueExW(key_, Widen(name).c_str(), 0, value.type, value.data.data(), DWORD(value.data.size())) ==
               ERROR_SUCCESS;
    }

    void close() override {
        if (key_) RegCloseKey(key_);
        key_ = nullptr;
    }

private:
    bool openKey(HKEY root, const std::wstring& path, bool create) {
        const LSTATUS status =
            create ? RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                     &key_, nullptr)
                   : RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key_);
        if (status != ERROR_SUCCESS) key_ = nullptr;
        return status == ERROR_SUCCESS;
    }

    HKEY key_ = nullptr;
};

}  // namespace

std::unique_ptr<RegistryStore> MakeRegistryStore() {
    return std::make_unique<Win32RegistryStore>();
}
