#include "platform/regfile/registry_file.h"

#include "platform/i18n.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/diagnostics.h"

namespace {

using regtext::Edit;
using regtext::File;

std::string reason(int error) {
    return std::strerror(error);
}

std::string directoryOf(const std::string& file) {
    return file.substr(0, file.rfind('/'));
}

// An error about a file: `message` names it with its first "%s", whole in one sentence, so
// that it is translated as one.
ERegistryException fileError(const char* message, const std::string& file, std::vector<std::string> more = {}) {
    more.insert(more.begin(), file);
    return ERegistryException(TrFormat(message, more));
}

ERegistryException notAPlainFile(const std::string& file, mode_t mode) {
    return fileError(S_ISDIR(mode)    ? N_("Registry file %s is a folder, not a plain file")
                     : S_ISFIFO(mode) ? N_("Registry file %s is a FIFO, not a plain file")
                     : S_ISSOCK(mode) ? N_("Registry file %s is a socket, not a plain file")
                     : S_ISLNK(mode)  ? N_("Registry file %s is a symbolic link, not a plain file")
                                      : N_("Registry file %s is a device, not a plain file"),
                     file);
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

enum class Found { Missing, Unreadable, Read };

// The bytes of a file and its permissions. Never blocks on what is not a plain file (a FIFO
// without a writer would), and never reads more than the limit.
Found readFile(const std::string& file, std::string& raw, unsigned& mode) {
    const Descriptor in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (in.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Found::Missing;
        // A socket cannot be opened at all: say what it is rather than that it cannot be read.
        if (errno == ENXIO && ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw notAPlainFile(file, st.st_mode);
        return Found::Unreadable;
    }
    if (::fstat(in.fd, &st) != 0) return Found::Unreadable;
    if (!S_ISREG(st.st_mode)) throw notAPlainFile(file, st.st_mode);
    const auto tooLarge = [&file] {
        return fileError(N_("Registry file %s is larger than %s MiB"), file,
                         {std::to_string(kRegistryFileMaxBytes >> 20)});
    };
    if (size_t(st.st_size) > kRegistryFileMaxBytes) throw tooLarge();
    mode = st.st_mode & 07777;
    raw.clear();
    raw.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n == 0) return Found::Read;
        if (n < 0 && errno != EINTR) return Found::Unreadable;
        if (n > 0) raw.append(buf, size_t(n));
        if (raw.size() > kRegistryFileMaxBytes) throw tooLarge();  // it grew while read
    }
}

// Reads and scans a file for key. A missing or empty file is an empty registry.
Found load(const std::string& file, std::string_view key, File& f, unsigned& mode) {
    std::string raw;
    const Found found = readFile(file, raw, mode);
    if (found == Found::Unreadable) return found;
    try {
        f = regtext::parse(std::move(raw), key);
    } catch (const regtext::Damage& d) {
        throw fileError(N_("Registry file %s is damaged at line %s: %s"), file,
                        {std::to_string(d.line), TrFormat(d.what, d.arguments)});
    }
    return found;
}

// A machine's file for key. One that cannot be read, or is damaged, is the administrator's to
// mend: it is said once per run on standard error, never in a box to every user, and passed
// over as Unreadable.
Found loadMachineFile(const std::string& file, std::string_view key, File& f) {
    const auto passOver = [](const ERegistryException& e) {
        DiagnosticOnce(TrFormat(N_("%s; its preset and policy are not applied"), {e.what()}));
    };
    try {
        unsigned mode = 0;
        const Found found = load(file, key, f, mode);
        if (found != Found::Unreadable) return found;
        passOver(fileError(N_("Registry file %s cannot be read (%s)"), file, {reason(errno)}));
    } catch (const ERegistryException& e) {
        passOver(e);
    }
    f = File();
    return Found::Unreadable;
}

// Whether root (or the owner tests name) alone may write what st describes.
bool administratorsOnly(const struct stat& st) {
    const bool owner = st.st_uid == 0 || st.st_uid == MachinePolicySource.owner;
    return owner && !(st.st_mode & S_IWOTH) && (!(st.st_mode & S_IWGRP) || st.st_gid == 0);
}

// The file with its links resolved when it may give a policy: a plain file that only root can
// write, in folders that only root can write, as sudo asks of its own files; a sticky folder
// of root's, as /tmp, counts too, since no one else may move root's things in it. "" when not.
// The policy is then read from that path, which no one else can change in the meantime.
std::string policyFilePath(const std::string& file) {
    char resolved[PATH_MAX];
    if (file.empty() || !::realpath(file.c_str(), resolved)) return "";
    std::string path = resolved;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !administratorsOnly(st)) return "";
    while (path != "/") {
        path.erase(std::max<size_t>(path.rfind('/'), 1));
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
        const bool stickyOfRoots = (st.st_mode & S_ISVTX) && st.st_uid == 0;
        if (!administratorsOnly(st) && !stickyOfRoots) return "";
    }
    return resolved;
}

