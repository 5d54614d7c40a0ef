#include "platform/i18n.h"

// A catalogue says that its language runs right to left by translating this entry as
// "default:RTL", as the desktop's libraries have their catalogues say it.
bool RightToLeft() {
    // TRANSLATORS: "default:RTL" for a language written from right to left, else "default:LTR".
    return Tr(N_("default:LTR")) == "default:RTL";
}

std::string TextsLanguage() {
    const std::string header = CatalogueHeader();
    const std::string field = "Language: ";
    const size_t at = header.find(field);
    if (at == std::string::npos) return {};
    const size_t start = at + field.size();
    return header.substr(start, header.find('\n', start) - start);
}

std::string TrFormat(const std::string& text, const std::string& argument) {
    std::string message = Tr(text);
    if (const size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, argument);
    return message;
}
