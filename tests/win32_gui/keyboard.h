// Keys typed as a person types them: through the system's input, to whatever has the keyboard.
#pragma once

#include <windows.h>

// Letters and digits, by their key; letters come out in lower case.
inline void TypeKeys(const char* keys) {
    for (; *keys; ++keys) {
        INPUT strokes[2]{};
        strokes[0].type = strokes[1].type = INPUT_KEYBOARD;
        strokes[0].ki.wVk = strokes[1].ki.wVk = WORD(*keys);
        strokes[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, strokes, sizeof *strokes);
    }
}
