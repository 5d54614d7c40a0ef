// The registry file store: its format and the forms an export takes, its reads through
// TRegistry, the machine's file, damaged files, what else may sit at a file's place, and
// folders that cannot be written. Several processes at once: registry_file_process_test.
#include <fcntl.h>
#include <iconv.h>
#include <pwd.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <variant>

#include <gtest/gtest.h>

#include "platform/i18n.h"
#include "tests/regfile/regfile_test_util.h"

namespace {

// Each test gets a new registry fixture and the path of the user's local-machine file it writes,
// so no test sees another's file.
class RegistryFileTest : public testing::Test {
protected:
    // Declared before file_, so the fixture is in place when file_ is computed, because members
    // are initialised in declaration order.
    std::unique_ptr<RegistryFixture> fixture_ = MakeRegistryFixture();
    // Taken once per test. The folder test computes it again after each arrangement, because the
    // fixture is reset between cases.
    const std::string file_ = LocalMachineFile();
};

// The UTF-16LE bytes of a literal, its terminating NUL included.
template <size_t N>
std::vector<uint8_t> Utf16(const char16_t (&s)[N]) {
    // The range-for walks all N code units, so embedded NULs such as those in u"Ab\0C\0" are kept
    // and the result is always 2*N bytes.
    std::vector<uint8_t> out;
    // Low byte first, then high byte: u"a\nb" gives 61 00 0a 00 62 00 00 00, the bytes the Lines
    // test expects in the file.
    for (char16_t c : s) out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8)});
    return out;
}

// The UTF-16LE bytes of UTF-8 text, as an export on Windows writes them: with a byte-order mark.
std::string Utf16File(const std::string& utf8) {
    // Twice the UTF-8 length is always enough: a 1-, 2- or 3-byte UTF-8 sequence becomes 2 UTF-16
    // bytes, and a 4-byte one becomes 4.
    std::string out(utf8.size() * 2, '\0');
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    char* in = const_cast<char*>(utf8.data());
    char* to = out.data();
    size_t inLeft = utf8.size(), outLeft = out.size();
    // One call converts the whole text. outLeft ends as the unused tail of the buffer, which the
    // return drops.
    iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    // FF FE is the little-endian byte-order mark. The substr keeps only the bytes iconv wrote.
    return "\xff\xfe" + out.substr(0, out.size() - outLeft);
}

// Fails the test, rather than hanging it, when an open blocks.
struct Deadline {
    // If SIGALRM's default action is not changed, it ends the process after 10 seconds, so a
    // blocked open of a FIFO or lock stops the run instead of hanging it.
    Deadline() { alarm(10); }
    // Cancels the pending alarm, so a test that finishes in time is not killed later.
    ~Deadline() { alarm(0); }
};

// Every form of the format, keys and values the program does not know among them.
std::string ExportWithEverything(const std::string& eol) {
    // Covers a comment line, the default value "@" with escaped quotes and backslashes, a hex(7)
    // continued onto an indented line, spaces around "=", an unknown hex(b) type, a comment inside
    // a key, and key names in mixed case.
    std::string text;
    for (const char* line : {
             "Windows Registry Editor Version 5.00",
             "",
             "; Taken from another machine",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]",
             "@=\"say \\\"hi\\\" to C:\\\\path\"",
             "\"Multi\"=hex(7):41,00,62,00,00,00,43,00,00,00,00,00,41,00,62,00,00,00,43,00,00,\\",
             "  00,00,00",
             "\"Expand\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,00,00",
             "\"Spaced\" = dword:0000000A",
             "",
             "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]",
             "\"Delay\"=dword:00000001",
             "\"Qword\"=hex(b):01,02,03,04,05,06,07,08",
             "\"Sound\"=dword:00000001",
             "; the two codes above are the program's",
             "",
             "[HKEY_CURRENT_USER\\Software\\QuorwickSoftware\\BL]",
             "\"Delay\"=dword:00000005",
         })
        text += std::string(line) + eol;
    // Every line, the last one included, ends with eol, so the text models a file that ends in a
    // line end.
    return text;
}

// The file is written once with LF and once with CRLF line ends. Only the changed line and the one
// new line may differ from what was there before.
TEST_F(RegistryFileTest, WriteKeepsEverythingElseByteForByte) {
    for (const std::string eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
        const std::string before = ExportWithEverything(eol);
        Spit(file_, before);
        {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            ASSERT_TRUE(reg.OpenKey("software\\quorwicksoftware\\bl", false));
            // The section and the name are matched without regard to case. The Delay line keeps
            // its own spelling and only its data changes.
            reg.WriteInteger("DELAY", 7);  // names match in any case; the file's spelling stays
            // -2 is stored as the 32-bit two's complement fffffffe. ReadInteger gives it back as
            // -2 below.
            reg.WriteInteger("Extra", -2);
            reg.CloseKey();
        }
        // The expected text is built by editing the original, so any other byte the write changed
        // would show up in the comparison.
        std::string expected = before;
        const std::string delay = "\"Delay\"=dword:00000001" + eol;
        const std::string sound = "\"Sound\"=dword:00000001" + eol;
        // The value is replaced in place, at the position of the existing "Delay" line.
        expected.replace(expected.find(delay), delay.size(), "\"Delay\"=dword:00000007" + eol);
        // The new value goes right after the last value line, Sound, and before the comment line
        // that follows it in the same key.
        expected.insert(expected.find(sound) + sound.size(), "\"Extra\"=dword:fffffffe" + eol);
        EXPECT_EQ(Slurp(file_), expected);

        // A new accessor reads the saved file again, so the checks below see what reached the
        // disk, not what is held in memory.
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_EQ(reg.ReadInteger("Delay"), 7);
        // The value is read back under a name in lower case, so reads match names without regard
        // to case too.
        EXPECT_EQ(reg.ReadInteger("extra"), -2);
    }
}

// The file is fed with CRLF line ends, and the store is read directly, below TRegistry, with its
// Copy layer.
TEST_F(RegistryFileTest, ReadsEveryFormOfValue) {
    Spit(file_, ExportWithEverything("\r\n"));
    RegistryFileStore store;
    ASSERT_TRUE(store.open(RegistryRoot::LocalMachine, "Software\\Other", false));
    EXPECT_EQ(store.read(RegistryLayer::Copy, ""), (RegistryValue{kRegSz, Utf16(u"say \"hi\" to C:\\path")}));
    // The type is given by its number, 7. The continued hex line is joined to the line it
    // continues before the bytes are read.
    EXPECT_EQ(store.read(RegistryLayer::Copy, "multi"), (RegistryValue{7, Utf16(u"Ab\0C\0\0Ab\0C\0")}));
    EXPECT_EQ(store.read(RegistryLayer::Copy, "Expand"), (RegistryValue{kRegExpandSz, Utf16(u"%PATH%")}));
    // Spaces on both sides of "=" are accepted. Hex A gives the value 10.
    EXPECT_EQ(store.read(RegistryLayer::Copy, "Spaced"), Dword(10));
    // A name that is not in the key reads as nullopt rather than throwing.
    EXPECT_EQ(store.read(RegistryLayer::Copy, "Missing"), std::nullopt);
}

