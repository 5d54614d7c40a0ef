// The registry file store: its format, its reads through TRegistry, damaged files and
// folders that cannot be written. Several processes at once: registry_file_process_test.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include "tests/regfile/regfile_test_util.h"

namespace {

class RegistryFileTest : public testing::Test {
protected:
    std::unique_ptr<RegistryFixture> fixture_ = MakeRegistryFixture();
    const std::string file_ = LocalMachineFile();
};

// The UTF-16LE bytes of a literal, its terminating NUL included.
template <size_t N>
std::vector<uint8_t> Utf16(const char16_t (&s)[N]) {
    std::vector<uint8_t> out;
    for (char16_t c : s) out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8)});
    return out;
}

// Every form of the format, keys and values the program does not know among them.
std::string ExportWithEverything(const std::string& eol) {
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
    return text;
}

TEST_F(RegistryFileTest, WriteKeepsEverythingElseByteForByte) {
    for (const std::string eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
        const std::string before = ExportWithEverything(eol);
        Spit(file_, before);
        {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            ASSERT_TRUE(reg.OpenKey("software\\quorwicksoftware\\bl", false));
            reg.WriteInteger("DELAY", 7);  // names match in any case; the file's spelling stays
            reg.WriteInteger("Extra", -2);
            reg.CloseKey();
        }
        std::string expected = before;
        const std::string delay = "\"Delay\"=dword:00000001" + eol;
        const std::string sound = "\"Sound\"=dword:00000001" + eol;
        expected.replace(expected.find(delay), delay.size(), "\"Delay\"=dword:00000007" + eol);
        expected.insert(expected.find(sound) + sound.size(), "\"Extra\"=dword:fffffffe" + eol);
        EXPECT_EQ(Slurp(file_), expected);

        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_EQ(reg.ReadInteger("Delay"), 7);
        EXPECT_EQ(reg.ReadInteger("extra"), -2);
    }
}

TEST_F(RegistryFileTest, ReadsEveryFormOfValue) {
    Spit(file_, ExportWithEverything("\r\n"));
    RegistryFileStore store;
    ASSERT_TRUE(store.open(RegistryRoot::LocalMachine, "Software\\Other", false));
    EXPECT_EQ(store.read(""), (RegistryValue{kRegSz, Utf16(u"say \"hi\" to C:\\path")}));
    EXPECT_EQ(store.read("multi"), (RegistryValue{7, Utf16(u"Ab\0C\0\0Ab\0C\0")}));
    EXPECT_EQ(store.read("Expand"), (RegistryValue{kRegExpandSz, Utf16(u"%PATH%")}));
    EXPECT_EQ(store.read("Spaced"), Dword(10));
    EXPECT_EQ(store.read("Missing"), std::nullopt);
}

TEST_F(RegistryFileTest, NewKeysAndValuesLandWhereAnExportPutsThem) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string values = "\"Delay\"=dword:00000002\n\"Sound\"=dword:00000001\n";
    struct Case {
        const char* name;
        std::string before;  // "" for no file
        bool create;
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
        {"no line end at the end of the file", header + "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]", false,
         header + "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n" + values},
        {"values go after the last value, not after a comment or blank line",
         header + "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n\"Delay\"=dword:00000009\n\n; end\n", false,
         header + "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n" + values + "\n; end\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_->reset();
        if (!c.before.empty()) Spit(file_, c.before);
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        ASSERT_TRUE(reg.OpenKey(kKey, c.create));
        reg.WriteInteger("Delay", 2);
        reg.WriteInteger("Sound", 1);
        reg.CloseKey();
        EXPECT_EQ(Slurp(file_), c.after);
        EXPECT_TRUE(fixture_->keyExists("Software\\QuorwickSoftware"));
        EXPECT_EQ(fixture_->get(kKey, "Delay"), Dword(2));
    }
}

TEST_F(RegistryFileTest, OpenWithoutCreateChangesNothing) {
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    EXPECT_FALSE(reg.OpenKey(kKey, false));
    EXPECT_FALSE(std::filesystem::exists(file_)) << "no file made by a failed open";

    const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware]\n";
    Spit(file_, text);
    EXPECT_FALSE(reg.OpenKey(kKey, false));
    EXPECT_TRUE(reg.OpenKey("\\Software\\QuorwickSoftware\\", false));
    EXPECT_TRUE(reg.OpenKey("Software", false)) << "a parent exists through its subkeys";
    reg.CloseKey();
    EXPECT_EQ(Slurp(file_), text);
}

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
        {"\"Delay\"=hex(4):03,01", 259},  // shorter than 4 bytes is still a dword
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Spit(file_, std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kKey + "]\n" +
                        c.line + "\n");
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        if (const auto* value = std::get_if<int32_t>(&c.expected)) {
            EXPECT_EQ(reg.ReadInteger("Delay"), *value);
        } else {
            try {
                reg.ReadInteger("Delay");
                ADD_FAILURE() << "no error";
            } catch (const ERegistryException& e) {
                EXPECT_EQ(e.what(), std::get<std::string>(c.expected));
            }
        }
    }
}

