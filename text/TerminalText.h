#pragma once
// UTF-8 as a terminal may be given it, for texts that come from outside the program (a path, a
// name from the environment or the command line, a device's serial number). Pure code.
#include <string>
#include <string_view>

// Control characters (C0, DEL, C1) and bytes that aren't UTF-8 become '?', so that a terminal
// never obeys them; with `asciiOnly`, for a reader whose character set is not UTF-8, so does
// every character past ASCII.
std::string TerminalSafe(std::string_view utf8, bool asciiOnly = false);
// The same for each line of a text of several: its line breaks stay.
std::string TerminalSafeLines(std::string_view utf8, bool asciiOnly = false);