bool writeAll(int fd, std::string_view text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) done += size_t(n);
    }
    return true;
}

// Only the holder of the lock writes, so anything at the temporary file's name was left by
// a writer that died: it goes, whatever it is, and the new file is made without following
// links. A folder with things in it cannot go; a fresh name beside it is taken then.
int createTemp(const std::string& file, std::string& temp) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    temp = file + ".tmp";
    if (::unlink(temp.c_str()) != 0 && errno == EISDIR) ::rmdir(temp.c_str());
    int fd = ::open(temp.c_str(), kFlags, 0600);
    for (int n = 0; fd < 0 && errno == EEXIST && n < 100; ++n) {
        temp = file + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        fd = ::open(temp.c_str(), kFlags, 0600);
    }
    return fd;
}

// Whether a link or folder is the user's own or root's, whom the user trusts: what another
// user made is never followed or written into, as the kernel's protected links have it in
// folders that others may write.
bool Trusted(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// The file that path names once every symbolic link in its last part is followed: the last
// link's target when it dangles. Relative targets are taken from the link's own folder, as
// the system takes them. A loop is left to the read, which fails on it.
std::string finalTarget(const std::string& file) {
    std::string path = file;
    char target[PATH_MAX];
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (!Trusted(st))
            throw fileError(
                N_("Registry file %s leads through %s, a symbolic link of another user's, which is not followed"), file,
                {path});
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n < 0 || size_t(n) == sizeof target) break;
        const std::string to(target, size_t(n));
        path = to.starts_with('/') ? to : directoryOf(path) + "/" + to;
    }
    return path;
}

// Makes folder and the folders above it that are missing, each for the user alone.
void makeFolders(const std::string& folder) {
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        ::mkdir(folder.substr(0, at).c_str(), 0700);
        if (at == std::string::npos) return;
    }
}

// The settings folder, made when make is set, is the user's alone (0700): "" when the copy can
// be written there, else why not. A folder of another user's, or a link to one, is refused.
std::string ownFolder(const std::string& file, const std::string& folder, bool make) {
    if (make) makeFolders(folder);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return TrFormat(N_("its folder %s cannot be made (%s)"), {folder, reason(errno)});
    if (S_ISLNK(st.st_mode) && !Trusted(st))
        throw fileError(N_("Registry file %s is in %s, a symbolic link of another user's, which is not followed"), file,
                        {folder});
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return TrFormat(N_("its folder %s is not a folder"), {folder});
    if (!Trusted(st)) throw fileError(N_("Registry file %s is in %s, a folder of another user's"), file, {folder});
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::chmod(folder.c_str(), st.st_mode & 07700);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return TrFormat(N_("its folder %s cannot be written (%s)"), {folder, reason(errno)});
    return "";
}