TEST_F(RegistryFileTest, StringsAndLongBinariesAreWrittenAsAnExportWritesThem) {
    RegistryFileStore store;
    ASSERT_TRUE(store.open(RegistryRoot::LocalMachine, kKey, true));
    const RegistryValue text{kRegSz, Utf16(u"C:\\dir \"q\" \u00fc\U0001F600")};
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    const RegistryValue binary{kRegBinary, bytes};
    const RegistryValue oddString{kRegSz, {0x41, 0x00, 0x42}};  // not a whole UTF-16 string
    const RegistryValue twoLines{kRegSz, Utf16(u"a\nb")};       // would break its line in quotes
    ASSERT_TRUE(store.write("Path", text));
    ASSERT_TRUE(store.write("Blob", binary));
    ASSERT_TRUE(store.write("Odd", oddString));
    ASSERT_TRUE(store.write("Lines", twoLines));
    store.close();

    const std::string file = Slurp(file_);
    EXPECT_NE(file.find("\n\"Path\"=\"C:\\\\dir \\\"q\\\" \xc3\xbc\xf0\x9f\x98\x80\"\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\n\"Odd\"=hex(1):41,00,42\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\n\"Lines\"=hex(1):61,00,0a,00,62,00,00,00\n"), std::string::npos) << file;
    const size_t blob = file.find("\"Blob\"=hex:");
    ASSERT_NE(blob, std::string::npos);
    const std::string blobLines = file.substr(blob, file.find("\"Odd\"") - blob);
    EXPECT_NE(blobLines.find(",\\\n  "), std::string::npos) << "wrapped: " << blobLines;
    for (size_t from = 0, end; (end = blobLines.find('\n', from)) != std::string::npos; from = end + 1)
        EXPECT_LE(end - from, 80u) << blobLines;

    ASSERT_TRUE(store.open(RegistryRoot::LocalMachine, kKey, false));
    EXPECT_EQ(store.read("Path"), text);
    EXPECT_EQ(store.read("Blob"), binary);
    EXPECT_EQ(store.read("Odd"), oddString);
    EXPECT_EQ(store.read("Lines"), twoLines);
}

TEST_F(RegistryFileTest, DamagedFileThrowsNamingFileAndLineAndIsNeverWritten) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n";
    const struct {
        std::string text;
        int line;
    } cases[] = {
        {"", 1},
        {"REGEDIT4\n\n" + key, 1},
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Spit(file_, c.text);
        for (bool create : {false, true}) {
            TRegistry reg;
            reg.RootKey = RegistryRoot::LocalMachine;
            try {
                reg.OpenKey(kKey, create);
                ADD_FAILURE() << "opened";
            } catch (const ERegistryException& e) {
                const std::string expected = "Registry file " + file_ + " is damaged at line " + std::to_string(c.line) + ":";
                EXPECT_TRUE(std::string(e.what()).starts_with(expected)) << e.what();
            }
            EXPECT_THROW(reg.WriteInteger("Delay", 2), ERegistryException) << "no key is open";
        }
        EXPECT_EQ(Slurp(file_), c.text);
        EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
    }
}

TEST_F(RegistryFileTest, FolderThatCannotBeWrittenFailsEveryOpen) {
    const std::string good = std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kKey + "]\n";
    const std::string dir = std::filesystem::path(file_).parent_path();
    const std::string xdg = std::filesystem::path(dir).parent_path();
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"the config folder's parent is a file", [&] { fixture_->denyWrites(); }},
        {"the program's folder is a file", [&] { Spit(dir, good); }},
        {"the registry file is a folder", [&] { std::filesystem::create_directories(file_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_->reset();
        c.arrange();
        TRegistry reg;
        reg.RootKey = RegistryRoot::LocalMachine;
        EXPECT_FALSE(reg.OpenKey(kKey, false));
        EXPECT_FALSE(reg.OpenKey(kKey, true));
        EXPECT_THROW(reg.WriteInteger("Delay", 2), ERegistryException);
        EXPECT_FALSE(fixture_->keyExists(kKey));
    }
    // A file that cannot be replaced: a folder holds the name of the temporary file.
    fixture_->reset();
    Spit(file_, good + "\"Delay\"=dword:00000003\n");
    std::filesystem::create_directories(file_ + ".tmp");
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    try {
        reg.WriteInteger("Delay", 4);
        ADD_FAILURE() << "written";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'Delay'");
    }
    EXPECT_EQ(reg.ReadInteger("Delay"), 3) << "the session keeps the value the file holds";
    EXPECT_FALSE(reg.OpenKey("Software\\New", true));
    EXPECT_EQ(Slurp(file_), good + "\"Delay\"=dword:00000003\n");
}

TEST_F(RegistryFileTest, EveryOpenLooksAtTheFileAnew) {
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    fixture_->put(kKey, "Delay", Dword(1));
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("Delay"), 1);
    reg.CloseKey();

    fixture_->put(kKey, "Delay", Dword(4));  // by hand, between two opens
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("Delay"), 4);
    reg.CloseKey();

    {
        auto other = MakeRegistryFixture();  // another XDG_CONFIG_HOME, read at the next open
        EXPECT_FALSE(reg.OpenKey(kKey, false));
    }
    EXPECT_TRUE(reg.OpenKey(kKey, false)) << "back in the first folder";
}

TEST_F(RegistryFileTest, LockIsHeldFromOpenUntilClose) {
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
        EXPECT_FALSE(lockFree());
        reg.WriteInteger("Delay", 2);
        EXPECT_FALSE(lockFree());
        reg.CloseKey();
        EXPECT_TRUE(lockFree());
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_FALSE(lockFree());
        EXPECT_FALSE(reg.OpenKey("Software\\Missing", false));
        EXPECT_TRUE(lockFree()) << "after a failed open";
        ASSERT_TRUE(reg.OpenKey(kKey, false));
    }
    EXPECT_TRUE(lockFree()) << "after the accessor is gone";

    Spit(file_, "damaged\n");
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    EXPECT_THROW(reg.OpenKey(kKey, false), ERegistryException);
    EXPECT_TRUE(lockFree()) << "after a damaged file";
}

}  // namespace