// Each case writes Delay and Sound into the key and checks where the new section and value lines
// land among what the file held before.
TEST_F(RegistryFileTest, NewKeysAndValuesLandWhereAnExportPutsThem) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string values = "\"Delay\"=dword:00000002\n\"Sound\"=dword:00000001\n";
    // clang-format off
    struct Case {
        // Shown by SCOPED_TRACE when a case fails.
        const char* name;
        std::string before;  // "" for no file
        // The create argument passed to OpenKey. The cases with false succeed only because the key
        // already exists in the file.
        bool create;
        // The whole file after the close. New sections take the accessor's spelling, while the
        // sections already there keep theirs, for example SOFTWARE.
        std::string after;
    } cases[] = {
        {"no file", "", true,
         header + "[HKEY_LOCAL_MACHINE\\Software]\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n" + values + "\n"},
        {"after the parent's last subkey, before the next key's comment",
         header + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"X\"=dword:00000000\n\n"
                  "; someone else's\n[HKEY_CURRENT_USER\\Software]\n",
         true,
         header + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"X\"=dword:00000000\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n" + values + "\n"
                  "; someone else's\n[HKEY_CURRENT_USER\\Software]\n"},
        {"a key known only as a parent gets its section before its subkey",
         header + "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL\\Sub]\n\"X\"=dword:00000000\n", false,
         header + "[HKEY_LOCAL_MACHINE\\Software]\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n" + values + "\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL\\Sub]\n\"X\"=dword:00000000\n"},
        {"the parent deleted: its new line and the key's go after its last mention",
         header + "[-HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n", true,
         header + "[-HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n\n[HKEY_LOCAL_MACHINE\\Software]\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n" + values + "\n"},
        {"no line end at the end of the file", header + "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]", false,
         header + "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n" + values},
        {"values go after the last value, not after a comment or blank line",
         header + "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n\"Delay\"=dword:00000009\n\n; end\n", false,
         header + "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n" + values + "\n; end\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Every case runs twice in one process only after reset, so each case starts from its own
        // file.
        SCOPED_TRACE(c.name);
        // Clears the previous case's file. A case whose before is empty then really starts without
        // a file.
        fixture_->reset();
        if (!c.before.empty()) Spit(file_, c.before);
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        // In the no-file case, the create flag makes every missing parent section along with the
        // key's own section. Each section is followed by a blank line.
        ASSERT_TRUE(reg.OpenKey(kKey, c.create));
        reg.WriteInteger("Delay", 2);
        reg.WriteInteger("Sound", 1);
        // The file is written at the close of the session, so Slurp after this line sees the saved
        // text.
        reg.CloseKey();
        EXPECT_EQ(Slurp(file_), c.after);
        // The parent exists afterwards in every case, whether it has its own section or is known
        // only through a subkey.
        EXPECT_TRUE(fixture_->keyExists("Software\\QuorwickSoftware"));
        // Checked through the fixture's own reader as well as by comparing the bytes.
        EXPECT_EQ(fixture_->get(kKey, "Delay"), Dword(2));
    }
}

// An open that fails must neither make a file nor change one that is there.
TEST_F(RegistryFileTest, OpenWithoutCreateChangesNothing) {
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    EXPECT_FALSE(reg.OpenKey(kKey, false));
    // The open fails before any file exists, and the failure leaves the disk as it was.
    EXPECT_FALSE(std::filesystem::exists(file_)) << "no file made by a failed open";

    const std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n";
    Spit(file_, text);
    // The file names only the parent key, so the open without create of the child fails.
    EXPECT_FALSE(reg.OpenKey(kKey, false));
    // Leading and trailing backslashes in the path are ignored.
    EXPECT_TRUE(reg.OpenKey("\\Software\\QuorwickSoftware\\", false));
    // Software has no section of its own. It still counts as existing because a subkey of it has
    // one.
    EXPECT_TRUE(reg.OpenKey("Software", false)) << "a parent exists through its subkeys";
    reg.CloseKey();
    // Opens that succeed without create and a close with no writes leave the bytes of the file as
    // they were.
    EXPECT_EQ(Slurp(file_), text);
}

// Each case is one line, or two, under the key. The case gives either the integer ReadInteger
// returns or the message of the exception it throws.
TEST_F(RegistryFileTest, RawValuesThroughTheAccessor) {
    using Expected = std::variant<int32_t, std::string>;
    const struct {
        const char* line;
        Expected expected;
    } cases[] = {
        {"\"Delay\"=dword:00000002", 2},
        {"\"Delay\"=dword:ffffffff", -1},
        {"\"Delay\"=dword:7", 7},
        {"\"Delay\"=hex(4):fe,ff,ff,ff", -2},
        {"\"Delay\"=hex(4):03,01", "Failed to get data for 'Delay'"},  // a dword is 4 bytes, no fewer
        {"\"Delay\"=hex(4):01,\\\n  00,00,00", 1},
        {"\"Delay\"=hex:02,00,00,00", "Invalid data type for 'Delay'"},
        {"\"Delay\"=hex:01,02,03", "Invalid data type for 'Delay'"},
        {"\"Delay\"=\"a\"", "Invalid data type for 'Delay'"},
        {"\"Delay\"=\"ab\"", "Failed to get data for 'Delay'"},
        {"\"Delay\"=hex(4):02,00,00,00,00,00,00,00", "Failed to get data for 'Delay'"},
        {"\"Delay\"=hex(0):", "Invalid data type for 'Delay'"},
        {"\"Sound\"=dword:00000002", "Failed to get data for 'Delay'"},
        {"\"Delay\"=dword:00000001\n\"delay\"=dword:00000003", 3},  // the last one counts, as on import
    };
    // The cases show the order of the checks. More than 4 bytes of data gives "Failed to get data"
    // whatever the type, as for "ab", which is 6 bytes. Otherwise a type other than a dword gives
    // "Invalid data type", even with exactly 4 bytes, as for "a" and hex:02,00,00,00. A dword
    // shorter than 4 bytes also gives "Failed to get data".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case gets a file of its own: the header, the key's section and the case's lines.
        Spit(file_, std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kKey + "]\n" +
                        c.line + "\n");
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        // get_if selects the success branch only when the case holds an int32_t.
        if (const auto* value = std::get_if<int32_t>(&c.expected)) {
            EXPECT_EQ(reg.ReadInteger("Delay"), *value);
        } else {
            try {
                reg.ReadInteger("Delay");
                // Reached only if ReadInteger returned instead of throwing.
                ADD_FAILURE() << "no error";
            } catch (const ERegistryException& e) {
                EXPECT_EQ(e.what(), std::get<std::string>(c.expected));
            }
        }
    }
}

