#include "platform/vcl/qt/Cp1251.h"

#include <QString>

#include "text/CodePage1251.h"

QString FromCp1251(const std::string& bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char ch : bytes)
        text.append(QChar(static_cast<char16_t>(Cp1251CodePoint(static_cast<unsigned char>(ch)))));
    return text;
}

// A character beyond 16 bits is one '?', not two.
std::string ToCp1251(const QString& text)
{
    return Utf16ToCp1251Lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                  static_cast<std::size_t>(text.size())));
}