// The lock is our own scratch file, which only its owner can open: whatever else is at its
// place (a link, dangling or not, a FIFO, a socket, a device, an empty folder, a file of another
// user's, or one that others could open and hold) was never ours to keep and goes, and a new
// one is made without following links. What cannot go, such as a folder with things in it, is
// the error. -1 when the folder does not let the lock be made.
int openLock(const std::string& lockFile) {
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat st {};
    for (int tries = 0; tries < 3; ++tries) {
        const int fd = ::open(lockFile.c_str(), kFlags, 0600);
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0 && st.st_nlink == 1)
            return fd;
        if (fd >= 0)
            ::close(fd);
        else if (errno != ELOOP && errno != EISDIR && errno != ENXIO && errno != EACCES)
            return -1;
        if (::lstat(lockFile.c_str(), &st) == 0 &&
            (S_ISDIR(st.st_mode) ? ::rmdir(lockFile.c_str()) : ::unlink(lockFile.c_str())) != 0 && errno != ENOENT)
            break;
    }
    throw notAPlainFile(lockFile, st.st_mode);
}

// Takes the lock, waiting up to `wait` for another program that holds it: nullopt when taken,
// else why not (another program holds it beyond the wait, or the system refuses the lock). The
// wait is on this thread, in tries that never block and short sleeps between them: a signal's
// handler runs as it comes, and the program acts on it once the open returns, by the bound at
// the latest. A blocking flock goes back to its wait after the handler, for as long as the
// holder likes, and a thread of its own would leave behind, at the bound, a wait that nothing
// can end. A sleep ends at every close of the lock file, which may be the holder's release, as
// a blocking flock wakes at it: a program that takes the lock again and again (another
// instance) cannot keep it from us by the timing of its gaps.
struct LockRefused {
    std::string why;
    std::optional<ERegistryBusy> busy;  // held by another program, which may let it go soon
};
std::optional<LockRefused> takeLock(int fd, const std::string& file, const std::string& lockFile,
                                    std::chrono::milliseconds wait) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
    const Descriptor closes{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};  // without it, sleeps of a slice
    if (closes.fd >= 0) ::inotify_add_watch(closes.fd, lockFile.c_str(), IN_CLOSE | IN_DONT_FOLLOW);
    using namespace std::chrono;
    const auto start = steady_clock::now();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return LockRefused{TrFormat(N_("its lock %s cannot be had (%s)"), {lockFile, reason(errno)}), std::nullopt};
        // The program's end cuts the wait short, so that it ends within its bound.
        const auto left = ceil<milliseconds>(std::min(start + wait, RegistryWaitsEnd()) - steady_clock::now());
        if (left <= 0ms) {
            const ERegistryBusy busy(
                RegistryWaitsEnd() < start + wait
                    ? N_("Registry file %s is held by another program, which kept %s locked for %s seconds as the program ended")
                    : N_("Registry file %s is held by another program, which kept %s locked for %s seconds"),
                {file, lockFile}, duration<double>(steady_clock::now() - start).count());
            return LockRefused{busy.what(), busy};
        }
        pollfd wake{closes.fd, POLLIN, 0};  // a negative fd is left out: the poll only sleeps
        ::poll(&wake, 1, int(std::min(left, 10ms).count()));
        char events[4096];
        while (closes.fd >= 0 && ::read(closes.fd, events, sizeof events) > 0) {}
    }
}

}  // namespace

std::string RegistryFilePath(RegistryRoot root) {
    std::string base;  // "" when there is no home to keep settings in
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.config";
    } else {
        // A relative HOME is ignored as a relative XDG_CONFIG_HOME is: the account's own home.
        std::vector<char> buffer(4096);
        passwd entry{}, *pw = nullptr;
        while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &pw) == ERANGE)
            buffer.resize(buffer.size() * 2);
        if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') return "";
        base = std::string(pw->pw_dir) + "/.config";
    }
    return base + "/brimlet/" + (root == RegistryRoot::LocalMachine ? "local-machine.reg" : "current-user.reg");
}

PolicySource MachinePolicySource;

std::string MachineRegistryFilePath() {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    const std::string list = dirs && dirs[0] ? dirs : "/etc/xdg";
    for (size_t from = 0; from < list.size();) {
        const size_t end = std::min(list.find(':', from), list.size());
        const std::string dir = list.substr(from, end - from);
        from = end + 1;
        struct stat st {};
        const std::string file = dir + "/brimlet/local-machine.reg";
        if (dir.starts_with('/') && ::lstat(file.c_str(), &st) == 0) return file;  // relative folders do not count
    }
    return "";
}

