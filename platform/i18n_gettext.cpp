// The catalogues on Linux: glibc's gettext, which picks the language from LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG, in that order, once setlocale has taken them in.
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <system_error>

#include "platform/i18n.h"

namespace {

constexpr const char* kDomain = "brimlet";
bool chosen = false;

// The catalogues beside the program: share/locale in the prefix that it is installed in, which
// a build folder mirrors; a test program elsewhere in the build folder finds the build's own.
std::string LocaleFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = program.parent_path().parent_path() / "share" / "locale";
        if (std::filesystem::is_directory(beside, error)) return beside.string();
    }
    return BRIMLET_BUILD_LOCALE_DIR;
}

}  // namespace

void ChooseUserLanguage() {
    std::setlocale(LC_ALL, "");
    bindtextdomain(kDomain, LocaleFolder().c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
    chosen = true;
}

std::string CatalogueHeader() {
    return chosen ? dgettext(kDomain, "") : std::string();
}

std::string Tr(const std::string& text) {
    // An empty text would fetch the catalogue's header.
    if (!chosen || text.empty()) return text;
    return dgettext(kDomain, text.c_str());
}
