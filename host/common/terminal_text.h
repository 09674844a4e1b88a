// Text a module wrote, made safe to print: escape sequences and line breaks
// in a module's name, description or pin names would otherwise forge result
// lines, clear the screen or set the window title. Used wherever text goes to
// a terminal or a text report (JSON and CSV escape by their own rules).
#pragma once

#include <string>

namespace levelscope::host {

// text with every control character shown as an escape: \n, \r, \t, and
// \xNN for the other C0 controls and DEL; the C1 controls as \u0080 to
// \u009F; and each byte that is not part of well-formed UTF-8 as \xNN.
// Everything else, backslashes included, stays as it is.
std::string printableText(const std::string& text);

}  // namespace levelscope::host