RegistryFileStore::~RegistryFileStore() {
    close();
}

bool RegistryFileStore::open(RegistryRoot root, const std::string& path, bool create) {
    close();
    root_ = regtext::rootName(root);
    path_ = path;  // \Software\X\ names the same key as Software\X
    while (path_.starts_with('\\')) path_.erase(0, 1);
    while (path_.ends_with('\\')) path_.pop_back();
    if (path_.find("\\\\") != std::string::npos) return false;  // a key without a name
    key_ = regtext::lower(path_.empty() ? root_ : root_ + "\\" + path_);
    file_ = RegistryFilePath(root);
    try {
        // The machine's files are read without the user's lock: the program never writes them.
        const bool machineHas = root == RegistryRoot::LocalMachine && loadMachine();

        const bool exists = path_.empty() || machineHas;
        if (file_.empty()) {
            cannotSave_ =
                Tr(N_("the settings are not saved: the user's registry file has no home to be kept in: HOME is "
                      "unset and the account has no home folder"));
        } else {
            cannotSave_ = ownFolder(file_, directoryOf(file_), create || machineHas);
            // A linked file is saved where the links lead, beside which go its lock and temporary
            // file; a link to what is not a plain file is refused before anything is made there.
            target_ = finalTarget(file_);
            if (struct stat st{}; target_ != file_ && ::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                throw notAPlainFile(file_, st.st_mode);
            if (cannotSave_.empty() && target_ != file_ && ::access(directoryOf(target_).c_str(), W_OK | X_OK) != 0)
                cannotSave_ = TrFormat(N_("the folder it links to, %s, cannot be written (%s)"),
                                       {directoryOf(target_), reason(errno)});
            // Where the lock cannot be had, nothing is written, but the file is still read: a
            // replace is whole, so a read never needs the lock.
            if (cannotSave_.empty()) {
                const std::string lockFile = target_ + ".lock";
                lock_ = openLock(lockFile);
                std::optional<LockRefused> refused;
                if (lock_ < 0)
                    refused = LockRefused{TrFormat(N_("its lock %s cannot be had (%s)"), {lockFile, reason(errno)}),
                                          std::nullopt};
                else
                    refused = takeLock(lock_, file_, lockFile, lockWait_);
                if (refused) {
                    cannotSave_ = refused->why;
                    busy_ = refused->busy;
                    if (lock_ >= 0) ::close(lock_);
                    lock_ = -1;
                }
            }
            mode_ = 0;
            if (load(file_, key_, user_, mode_) == Found::Unreadable)
                throw fileError(N_("Registry file %s cannot be read (%s)"), file_, {reason(errno)});
            if (mode_ != 0 && cannotSave_.empty() && ::access(file_.c_str(), W_OK) != 0)
                cannotSave_ = TrFormat(N_("it is read-only (%s)"), {reason(errno)});
        }
        open_ = true;
        if (exists || regtext::hasKey(user_, key_)) return true;
        if (create) {
            const std::vector<Edit> edits = regtext::addKeyLines(user_, root_, path_, "");
            regtext::applyEdits(user_, edits);
            dirty_ = true;
            return true;
        }
    } catch (...) {
        close();
        throw;
    }
    close();
    return false;
}

bool RegistryFileStore::loadMachine() {
    const std::string presetFile = MachineRegistryFilePath();
    const Found preset = presetFile.empty() ? Found::Missing : loadMachineFile(presetFile, key_, machine_);
    if (const std::string policy = PolicyKeyPath(path_); !policy.empty()) {
        policyKey_ = regtext::lower(root_ + "\\" + policy);
        std::vector<std::string> read;
        for (const std::string& file : {MachinePolicySource.file, presetFile}) {
            const std::string from = policyFilePath(file);
            if (from.empty() && file == presetFile && preset == Found::Read && regtext::hasKey(machine_, policyKey_))
                DiagnosticOnce(
                    TrFormat(N_("The policy in registry file %s is not applied: only a file that root alone can "
                                "write, in folders that root alone can write, gives a policy"),
                             {file}));
            if (from.empty() || std::find(read.begin(), read.end(), from) != read.end()) continue;
            read.push_back(from);
            File f;
            if (loadMachineFile(from, policyKey_, f) == Found::Read && regtext::hasKey(f, policyKey_))
                policies_.push_back(std::move(f));
        }
    }
    return preset == Found::Unreadable || (preset == Found::Read && (path_.empty() || regtext::hasKey(machine_, key_)));
}

std::optional<RegistryValue> RegistryFileStore::read(RegistryLayer layer, const std::string& name) {
    if (!open_) return std::nullopt;
    // A value a file deletes is one it does not hold.
    const auto held = [&name](const File& f, const std::string& key) {
        const regtext::ValueLine* v = regtext::lastValue(f, key, name);
        return v && !v->deleted ? std::optional(v->value) : std::nullopt;
    };
    if (layer != RegistryLayer::Policy) return held(layer == RegistryLayer::Copy ? user_ : machine_, key_);
    for (const File& policy : policies_)
        if (std::optional<RegistryValue> value = held(policy, policyKey_)) return value;
    return std::nullopt;
}

// Writes change the session's copy of the file; flush saves them all in one replace.
bool RegistryFileStore::write(const std::string& name, const RegistryValue& value) {
    if (!open_ || name.find_first_of("\r\n") != std::string::npos) return false;
    if (const regtext::ValueLine* held = regtext::lastValue(user_, key_, name);
        held && !held->deleted && held->value == value)
        return true;  // a value that does not change leaves the file as it is
    const std::vector<Edit> edits = regtext::setValue(user_, root_, path_, key_, name, value);
    regtext::applySetValue(user_, key_, edits, name, value);
    dirty_ = true;
    return true;
}

void RegistryFileStore::flush() {
    if (!open_ || !dirty_) return;
    dirty_ = false;
    if (file_.empty()) {
        // The program runs on the machine's settings and what is applied in it, and says why once.
        static bool said = false;
        if (!std::exchange(said, true)) DiagnosticMessage(cannotSave_);
        return;
    }
    if (busy_) throw *busy_;
    if (!cannotSave_.empty()) throw fileError(N_("Registry file %s cannot be saved: %s"), file_, {cannotSave_});
    if (const int error = save()) throw fileError(N_("Registry file %s cannot be saved (%s)"), file_, {reason(error)});
}

void RegistryFileStore::close() {
    if (lock_ >= 0) ::close(lock_);  // ends the flock
    lock_ = -1;
    open_ = dirty_ = false;
    cannotSave_.clear();
    busy_.reset();
    user_ = File();
    machine_ = File();
    policies_.clear();
}

// Writes a temporary file beside the old one and renames it over it, so that a crash
// leaves either file whole. A link stays a link: its target is what is replaced. The file is
// the user's alone. 0, or the error that stopped the save.
int RegistryFileStore::save() {
    std::string temp;
    const int fd = createTemp(target_, temp);
    if (fd < 0) return errno;
    const auto put = [fd](std::string_view s) { return writeAll(fd, s); };
    bool ok = regtext::encode(user_, {}, put) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && ::rename(temp.c_str(), target_.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        return error;
    }
    // The rename itself lasts only once the folder is on disk. Should that fail, the new
    // file is in place all the same, but the caller hears of the failure.
    const int dirFd = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error = dirFd >= 0 && ::fsync(dirFd) == 0 ? 0 : errno;
    if (dirFd >= 0) ::close(dirFd);
    return error;
}

void RegistryFileStore::setLockWait(std::optional<std::chrono::milliseconds> wait) {
    lockWait_ = wait.value_or(kRegistryLockWait);
}

std::unique_ptr<RegistryStore> MakeRegistryStore() {
    return std::make_unique<RegistryFileStore>();
}
