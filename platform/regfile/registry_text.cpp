#include "platform/regfile/registry_text.h"

#include "platform/i18n.h"

#include <algorithm>
#include <cstdio>

namespace regtext {
namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00";
const std::string kOldHeader = "REGEDIT4";  // the older export format, with the same syntax

char lowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Key and value names match in any case, as in the registry.
bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerChar(x) == lowerChar(y); });
}

// Whether the key named name is key or one of its subkeys. Every key is under "".
bool under(std::string_view name, std::string_view key) {
    if (key.empty()) return true;
    return name.size() >= key.size() && sameName(name.substr(0, key.size()), key) &&
           (name.size() == key.size() || name[key.size()] == '\\');
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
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

// ---- Text encodings: REG_SZ data is UTF-16LE with a terminating NUL; the file is UTF-8 or
// UTF-16LE, and is handled as UTF-8 in memory.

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

void appendUtf8(std::string& out, uint32_t cp) {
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

// Decodes count UTF-16LE units at data; false on a broken surrogate pair. A NUL is kept
// only when keepNul is set.
bool utf16ToUtf8(const uint8_t* data, size_t count, std::string& out, bool keepNul, size_t* lines = nullptr) {
    auto at = [data](size_t i) { return uint32_t(data[2 * i] | data[2 * i + 1] << 8); };
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = at(i);
        if ((cp == 0 && !keepNul) || (cp >= 0xdc00 && cp < 0xe000)) return false;
        if (cp >= 0xd800 && cp < 0xdc00) {
            if (i + 1 >= count || at(i + 1) < 0xdc00 || at(i + 1) >= 0xe000) return false;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (at(++i) - 0xdc00);
        }
        if (cp == '\n' && lines) ++*lines;
        appendUtf8(out, cp);
    }
    return true;
}

// False unless data is a whole, NUL-terminated UTF-16LE string without inner NULs.
bool stringValueToUtf8(const std::vector<uint8_t>& data, std::string& out) {
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 2] != 0 || data.back() != 0) return false;
    return utf16ToUtf8(data.data(), data.size() / 2 - 1, out, false);
}

// The text of a UTF-16LE file whose byte-order mark starts raw.
std::string fileTextFromUtf16(std::string_view raw) {
    std::string text;
    text.reserve(raw.size() / 2);
    size_t line = 1;
    const auto* units = reinterpret_cast<const uint8_t*>(raw.data()) + 2;
    if (!utf16ToUtf8(units, (raw.size() - 2) / 2, text, true, &line))
        throw Damage{line, N_("a broken UTF-16 character")};
    if (raw.size() % 2 != 0) throw Damage{line, N_("an odd number of bytes in a UTF-16 file")};
    return text;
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

// The physical lines of a text, each with its line end.
struct Lines {
    std::string_view text;
    size_t pos = 0;     // where the next line starts
    size_t number = 0;  // of the line last taken, from 1

    bool next(std::string_view& line) {
        if (pos >= text.size()) return false;
        const size_t end = std::min(text.find('\n', pos), text.size() - 1) + 1;
        line = text.substr(pos, end - pos);
        pos = end;
        ++number;
        return true;
    }
};

// Reads a quoted string at the start of s, leaving s after the closing quote.
void unquote(std::string_view& s, size_t line, std::string& out) {
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '"') {
            s.remove_prefix(i + 1);
            return;
        }
        if (s[i] == '\\') {
            if (++i == s.size() || (s[i] != '\\' && s[i] != '"')) throw Damage{line, N_("unknown escape in a string")};
        }
        out += s[i];
    }
    throw Damage{line, N_("unterminated string")};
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
            throw Damage{line, N_("bad hex byte '%s'"), {std::string(item)}};
        out.push_back(uint8_t(item.size() == 1 ? hexDigit(item[0]) : hexDigit(item[0]) * 16 + hexDigit(item[1])));
        if (comma == s.size()) return;
        pos = comma + 1;
    }
}

