#include "image/ImageFile.h"

#include "platform/files/FileAccess.h"
#include "image/ImageReader.h"
#include "image/Sha256.h"

namespace nivex {

namespace {

constexpr const char* OnlyRegularFiles = ", not a regular file: only a regular file is taken as an image";

std::string OpenProblem(const FileFailure& failure, const char* windowText)
{
    switch (failure.Kind) {
    case FileOpenFailure::Missing: return "no such file";
    case FileOpenFailure::NoPermission: return "this user may not read it (permission denied)";
    case FileOpenFailure::Directory: return std::string("a directory") + OnlyRegularFiles;
    case FileOpenFailure::Fifo: return std::string("a FIFO") + OnlyRegularFiles;
    case FileOpenFailure::Device: return std::string("a device") + OnlyRegularFiles;
    case FileOpenFailure::NotRegularFile: return std::string("a socket or other special file") + OnlyRegularFiles;
    case FileOpenFailure::Other: return "can't be opened: " + failure.Words;
    case FileOpenFailure::Read: return "can't be read: " + failure.Words;
    case FileOpenFailure::None: break;
    }
    return windowText;
}

}  // namespace

std::optional<ImageRead> ReadImage(const std::string& path, std::optional<std::uint32_t> base, std::string& problem,
                                   std::optional<ImageFormat> declared)
{
    const FormatByName named = FormatOfFileName(path);
    if (!declared && named.Elf) {
        problem = ElfRefused;
        return std::nullopt;
    }
    std::vector<std::uint8_t> file;
    FileFailure openFailure;
    if (const char* refused = ReadImageFile(path, file, openFailure, RecordFileLimit)) {
        problem = OpenProblem(openFailure, refused);
        return std::nullopt;
    }
    DecodedImage image = DecodeImage(file, base, declared ? declared : named.Format);
    if (!image.Problem.empty()) {
        problem = (image.Line ? "line " + std::to_string(image.Line) + ": " : std::string()) + image.Problem;
        return std::nullopt;
    }
    const std::string digest = Sha256Hex(image.Bytes);
    const std::optional<std::uint32_t> first =
        image.Format == ImageFormat::Binary ? std::nullopt : std::optional(image.Base);
    return ImageRead{std::move(image.Bytes), image.Format, digest, Sha256Hex(file), first};
}

}  // namespace nivex
