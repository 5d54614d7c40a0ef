// The program's diagnostics: what it says to whoever watches it (standard error; on Windows the
// debugger's output) and never to the user in a box. For what the user cannot mend (a damaged
// policy, a machine's file that cannot be read), and for what goes wrong while the program ends,
// when no box may come up.
#pragma once

#include <string>

void DiagnosticMessage(const std::string& text);
// The same, once per run for each text: what cannot be mended from the program is not said
// again at every reminder.
void DiagnosticOnce(const std::string& text);