// A value line s (trimmed), taking its wrapped lines from lines.
void parseValue(std::string_view s, Lines& lines, std::string& name, std::string& scratch, bool& deleted,
                RegistryValue& value) {
    const size_t lineNo = lines.number;
    value.type = kRegNone;
    value.data.clear();
    name.clear();
    if (s[0] == '@')
        s.remove_prefix(1);
    else
        unquote(s, lineNo, name);
    s = trimLeft(s);
    if (!s.starts_with('=')) throw Damage{lineNo, N_("no '=' after the value name")};
    s = trimLeft(s.substr(1));
    deleted = s == "-";
    if (deleted) return;
    if (s.starts_with('"')) {
        unquote(s, lineNo, scratch);
        if (!trimLeft(s).empty()) throw Damage{lineNo, N_("text after a string")};
        if (!utf8ToUtf16(scratch, value.data)) throw Damage{lineNo, N_("a string that is not UTF-8")};
        value.data.insert(value.data.end(), {0, 0});
        value.type = kRegSz;
    } else if (s.starts_with("dword:")) {
        s.remove_prefix(6);
        uint32_t v = 0;
        if (s.empty() || s.size() > 8) throw Damage{lineNo, N_("bad dword")};
        for (char c : s) {
            if (hexDigit(c) < 0) throw Damage{lineNo, N_("bad dword")};
            v = v << 4 | uint32_t(hexDigit(c));
        }
        value = {kRegDword, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
    } else if (s.starts_with("hex:") || s.starts_with("hex(")) {
        value.type = kRegBinary;
        if (s[3] == '(') {
            const size_t close = s.find("):");
            if (close == std::string_view::npos || close < 5 || close > 12) throw Damage{lineNo, N_("bad hex type")};
            value.type = 0;
            for (char c : s.substr(4, close - 4)) {
                if (hexDigit(c) < 0) throw Damage{lineNo, N_("bad hex type")};
                value.type = value.type << 4 | uint32_t(hexDigit(c));
            }
            s.remove_prefix(close + 2);
        } else {
            s.remove_prefix(4);
        }
        bool more = false;
        parseHexLine(s, lineNo, value.data, more);
        std::string_view line;
        while (more) {  // long lists are wrapped over lines ending in '\'
            if (!lines.next(line)) throw Damage{lineNo, N_("the file ends inside a hex list")};
            parseHexLine(line, lines.number, value.data, more);
        }
    } else {
        throw Damage{lineNo, N_("unknown kind of value")};
    }
}

// Checks every line of f.text, noting where every key line starts and keeping the value
// lines of key (its full name).
void scan(File& f, std::string_view key) {
    Lines lines{f.text};
    std::string_view line;
    lines.next(line);
    std::string_view first = line;
    if (first.starts_with("\xef\xbb\xbf")) first.remove_prefix(3);
    if (trimRight(first) != kHeader && trimRight(first) != kOldHeader)
        throw Damage{1, N_("the first line is not \"%s\" or \"%s\""), {kHeader, kOldHeader}};
    f.eol = line.ends_with("\r\n") ? "\r\n" : "\n";
    bool inSection = false, inKey = false;
    size_t section = 0;
    std::string name, scratch;
    RegistryValue value;
    bool deleted = false;
    for (size_t begin = lines.pos; lines.next(line); begin = lines.pos) {
        const std::string_view s = trimLeft(trimRight(line));
        if (s.empty() || s[0] == ';') continue;  // blank lines and comments
        if (s[0] == '[') {
            // [name] or, for a key deletion, [-name]
            if (s.back() != ']' || s.size() < 3 || (s[1] == '-' && s.size() < 4))
                throw Damage{lines.number, N_("bad key line")};
            f.sections.push_back(uint32_t(begin));
            section = begin;
            inSection = true;
            inKey = sameName(s.substr(1, s.size() - 2), key);
        } else if (s[0] == '"' || s[0] == '@') {
            if (!inSection) throw Damage{lines.number, N_("a value before the first key")};
            parseValue(s, lines, name, scratch, deleted, value);
            if (inKey) f.values.push_back({begin, lines.pos, section, name, deleted, value});
        } else {
            throw Damage{lines.number, N_("not a key, a value or a comment")};
        }
    }
}

// ---- Reading the model: what a file says after every line is applied in order, as an
// import applies them.

// The line starting at pos, without its line end.
std::string_view lineAt(std::string_view text, size_t pos) {
    return text.substr(pos, std::min(text.find('\n', pos), text.size()) - pos);
}

// The name in the brackets of the key line at pos, with the "-" of a deletion.
std::string_view keyLineName(const File& f, size_t pos) {
    const std::string_view s = trimLeft(trimRight(lineAt(f.text, pos)));
    return s.substr(1, s.size() - 2);
}

// Where the last line that deletes key (or a parent of it) starts; -1 when none does.
long lastDeletion(const File& f, std::string_view key) {
    for (size_t i = f.sections.size(); i-- > 0;) {
        const std::string_view name = keyLineName(f, f.sections[i]);
        if (name.starts_with('-') && under(key, name.substr(1))) return long(f.sections[i]);
    }
    return -1;
}

// Where the last line of key itself after its last deletion starts; -1 when none.
long lastKeyLine(const File& f, std::string_view key) {
    const long deleted = lastDeletion(f, key);
    for (size_t i = f.sections.size(); i-- > 0 && long(f.sections[i]) > deleted;)
        if (sameName(keyLineName(f, f.sections[i]), key)) return long(f.sections[i]);
    return -1;
}

// ---- Writing

std::string formatValue(const std::string& name, const RegistryValue& v, const std::string& eol) {
    std::string line = name.empty() ? "@=" : quote(name) + "=";
    std::string text;
    if (v.type == kRegDword && v.data.size() == 4) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%02x%02x%02x%02x", v.data[3], v.data[2], v.data[1], v.data[0]);
        return line + buf + eol;
    }
    // A line break inside quotes would end the line, so such strings go as hex(1) like others.
    if (v.type == kRegSz && stringValueToUtf8(v.data, text) && text.find_first_of("\r\n") == std::string::npos)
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

// Where the line that ends at pos starts (pos is a line start, or the end of the text).
size_t lineBefore(std::string_view text, size_t pos) {
    const size_t end = pos > 0 && text[pos - 1] == '\n' ? pos - 1 : pos;
    const size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    return newline == std::string_view::npos ? 0 : newline + 1;
}

// An insertion at pos, ending the line before it if the file had no final line end.
Edit insertion(const File& f, size_t pos) {
    Edit e{pos, 0, ""};
    if (pos == f.text.size() && !f.text.empty() && f.text.back() != '\n') e.insert = f.eol;
    return e;
}

// Hands UTF-8 text to put as UTF-16LE, a slice of whole characters at a time.
bool putUtf16(std::string_view text, const std::function<bool(std::string_view)>& put) {
    std::vector<uint8_t> units;
    while (!text.empty()) {
        size_t n = std::min(text.size(), size_t(1) << 16);
        while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xc0) == 0x80) --n;
        units.clear();
        if (n == 0 || !utf8ToUtf16(text.substr(0, n), units) ||
            !put({reinterpret_cast<const char*>(units.data()), units.size()}))
            return false;
        text.remove_prefix(n);
    }
    return true;
}

}  // namespace

