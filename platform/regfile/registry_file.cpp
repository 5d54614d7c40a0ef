#include "platform/regfile/registry_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using Entry = RegistryFileStore::Entry;

const std::string kHeader = "Windows Registry Editor Version 5.00";

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string rootName(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- Text encodings: REG_SZ data is UTF-16LE with a terminating NUL, the file is UTF-8.

bool utf8ToUtf16(std::string_view s, std::vector<uint8_t>& out) {
    auto unit = [&out](uint32_t u) { out.push_back(uint8_t(u)), out.push_back(uint8_t(u >> 8)); };
    for (size_t i = 0; i < s.size();) {
        const auto c = uint8_t(s[i]);
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        uint32_t cp = len == 1 ? c : c & (0x7f >> len);
        for (int k = 1; k < len; ++k) {
            if ((uint8_t(s[i + k]) & 0xc0) != 0x80) return false;
            cp = cp << 6 | (uint8_t(s[i + k]) & 0x3f);
        }
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return false;
        if (cp >= 0x10000) {
            unit(0xd800 + ((cp - 0x10000) >> 10));
            unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
        } else {
            unit(cp);
        }
        i += len;
    }
    return true;
}

// False unless data is a whole, NUL-terminated UTF-16LE string without inner NULs.
bool utf16ToUtf8(const std::vector<uint8_t>& data, std::string& out) {
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    const size_t n = data.size() / 2 - 1;
    auto at = [&data](size_t i) { return uint32_t(data[2 * i] | data[2 * i + 1] << 8); };
    if (at(n) != 0) return false;
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = at(i);
        if (cp == 0 || (cp >= 0xdc00 && cp < 0xe000)) return false;
        if (cp >= 0xd800 && cp < 0xdc00) {
            if (i + 1 >= n || at(i + 1) < 0xdc00 || at(i + 1) >= 0xe000) return false;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (at(++i) - 0xdc00);
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xc0 | cp >> 6), out += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += char(0xe0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3f)), out += char(0x80 | (cp & 0x3f));
        } else {
            out += char(0xf0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3f));
            out += char(0x80 | (cp >> 6 & 0x3f)), out += char(0x80 | (cp & 0x3f));
        }
    }
    return true;
}

std::string quote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') q += '\\';
        q += c;
    }
    return q + '"';
}

// ---- Parsing

struct Damage {
    size_t line;
    std::string what;
};

// Reads a quoted string at the start of s, leaving s after the closing quote.
std::string unquote(std::string_view& s, size_t line) {
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (s[i] == '\\') {
            if (++i == s.size() || (s[i] != '\\' && s[i] != '"')) throw Damage{line, "unknown escape in a string"};
        }
        out += s[i];
    }
    throw Damage{line, "unterminated string"};
}

// The bytes of one line of a hex list; more is set when the list goes on at the next line.
void parseHexLine(std::string_view s, size_t line, std::vector<uint8_t>& out, bool& more) {
    s = trimLeft(trimRight(s));
    more = s.ends_with('\\');
    if (more) s.remove_suffix(1);
    for (size_t pos = 0;;) {
        const size_t comma = std::min(s.find(',', pos), s.size());
        const std::string_view item = trimRight(trimLeft(s.substr(pos, comma - pos)));
        // Nothing after the last comma of a wrapped line ("01,\\"), or an empty list ("hex:").
        if (comma == s.size() && item.empty() && (more || pos == 0)) return;
        if (item.empty() || item.size() > 2 || hexDigit(item[0]) < 0 || hexDigit(item.back()) < 0)
            throw Damage{line, "bad hex byte '" + std::string(item) + "'"};
        out.push_back(uint8_t(item.size() == 1 ? hexDigit(item[0]) : hexDigit(item[0]) * 16 + hexDigit(item[1])));
        if (comma == s.size()) return;
        pos = comma + 1;
    }
}

