#include "platform/registry.h"

namespace {

std::string quoted(const char* pattern, const std::string& name) {
    return std::string(pattern) + " '" + name + "'";
}

}  // namespace

TRegistry::TRegistry() : store_(MakeRegistryStore()) {}

TRegistry::~TRegistry() {
    CloseKey();
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    CloseKey();
    keyOpen_ = store_->open(RootKey, key, canCreate);
    return keyOpen_;
}

int32_t TRegistry::ReadInteger(const std::string& name) {
    std::optional<RegistryValue> value;
    if (keyOpen_) value = store_->read(name);
    if (!value || value->data.size() > 4) throw ERegistryException(quoted("Failed to get data for", name));
    if (value->type != kRegDword) throw ERegistryException(quoted("Invalid data type for", name));
    uint32_t bits = 0;
    for (size_t i = 0; i < value->data.size(); ++i) bits |= uint32_t(value->data[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    const RegistryValue dword{kRegDword, {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)}};
    if (!keyOpen_ || !store_->write(name, dword)) throw ERegistryException(quoted("Failed to set data for", name));
}

void TRegistry::CloseKey() {
    if (keyOpen_) store_->close();
    keyOpen_ = false;
}