std::string rootName(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string lower(std::string s) {
    for (char& c : s) c = lowerChar(c);
    return s;
}

File parse(std::string raw, std::string_view key) {
    File f;
    f.utf16 = raw.starts_with("\xff\xfe");
    f.text = f.utf16 ? fileTextFromUtf16(raw) : std::move(raw);
    raw = std::string();
    if (f.text.empty()) f.text = kHeader + "\n\n";
    scan(f, key);
    return f;
}

// Whether the file has key: a line of it or of a subkey after its last deletion.
bool hasKey(const File& f, std::string_view key) {
    const long deleted = lastDeletion(f, key);
    for (uint32_t at : f.sections) {
        const std::string_view name = keyLineName(f, at);
        if (long(at) > deleted && !name.starts_with('-') && under(name, key)) return true;
    }
    return false;
}

// The line that last sets or deletes the open key's value name, as import takes the last;
// nullptr when no line after the key's last deletion does.
const ValueLine* lastValue(const File& f, std::string_view key, std::string_view name) {
    const long deleted = lastDeletion(f, key);
    for (auto v = f.values.rbegin(); v != f.values.rend() && long(v->section) > deleted; ++v)
        if (sameName(v->name, name)) return &*v;
    return nullptr;
}

// ---- Edits

// Gives the key root\path a line of its own (and each parent without one a line as well,
// as an export lists them: before the key's subkeys, or else after the last key under its
// parent), with valueLine under it.
std::vector<Edit> addKeyLines(const File& f, const std::string& root, const std::string& path,
                              const std::string& valueLine) {
    std::vector<std::string> names{root};
    for (size_t from = 0; from < path.size();) {
        const size_t end = std::min(path.find('\\', from), path.size());
        names.push_back(names.back() + "\\" + path.substr(from, end - from));
        from = end + 1;
    }
    if (names.size() > 1) names.erase(names.begin());  // the root has a line only when values are written there
    std::vector<Edit> edits;
    bool parentAdded = false;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string parent = i > 0 ? names[i - 1] : name == root ? "" : root;
        const bool last = i + 1 == names.size();
        const bool added = parentAdded;
        parentAdded = last || lastKeyLine(f, name) < 0;
        if (!parentAdded) continue;
        const long deleted = lastDeletion(f, name);
        long child = -1, lastUnder = -1;  // the key's first subkey, the last key under its parent
        for (uint32_t at : f.sections) {
            const std::string_view line = keyLineName(f, at);
            const bool deletion = line.starts_with('-');
            if (child < 0 && !deletion && long(at) > deleted && under(line, name)) child = at;
            if (under(deletion ? line.substr(1) : line, parent)) lastUnder = at;
        }
        if (added) {  // nothing before the parent's new line can be under it
            if (child >= 0 && size_t(child) < edits.back().at) child = -1;
            if (lastUnder >= 0 && size_t(lastUnder) < edits.back().at) lastUnder = -1;
        }
        size_t pos = f.text.size();
        if (child < 0 && lastUnder < 0 && added) {
            pos = edits.back().at;  // right after the parent's new line
        } else if (child >= 0) {
            pos = size_t(child);
        } else if (lastUnder >= 0) {
            const auto next = std::upper_bound(f.sections.begin(), f.sections.end(), uint32_t(lastUnder));
            pos = next == f.sections.end() ? f.text.size() : *next;
        }
        // Comments just before a key line belong to that key.
        while (pos > 0 && lineBefore(f.text, pos) > 0 &&
               trimLeft(lineAt(f.text, lineBefore(f.text, pos))).starts_with(';'))
            pos = lineBefore(f.text, pos);
        if (edits.empty() || edits.back().at != pos) {
            edits.push_back(insertion(f, pos));
            const size_t before = lineBefore(f.text, pos);
            if (!trimLeft(trimRight(lineAt(f.text, before))).empty() || pos == 0) edits.back().insert += f.eol;
        }
        Edit& e = edits.back();
        e.sections.push_back(e.insert.size());
        e.insert += "[" + name + "]" + f.eol + (last ? valueLine : "") + f.eol;
    }
    return edits;
}

