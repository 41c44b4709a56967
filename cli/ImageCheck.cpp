#include "cli/ImageCheck.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/Json.h"
#include "protocol/ImageBlocks.h"
#include "protocol/LineTiming.h"

namespace nivex {

namespace {

std::string HexAddress(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
    return text;
}

}  // namespace

std::optional<ImageRead> ReadPlanImage(const Plan& plan, const StreamWriter& write)
{
    std::string problem;
    std::optional<ImageRead> image = ReadImage(plan.ImagePath, plan.ImageBase, problem, plan.DeclaredFormat);
    if (!image)
        write(Stream::Err, "nivex-cli: " + PrintableUtf8(plan.ImagePath) + ": " + problem + "\n");
    return image;
}

std::string PinnedHashProblem(const Plan& plan, const ImageRead& image)
{
    if (plan.ExpectSha256.empty() || plan.ExpectSha256 == image.Sha256 || plan.ExpectSha256 == image.FileSha256)
        return {};
    return "--expect-sha256 " + plan.ExpectSha256 + " is neither the image's SHA-256 " + image.Sha256 +
           " nor the file's " + image.FileSha256 + ": this is not the image pinned, nothing was sent";
}

double UploadWireSeconds(const ImageRead& image, bool runAfter)
{
    const auto blocks = BlockCountFor(static_cast<std::uint32_t>(image.Bytes.size()));
    return WireSeconds(UploadWireBytes(blocks, runAfter));
}

int PrintImageFacts(const Plan& plan, const StreamWriter& write)
{
    const std::optional<ImageRead> image = ReadPlanImage(plan, write);
    if (!image)
        return UsageExit;
    const auto blocks = BlockCountFor(static_cast<std::uint32_t>(image->Bytes.size()));
    const double wire = UploadWireSeconds(*image, false);
    const std::string file = AbsolutePath(plan.ImagePath);
    if (plan.Json) {
        Json line{{"file", file},
                  {"format", ImageFormatName(image->Format)},
                  {"base", image->Base ? Json(HexAddress(*image->Base)) : Json(nullptr)},
                  {"size", image->Bytes.size()},
                  {"blocks", blocks},
                  {"wire_s", FigureJson(wire)},
                  {"sha256", image->Sha256},
                  {"file_sha256", image->FileSha256}};
        write(Stream::Out, JsonLine(line) + "\n");
        return 0;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", wire);
    write(Stream::Out, "file:          " + PrintableUtf8(file) + "\n" +
                           "format:        " + ImageFormatName(image->Format) + "\n" +
                           "base:          " + (image->Base ? HexAddress(*image->Base) : "none (a raw image)") + "\n" +
                           "size:          " + std::to_string(image->Bytes.size()) + " bytes\n" +
                           "blocks:        " + std::to_string(blocks) + " of " + std::to_string(ImageBlockSize) +
                           " bytes\n" + "on the line:   " + seconds + " (the line test, 'g', the blocks, 'q', every frame answered at once)\n" +
                           "image SHA-256: " + image->Sha256 + "\n" + "file SHA-256:  " + image->FileSha256 + "\n");
    return 0;
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(std::u8string(path.begin(), path.end())), error);
    if (error)
        return path;
    const auto text = absolute.lexically_normal().u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace nivex
