/*
 * Formats each diagnostic as one line that starts with the program's name, and writes it to the
 * debugger's output on Windows or to standard error elsewhere; DiagnosticOnce drops any text
 * already said.
 */
#include "platform/diagnostics.h"

#include <set>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

void DiagnosticMessage(const std::string& text) {
    const std::string line = "brimlet: " + text + "\n";
#ifdef _WIN32
    // A program without a console has no standard error to speak of.
    const int length = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    // The first call, made with no buffer, measured the UTF-16 length; this call fills the string.
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), length);
    OutputDebugStringW(wide.c_str());
#else
    std::fputs(line.c_str(), stderr);
#endif
}

void DiagnosticOnce(const std::string& text) {
    static std::set<std::string> said;
    if (said.insert(text).second) DiagnosticMessage(text);
}