std::vector<Edit> setValue(const File& f, const std::string& root, const std::string& path, std::string_view key,
                           const std::string& name, const RegistryValue& value) {
    const ValueLine* old = lastValue(f, key, name);
    if (old && !old->deleted) {
        // Keeps the name as the file spells it.
        return {{old->begin, old->end - old->begin, formatValue(old->name, value, f.eol)}};
    }
    const std::string line = formatValue(name, value, f.eol);
    if (const long keyLine = lastKeyLine(f, key); keyLine >= 0) {
        // After the last value of the key's last line, before the blank line that ends it.
        size_t pos = std::min(f.text.find('\n', size_t(keyLine)), f.text.size() - 1) + 1;
        for (const ValueLine& v : f.values)
            if (v.section == size_t(keyLine)) pos = v.end;
        std::vector<Edit> edits{insertion(f, pos)};
        edits.back().insert += line;
        return edits;
    }
    return addKeyLines(f, root, path, line);
}

// Brings the file and what it knows about itself up to date after edits, applied in order.
void applyEdits(File& f, const std::vector<Edit>& edits) {
    // An offset at an insertion moves with what follows, unless it ends what precedes.
    auto moved = [&edits](size_t pos, bool isEnd) {
        size_t to = pos;
        for (const Edit& e : edits)
            if (e.at < pos || (!isEnd && e.at == pos && e.erase == 0)) to = to + e.insert.size() - e.erase;
        return to;
    };
    for (uint32_t& at : f.sections) at = uint32_t(moved(at, false));
    for (ValueLine& v : f.values) {
        v.begin = moved(v.begin, false);
        v.end = moved(v.end, true);
        v.section = moved(v.section, false);
    }
    size_t shift = 0;
    for (const Edit& e : edits) {
        for (size_t s : e.sections) f.sections.push_back(uint32_t(e.at + shift + s));
        shift += e.insert.size() - e.erase;
    }
    std::sort(f.sections.begin(), f.sections.end());
    for (auto e = edits.rbegin(); e != edits.rend(); ++e) f.text.replace(e->at, e->erase, e->insert);
}

void applySetValue(File& f, std::string_view key, const std::vector<Edit>& edits, const std::string& name,
                   const RegistryValue& value) {
    const ValueLine* old = lastValue(f, key, name);
    const bool replace = old && !old->deleted;
    const size_t index = replace ? size_t(old - f.values.data()) : 0;
    applyEdits(f, edits);
    if (replace) {
        f.values[index].value = value;
        return;
    }
    // The new line ends the last edit, but for the blank line after a new key line.
    const Edit& e = edits.back();
    size_t at = e.at;
    for (size_t i = 0; i + 1 < edits.size(); ++i) at = at + edits[i].insert.size() - edits[i].erase;
    const size_t end = at + e.insert.size() - (e.sections.empty() ? 0 : f.eol.size());
    const size_t begin = end - formatValue(name, value, f.eol).size();
    const uint32_t section = *std::prev(std::upper_bound(f.sections.begin(), f.sections.end(), uint32_t(begin)));
    const auto next = std::upper_bound(f.values.begin(), f.values.end(), begin,
                                       [](size_t b, const ValueLine& v) { return b < v.begin; });
    f.values.insert(next, {begin, end, section, name, false, value});
}

// ---- Encoding

bool encode(const File& f, const std::vector<Edit>& edits, const std::function<bool(std::string_view)>& put) {
    auto text = [&f, &put](std::string_view s) { return f.utf16 ? putUtf16(s, put) : put(s); };
    if (f.utf16 && !put("\xff\xfe")) return false;
    const std::string_view all = f.text;
    size_t from = 0;
    for (const Edit& e : edits) {
        if (!text(all.substr(from, e.at - from)) || !text(e.insert)) return false;
        from = e.at + e.erase;
    }
    return text(all.substr(from));
}

}  // namespace regtext
