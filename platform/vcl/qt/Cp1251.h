#pragma once
// The tool's texts are Windows-1251 bytes; the screen speaks Unicode.
#include <string>

class QString;

QString FromCp1251(const std::string& bytes);
// Characters the code page lacks become '?'.
std::string ToCp1251(const QString& text);
