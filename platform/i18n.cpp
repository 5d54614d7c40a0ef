#include "platform/i18n.h"

// A catalogue says that its language runs right to left by translating this entry as
// "default:RTL", as the desktop's libraries have their catalogues say it.
bool RightToLeft() {
    // TRANSLATORS: "default:RTL" for a language written from right to left, else "default:LTR".
    return Tr(N_("default:LTR")) == "default:RTL";
}

std::string TrFormat(const std::string& text, const std::string& argument) {
    std::string message = Tr(text);
    if (const size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, argument);
    return message;
}
