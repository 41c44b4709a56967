#pragma once
// Text as wide as a console: the help's lines, which CLI11 lays out for no width in particular,
// broken between words so that none runs past the console's edge or is cut mid-word.
#include <string>

namespace nivex {

// Each line of `text` wider than `columns` - 1 characters (the last column would move the cursor
// on to the next row in some consoles) broken at the last blank that fits; the rest of the line
// goes on under the start of its description (after the option's name and its run of blanks),
// or under the line's own indent. A word longer than the room is cut. Fewer than 20 columns, or
// none known (0): the text as it is.
std::string WrapToWidth(const std::string& text, int columns);

}  // namespace nivex
