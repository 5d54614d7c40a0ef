// The registry store on the real registry (under Wine in the cross build), through
// TRegistry: where settings land and are read when the machine key is read-only,
// what happens without any write access, and that values reach TRegistry raw.
#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "tests/win32/registry_fixture_win32.h"

using namespace regtest;

void PrintTo(const RegistryValue& value, std::ostream* out) {
    *out << "type " << value.type << " {";
    for (uint8_t byte : value.data) *out << ' ' << int(byte);
    *out << " }";
}

namespace {

// The system's words for an error, as the store gives them: without the final full stop.
std::string Reason(DWORD error) {
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = text ? text : "";
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

class RegistryWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        fixture.reset();
        reg.RootKey = RegistryRoot::LocalMachine;
    }
    void TearDown() override {
        reg.CloseKey();
        fixture.reset();
    }

    std::optional<RegistryValue> rawIn(const Hive& hive, const std::string& name) {
        return ReadRaw(hive.root, hive.path(kSettingsKey), Wide(name));
    }
    void writeIn(const Hive& hive, const std::string& name, const RegistryValue& value) {
        WriteRaw(hive.root, hive.path(kSettingsKey), Wide(name), value);
    }

    Win32RegistryFixture fixture;
    TRegistry reg;
};

TEST_F(RegistryWin32Test, CreatesTheMachineKeyWhenItMayAndStoresFourByteDwords) {
    EXPECT_FALSE(reg.OpenKey(kSettingsKey, false));
    EXPECT_FALSE(fixture.keyExists(kSettingsKey)) << "an open without create made the key";

    ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
    reg.WriteInteger("Delay", 2);
    reg.WriteInteger("Sound", -2);
    reg.CloseKey();

    EXPECT_EQ(rawIn(kMachine, "Delay"), Dword(2));
    EXPECT_EQ(rawIn(kMachine, "Sound"), Dword(0xFFFFFFFE));
    EXPECT_FALSE(KeyExists(kVirtualStore.root, kVirtualStore.path(kSettingsKey)));
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
    EXPECT_EQ(reg.ReadInteger("Sound"), -2);
}

TEST_F(RegistryWin32Test, ReadOnlyMachineKeyIsSeenThroughTheVirtualStoreCopyThatTakesTheWrites) {
    writeIn(kMachine, "Delay", Dword(1));
    writeIn(kMachine, "Sound", Dword(0));
    fixture.denyWrites(kMachine);

    ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
    EXPECT_EQ(reg.ReadInteger("Delay"), 1);
    EXPECT_FALSE(KeyExists(kVirtualStore.root, kVirtualStore.path(kSettingsKey))) << "a read made the copy";
    reg.WriteInteger("Delay", 3);
    reg.CloseKey();

    EXPECT_EQ(rawIn(kVirtualStore, "Delay"), Dword(3));
    EXPECT_EQ(rawIn(kVirtualStore, "Sound"), std::nullopt);
    EXPECT_EQ(rawIn(kMachine, "Delay"), Dword(1));
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
    EXPECT_EQ(reg.ReadInteger("Delay"), 3);
    EXPECT_EQ(reg.ReadInteger("Sound"), 0) << "what the copy lacks comes from the machine";
}

// Windows redirects no elevated program: one that may write the machine key uses it alone.
TEST_F(RegistryWin32Test, ProgramThatMayWriteTheMachineKeyPassesTheCopyOver) {
    writeIn(kMachine, "Delay", Dword(1));
    writeIn(kVirtualStore, "Delay", Dword(4));

    ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
    EXPECT_EQ(reg.ReadInteger("Delay"), 1);
    reg.WriteInteger("Delay", 5);
    reg.CloseKey();

    EXPECT_EQ(rawIn(kMachine, "Delay"), Dword(5));
    EXPECT_EQ(rawIn(kVirtualStore, "Delay"), Dword(4));
}

// An elevated program writes the machine key, but the policy still wins over it; the policy
// key is only ever read, and never made.
TEST_F(RegistryWin32Test, ThePolicyWinsForAnElevatedProgramAndIsNeverWrittenOrMade) {
    reg.PolicyRanges = {{"Delay", 1, 5}, {"Sound", 0, 1}};
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
    reg.WriteInteger("Delay", 1);
    reg.CloseKey();
    EXPECT_FALSE(KeyExists(kMachine.root, kMachine.path(kPolicyKey)));

    fixture.setPolicy(kPolicyKey, {{"Delay", Dword(3)}});
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
    EXPECT_EQ(reg.ReadInteger("Delay"), 3);
    EXPECT_TRUE(reg.FixedByPolicy("Delay"));
    reg.WriteInteger("Delay", 5);
    reg.WriteInteger("Sound", 1);
    reg.CloseKey();
    EXPECT_EQ(rawIn(kMachine, "Delay"), Dword(1));
    EXPECT_EQ(rawIn(kMachine, "Sound"), Dword(1)) << "without a preset behind it, the machine key takes every value";
    EXPECT_EQ(ReadRaw(kMachine.root, kMachine.path(kPolicyKey), L"Delay"), Dword(3));
    EXPECT_EQ(ReadRaw(kMachine.root, kMachine.path(kPolicyKey), L"Sound"), std::nullopt);
}

TEST_F(RegistryWin32Test, VirtualStoreCopyWithoutFullAccessIsPassedOver) {
    writeIn(kMachine, "Delay", Dword(1));
    writeIn(kVirtualStore, "Delay", Dword(4));
    fixture.denyWrites(kVirtualStore);

    ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
    EXPECT_EQ(reg.ReadInteger("Delay"), 1);
}