// Text that a quoted string can carry is written quoted, with UTF-8 inside. Other text falls back
// to hex(1). Long binaries are wrapped the way an export wraps them.
TEST_F(RegistryFileTest, StringsAndLongBinariesAreWrittenAsAnExportWritesThem) {
    RegistryFileStore store;
    ASSERT_TRUE(store.open(RegistryRoot::LocalMachine, kKey, true));
    // A backslash, a quote, a character outside ASCII and one outside the Basic Multilingual
    // Plane, which takes a surrogate pair in UTF-16.
    const RegistryValue text{kRegSz, Utf16(u"C:\\dir \"q\" \u00fc\U0001F600")};
    std::vector<uint8_t> bytes(40);
    // 40 bytes make a hex line longer than one line can hold, which forces the wrapping checked
    // below. Multiplying by 7 keeps the bytes different from one another.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    const RegistryValue binary{kRegBinary, bytes};
    // Three bytes cannot be a whole UTF-16 string, so the value must be kept as raw hex(1) bytes.
    const RegistryValue oddString{kRegSz, {0x41, 0x00, 0x42}};  // not a whole UTF-16 string
    const RegistryValue twoLines{kRegSz, Utf16(u"a\nb")};       // would break its line in quotes
    ASSERT_TRUE(store.write("Path", text));
    ASSERT_TRUE(store.write("Blob", binary));
    ASSERT_TRUE(store.write("Odd", oddString));
    ASSERT_TRUE(store.write("Lines", twoLines));
    // flush writes the file, and close ends the session. The store is then opened again below to
    // read it back.
    store.flush();
    store.close();

    const std::string file = Slurp(file_);
    // Backslash and quote are escaped, and the non-ASCII characters appear as their UTF-8 bytes
    // between the quotes.
    EXPECT_NE(file.find("\n\"Path\"=\"C:\\\\dir \\\"q\\\" \xc3\xbc\xf0\x9f\x98\x80\"\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\n\"Odd\"=hex(1):41,00,42\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\n\"Lines\"=hex(1):61,00,0a,00,62,00,00,00\n"), std::string::npos) << file;
    const size_t blob = file.find("\"Blob\"=hex:");
    ASSERT_NE(blob, std::string::npos);
    // The Blob's text runs from its name up to the next value's name, which covers all of its
    // continued lines.
    const std::string blobLines = file.substr(blob, file.find("\"Odd\"") - blob);
    // A line is continued with ",\" and a newline, and the next line starts with two spaces.
    EXPECT_NE(blobLines.find(",\\\n  "), std::string::npos) << "wrapped: " << blobLines;
    // Each line in the Blob's text is at most 80 characters long, continuation mark included.
    for (size_t from = 0, end; (end = blobLines.find('\n', from)) != std::string::npos; from = end + 1)
        EXPECT_LE(end - from, 80u) << blobLines;

    // Opening again without create reads the saved file. Each value must come back with the same
    // type and bytes.
    ASSERT_TRUE(store.open(RegistryRoot::LocalMachine, kKey, false));
    EXPECT_EQ(store.read(RegistryLayer::Copy, "Path"), text);
    EXPECT_EQ(store.read(RegistryLayer::Copy, "Blob"), binary);
    EXPECT_EQ(store.read(RegistryLayer::Copy, "Odd"), oddString);
    EXPECT_EQ(store.read(RegistryLayer::Copy, "Lines"), twoLines);
}

// Each case is a file with one fault and the line the message must name. The check runs once
// without create and once with it.
TEST_F(RegistryFileTest, DamagedFileThrowsNamingFileAndLineAndIsNeverWritten) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n";
    const struct {
        std::string text;
        int line;
    } cases[] = {
        {key + "\"Delay\"=dword:00000002\n", 1},
        {header + key + "\"Delay\"=dword:00000002\ngarbage\n", 5},
        {header + key + "\"Multi\"=hex(7):41,00,\\\n  4g,00\n", 5},
        {header + "\"Delay\"=dword:00000002\n" + key, 3},
        {header + key + "\"Delay\"=dword:123456789\n", 4},
        {header + key + "\"Delay\"=dword:\n", 4},
        {header + key + "\"Delay\"=qword:0000000000000001\n", 4},
        {header + key + "\"Name=\"x\"\n", 4},
        {header + key + "\"Name\"=\"C:\\temp\"\n", 4},
        {header + key + "\"Name\"=\"x\" trailing\n", 4},
        {header + key + "\"Name\"=hex:01,,02\n", 4},
        {header + key + "\"Name\"=hex(zz):01\n", 4},
        {header + key + "\"Name\"=hex:01,\\\n", 4},
        {header + key + "\"Name\"=\"\xff\"\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\Software\n", 3},
        {"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n\r\n\"Delay\"\r\n", 5},
        {header + "[-]\n", 3},
        {header + key + "\"Delay\"=- 1\n", 4},
        {Utf16File(header + key) + std::string("\x00\xd8\x41\x00", 4), 4},  // half a surrogate pair
        {Utf16File(header + key) + "\x41", 4},                              // half a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Spit(file_, c.text);
        for (bool create : {false, true}) {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            try {
                // Even with create, a damaged file is never taken as empty and overwritten. The
                // open throws instead.
                reg.OpenKey(kKey, create);
                ADD_FAILURE() << "opened";
            } catch (const ERegistryException& e) {
                // Only the start of the message is checked: the file's path, the line, and a colon
                // before the description of the damage.
                const std::string expected =
                    "Registry file " + file_ + " is damaged at line " + std::to_string(c.line) + ":";
                EXPECT_TRUE(std::string(e.what()).starts_with(expected)) << e.what();
            }
            // The open that failed leaves no key open, so a write has no target and throws.
            EXPECT_THROW(reg.WriteInteger("Delay", 2), ERegistryException) << "no key is open";
        }
        // Neither try wrote the file or left a temporary one beside it.
        EXPECT_EQ(Slurp(file_), c.text);
        EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
    }
}

// In the user's language the message is one sentence: the file's words, the line's and the
// damage's alike (the German catalogue of the build).
TEST_F(RegistryFileTest, ADamagedFileIsToldInTheUsersLanguage) {
    // LANGUAGE picks the language. LC_ALL is set to C.UTF-8 only while ChooseUserLanguage runs,
    // then removed, so it does not leak into later tests.
    const auto speak = [](const char* language) {
        if (language)
            setenv("LANGUAGE", language, 1);
        else
            unsetenv("LANGUAGE");
        setenv("LC_ALL", "C.UTF-8", 1);
        ChooseUserLanguage();
        unsetenv("LC_ALL");
    };
    Spit(file_,
         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n"
         "\"Delay\"=hex:4g\n");
    speak("de");
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    // ErrorOf gives the message of what the call threw. In the shown results it returns "(no
    // error)" when nothing was thrown.
    EXPECT_EQ(ErrorOf([&] { reg.OpenKey(kKey, false); }),
              "Die Registrierungsdatei " + file_ + " ist in Zeile 4 beschädigt: ungültiges Hex-Byte '4g'");
    // With LANGUAGE unset, the same open gives the English message.
    speak(nullptr);
    EXPECT_EQ(ErrorOf([&] { reg.OpenKey(kKey, false); }),
              "Registry file " + file_ + " is damaged at line 4: bad hex byte '4g'");
}

// A folder that cannot be made or written: what is there is read, nothing is written, and the
// session's close says why.
TEST_F(RegistryFileTest, FolderThatCannotBeWrittenIsReadAndTheSaveSaysWhy) {
    // A file holding only the header and the key's section, used to put a file where a folder
    // should be.
    const std::string good =
        std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kKey + "]\n";
    const std::string dir = std::filesystem::path(file_).parent_path();
    const struct {
        const char* name;
        // Breaks the folder in one of two ways before the session starts.
        std::function<void()> arrange;
        // The end of the message, after the folder's path.
        std::string why;
    } cases[] = {
        {"the config folder's parent is a file", [&] { fixture_->denyWrites(); }, "cannot be made (Not a directory)"},
        {"the program's folder is a file", [&] { Spit(dir, good); }, "is not a folder"},
    };
    // In both cases the open with create succeeds and the write is taken. The failure only appears
    // at CloseKey.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_->reset();
        c.arrange();
        // Computed after the arrangement, because the folder it names is what each case has just
        // broken.
        const std::string file = LocalMachineFile();
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        // There is no readable file, so the key does not exist yet.
        EXPECT_FALSE(reg.OpenKey(kKey, false));
        EXPECT_TRUE(reg.OpenKey(kKey, true));
        reg.WriteInteger("Delay", 2);
        // The message names the file, then its folder, then the reason from the case.
        EXPECT_EQ(ErrorOf([&] { reg.CloseKey(); }), "Registry file " + file + " cannot be saved: its folder " +
                                                        std::filesystem::path(file).parent_path().string() + " " +
                                                        c.why);
        // Nothing of the session was saved.
        EXPECT_FALSE(fixture_->keyExists(kKey));
    }
    // A file that cannot be replaced: behind the session's back, a folder with things in it
    // takes the file's place.
    fixture_->reset();
    // The file holds Delay 3, which the session reads before its file is moved away.
    Spit(file_, good + "\"Delay\"=dword:00000003\n");
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("Delay"), 3);
    // The file is moved aside and a folder with an entry in it takes its name, so the save cannot
    // replace it.
    std::filesystem::rename(file_, file_ + ".away");
    std::filesystem::create_directories(file_ + "/inside");
    reg.WriteInteger("Delay", 4);
    // The reason comes from the system error for the directory in the file's place.
    EXPECT_EQ(ErrorOf([&] { reg.CloseKey(); }), "Registry file " + file_ + " cannot be saved (Is a directory)");
    std::filesystem::remove_all(file_);
    // Puts the file back, so the check below sees that the failed save did not touch it.
    std::filesystem::rename(file_ + ".away", file_);
    EXPECT_EQ(Slurp(file_), good + "\"Delay\"=dword:00000003\n");
    // A failed save leaves no temporary file in the folder under any name that starts with the
    // file's name and ".tmp".
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_FALSE(entry.path().string().starts_with(file_ + ".tmp")) << entry.path() << " left behind";
}

