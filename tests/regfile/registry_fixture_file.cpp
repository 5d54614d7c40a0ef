// The tests' hands on the registry files: a fresh XDG_CONFIG_HOME (the user's file) and
// XDG_CONFIG_DIRS (the machine's) per fixture, and values written into and read out of the
// file text directly, not through the store's own parser.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/regfile/registry_file.h"
#include "tests/registry_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
    // Casts to unsigned char before std::tolower because a negative char value is undefined there;
    // only single bytes are folded, so non-ASCII text passes through unchanged.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    // Strips spaces, tabs and the carriage return that std::getline leaves on CRLF lines; an
    // all-blank line yields "".
    return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string quoted(const std::string& s) {
    std::string q = "\"";
    // Escapes only backslash and double quote, so the name a"b becomes "a\"b".
    for (char c : s) q += (c == '\\' || c == '"') ? std::string("\\") + c : std::string(1, c);
    return q + '"';
}

// The line head of a value: "name"= or @=.
std::string valueHead(const std::string& name) {
    // An empty name stands for the key's default value. Because the closing quote is part of the
    // head, "a"= never matches a line for "ab".
    return name.empty() ? "@=" : quoted(name) + "=";
}

class FileFixture final : public RegistryFixture {
public:
    // Runs after the member initialisers, so saved_, owner_ and savedPolicySource_ already hold
    // the caller's state when the environment is changed below.
    FileFixture() {
        for (auto& [name, saved] : saved_)
            if (const char* value = std::getenv(name)) saved = value;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/brimlet-registry-XXXXXX";
        // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then names the new folder.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
        dir_ = pattern;
        // The machine's file of the fixture gives the policy, in place of the system's.
        MachinePolicySource = {machineFile(), ::geteuid()};
        // Points both XDG variables into the new folder before any test runs.
        reset();
    }
    ~FileFixture() override {
        std::error_code ec;
        if (getpid() == owner_) fs::remove_all(dir_, ec);  // not from a forked child, whose parent still needs it
        for (const auto& [name, saved] : saved_) {
            if (saved)
                setenv(name, saved->c_str(), 1);
            else
                unsetenv(name);
        }
        // Puts back the policy source captured when the fixture was built.
        MachinePolicySource = savedPolicySource_;
    }