// Splits text into entries, checking every line.
std::vector<Entry> parse(std::string_view text) {
    std::vector<std::string_view> lines;  // lines[i] is line i + 1, its line end included
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = std::min(text.find('\n', pos), text.size() - 1) + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    std::vector<Entry> entries;
    std::string_view first = lines.empty() ? std::string_view() : lines[0];
    if (first.starts_with("\xef\xbb\xbf")) first.remove_prefix(3);
    if (trimRight(first) != kHeader) throw Damage{1, "the first line is not \"" + kHeader + "\""};
    entries.push_back({Entry::Other, std::string(lines[0])});
    bool inSection = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t lineNo = i + 1;
        Entry e{Entry::Other, std::string(lines[i])};
        std::string_view s = trimLeft(trimRight(lines[i]));
        if (s.empty()) {
            e.kind = Entry::Blank;
        } else if (s[0] == ';') {
            // a comment
        } else if (s[0] == '[') {
            if (s.back() != ']' || s.size() < 3) throw Damage{lineNo, "bad key line"};
            e.kind = Entry::Section;
            e.key = lower(std::string(s.substr(1, s.size() - 2)));
            inSection = true;
        } else if (s[0] == '"' || s[0] == '@') {
            if (!inSection) throw Damage{lineNo, "a value before the first key"};
            e.kind = Entry::Value;
            if (s[0] == '@') s.remove_prefix(1);
            else e.name = unquote(s, lineNo);
            s = trimLeft(s);
            if (!s.starts_with('=')) throw Damage{lineNo, "no '=' after the value name"};
            s = trimLeft(s.substr(1));
            if (s.starts_with('"')) {
                std::string text = unquote(s, lineNo);
                if (!trimLeft(s).empty()) throw Damage{lineNo, "text after a string"};
                if (!utf8ToUtf16(text, e.value.data)) throw Damage{lineNo, "a string that is not UTF-8"};
                e.value.data.insert(e.value.data.end(), {0, 0});
                e.value.type = kRegSz;
            } else if (s.starts_with("dword:")) {
                s.remove_prefix(6);
                uint32_t v = 0;
                if (s.empty() || s.size() > 8) throw Damage{lineNo, "bad dword"};
                for (char c : s) {
                    if (hexDigit(c) < 0) throw Damage{lineNo, "bad dword"};
                    v = v << 4 | uint32_t(hexDigit(c));
                }
                e.value = {kRegDword, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
            } else if (s.starts_with("hex:") || s.starts_with("hex(")) {
                e.value.type = kRegBinary;
                if (s[3] == '(') {
                    const size_t close = s.find("):");
                    if (close == std::string_view::npos || close < 5 || close > 12) throw Damage{lineNo, "bad hex type"};
                    e.value.type = 0;
                    for (char c : s.substr(4, close - 4)) {
                        if (hexDigit(c) < 0) throw Damage{lineNo, "bad hex type"};
                        e.value.type = e.value.type << 4 | uint32_t(hexDigit(c));
                    }
                    s.remove_prefix(close + 2);
                } else {
                    s.remove_prefix(4);
                }
                bool more = false;
                parseHexLine(s, lineNo, e.value.data, more);
                while (more) {  // long lists are wrapped over lines ending in '\'
                    if (++i == lines.size()) throw Damage{lineNo, "the file ends inside a hex list"};
                    e.text += lines[i];
                    parseHexLine(trimLeft(lines[i]), i + 1, e.value.data, more);
                }
            } else {
                throw Damage{lineNo, "unknown kind of value"};
            }
        } else {
            throw Damage{lineNo, "not a key, a value or a comment"};
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// ---- Formatting, as an export writes it

std::string formatValue(const std::string& name, const RegistryValue& v, const std::string& eol) {
    std::string line = name.empty() ? "@=" : quote(name) + "=";
    std::string text;
    if (v.type == kRegDword && v.data.size() == 4) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%02x%02x%02x%02x", v.data[3], v.data[2], v.data[1], v.data[0]);
        return line + buf + eol;
    }
    // A line break inside quotes would end the line, so such strings go as hex(1) like others.
    if (v.type == kRegSz && utf16ToUtf8(v.data, text) && text.find_first_of("\r\n") == std::string::npos)
        return line + quote(text) + eol;
    text.clear();
    char buf[24];
    std::snprintf(buf, sizeof buf, v.type == kRegBinary ? "hex:" : "hex(%x):", unsigned(v.type));
    line += buf;
    for (size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, i + 1 < v.data.size() ? "%02x," : "%02x", v.data[i]);
        line += buf;
        if (line.size() > 76 && i + 1 < v.data.size()) {  // exports keep lines within 80 columns
            text += line + "\\" + eol;
            line = "  ";
        }
    }
    return text + line + eol;
}

// ---- The model

bool inKey(const Entry& section, const std::string& key) {
    return section.key == key || (section.key.starts_with(key) && section.key[key.size()] == '\\');
}

// Index of the named value of key, or -1. The last one counts, as on import.
long findValue(const std::vector<Entry>& entries, const std::string& key, const std::string& name) {
    long found = -1;
    bool here = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == Entry::Section) here = entries[i].key == key;
        if (here && entries[i].kind == Entry::Value && lower(entries[i].name) == name) found = long(i);
    }
    return found;
}