// A file as an export on Windows writes it, or in the older format, or with deletions, is
// read with an import's meaning and written back in its own encoding and line ends, with
// only the changed line different.
TEST_F(RegistryFileTest, ExportsInEveryFormLoadAndRoundTrip) {
    // The parts each row's text is made from.
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    // The parent sections a save writes when it builds the file from nothing.
    const std::string parents =
        "[HKEY_LOCAL_MACHINE\\Software]\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n\n";
    const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n";
    const std::string deleteKey = "[-HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n";
    const std::string delay7 = "\"Delay\"=dword:00000007\n";
    // Inserts \r before each \n. After an insert, at points at the \r, so at + 2 is the first
    // character after that \n and no line end is counted twice.
    auto crlf = [](std::string text) {
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
        return text;
    };
    struct Row {
        const char* name;
        std::string before;  // UTF-8 text
        bool utf16;
        // int32_t: the value ReadInteger gives. A non-empty string: the message ReadInteger
        // throws. "": an open without create fails.
        std::variant<int32_t, const char*> delay;  // read before the write; "" when the key is missing
        std::string after;
    };
    // A "Name"=- line deletes that value and [-...] deletes a key with its subkeys. The last
    // statement in the file wins, as on import. A write adds a line after the deletion instead of
    // editing lines above it.
    const Row rows[] = {
        {"an export from Windows: UTF-16LE, CRLF",
         crlf(header + key +
              "\"Delay\"=dword:00000002\n\"Name\"=\"Gr\xc3\xbc\xc3\x9f\xe2\x82\xac \xf0\x9f\x92\xa7\"\n\n"),
         true, 2, crlf(header + key + delay7 + "\"Name\"=\"Gr\xc3\xbc\xc3\x9f\xe2\x82\xac \xf0\x9f\x92\xa7\"\n\n")},
        {"the older header", "REGEDIT4\n\n" + key + "\"Delay\"=dword:00000003\n", false, 3,
         "REGEDIT4\n\n" + key + delay7},
        {"0 bytes: an empty registry", "", false, "", header + parents + key + delay7 + "\n"},
        {"a value deleted", header + key + "\"Delay\"=dword:00000003\n\"Delay\"=-\n", false,
         "Failed to get data for 'Delay'", header + key + "\"Delay\"=dword:00000003\n\"Delay\"=-\n" + delay7},
        {"a value deleted, then given again", header + key + "@=-\n\"Delay\" = -\n\"Delay\"=dword:00000003\n", false, 3,
         header + key + "@=-\n\"Delay\" = -\n" + delay7},
        {"the key deleted", header + parents + key + "\"Delay\"=dword:00000003\n\n" + deleteKey, false, "",
         header + parents + key + "\"Delay\"=dword:00000003\n\n" + deleteKey + "\n" + key + delay7 + "\n"},
        {"the key deleted, then given again",
         header + parents + deleteKey + "\"Delay\"=dword:00000001\n" + key + "\"Sound\"=dword:00000000\n", false,
         "Failed to get data for 'Delay'",
         header + parents + deleteKey + "\"Delay\"=dword:00000001\n" + key + "\"Sound\"=dword:00000000\n" + delay7},
        {"a parent deleted",
         header + parents + key + "\"Delay\"=dword:00000003\n[-HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n",
         false, "",
         header + parents + key + "\"Delay\"=dword:00000003\n[-HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n\n" +
             "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n\n" + key + delay7 + "\n"},
    };
    // In each row, the text is written, read, changed by one write and compared with the file
    // after the save.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fixture_->reset();
        // A UTF-16 row is written with its byte-order mark. The comparison at the end then expects
        // the UTF-16 form of the result.
        Spit(file_, row.utf16 ? Utf16File(row.before) : row.before);
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        const auto* error = std::get_if<const char*>(&row.delay);
        // The open without create fails only in rows whose expected Delay is "". A row with a
        // deleted value still has its key.
        EXPECT_EQ(reg.OpenKey(kKey, false), !error || **error != '\0');
        if (!error) {
            EXPECT_EQ(reg.ReadInteger("Delay"), std::get<int32_t>(row.delay));
        } else if (**error) {
            EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("Delay"); }), *error);
        }

        // Create is used, so the write works whether or not the key survived the deletions.
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        reg.WriteInteger("Delay", 7);
        // Within the session, the value just written reads back before any save.
        EXPECT_EQ(reg.ReadInteger("Delay"), 7);
        reg.CloseKey();
        // The saved file keeps the input's header, encoding and line ends.
        EXPECT_EQ(Slurp(file_), row.utf16 ? Utf16File(row.after) : row.after);
        // Reading the saved file again gives 7, so the deletion lines kept in it do not hide the
        // new value.
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_EQ(reg.ReadInteger("Delay"), 7);
    }
}

