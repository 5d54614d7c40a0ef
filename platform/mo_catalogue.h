// A compiled gettext catalogue (a .mo file) read in place: where the system has no gettext,
// the catalogues are the program's own resources.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

class MoCatalogue {
public:
    // Takes the catalogue in `data`, which must outlive this; false, and no catalogue, for
    // anything that is not a whole, well-formed one.
    bool Load(std::string_view data);
    // The translation of `original`; none when the catalogue lacks it or leaves it empty.
    std::optional<std::string_view> Find(std::string_view original) const;

private:
    std::string_view entry(uint32_t table, uint32_t index) const;
    uint32_t word(size_t offset) const;

    std::string_view data_;
    uint32_t count_ = 0, originals_ = 0, translations_ = 0;
};
