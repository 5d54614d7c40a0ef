#include "platform/mo_catalogue.h"

#include <cstdint>

namespace {

// In the byte order of the machine that compiled it: the build's own, little-endian.
constexpr uint32_t kMagic = 0x950412de;

}  // namespace

uint32_t MoCatalogue::word(size_t offset) const {
    uint32_t value = 0;
    for (int byte = 3; byte >= 0; --byte)
        value = (value << 8) | static_cast<unsigned char>(data_[offset + size_t(byte)]);
    return value;
}

// The string of row `index` of a table of (length, offset) pairs; empty when it lies outside
// the data or lacks its closing NUL.
std::string_view MoCatalogue::entry(uint32_t table, uint32_t index) const {
    const size_t row = size_t(table) + size_t(index) * 8;
    const uint32_t length = word(row), offset = word(row + 4);
    if (size_t(offset) + length >= data_.size() || data_[size_t(offset) + length] != '\0') return {};
    return data_.substr(offset, length);
}

bool MoCatalogue::Load(std::string_view data) {
    *this = MoCatalogue();
    constexpr size_t kHeader = 20;
    if (data.size() < kHeader) return false;
    data_ = data;
    const uint32_t magic = word(0), revision = word(4), count = word(8), originals = word(12), translations = word(16);
    const auto fits = [&](uint32_t table) { return table <= data.size() && (data.size() - table) / 8 >= count; };
    if (magic != kMagic || (revision >> 16) != 0 || !fits(originals) || !fits(translations))
        return (*this = MoCatalogue(), false);
    count_ = count;
    originals_ = originals;
    translations_ = translations;
    return true;
}

std::optional<std::string_view> MoCatalogue::Find(std::string_view original) const {
    // The originals are sorted by their bytes: a binary search.
    uint32_t low = 0, high = count_;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const std::string_view candidate = entry(originals_, middle);
        if (candidate == original) {
            const std::string_view translated = entry(translations_, middle);
            if (translated.empty()) return std::nullopt;
            return translated;
        }
        if (candidate < original)
            low = middle + 1;
        else
            high = middle;
    }
    return std::nullopt;
}