    // Also undoes denyWrites, since XDG_CONFIG_HOME is set back to dir_/config. A missing subtree
    // makes remove_all return zero and does nothing.
    void reset() override {
        fs::remove_all(dir_ / "config");
        fs::remove_all(dir_ / "blocker");
        fs::remove_all(dir_ / "machine");
        machineKeys_.clear();
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (dir_ / "machine").c_str(), 1);
    }

    void put(const std::string& key, const std::string& name, const RegistryValue& value) override {
        std::vector<std::string> lines = readLines(file());
        // A missing or empty file reads as no lines, so a new file starts with the export header
        // and a blank line.
        if (lines.empty()) lines = {"Windows Registry Editor Version 5.00", ""};
        size_t section = findSection(lines, key);
        if (section == lines.size()) {
            if (!trim(lines.back()).empty()) lines.push_back("");
            lines.push_back("[HKEY_LOCAL_MACHINE\\" + key + "]");
            lines.push_back("");
        }
        // Drops the value's old lines, wrapped ones included, then writes it under the key's line.
        for (size_t i = section + 1; i < lines.size() && !isSection(lines[i]);) {
            // Compares the heads without regard to case, so a value stored as "Foo" is replaced by
            // a put of "foo".
            if (!lower(lines[i]).starts_with(lower(valueHead(name)))) {
                ++i;
                continue;
            }
            bool more = true;
            while (more && i < lines.size()) {
                // A trailing backslash means the value goes on in the next line. The loop keeps
                // erasing until a line without one, and i then already indexes the line after the
                // removed block.
                more = trim(lines[i]).ends_with('\\');
                lines.erase(lines.begin() + long(i));
            }
        }
        // The new value goes directly under the key's line, ahead of the other values.
        lines.insert(lines.begin() + long(section) + 1, valueHead(name) + format(value));
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        fs::create_directories(file().parent_path());
        // Binary mode keeps "\n" line ends on every platform. The truncating write replaces the
        // whole file.
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    }

    std::optional<RegistryValue> get(const std::string& key, const std::string& name) override {
        return valueIn(file(), key, name);
    }

    bool keyExists(const std::string& key) override {
        const std::string head = lower("[HKEY_LOCAL_MACHINE\\" + key);
        for (const auto& line : readLines(file())) {
            const std::string l = lower(trim(line));
            // Matches the key itself or any subkey: the key A is found through
            // [HKEY_LOCAL_MACHINE\a\b] but not through [HKEY_LOCAL_MACHINE\ab].
            if (l == head + "]" || l.starts_with(head + "\\")) return true;
        }
        return false;
    }

    void denyWrites() override {
        // Makes blocker a regular file, so no folder can be created under blocker/config: a path
        // part is not a directory.
        std::ofstream(dir_ / "blocker") << "a plain file where a folder would have to be\n";
        setenv("XDG_CONFIG_HOME", (dir_ / "blocker" / "config").c_str(), 1);
    }

    // The store never writes the machine's file, whoever runs it: no need to make it read-only.
    void presetMachine(const std::string& key, const Values& values) override {
        machineKeys_[key] = values;
        writeMachine();
    }
    void setPolicy(const std::string& key, const Values& values) override {
        // An empty set of values removes the key's section from the machine's file.
        if (values.empty())
            machineKeys_.erase(key);
        else
            machineKeys_[key] = values;
        writeMachine();
    }
    std::optional<RegistryValue> getMachine(const std::string& key, const std::string& name) override {
        return valueIn(machineFile(), key, name);
    }
    void putCopy(const std::string& key, const std::string& name, const RegistryValue& value) override {
        put(key, name, value);
    }
    std::optional<RegistryValue> getCopy(const std::string& key, const std::string& name) override {
        return get(key, name);
    }
    // Ignores the key and deletes the user's whole file.
    void removeCopy(const std::string&) override { fs::remove(file()); }
    bool writesMachineKey() override { return false; }

