// Fuzz target for the registry file's reader and writer: each input is tried as the user's
// file and as the machine's file, in a session such as a load and a save make, and through the
// accessor that weighs the policy, the copy and the preset. A damaged
// file may be refused with an error; anything else that goes wrong is a finding: a crash, a
// sanitizer's report, a written value that does not read back, or a written file that no
// longer loads. Built with clang when BRIMLET_FUZZ is on; the seeds are in corpus/.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/regfile/registry_file.h"

namespace {

const char* const kKey = "Software\\QuorwickSoftware\\BL";
std::filesystem::path gFolder;
std::string gUserFile, gMachineFile;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "finding: %s\n", what);
        std::abort();
    }
}

void Put(const std::string& file, const uint8_t* data, size_t size) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
}

// Reads both settings in every layer, then writes one that may be there and one that is not (a binary
// long enough to be wrapped), and reads them back before and after reopening.
void Session(const uint8_t* data, size_t size) {
    RegistryFileStore store;
    try {
        if (!store.open(RegistryRoot::LocalMachine, kKey, true)) return;
    } catch (const ERegistryException&) {
        return;  // a damaged file, refused
    }
    for (const RegistryLayer layer : {RegistryLayer::Policy, RegistryLayer::Copy, RegistryLayer::Preset}) {
        store.read(layer, "Delay");
        store.read(layer, "Sound");
    }
    const RegistryValue delay{kRegDword, {1, 2, 3, 4}};
    const RegistryValue blob{kRegBinary, std::vector<uint8_t>(data, data + std::min<size_t>(size, 64))};
    if (!store.write("Delay", delay) || !store.write("Fuzz Blob", blob)) return;
    Check(store.read(RegistryLayer::Copy, "Delay") == delay && store.read(RegistryLayer::Copy, "fuzz blob") == blob,
          "written values read back in the session");
    try {
        store.flush();
    } catch (const ERegistryException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Check(false, "a session's writes are saved");
    }
    store.close();
    try {
        Check(store.open(RegistryRoot::LocalMachine, kKey, false), "the key is there after a write");
    } catch (const ERegistryException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Check(false, "a file the store wrote loads again");
    }
    Check(store.read(RegistryLayer::Copy, "Delay") == delay && store.read(RegistryLayer::Copy, "Fuzz Blob") == blob,
          "written values read back after reopening");
}

// The settings as the program reads them: the policy's checks of range and type, then the copy
// and the preset, and the lock and its file taken and let go on the way.
void Accessor() {
    TRegistry reg;
    reg.RootKey = RegistryRoot::LocalMachine;
    reg.PolicyRanges = {{"Delay", 1, 5}, {"Sound", 0, 1}};
    try {
        if (!reg.OpenKey(kKey, false)) return;
        for (const char* name : {"Delay", "Sound"}) {
            reg.FixedByPolicy(name);
            try {
                reg.ReadInteger(name);
            } catch (const ERegistryException&) {}
        }
        reg.CloseKey();
    } catch (const ERegistryException&) {
        // a damaged file, refused
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // tmpfs where there is one: every save is synced to disk.
    std::string folder =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    folder += "/brimlet-fuzz-XXXXXX";
    Check(mkdtemp(folder.data()) != nullptr, "a folder for the files");
    gFolder = folder;
    setenv("XDG_CONFIG_HOME", (gFolder / "user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (gFolder / "machine").c_str(), 1);
    gUserFile = RegistryFilePath(RegistryRoot::LocalMachine);
    gMachineFile = (gFolder / "machine/brimlet/local-machine.reg").string();
    std::filesystem::create_directories(gFolder / "user/brimlet");
    std::filesystem::create_directories(gFolder / "machine/brimlet");
    std::atexit([] { std::filesystem::remove_all(gFolder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::filesystem::remove(gMachineFile);
    Put(gUserFile, data, size);
    Accessor();
    Session(data, size);

    std::filesystem::remove(gUserFile);
    Put(gMachineFile, data, size);
    Accessor();
    Session(data, size);
    return 0;
}
