/*
 * Reads and writes integer settings of one open key through a store that has a policy layer, a
 * per-user copy and a preset layer. A read takes the first integer found among the policy, the
 * copy, then the preset or built-in defaults. A write goes only to the copy, and is dropped when
 * policy fixes the name. OpenKey must come before any read or write, and CloseKey flushes what was
 * written. A process-wide deadline bounds registry waits and can only move earlier, except when it
 * is reset.
 */
#include "platform/registry.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

#include "platform/diagnostics.h"
#include "platform/i18n.h"

namespace {

// A REG_DWORD of exactly 4 bytes as a signed integer; nullopt for anything else.
std::optional<int32_t> integerOf(const std::optional<RegistryValue>& value) {
    if (!value || value->type != kRegDword || value->data.size() != 4) return std::nullopt;
    uint32_t bits = 0;
    // Bytes are little-endian, so ff ff ff ff gives -1.
    for (size_t i = 0; i < value->data.size(); ++i) bits |= uint32_t(value->data[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

// Why a value of the administrator's is of no use as an integer.
std::string uselessBecause(const RegistryValue& value) {
    // Only the type is checked here, so callers must pass a value that integerOf has already
    // rejected.
    return Tr(value.type == kRegDword ? N_("it is not 4 bytes long") : N_("it is not a REG_DWORD"));
}

// Nanoseconds on the steady clock; lock-free, so that a signal's handler may set it.
std::atomic<int64_t> waitsEnd{INT64_MAX};

// One decimal place, so 2.25 becomes "2.2" or "2.3" depending on rounding.
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// The seconds become the last "%s" of the message, after the caller's own arguments.
std::string BusyMessage(const char* message, std::vector<std::string> arguments, double seconds) {
    arguments.push_back(Seconds(seconds));
    return TrFormat(message, arguments);
}

}  // namespace

// The base is built before the members, so BusyMessage copies arguments before arguments_ takes
// them by move.
ERegistryBusy::ERegistryBusy(const char* message, std::vector<std::string> arguments, double seconds)
    : ERegistryException(BusyMessage(message, arguments, seconds)),
      message_(message),
      arguments_(std::move(arguments)) {}

void EndRegistryWaitsBy(std::chrono::steady_clock::time_point end) {
    const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
    // The maximum time point means no deadline, and it replaces any earlier one.
    if (end == std::chrono::steady_clock::time_point::max()) return waitsEnd.store(INT64_MAX);
    int64_t was = waitsEnd.load();
    // A failed exchange reloads the current value into was, so the loop only ever lowers the
    // deadline and stops once it is at or below at.
    while (at < was && !waitsEnd.compare_exchange_weak(was, at)) {}
}

std::chrono::steady_clock::time_point RegistryWaitsEnd() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(waitsEnd.load()));
}

std::string PolicyKeyPath(const std::string& path) {
    const std::string software = "software\\";
    if (path.size() <= software.size()) return "";
    for (size_t i = 0; i < software.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[i])) != software[i]) return "";
    // The prefix matches in any case and keeps its spelling, so "SOFTWARE\\App" gives
    // "SOFTWARE\\Policies\\App". A path that is exactly "software\\" or shorter gives "".
    return path.substr(0, software.size()) + "Policies\\" + path.substr(software.size());
}

TRegistry::TRegistry() : store_(MakeRegistryStore()) {}

TRegistry::~TRegistry() {
    if (keyOpen_) store_->close();  // what a failed session wrote is dropped
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    CloseKey();
    // The lock wait must be set before open, which may wait for a lock. key_ is kept even when
    // open fails.
    store_->setLockWait(LockWait);
    keyOpen_ = store_->open(RootKey, key, canCreate);
    key_ = key;
    return keyOpen_;
}

std::optional<int32_t> TRegistry::policy(const std::string& name) {
    const auto range =
        std::find_if(PolicyRanges.begin(), PolicyRanges.end(), [&](const PolicyRange& r) { return r.name == name; });
    std::optional<RegistryValue> value;
    // Only names listed in PolicyRanges are read from policy, so policy can fix no other name.
    if (keyOpen_ && range != PolicyRanges.end()) value = store_->read(RegistryLayer::Policy, name);
    if (!value) return std::nullopt;
    const auto ignored = [&](const std::string& why) {
        DiagnosticOnce(TrFormat(N_("The policy value '%s' in HKEY_LOCAL_MACHINE\\%s is ignored: %s"),
                                {name, PolicyKeyPath(key_), why}));
    };
    const std::optional<int32_t> code = integerOf(value);
    if (!code) {
        ignored(uselessBecause(*value));
        return std::nullopt;
    }
    // The bounds are inclusive, and an out-of-range value is reported once and then treated as
    // absent.
    if (*code < range->min || *code > range->max) {
        ignored(TrFormat(N_("%s is not between %s and %s"),
                         {std::to_string(*code), std::to_string(range->min), std::to_string(range->max)}));
        return std::nullopt;
    }
    return code;
}

bool TRegistry::FixedByPolicy(const std::string& name) {
    return policy(name).has_value();
}

std::optional<int32_t> TRegistry::belowCopy(const std::string& name) {
    if (const std::optional<RegistryValue> value = store_->read(RegistryLayer::Preset, name)) {
        if (const std::optional<int32_t> code = integerOf(value)) return code;
        DiagnosticOnce(TrFormat(N_("The preset value '%s' in HKEY_LOCAL_MACHINE\\%s is ignored: %s"),
                                {name, key_, uselessBecause(*value)}));
    }
    const auto fallback =
        std::find_if(Defaults.begin(), Defaults.end(), [&](const RegistryDefault& d) { return d.name == name; });
    return fallback != Defaults.end() ? std::optional(fallback->value) : std::nullopt;
}

int32_t TRegistry::ReadInteger(const std::string& name) {
    if (const std::optional<int32_t> fixed = policy(name)) return *fixed;
    std::optional<RegistryValue> value;
    if (keyOpen_) value = store_->read(RegistryLayer::Copy, name);
    // Preset and defaults are used only when the key is open and has no copy value.
    if (keyOpen_ && !value) {
        if (const std::optional<int32_t> below = belowCopy(name)) return *below;
    }
    // A missing value or one of the wrong size fails as missing data. A non-DWORD of up to 4 bytes
    // fails as a bad type.
    if (!value || (value->type == kRegDword ? value->data.size() != 4 : value->data.size() > 4))
        throw ERegistryException(TrFormat(N_("Failed to get data for '%s'"), {name}));
    if (value->type != kRegDword) throw ERegistryException(TrFormat(N_("Invalid data type for '%s'"), {name}));
    return *integerOf(value);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
    if (!keyOpen_) throw ERegistryException(TrFormat(N_("Failed to set data for '%s'"), {name}));
    if (policy(name)) return;
    // This skips writing a value the copy lacks when it would equal what reads already return, so
    // the file is not changed for nothing.
    if (store_->hasPreset() && !store_->read(RegistryLayer::Copy, name) && belowCopy(name) == value) return;
    const auto bits = static_cast<uint32_t>(value);
    const RegistryValue dword{kRegDword, {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)}};
    if (!store_->write(name, dword)) throw ERegistryException(TrFormat(N_("Failed to set data for '%s'"), {name}));
}

void TRegistry::CloseKey() {
    if (!keyOpen_) return;
    // The flag is cleared first so that a throwing flush does not leave the destructor to close
    // again. The guard still closes the store when flush throws.
    keyOpen_ = false;
    struct Closes {
        RegistryStore& store;
        ~Closes() { store.close(); }
    } closes{*store_};
    store_->flush();
}