// Whatever is at a file's place, an open says what it is, without blocking, and leaves it.
// At the lock's place, which is the program's own, it goes and a plain lock file is made,
// unless it cannot go; nothing is opened or written through a link there.
TEST_F(RegistryFileTest, WhatIsNotAPlainFileIsReportedWithoutBlocking) {
    // Opening a FIFO for reading blocks until a writer appears. The alarm ends a hanging run.
    const Deadline deadline;
    // The test takes XDG_CONFIG_DIRS to be the one folder the fixture set, and puts the machine's
    // file under it.
    const std::string machineFile = std::string(std::getenv("XDG_CONFIG_DIRS")) + "/brimlet/local-machine.reg";
    const std::string outside = file_ + ".outside";
    // bind leaves a socket file at the path after the descriptor is closed. strncpy copies at most
    // size-1 characters into the zeroed address, so the path stays terminated.
    auto socketAt = [](const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        ::close(fd);
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        // A row with nullptr is skipped at both file places.
        const char* atFile;  // what an open says with it at a file's place; nullptr: not tried there
        // nullptr skips the lock's place. "" means the thing is replaced by a plain lock file, and
        // no error is expected.
        const char* atLock;  // the same at the lock's place; "": replaced by a plain lock file
    } kinds[] = {
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "is a FIFO, not a plain file", ""},
        {"a socket", socketAt, "is a socket, not a plain file", ""},
        {"a link to a device", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "is a device, not a plain file", ""},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); },
         "is a folder, not a plain file", ""},
        {"a folder with things in it", [](const std::string& p) { std::filesystem::create_directories(p + "/inside"); },
         "is a folder, not a plain file", "is a folder, not a plain file"},
        {"a file over the limit",
         [](const std::string& p) { std::filesystem::resize_file((Spit(p, ""), p), kRegistryFileMaxBytes + 1); },
         "is larger than 64 MiB", nullptr},
        {"a dangling link", [this](const std::string& p) { std::filesystem::create_symlink(file_ + ".nowhere", p); },
         nullptr, ""},
        {"a link to a file",
         [&](const std::string& p) { Spit(outside, "not ours\n"), std::filesystem::create_symlink(outside, p); },
         nullptr, ""},
    };
    // Holds the standard-error lines seen so far. A line is expected only the first time it is
    // printed in this process.
    std::set<std::string> saidOnce;  // a run says each line once
    for (const auto& kind : kinds) {
        // The user's file, the machine's file and the lock. The lock is told apart by its ".lock"
        // suffix.
        for (const std::string& place : {file_, machineFile, file_ + ".lock"}) {
            const char* says = place.ends_with(".lock") ? kind.atLock : kind.atFile;
            if (!says) continue;
            SCOPED_TRACE(std::string(kind.name) + " at " + place);
            fixture_->reset();
            // Reset may remove the folders, and make needs them in place.
            std::filesystem::create_directories(std::filesystem::path(file_).parent_path());
            std::filesystem::create_directories(std::filesystem::path(machineFile).parent_path());
            kind.make(place);
            // lstat looks at the link itself, not at its target, so a link is checked as a link.
            struct stat before {};
            ::lstat(place.c_str(), &before);
            // The machine's file is the administrator's to mend: said on standard error, passed over.
            const bool machine = place == machineFile;
            testing::internal::CaptureStderr();
            for (bool create : {false, true}) {
                TRegistry reg;
                reg.RootKey = RegistryRoot::LocalMachine;
                // The comma makes close run only when open did not throw. A refused thing at the
                // user's file or lock is reported; the machine's file is passed over.
                EXPECT_EQ(ErrorOf([&] { reg.OpenKey(kKey, create), reg.CloseKey(); }),
                          *says && !machine ? "Registry file " + place + " " + says : "(no error)");
            }
            const std::string line =
                "brimlet: Registry file " + place + " " + says + "; its preset and policy are not applied\n";
            // The machine's line appears only the first time it is seen in this run, though both
            // opens met the same thing.
            EXPECT_EQ(testing::internal::GetCapturedStderr(), machine && saidOnce.insert(line).second ? line : "");
            struct stat after {};
            ::lstat(place.c_str(), &after);
            // A thing that was reported is left exactly as it was: same type and same size.
            if (*says) {
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_size, before.st_size);
            } else {
                // Only at the lock's place: a plain file replaced what was there, and the create
                // run made the key without any value in it.
                EXPECT_TRUE(S_ISREG(after.st_mode)) << after.st_mode;
                EXPECT_EQ(fixture_->get(kKey, "Delay"), std::nullopt) << "the key made, nothing else";
                EXPECT_TRUE(fixture_->keyExists(kKey));
            }
            // A dangling link was not followed to make its target.
            EXPECT_FALSE(std::filesystem::exists(file_ + ".nowhere"));
            std::error_code ec;
            // remove returns false when there is nothing to remove. No lock was made beside the
            // device the link pointed to.
            EXPECT_FALSE(std::filesystem::remove("/dev/zero.lock", ec)) << "nothing made beside a link's target";
            // The file a link pointed to keeps its content.
            if (std::filesystem::exists(outside)) {
                EXPECT_EQ(Slurp(outside), "not ours\n");
            }
        }
    }
}

// Only the lock's holder writes the temporary file, so whatever is at its name was left by a
// writer that died: it never blocks a save, and nothing is written through it.
TEST_F(RegistryFileTest, LeftoverTemporaryFileNeverBlocksASave) {
    // outside is the target of the links some rows make.
    const std::string temp = file_ + ".tmp", outside = file_ + ".outside";
    const std::string good =
        std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kKey + "]\n";
    const struct {
        const char* name;
        std::function<void()> make;
    } kinds[] = {
        {"a file", [&] { Spit(temp, good + "\"Delay\"=dword:0000"); }},
        {"a read-only file", [&] { Spit(temp, good), ::chmod(temp.c_str(), 0444); }},
        {"a link to a file", [&] { Spit(outside, "not ours\n"), std::filesystem::create_symlink(outside, temp); }},
        {"a dangling link", [&] { std::filesystem::create_symlink(outside, temp); }},
        {"a FIFO", [&] { ::mkfifo(temp.c_str(), 0644); }},
        {"an empty folder", [&] { std::filesystem::create_directory(temp); }},
        {"a folder with things in it", [&] { std::filesystem::create_directories(temp + "/inside"); }},
    };
    // Each row puts a thing at the temporary name, then checks that a save of a changed value
    // still succeeds.
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        fixture_->reset();
        // The real file holds Delay 3, so the save must turn it into 4.
        Spit(file_, good + "\"Delay\"=dword:00000003\n");
        kind.make();
        // Recorded after make, because only the link-to-a-file row creates outside.
        const bool hadOutside = std::filesystem::exists(outside);
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        // The write only changes the session, so it must not throw. The save happens at the close
        // on the next line.
        EXPECT_NO_THROW(reg.WriteInteger("Delay", 4));
        reg.CloseKey();
        // The save went through despite the leftover thing at the temporary name.
        EXPECT_EQ(Slurp(file_), good + "\"Delay\"=dword:00000004\n");
        // The dangling link's target was not created, and an existing target was not removed.
        EXPECT_EQ(std::filesystem::exists(outside), hadOutside);
        if (hadOutside) {
            EXPECT_EQ(Slurp(outside), "not ours\n");
        }
        // No entry named with the temporary name followed by a dash is left in the folder.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file_).parent_path()))
            EXPECT_FALSE(entry.path().string().starts_with(temp + "-")) << entry.path() << " left behind";
    }
}

