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

std::string TrFormat(const std::string& text, const std::vector<std::string>& arguments) {
    const std::string message = Tr(text);
    // In a message written from right to left, each value (a path, a name, a number) keeps its
    // own direction, isolated from the words around it: a path then reads as a path.
    const bool isolate = RightToLeft();
    std::string formatted;
    size_t next = 0;
    for (size_t at = 0; at < message.size(); ++at) {
        // "%s" takes the next argument, "%2$s" the second; anything else stays as it is.
        size_t index = next, end = at + 1;
        if (message[at] == '%' && end < message.size() && message[end] >= '1' && message[end] <= '9' &&
            end + 2 < message.size() && message[end + 1] == '$') {
            index = size_t(message[end] - '1');
            end += 2;
        }
        if (message[at] != '%' || end >= message.size() || message[end] != 's' || index >= arguments.size()) {
            formatted += message[at];
            continue;
        }
        formatted += isolate ? "\u2068" + arguments[index] + "\u2069" : arguments[index];  // FSI ... PDI
        next = index + 1;
        at = end;
    }
    return formatted;
}