// Places text at pos, ending the line before it if the file had no final line end.
void insert(std::vector<Entry>& entries, size_t pos, Entry e, const std::string& eol) {
    if (pos > 0 && !entries[pos - 1].text.ends_with('\n')) entries[pos - 1].text += eol;
    entries.insert(entries.begin() + long(pos), std::move(e));
}

// Gives a key without a section of its own one, and each parent without one as well, as
// an export lists them: before the key's subkeys, or else after the last key under its parent.
void addSections(std::vector<Entry>& entries, const std::string& root, const std::string& path,
                 const std::string& eol) {
    const std::string full = lower(root + "\\" + path);
    for (const Entry& e : entries)
        if (e.kind == Entry::Section && e.key == full) return;
    std::string name = root;
    for (size_t from = 0; from < path.size();) {
        const size_t end = std::min(path.find('\\', from), path.size());
        const std::string parent = lower(name);
        name += "\\" + path.substr(from, end - from);
        from = end + 1;
        const std::string key = lower(name);
        bool exists = false;
        size_t child = 0, last = 0;  // the key's first subkey, the last key under its parent
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind != Entry::Section) continue;
            exists = exists || entries[i].key == key;
            if (child == 0 && inKey(entries[i], key)) child = i;
            if (inKey(entries[i], parent)) last = i;
        }
        if (exists) continue;
        size_t pos = child > 0 ? child : last > 0 ? last + 1 : entries.size();
        while (child == 0 && last > 0 && pos < entries.size() && entries[pos].kind != Entry::Section) ++pos;
        while (pos > 1 && pos < entries.size() && entries[pos - 1].kind == Entry::Other) --pos;  // comments on the next key
        if (entries[pos - 1].kind != Entry::Blank) insert(entries, pos++, {Entry::Blank, eol}, eol);
        insert(entries, pos++, {Entry::Section, "[" + name + "]" + eol, key}, eol);
        insert(entries, pos, {Entry::Blank, eol}, eol);
    }
}

std::string directoryOf(const std::string& file) {
    return file.substr(0, file.rfind('/'));
}

// The file's text and mode; a new file's text and mode 0 when there is none; nullopt when
// it cannot be read.
std::optional<std::string> readText(const std::string& file, unsigned& mode) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        mode = 0;
        return errno == ENOENT ? std::optional(kHeader + "\n\n") : std::nullopt;
    }
    struct stat st {};
    mode = ::fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0644;
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n > 0) text.append(buf, size_t(n));
        else if (errno != EINTR) break;
    }
    ::close(fd);
    return n == 0 ? std::optional(text) : std::nullopt;
}

bool writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) done += size_t(n);
    }
    return true;
}

}  // namespace

std::string RegistryFilePath(RegistryRoot root) {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        const passwd* pw = home && home[0] ? nullptr : getpwuid(getuid());
        base = std::string(home && home[0] ? home : pw ? pw->pw_dir : "") + "/.config";
    }
    return base + "/brimlet/" + (root == RegistryRoot::LocalMachine ? "local-machine.reg" : "current-user.reg");
}

RegistryFileStore::~RegistryFileStore() {
    close();
}