// A user's file that is a symbolic link, as a dotfiles folder makes it, stays one: the save
// goes to the file at the end of the links, replaced in its own folder, where the lock and
// the temporary file go too. A link to what is not a plain file is refused as that thing is
// (WhatIsNotAPlainFileIsReportedWithoutBlocking).
TEST_F(RegistryFileTest, LinkedFileIsSavedToItsTargetAndStaysALink) {
    // A dotfiles folder beside the config folder, two levels above the file.
    const std::string dotfiles = std::filesystem::path(file_).parent_path().parent_path() / "dotfiles";
    const std::string target = dotfiles + "/brimlet.reg", middle = dotfiles + "/middle.reg";
    const std::string good =
        std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kKey + "]\n";
    const struct {
        const char* name;
        // Each pair is the path of a new link and the text stored in it. The relative
        // "brimlet.reg" resolves against middle's folder.
        std::vector<std::pair<std::string, std::string>> links;  // where, and to what
        // false: the links point at nothing. The save must create the target, not replace the
        // link.
        bool targetThere;
    } rows[] = {
        {"a link", {{file_, target}}, true},
        {"a chain of links, the last one relative", {{file_, middle}, {middle, "brimlet.reg"}}, true},
        {"a dangling link", {{file_, target}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fixture_->reset();
        std::filesystem::create_directories(dotfiles);
        std::filesystem::create_directories(std::filesystem::path(file_).parent_path());
        if (row.targetThere) Spit(target, good + "\"Delay\"=dword:00000003\n");
        // create_symlink takes the target first, then the link's path.
        for (const auto& [where, to] : row.links) std::filesystem::create_symlink(to, where);
        {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            // Create is used, so the dangling row can open a key that does not exist yet.
            ASSERT_TRUE(reg.OpenKey(kKey, true));
            if (row.targetThere) {
                EXPECT_EQ(reg.ReadInteger("Delay"), 3);
            }
            reg.WriteInteger("Delay", 4);
            reg.CloseKey();
        }
        // Each link still holds the text it was made with, so the save did not replace any link
        // with a file.
        for (const auto& [where, to] : row.links) EXPECT_EQ(std::filesystem::read_symlink(where), to);
        if (row.targetThere) {
            EXPECT_EQ(Slurp(target), good + "\"Delay\"=dword:00000004\n");
        }
        // The fixture reads Delay 4 through the links in every row, the dangling one included.
        EXPECT_EQ(fixture_->get(kKey, "Delay"), Dword(4));
        // The lock sits beside the final target, not beside the link at file_.
        EXPECT_TRUE(std::filesystem::is_regular_file(target + ".lock"));
        // Only the target, its lock and the links are left in either folder. No temporary file
        // remains after the save.
        for (const std::string& dir : {dotfiles, std::filesystem::path(file_).parent_path().string()})
            for (const auto& entry : std::filesystem::directory_iterator(dir))
                EXPECT_TRUE(entry.path() == target || entry.path() == target + ".lock" ||
                            std::filesystem::is_symlink(entry.symlink_status()))
                    << entry.path() << " left beside the links";
    }
}

// A relative HOME, like a relative XDG_CONFIG_HOME, would put the file under whatever folder
// the program was started from: the account's home is used instead.
TEST_F(RegistryFileTest, RelativeHomeAndConfigFolderAreIgnored) {
    // The home folder from the password database for this uid, used as the fallback.
    const std::string account = std::string(getpwuid(getuid())->pw_dir) + "/.config/brimlet/local-machine.reg";
    // HOME is saved so the end of the test can put it back, or unset it if it was unset.
    const char* const savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";
    const struct {
        // Each row sets XDG_CONFIG_HOME and HOME, then checks the path.
        const char *xdg, *home;  // nullptr: unset
        std::string expected;
    } rows[] = {
        {"/x", "relh", "/x/brimlet/local-machine.reg"},
        {"relx", "/h", "/h/.config/brimlet/local-machine.reg"},
        {"", "/h", "/h/.config/brimlet/local-machine.reg"},
        {"relx", "relh", account},
        {nullptr, "./h", account},
        {"", "", account},
        {nullptr, nullptr, account},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.xdg ? row.xdg : "(unset)") + " " + (row.home ? row.home : "(unset)"));
        // The conditional operator picks which call to make. Both calls return int, so they can
        // stand as its two branches.
        row.xdg ? setenv("XDG_CONFIG_HOME", row.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
        row.home ? setenv("HOME", row.home, 1) : unsetenv("HOME");
        EXPECT_EQ(RegistryFilePath(RegistryRoot::LocalMachine), row.expected);
    }
    // Restores HOME only. This test does not put back XDG_CONFIG_HOME.
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

// The settings are the user's alone, whatever the umask and whatever an older save left.
TEST_F(RegistryFileTest, TheFileItsLockAndItsFolderAreTheUsersAlone) {
    // The folder checked at 0700.
    const std::string dir = std::filesystem::path(file_).parent_path();
    const struct {
        mode_t umask, existing;  // existing 0: no file before
    } rows[] = {{022, 0}, {002, 0}, {077, 0}, {022, 0644}, {002, 0664}};
    // The permission bits, with type bits removed. 0 when stat fails, which makes the checks below
    // fail.
    auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.umask) + " " + std::to_string(row.existing));
        fixture_->reset();
        if (row.existing) {
            Spit(file_, "Windows Registry Editor Version 5.00\n");
            Spit(file_ + ".lock", "");
            for (const std::string& path : {file_, file_ + ".lock"}) ::chmod(path.c_str(), row.existing);
            ::chmod(dir.c_str(), 0755);
        }
        // The umask is set only for the session and put back after the accessor goes.
        const mode_t saved = ::umask(row.umask);
        {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            // The comma runs CloseKey after WriteInteger, and only if the open succeeded.
            if (reg.OpenKey(kKey, true)) reg.WriteInteger("Delay", 2), reg.CloseKey();
        }
        ::umask(saved);
        // 0600 in every row, so neither the umask nor an earlier wider mode widens the file.
        EXPECT_EQ(modeOf(file_), 0600u);
        EXPECT_EQ(modeOf(file_ + ".lock"), 0600u);
        EXPECT_EQ(modeOf(dir), 0700u);
    }
}

// A session that changes nothing leaves the file as it is; one that changes two values
// replaces it once.
TEST_F(RegistryFileTest, ASaveReplacesTheFileOnceOrNotAtAll) {
    // A file that already holds the two values the first session writes.
    const std::string text = std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kKey +
                             "]\n\"Delay\"=dword:00000003\n\"Sound\"=dword:00000000\n";
    Spit(file_, text);
    // A save that replaces the file gives it a new inode. Comparing inodes tells a replacement
    // from no write at all.
    auto inode = [this] {
        struct stat st {};
        ::stat(file_.c_str(), &st);
        return st.st_ino;
    };
    const ino_t before = inode();
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    // Writing the value the file already has changes nothing, so the close writes nothing.
    reg.WriteInteger("Delay", 3);
    reg.WriteInteger("Sound", 0);
    reg.CloseKey();
    EXPECT_EQ(inode(), before) << "nothing changed, nothing written";
    EXPECT_EQ(Slurp(file_), text);

    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Delay", 4);
    reg.WriteInteger("Sound", 1);
    // Writes only change the session. The file on disk is not touched until the close.
    EXPECT_EQ(Slurp(file_), text) << "nothing reaches the file before the session closes";
    reg.CloseKey();
    // The changed values replaced the file, so it now has another inode.
    EXPECT_NE(inode(), before);
    EXPECT_EQ(fixture_->get(kKey, "Delay"), Dword(4));
    EXPECT_EQ(fixture_->get(kKey, "Sound"), Dword(1));
}

