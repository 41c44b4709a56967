#include "app/DigitCheck.h"

bool PassesDigitCheck(const std::string& text) { return text.empty() || (text.back() >= '0' && text.back() <= '9'); }
