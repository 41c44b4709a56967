#pragma once
// The image file before any port: read as upload reads it, told of by `image`, held against the
// hash a release pins with --expect-sha256.
#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Output.h"
#include "image/ImageFile.h"

namespace nivex {

// The plan's image file read with its --base and --format; nothing, told on standard error in
// the program's words, when upload would refuse it.
std::optional<ImageRead> ReadPlanImage(const Plan& plan, const StreamWriter& write);

// What is wrong when the plan pins a SHA-256 that is neither the image's nor the file's: both
// digests, so the operator sees which file this is; empty when nothing is pinned or one matches.
std::string PinnedHashProblem(const Plan& plan, const ImageRead& image);

// The time the upload of `image` takes on the line with every frame answered at once.
double UploadWireSeconds(const ImageRead& image, bool runAfter);

// nivex-cli image: the file's facts in text or one JSON line; 0, or 2 when the file is refused.
int PrintImageFacts(const Plan& plan, const StreamWriter& write);

// The path as the record keeps it: absolute, so that a line says which file whatever folder the
// bench ran in; as given when it can't be made so.
std::string AbsolutePath(const std::string& path);

}  // namespace nivex