TEST_F(RegistryFileTest, MachinesFileIsTheFirstOfTheConfigFoldersAndIsOnlyRead) {
    // Three levels above the user's file. The machine folders of this test are made under it.
    const std::string base = std::filesystem::path(file_).parent_path().parent_path().parent_path().string();
    // Builds the machine's file path inside a folder named by the argument, under base.
    auto machineFileIn = [&](const std::string& dir) { return base + "/" + dir + "/brimlet/local-machine.reg"; };
    const std::string first = std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\") + kKey +
                              "]\r\n\"Delay\"=dword:00000004\r\n";
    Spit(machineFileIn("second"), first);
    Spit(machineFileIn("third"), "Windows Registry Editor Version 5.00\n");
    // The relative "second" is skipped, and base/first has no file, so base/second is the one
    // used. The file in base/third is never read.
    setenv("XDG_CONFIG_DIRS", ("second:" + base + "/first:" + base + "/second:" + base + "/third").c_str(), 1);
    EXPECT_EQ(MachineRegistryFilePath(), machineFileIn("second")) << "relative folders do not count";

    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    // The user's file lacks Delay, so 4 comes from the machine's file.
    EXPECT_EQ(reg.ReadInteger("Delay"), 4);
    reg.WriteInteger("Delay", 5);
    // The write goes to the user's file. The machine's file keeps its bytes, CRLF included.
    reg.CloseKey();
    EXPECT_EQ(Slurp(machineFileIn("second")), first);
    EXPECT_EQ(fixture_->get(kKey, "Delay"), Dword(5));

    // A damaged machine's file is said once on standard error, with its line, and passed over:
    // the user's own values, or the defaults, hold, and no error reaches the user.
    Spit(machineFileIn("second"), "[HKEY_LOCAL_MACHINE]\n");
    reg.Defaults = {{"Delay", 2}, {"Sound", 1}};
    testing::internal::CaptureStderr();
    // Two loads, so the test can check that the message is printed once, not once per open.
    for (int load = 0; load < 2; ++load) {
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        // The 5 saved in the user's file holds, and the Sound default of 1 fills the value the
        // user's file lacks.
        EXPECT_EQ(reg.ReadInteger("Delay"), 5);
        EXPECT_EQ(reg.ReadInteger("Sound"), 1);
        reg.CloseKey();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "brimlet: Registry file " + machineFileIn("second") +
                  " is damaged at line 1: the first line is not "
                  "\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"; its preset and policy are not applied\n");
    // Falling back to the default did not write Sound into the user's file.
    EXPECT_EQ(fixture_->get(kKey, "Sound"), std::nullopt) << "nothing written because of it";
}

// A policy counts only from a machine's file that root alone can write, in folders root alone
// can write. The system's file gives it whatever XDG_CONFIG_DIRS says; a user's own machine's
// file gives their preset, never their policy.
TEST_F(RegistryFileTest, APolicyCountsOnlyFromAFileThatRootAloneCanWrite) {
    // chown to another user needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
    const std::string base = std::filesystem::path(file_).parent_path().parent_path().parent_path().string();
    std::string system;
    const std::string own = base + "/own/brimlet/local-machine.reg";
    // The policy key's section, which starts each machine's file.
    const std::string head =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Policies\\QuorwickSoftware\\BL]\n";
    // The key's own section, which follows the policy section. Its values are a preset, not a
    // policy.
    const std::string preset = std::string("\n[HKEY_LOCAL_MACHINE\\") + kKey + "]\n";
    constexpr uid_t kOtherUser = 65534;
    // Wraps chown in an assertion. Inside a lambda, ASSERT only ends the lambda, not the test.
    const auto chown = [](const std::string& path, uid_t uid, gid_t gid) {
        ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    };
    const auto chmod = [](const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; };
    const struct {
        const char* name;
        std::function<void()> arrange;
        // The expected reads. The system file's policy gives Delay 5 and its preset gives Delay 3.
        // The own file's policy gives Delay 1 and Sound 1, and its preset gives Sound 0.
        int32_t delay, sound;
        bool delayFixed, soundFixed;
    } rows[] = {
        {"root's file", [] {}, 5, 1, true, false},
        {"root's file, group root may write it", [&] { chmod(system, 0664); }, 5, 1, true, false},
        {"root's file in a sticky folder of root's", [&] { chmod(base + "/system/brimlet", 01777); }, 5, 1, true,
         false},
        {"the user's own file first in the folders: their preset, not their policy",
         [&] {
             // The own file is given to another owner, so it is not root's, and its policy of
             // Delay 1 and Sound 1 does not count. Its preset Sound 0 still applies.
             chown(own, kOtherUser, kOtherUser);
             setenv("XDG_CONFIG_DIRS", (base + "/own:" + base + "/system").c_str(), 1);
         },
         5, 0, true, false},
        {"the folders not saying the system's at all", [&] { setenv("XDG_CONFIG_DIRS", (base + "/none").c_str(), 1); },
         5, 1, true, false},
        {"no policy from root's file, and none from the user's",
         [&] {
             // The system file now holds only the header, so no policy is left. Delay falls back
             // to its default 2, and Sound 0 comes from the own file's preset.
             Spit(system, "Windows Registry Editor Version 5.00\n");
             chown(own, kOtherUser, kOtherUser);
             setenv("XDG_CONFIG_DIRS", (base + "/own").c_str(), 1);
         },
         2, 0, false, false},
        {"a file another user owns", [&] { chown(system, kOtherUser, 0); }, 3, 1, false, false},
        {"a file a group of users may write", [&] { chown(system, 0, 100), chmod(system, 0664); }, 3, 1, false, false},
        {"a file everyone may write", [&] { chmod(system, 0646); }, 3, 1, false, false},
        {"a folder everyone may write", [&] { chmod(base + "/system/brimlet", 0777); }, 3, 1, false, false},
        {"a folder another user owns", [&] { chown(base + "/system", kOtherUser, 0); }, 3, 1, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fixture_->reset();
        // Both trees are rebuilt for every row, because the rows change owners and modes.
        for (const char* dir : {"/system", "/own"}) std::filesystem::remove_all(base + dir);
        // Set again in each row, because the lambdas capture it by reference.
        system = base + "/system/brimlet/local-machine.reg";
        Spit(system, head + "\"Delay\"=dword:00000005\n" + preset + "\"Delay\"=dword:00000003\n");
        Spit(own,
             head + "\"Delay\"=dword:00000001\n\"Sound\"=dword:00000001\n" + preset + "\"Sound\"=dword:00000000\n");
        setenv("XDG_CONFIG_DIRS", (base + "/system").c_str(), 1);
        // Names the system file as the policy source for every row, whatever the row's
        // XDG_CONFIG_DIRS lists.
        MachinePolicySource = {system, 0};
        row.arrange();
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        // Each range gives a value's name and the bounds a policy value for it must fall between.
        reg.PolicyRanges = {{"Delay", 1, 5}, {"Sound", 0, 1}};
        reg.Defaults = {{"Delay", 2}, {"Sound", 1}};
        testing::internal::CaptureStderr();
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        EXPECT_EQ(reg.ReadInteger("Delay"), row.delay);
        EXPECT_EQ(reg.ReadInteger("Sound"), row.sound);
        // Fixed only where a counted policy gave the value.
        EXPECT_EQ(reg.FixedByPolicy("Delay"), row.delayFixed);
        EXPECT_EQ(reg.FixedByPolicy("Sound"), row.soundFixed);
        reg.CloseKey();
        const std::string said = testing::internal::GetCapturedStderr();
        // Only the own-first row checks standard error: its policy is refused with the file named
        // and the rule stated.
        if (std::string(row.name).starts_with("the user's own")) {
            EXPECT_EQ(said, "brimlet: The policy in registry file " + own +
                                " is not applied: only a file that root "
                                "alone can write, in folders that root alone can write, gives a policy\n");
        }
    }
}

// The policy is a key of the machine's file; what the program cannot use of it is said once
// per run on standard error, never in an error box, and taken as unset.
TEST_F(RegistryFileTest, APolicyValueOfNoUseIsSaidOnceOnStandardError) {
    // A preset of Delay 2 and Sound 1 from the machine's file, and a policy whose values all fail
    // or lack a range.
    fixture_->presetMachine(kKey, {{"Delay", Dword(2)}, {"Sound", Dword(1)}});
    fixture_->setPolicy("Software\\Policies\\QuorwickSoftware\\BL",
                        {{"Delay", Dword(9)}, {"Sound", {kRegBinary, {0}}}, {"Other", Dword(3)}});
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    reg.PolicyRanges = {{"Delay", 1, 5}, {"Sound", 0, 1}};
    testing::internal::CaptureStderr();
    for (int load = 0; load < 2; ++load) {
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        // The ignored policy leaves the preset's 2 in force, and Sound keeps the preset's 1.
        EXPECT_EQ(reg.ReadInteger("Delay"), 2);
        EXPECT_EQ(reg.ReadInteger("Sound"), 1);
        EXPECT_FALSE(reg.FixedByPolicy("Other")) << "a value without a range is never fixed";
        reg.CloseKey();
    }
    const std::string policy = "HKEY_LOCAL_MACHINE\\Software\\Policies\\QuorwickSoftware\\BL";
    // One line for each unusable value, over both loads. Other gets none, since a value without a
    // range is not checked.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "brimlet: The policy value 'Delay' in " + policy +
                                                          " is ignored: 9 is not between 1 and 5\n"
                                                          "brimlet: The policy value 'Sound' in " +
                                                          policy + " is ignored: it is not a REG_DWORD\n");
}

