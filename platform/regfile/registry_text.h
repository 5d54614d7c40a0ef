// The registry export format, in memory: its encodings, its parsing, what a file says about
// one key, and the edits that change it. Nothing here touches a file; registry_file.cpp
// reads, locks and replaces the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace regtext {

// A text that does not follow the format: the line (from 1) and what is wrong there, in
// English, with its "%s" for the arguments; translated where it is shown.
struct Damage {
    size_t line;
    std::string what;
    std::vector<std::string> arguments = {};
};

// One value line of the open key, its wrapped lines included; offsets into File::text.
struct ValueLine {
    size_t begin, end;  // end is past the line end
    size_t section;     // where the line of the key it belongs to starts
    std::string name;   // as written ("" for @)
    bool deleted;       // "name"=-
    RegistryValue value;
};

// A file as one open read it: its text, and what one pass over it learnt.
struct File {
    std::string text;  // UTF-8, whatever the file's encoding
    bool utf16 = false;
    std::string eol = "\n";
    std::vector<uint32_t> sections;  // where every key line starts
    std::vector<ValueLine> values;   // every value line of the open key, deletions included
};

// A change to a file's text: erase bytes at an offset and insert others.
struct Edit {
    size_t at, erase;
    std::string insert;
    std::vector<size_t> sections{};  // where new key lines start in insert
};

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
std::string rootName(RegistryRoot root);
// Key names are compared in lower case, as the registry ignores case.
std::string lower(std::string s);

// A file's bytes (UTF-8, or UTF-16LE with a byte-order mark), checked line by line, with the
// value lines of key (its full name, lower case). Empty bytes are an empty registry. Throws
// Damage.
File parse(std::string raw, std::string_view key);

// Whether the file has key: a line of it or of a subkey after its last deletion.
bool hasKey(const File& f, std::string_view key);
// The line that last sets or deletes key's value name, as import takes the last; nullptr
// when no line after the key's last deletion does.
const ValueLine* lastValue(const File& f, std::string_view key, std::string_view name);

// The edits that give root\path (key is its full name, lower case) a line of its own, with
// valueLine under it (a formatted value line, or "").
std::vector<Edit> addKeyLines(const File& f, const std::string& root, const std::string& path,
                              const std::string& valueLine);
// The edits that set the value name of root\path to value.
std::vector<Edit> setValue(const File& f, const std::string& root, const std::string& path, std::string_view key,
                           const std::string& name, const RegistryValue& value);
// Brings the file and what it knows about itself up to date after edits, applied in order.
void applyEdits(File& f, const std::vector<Edit>& edits);
// applyEdits for the edits of setValue, noting the value's line.
void applySetValue(File& f, std::string_view key, const std::vector<Edit>& edits, const std::string& name,
                   const RegistryValue& value);

// The file's text with the edits made, in the file's encoding, handed to put a slice at a
// time; false as soon as put is.
bool encode(const File& f, const std::vector<Edit>& edits, const std::function<bool(std::string_view)>& put);

}  // namespace regtext