bool RegistryFileStore::open(RegistryRoot root, const std::string& path, bool create) {
    close();
    file_ = RegistryFilePath(root);
    const std::string dir = directoryOf(file_);
    std::error_code ec;
    if (create) std::filesystem::create_directories(dir, ec);  // fails when a component is a file
    if (ec || ::access(dir.c_str(), W_OK | X_OK) != 0) return false;
    lock_ = ::open((file_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int rc = -1;
    while (lock_ >= 0 && (rc = ::flock(lock_, LOCK_EX)) != 0 && errno == EINTR) {}
    if (rc != 0) {
        close();
        return false;
    }

    const std::optional<std::string> text = readText(file_, mode_);
    if (!text || (mode_ != 0 && ::access(file_.c_str(), W_OK) != 0)) {
        close();
        return false;
    }
    try {
        entries_ = parse(*text);
    } catch (const Damage& d) {
        close();
        throw ERegistryException("Registry file " + file_ + " is damaged at line " + std::to_string(d.line) + ": " +
                                 d.what);
    }
    eol_ = entries_[0].text.ends_with("\r\n") ? "\r\n" : "\n";

    root_ = rootName(root);
    path_ = path;  // \Software\X\ names the same key as Software\X
    while (path_.starts_with('\\')) path_.erase(0, 1);
    while (path_.ends_with('\\')) path_.pop_back();
    if (path_.find("\\\\") != std::string::npos) {  // a key without a name
        close();
        return false;
    }
    key_ = lower(path_.empty() ? root_ : root_ + "\\" + path_);
    bool exists = path_.empty();  // the root always exists
    for (const Entry& e : entries_) exists = exists || (e.kind == Entry::Section && inKey(e, key_));
    if (exists) return true;
    if (create) {
        auto entries = entries_;
        addSections(entries, root_, path_, eol_);
        if (save(entries)) {
            entries_ = std::move(entries);
            return true;
        }
    }
    close();
    return false;
}

std::optional<RegistryValue> RegistryFileStore::read(const std::string& name) {
    const long i = lock_ < 0 ? -1 : findValue(entries_, key_, lower(name));
    if (i < 0) return std::nullopt;
    return entries_[size_t(i)].value;
}

bool RegistryFileStore::write(const std::string& name, const RegistryValue& value) {
    if (lock_ < 0 || name.find_first_of("\r\n") != std::string::npos) return false;
    auto entries = entries_;
    if (const long i = findValue(entries, key_, lower(name)); i >= 0) {
        Entry& e = entries[size_t(i)];
        e.text = formatValue(e.name, value, eol_);  // keeps the name as the file spells it
        e.value = value;
    } else {
        addSections(entries, root_, path_, eol_);  // when the key was only a parent of others
        // After the last value of the key's last section, before the blank line that ends it.
        size_t pos = 0;
        bool here = false;
        for (size_t j = 0; j < entries.size(); ++j) {
            if (entries[j].kind == Entry::Section) here = entries[j].key == key_;
            if (here && (entries[j].kind == Entry::Section || entries[j].kind == Entry::Value)) pos = j + 1;
        }
        insert(entries, pos, {Entry::Value, formatValue(name, value, eol_), "", name, value}, eol_);
    }
    if (!save(entries)) return false;
    entries_ = std::move(entries);
    return true;
}

void RegistryFileStore::close() {
    if (lock_ >= 0) ::close(lock_);  // ends the flock
    lock_ = -1;
    entries_.clear();
}

// Writes a temporary file beside the old one and renames it over it, so that a crash
// leaves either file whole. Only the holder of the lock writes, so one name does.
bool RegistryFileStore::save(const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& e : entries) text += e.text;
    const std::string temp = file_ + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode_ ? mode_ : 0644) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), file_.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself lasts only once the folder is on disk. Should that fail, the new
    // file is in place all the same, but the caller hears of the failure.
    const int dirFd = ::open(directoryOf(file_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dirFd >= 0 && ::fsync(dirFd) == 0;
    if (dirFd >= 0) ::close(dirFd);
    return ok;
}

std::unique_ptr<RegistryStore> MakeRegistryStore() {
    return std::make_unique<RegistryFileStore>();
}