// A machine's file the user cannot read (root's, 0600, as sudo tee leaves it under umask 077) is
// said once on standard error, with the file and the reason, and passed over: the defaults
// hold, the panel is not locked, and nothing is written into the user's copy because of it.
TEST_F(RegistryFileTest, AMachinesFileTheUserCannotReadIsSaidOnceAndWritesNothing) {
    // Running as another user needs root to set the uid.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as another user";
    const std::string base = std::filesystem::path(file_).parent_path().parent_path().parent_path().string();
    const std::string machine = std::string(std::getenv("XDG_CONFIG_DIRS")) + "/brimlet/local-machine.reg";
    fixture_->presetMachine(kKey, {{"Delay", Dword(4)}, {"Sound", Dword(0)}});
    fixture_->setPolicy("Software\\Policies\\QuorwickSoftware\\BL", {{"Delay", Dword(5)}});
    // The machine's file is root's and readable only by its owner, so the other user gets a
    // permission error.
    ASSERT_EQ(::chmod(machine.c_str(), 0600), 0);
    // 0711 lets the other user pass through base to the home folder, without listing it.
    ASSERT_EQ(::chmod(base.c_str(), 0711), 0);
    const std::string home = base + "/other-user";
    std::filesystem::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const std::string said = base + "/said";
    // Receives the child's standard error. dup2 below gives the child a copy of it as fd 2; the
    // copy does not carry the close-on-exec flag.
    const int saidFd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(saidFd, 0);

    // The child drops to the other user. Its exit code tells which check failed: 10 to 15.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(saidFd, 2);
        // Supplementary groups and the gid go before the uid, because once the uid is dropped it
        // can no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        // Points the user's own files into the home folder this test made for the other user.
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        try {
            for (int load = 0; load < 2; ++load) {
                TRegistry reg;
                reg.RootKey = RegistryRoot::LocalMachine;
                reg.PolicyRanges = {{"Delay", 1, 5}, {"Sound", 0, 1}};
                reg.Defaults = {{"Delay", 2}, {"Sound", 1}};
                // The open succeeds even though the machine's file cannot be read.
                if (!reg.OpenKey(kKey, false)) ::_exit(11);
                // The defaults, not the machine preset's 4 and 0, which could not be read.
                if (reg.ReadInteger("Delay") != 2 || reg.ReadInteger("Sound") != 1) ::_exit(12);
                if (reg.FixedByPolicy("Delay")) ::_exit(13);
                reg.CloseKey();
                if (!reg.OpenKey(kKey, true)) ::_exit(14);
                // Nothing is closed after these writes; the next loop's new accessor replaces this
                // one.
                reg.WriteInteger("Delay", 2);  // the defaults, as a first start writes them
                reg.WriteInteger("Sound", 1);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ::_exit(15);
        }
        ::_exit(0);
    }
    ::close(saidFd);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // One line, over both loads, naming the file and the system's reason.
    EXPECT_EQ(Slurp(said), "brimlet: Registry file " + machine +
                               " cannot be read (Permission denied); its preset and "
                               "policy are not applied\n");
    const std::string copy = home + "/brimlet/local-machine.reg";
    // No dword line reached the user's copy through the default values written.
    EXPECT_EQ(Slurp(copy).find("dword"), std::string::npos) << Slurp(copy);
}

TEST_F(RegistryFileTest, EveryOpenLooksAtTheFileAnew) {
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    // Writes through the fixture, outside the accessor.
    fixture_->put(kKey, "Delay", Dword(1));
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("Delay"), 1);
    reg.CloseKey();

    // Changed between two opens, and the next open must see the new value.
    fixture_->put(kKey, "Delay", Dword(4));  // by hand, between two opens
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("Delay"), 4);
    reg.CloseKey();

    {
        // A second fixture changes the folder the next open reads, for as long as it lives.
        auto other = MakeRegistryFixture();  // another XDG_CONFIG_HOME, read at the next open
        EXPECT_FALSE(reg.OpenKey(kKey, false));
    }
    // The second fixture is gone, and the open reads the first folder again.
    EXPECT_TRUE(reg.OpenKey(kKey, false)) << "back in the first folder";
}

// Another program that keeps the lock (a stuck instance, a backup tool, a hostile process)
// holds an open up for its wait at most (kRegistryLockWait, or none at all): then the file is
// read without the lock, and the writes fail at the close with an error that names the file and
// the lock, for a save that may be tried again; nothing is written, and the next open tries again.
TEST_F(RegistryFileTest, LockHeldElsewhereIsReadAtTheBoundAndWritesNothing) {
    const Deadline deadline;
    const std::string text = std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kKey +
                             "]\n\"Delay\"=dword:00000003\n";
    Spit(file_, text);
    // A second open of the lock file is a separate open file description, so flock on it conflicts
    // with the store's lock even in the same process.
    const int holder = ::open((file_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // another open of the file: another program, to flock

    // nullopt uses the store's own wait, kRegistryLockWait. Zero gives up at once.
    for (const auto wait : {std::optional<std::chrono::milliseconds>(), std::optional(std::chrono::milliseconds(0))}) {
        SCOPED_TRACE(wait ? "no wait" : "the store's own wait");
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        // Applies the row's wait to this accessor.
        reg.LockWait = wait;
        const auto start = std::chrono::steady_clock::now();
        // The open succeeds even with the lock held elsewhere. The file is read without the lock.
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(reg.ReadInteger("Delay"), 3);
        reg.WriteInteger("Delay", 4);
        std::string error;
        try {
            // The close refuses to save without the lock and throws ERegistryBusy.
            reg.CloseKey();
        } catch (const ERegistryBusy& busy) {
            error = busy.what();
        }
        // The message names the file, the lock and the seconds waited.
        EXPECT_EQ(error, "Registry file " + file_ + " is held by another program, which kept " + file_ +
                             ".lock locked for " + (wait ? "0.0" : "2.0") + " seconds");
        if (wait) {
            // Without a wait, the open returns well within half the bound.
            EXPECT_LT(waited, kRegistryLockWait / 2);
        } else {
            // With the store's wait, the open gave up only after the full bound.
            EXPECT_GE(waited, kRegistryLockWait);
            std::printf("[ figures  ] the open gave up the wait after %.3f s\n",
                        std::chrono::duration<double>(waited).count());
        }
        // The held lock kept the save from writing, and no temporary file was left.
        EXPECT_EQ(Slurp(file_), text);
        EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
    }

    ::close(holder);
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    // Once the holder closed the lock, the next open takes it and the save goes through.
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Delay", 4);
    reg.CloseKey();
    EXPECT_EQ(fixture_->get(kKey, "Delay"), Dword(4));
}

TEST_F(RegistryFileTest, LockIsHeldFromOpenUntilClose) {
    // A separate open with a non-blocking exclusive flock. It is false when the lock file is
    // missing or held; closing it releases any lock it took.
    auto lockFree = [this] {
        const int fd = ::open((file_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) ::close(fd);
        return free;
    };
    {
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        // The lock is taken by the open itself, before any write.
        EXPECT_FALSE(lockFree());
        reg.WriteInteger("Delay", 2);
        EXPECT_FALSE(lockFree());
        reg.CloseKey();
        // The close releases the lock.
        EXPECT_TRUE(lockFree());
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        // An open without create holds the lock too.
        EXPECT_FALSE(lockFree());
        // The failed open gives up the lock the previous open held.
        EXPECT_FALSE(reg.OpenKey("Software\\Missing", false));
        EXPECT_TRUE(lockFree()) << "after a failed open";
        // This open is left in place, so the accessor's end must release the lock.
        ASSERT_TRUE(reg.OpenKey(kKey, false));
    }
    // Destroying the accessor released the lock the still-open key held.
    EXPECT_TRUE(lockFree()) << "after the accessor is gone";

    // "damaged" is not a header line, so the next open throws.
    Spit(file_, "damaged\n");
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    EXPECT_THROW(reg.OpenKey(kKey, false), ERegistryException);
    // The lock is released on the path that throws as well.
    EXPECT_TRUE(lockFree()) << "after a damaged file";
}

}  // namespace