private:
    // Rebuilds the machine's file from machineKeys_ alone. Keys come out in the std::map's sorted
    // order, each with a blank line before it.
    void writeMachine() {
        std::string text = "Windows Registry Editor Version 5.00\n";
        for (const auto& [key, values] : machineKeys_) {
            text += "\n[HKEY_LOCAL_MACHINE\\" + key + "]\n";
            for (const auto& [name, value] : values) text += valueHead(name) + format(value) + "\n";
        }
        fs::create_directories(machineFile().parent_path());
        std::ofstream(machineFile(), std::ios::binary | std::ios::trunc) << text;
    }

    // Follows the current XDG_CONFIG_HOME, so after denyWrites it names a path below the blocker
    // file.
    fs::path file() const { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "brimlet" / "local-machine.reg"; }
    fs::path machineFile() const { return dir_ / "machine" / "brimlet" / "local-machine.reg"; }

    static std::optional<RegistryValue> valueIn(const fs::path& file, const std::string& key, const std::string& name) {
        const std::vector<std::string> lines = readLines(file);
        std::optional<RegistryValue> found;  // the last one counts, as on import
        // When the key is absent, findSection returns lines.size(), the loop starts past the end
        // and the result is nullopt.
        for (size_t i = findSection(lines, key) + 1; i < lines.size() && !isSection(lines[i]); ++i) {
            if (!lower(lines[i]).starts_with(lower(valueHead(name)))) continue;
            std::string data = trim(lines[i].substr(valueHead(name).size()));
            while (data.ends_with('\\') && i + 1 < lines.size())
                data = data.substr(0, data.size() - 1) + trim(lines[++i]);
            found = parse(data);
        }
        return found;
    }

    static std::vector<std::string> readLines(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> lines;
        // A file that cannot be opened yields no lines instead of an error.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static bool isSection(const std::string& line) { return trim(line).starts_with('['); }

    // The index of the key's line, or lines.size().
    static size_t findSection(const std::vector<std::string>& lines, const std::string& key) {
        const std::string head = lower("[HKEY_LOCAL_MACHINE\\" + key + "]");
        for (size_t i = 0; i < lines.size(); ++i)
            if (lower(trim(lines[i])) == head) return i;
        return lines.size();
    }

    static std::string format(const RegistryValue& v) {
        char buf[16];
        // data holds the dword in little-endian order, so it is printed from the last byte: bytes
        // 01 00 00 00 give dword:00000001.
        if (v.type == kRegDword && v.data.size() == 4) {
            std::snprintf(buf, sizeof buf, "dword:%02x%02x%02x%02x", v.data[3], v.data[2], v.data[1], v.data[0]);
            return buf;
        }
        // Binary values use "hex:", other types put their number in hex in the parentheses: type 2
        // gives "hex(2):". The bytes follow comma-separated, as in hex(2):61,00.
        std::snprintf(buf, sizeof buf, v.type == kRegBinary ? "hex:" : "hex(%x):", unsigned(v.type));
        std::string s = buf;
        for (size_t i = 0; i < v.data.size(); ++i) {
            std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.data[i]);
            s += buf;
        }
        return s;
    }

    // Enough of the format for the values tests store: dwords, hex lists, ASCII strings.
    static RegistryValue parse(const std::string& data) {
        RegistryValue v;
        if (data.starts_with("dword:")) {
            // Reads the eight hex digits as one number and builds the value through Dword.
            const auto bits = uint32_t(std::stoul(data.substr(6), nullptr, 16));
            return Dword(bits);
        }
        if (data.starts_with("\"")) {
            v.type = kRegSz;
            for (size_t i = 1; i + 1 < data.size(); ++i) {
                if (data[i] == '\\') ++i;
                if (static_cast<unsigned char>(data[i]) >= 0x80)
                    throw std::logic_error("the fixture reads ASCII strings only");
                // Stores each character as a two-byte little-endian unit, so "ab" becomes 61 00 62
                // 00, followed by the two zero bytes of the terminator added below. A backslash is
                // skipped so that the escaped character is stored.
                v.data.insert(v.data.end(), {uint8_t(data[i]), 0});
            }
            v.data.insert(v.data.end(), {0, 0});
            return v;
        }
        const size_t colon = data.find(':');
        if (!data.starts_with("hex") || colon == std::string::npos) throw std::logic_error("unknown value: " + data);
        // For hex(2), std::stoul reads the "2" and stops at the ")"; plain "hex:" means binary.
        v.type = data[3] == '(' ? uint32_t(std::stoul(data.substr(4), nullptr, 16)) : kRegBinary;
        std::istringstream bytes(data.substr(colon + 1));
        for (std::string byte; std::getline(bytes, byte, ',');)
            if (!trim(byte).empty()) v.data.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
        return v;
    }

    fs::path dir_;
    std::map<std::string, Values> machineKeys_;  // what the machine's file holds, key by key
    pid_t owner_ = getpid();
    PolicySource savedPolicySource_ = MachinePolicySource;
    // An empty optional means the variable was unset at construction, so the destructor unsets it
    // again rather than setting it to an empty string.
    std::pair<const char*, std::optional<std::string>> saved_[2] = {{"XDG_CONFIG_HOME", {}}, {"XDG_CONFIG_DIRS", {}}};
};

}  // namespace

std::unique_ptr<RegistryFixture> MakeRegistryFixture() {
    // Gives the tests the file-backed fixture through the RegistryFixture interface.
    return std::make_unique<FileFixture>();
}
