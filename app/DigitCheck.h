#pragma once
#include <string>

// The numeric edits look at the last character only: empty text or a final '0'-'9' passes.
bool PassesDigitCheck(const std::string& text);
