// The catalogues on Windows: built into the program file, one resource each (MO_DE, MO_PT_BR,
// ...), chosen by the user's display languages in their order of preference.
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/i18n.h"
#include "platform/mo_catalogue.h"
#include "platform/win32/win32_backend.h"

namespace {

MoCatalogue catalogue;

std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; *text; ++text) narrow += char(*text < 0x80 ? *text : '?');
    return narrow;
}

// "MO_PT_BR" for "pt-BR", "MO_DE" for "de".
std::wstring ResourceName(std::string language) {
    std::wstring name = L"MO_";
    for (char c : language) name += wchar_t(c == '-' ? '_' : std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The catalogue built in for `language` ("de-DE"): its own, or its language's ("de").
std::string_view Builtin(const std::string& language) {
    std::vector<std::string> names{language};
    if (const size_t dash = language.find('-'); dash != std::string::npos) names.push_back(language.substr(0, dash));
    const HMODULE program = GetModuleHandleW(nullptr);
    for (const std::string& name : names) {
        const HRSRC found = FindResourceW(program, ResourceName(name).c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
        const HGLOBAL loaded = found ? LoadResource(program, found) : nullptr;
        if (loaded) return {static_cast<const char*>(LockResource(loaded)), size_t(SizeofResource(program, found))};
    }
    return {};
}

std::vector<std::string> SystemLanguages() {
    ULONG count = 0, size = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size)) return {};
    std::vector<wchar_t> languages(size);
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, languages.data(), &size)) return {};
    std::vector<std::string> names;
    for (const wchar_t* language = languages.data(); *language; language += std::wcslen(language) + 1)
        names.push_back(Narrow(language));
    return names;
}

}  // namespace

std::vector<std::string> PreferredLanguages;

void ChooseUserLanguage() {
    catalogue.Load({});  // English, until a language is found
    // The first language that Brimlet speaks wins; English is its own, with no catalogue.
    for (const std::string& name : PreferredLanguages.empty() ? SystemLanguages() : PreferredLanguages) {
        if (name == "en" || name.rfind("en-", 0) == 0) return;
        if (catalogue.Load(Builtin(name))) return;
    }
}

std::string CatalogueHeader() {
    return std::string(catalogue.Find("").value_or(""));
}

std::string Tr(const std::string& text) {
    if (text.empty()) return text;
    const std::optional<std::string_view> translated = catalogue.Find(text);
    return translated ? std::string(*translated) : text;
}
