// The registry store on Windows: the real registry through the wide-character API.
// Values move as raw type and bytes, layer by layer; TRegistry checks them and decides which
// layer wins. A key under HKEY_LOCAL_MACHINE that the program may not write has the user's
// copy in the VirtualStore over the machine's key, its preset; the policy over both.
//
// The writes of a session are held until flush, which makes them in one registry transaction
// where the system has them: all or none, whenever the process dies. Where it has none (Wine),
// they are made one right after the other: a process killed between two of them leaves the
// first. A session that never flushes writes nothing.
#include "platform/diagnostics.h"
#include "platform/registry.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <ktmw32.h>

#include <utility>
#include <vector>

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

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

// The system's words for an error, without the line end.
std::string Reason(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = text ? text : L"error " + std::to_wstring(error);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.'))
        reason.pop_back();
    return Narrow(reason);
}

LSTATUS OpenKey(HKEY root, const std::wstring& path, bool create, REGSAM access, HKEY& key) {
    const LSTATUS status = create ? RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                                    nullptr, &key, nullptr)
                                  : RegOpenKeyExW(root, path.c_str(), 0, access, &key);
    if (status != ERROR_SUCCESS) key = nullptr;
    return status;
}

// Closes the handle as it goes.
struct Handle {
    HANDLE handle;
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

class Win32RegistryStore final : public RegistryStore {
public:
    ~Win32RegistryStore() override { close(); }

    bool open(RegistryRoot root, const std::string& path, bool create) override {
        close();
        const std::wstring key = Widen(path);
        writeRoot_ = root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        writePath_ = key;
        if (root == RegistryRoot::CurrentUser)
            return opened(OpenKey(HKEY_CURRENT_USER, key, create, KEY_ALL_ACCESS, copy_) == ERROR_SUCCESS);
        // The policy is only read, never made, whoever runs the program.
        if (const std::string policy = PolicyKeyPath(path); !policy.empty())
            OpenKey(HKEY_LOCAL_MACHINE, Widen(policy), false, KEY_READ, policy_);
        // A program that may write the machine key (an elevated one) uses it alone.
        if (OpenKey(HKEY_LOCAL_MACHINE, key, create, KEY_ALL_ACCESS, copy_) == ERROR_SUCCESS) return opened(true);
        // Anyone else sees it as Windows shows it to the 32-bit programs it redirects (and
        // only to those): through the user's copy in the VirtualStore, which takes the writes,
        // over the machine's key as the preset. A copy the user may not write is passed over,
        // and the writes fail saying why; the preset and the policy still hold.
        writeRoot_ = HKEY_CURRENT_USER;
        writePath_ = copyPath_ = L"Software\\Classes\\VirtualStore\\MACHINE\\" + key;
        LSTATUS copy = OpenKey(HKEY_CURRENT_USER, copyPath_, false, KEY_ALL_ACCESS, copy_);
        OpenKey(HKEY_LOCAL_MACHINE, key, false, KEY_READ, preset_);
        if (copy == ERROR_FILE_NOT_FOUND && create)
            copy = OpenKey(HKEY_CURRENT_USER, copyPath_, true, KEY_ALL_ACCESS, copy_);
        if (copy != ERROR_SUCCESS && copy != ERROR_FILE_NOT_FOUND) cannotSave_ = copy;
        // A copy that is there but cannot be written still makes the key one that exists.
        return opened(copy_ || preset_ || cannotSave_);
    }

    std::optional<RegistryValue> read(RegistryLayer layer, const std::string& name) override {
        if (layer == RegistryLayer::Copy) {
            for (auto held = writes_.rbegin(); held != writes_.rend(); ++held)
                if (held->first == name) return held->second;
        }
        const HKEY key = layer == RegistryLayer::Policy ? policy_ : layer == RegistryLayer::Copy ? copy_ : preset_;
        return key ? Query(key, Widen(name)) : std::nullopt;
    }

    bool write(const std::string& name, const RegistryValue& value) override {
        if (!open_) return false;
        writes_.emplace_back(name, value);
        return true;
    }

    // The held writes, in the order made, to the copy: created when it is missing.
    void flush() override {
        if (writes_.empty()) return;
        const auto writes = std::exchange(writes_, {});
        DWORD error = cannotSave_;
        if (!error) error = save(writes);
        if (error)
            throw ERegistryException(
                "Registry key " +
                std::string(writeRoot_ == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") +
                Narrow(writePath_) + " cannot be saved (" + Reason(error) + ")");
    }

    void close() override {
        for (HKEY* key : {&policy_, &copy_, &preset_}) {
            if (*key) RegCloseKey(*key);
            *key = nullptr;
        }
        copyPath_.clear();
        writes_.clear();
        cannotSave_ = ERROR_SUCCESS;
        open_ = false;
    }

    bool hasPreset() const override { return !copyPath_.empty(); }

private:
    bool opened(bool open) {
        if (!open) close();
        open_ = open;
        return open;
    }

    // Makes the writes in one transaction, or one after the other where the system has none
    // (Wine's calls for them answer that they are not implemented); 0 or the error that stopped them.
    DWORD save(const std::vector<std::pair<std::string, RegistryValue>>& writes) {
        const Handle transaction{CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr)};
        if (transaction.handle != INVALID_HANDLE_VALUE) {
            const DWORD status = save(writes, transaction.handle);
            if (status != ERROR_CALL_NOT_IMPLEMENTED) return status;
        }
        return save(writes, nullptr);
    }

    DWORD save(const std::vector<std::pair<std::string, RegistryValue>>& writes, HANDLE transaction) {
        HKEY key = nullptr;
        LSTATUS status =
            transaction ? RegCreateKeyTransactedW(writeRoot_, writePath_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                  KEY_SET_VALUE, nullptr, &key, nullptr, transaction, nullptr)
                        : RegCreateKeyExW(writeRoot_, writePath_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_SET_VALUE, nullptr, &key, nullptr);
        for (const auto& [name, value] : writes) {
            if (status != ERROR_SUCCESS) break;
            status =
                RegSetValueExW(key, Widen(name).c_str(), 0, value.type, value.data.data(), DWORD(value.data.size()));
        }
        if (key) RegCloseKey(key);
        if (status == ERROR_SUCCESS && transaction && !CommitTransaction(transaction)) status = LSTATUS(GetLastError());
        return DWORD(status);
    }

    HKEY policy_ = nullptr;  // the policy for the key, read only; none for a key of the current user
    HKEY copy_ = nullptr;    // the key that takes the writes: the machine's, or the user's copy once there is one
    HKEY preset_ = nullptr;  // the machine's key behind the user's copy, read only
    std::wstring copyPath_;  // the user's copy below HKEY_CURRENT_USER; "" when the machine key is written
    HKEY writeRoot_ = nullptr;
    std::wstring writePath_;            // where the writes go below writeRoot_
    DWORD cannotSave_ = ERROR_SUCCESS;  // why the copy cannot be written
    bool open_ = false;
    std::vector<std::pair<std::string, RegistryValue>> writes_;  // held until flush
};

}  // namespace

std::unique_ptr<RegistryStore> MakeRegistryStore() {
    return std::make_unique<Win32RegistryStore>();
}