// A key that can be read but not written is read; its writes fail as the session closes,
// naming the key and why, and nothing is written.
TEST_F(RegistryWin32Test, WithoutWriteAccessTheKeyIsReadAndTheSaveSaysWhy) {
    writeIn(kMachine, "Delay", Dword(3));
    fixture.denyWrites();

    ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
    EXPECT_EQ(reg.ReadInteger("Delay"), 3);
    reg.WriteInteger("Delay", 2);
    EXPECT_EQ(ErrorOf([&] { reg.CloseKey(); }),
              "Registry key HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\" + std::string(kSettingsKey) +
                  " cannot be saved (" + Reason(ERROR_ACCESS_DENIED) + ")");
    EXPECT_EQ(rawIn(kMachine, "Delay"), Dword(3));
    EXPECT_EQ(rawIn(kVirtualStore, "Delay"), std::nullopt);
}

// The policy holds whatever state the user's copy is in: missing from the machine, and a copy
// that the user may not write.
TEST_F(RegistryWin32Test, ThePolicyHoldsOverACopyThatCannotBeWritten) {
    reg.PolicyRanges = {{"Delay", 1, 5}, {"Sound", 0, 1}};
    fixture.setPolicy(kPolicyKey, {{"Delay", Dword(4)}});
    fixture.denyWrites(kVirtualStore);

    ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
    EXPECT_EQ(reg.ReadInteger("Delay"), 4);
    EXPECT_TRUE(reg.FixedByPolicy("Delay"));
    reg.WriteInteger("Sound", 0);
    EXPECT_NE(ErrorOf([&] { reg.CloseKey(); }).find("cannot be saved"), std::string::npos);
}

// A save's writes are held until the session closes, and then made together: a session that
// ends without its close (a process killed between two writes) leaves none of them.
TEST_F(RegistryWin32Test, TheWritesOfASaveReachTheRegistryTogetherAtItsClose) {
    writeIn(kMachine, "Delay", Dword(1));
    writeIn(kMachine, "Sound", Dword(1));
    {
        TRegistry dropped;
        dropped.RootKey = RegistryRoot::LocalMachine;
        ASSERT_TRUE(dropped.OpenKey(kSettingsKey, true));
        dropped.WriteInteger("Delay", 4);
        EXPECT_EQ(dropped.ReadInteger("Delay"), 4) << "the session reads its own writes";
        EXPECT_EQ(rawIn(kMachine, "Delay"), Dword(1)) << "written before the close";
        dropped.WriteInteger("Sound", 0);
    }
    EXPECT_EQ(rawIn(kMachine, "Delay"), Dword(1));
    EXPECT_EQ(rawIn(kMachine, "Sound"), Dword(1));

    ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
    reg.WriteInteger("Delay", 4);
    reg.WriteInteger("Sound", 0);
    reg.CloseKey();
    EXPECT_EQ(rawIn(kMachine, "Delay"), Dword(4));
    EXPECT_EQ(rawIn(kMachine, "Sound"), Dword(0));
}

// The store hands over whatever the registry holds; only TRegistry judges type and size.
TEST_F(RegistryWin32Test, RawValuesReachTheAccessorUnchanged) {
    const auto invalidType = "Invalid data type for 'Delay'";
    const auto failedGet = "Failed to get data for 'Delay'";
    struct Case {
        const char* label;
        std::optional<RegistryValue> stored;
        std::variant<int32_t, const char*> outcome;
    };
    const Case cases[] = {
        {"3-byte REG_DWORD", RegistryValue{kRegDword, {1, 2, 3}}, failedGet},
        {"empty REG_DWORD", RegistryValue{kRegDword, {}}, failedGet},
        {"4-byte REG_BINARY", RegistryValue{kRegBinary, {2, 0, 0, 0}}, invalidType},
        {"3-byte REG_BINARY", RegistryValue{kRegBinary, {2, 0, 0}}, invalidType},
        {"4-byte REG_SZ \"2\"", RegistryValue{kRegSz, {'2', 0, 0, 0}}, invalidType},
        {"8-byte REG_DWORD", RegistryValue{kRegDword, {2, 0, 0, 0, 0, 0, 0, 0}}, failedGet},
        {"8-byte REG_BINARY", RegistryValue{kRegBinary, {2, 0, 0, 0, 0, 0, 0, 0}}, failedGet},
        {"missing", std::nullopt, failedGet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fixture.reset();
        fixture.put(kSettingsKey, "Sound", Dword(1));
        if (c.stored) fixture.put(kSettingsKey, "Delay", *c.stored);

        ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
        if (const auto* expected = std::get_if<int32_t>(&c.outcome))
            EXPECT_EQ(reg.ReadInteger("Delay"), *expected);
        else
            EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("Delay"); }), std::get<const char*>(c.outcome));
        reg.CloseKey();
    }
}

TEST_F(RegistryWin32Test, NamesReachTheRegistryAsUtf16) {
    const std::wstring vendorKey = L"Software\\QuorwickSoftware";
    DeleteTree(HKEY_CURRENT_USER, vendorKey);
    reg.RootKey = RegistryRoot::CurrentUser;

    ASSERT_TRUE(reg.OpenKey("Software\\QuorwickSoftware\\Größe 💧", true));
    reg.WriteInteger("Verzögerung", 9);
    reg.CloseKey();

    EXPECT_EQ(ReadRaw(HKEY_CURRENT_USER, vendorKey + L"\\Größe 💧", L"Verzögerung"), Dword(9));
    ASSERT_TRUE(reg.OpenKey("Software\\QuorwickSoftware\\Größe 💧", false));
    EXPECT_EQ(reg.ReadInteger("Verzögerung"), 9);
    reg.CloseKey();
    DeleteTree(HKEY_CURRENT_USER, vendorKey);
}

}  // namespace
