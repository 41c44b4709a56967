#pragma once
// A firmware image read whole from its file, for the window and nivex-cli alike.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/FileAccess.h"
#include "protocol/ImageBlocks.h"

// Opens the file by its file system name (see FileOpenRead), reads it to its end into `image`
// and closes it. Returns what is wrong with it in the operator's words, or nullptr: a file that
// can't be opened or isn't a regular file, one over ImageCapacity bytes, one that grows or
// shrinks under the read (so that it is not sent cut short or torn), an empty one.
const char* ReadImageFile(const std::string& fileSystemName, std::vector<std::uint8_t>& image);
// The limit of a file that may hold its image as text: a record file is some times the size of
// its image (65535 bytes one to a record take about 1.2 MB as S3 records), and what a file over
// it is told.
inline constexpr std::size_t RecordFileLimit = 4 * 1024 * 1024;
inline constexpr const char* ImageFileTooBig =
    "the file is over 4 MiB: no raw image (65535 bytes at most) or record file of one is that big";

// The same, telling in `openFailure` why a file that can't be opened didn't open or couldn't be
// read (None when it was read): nivex-cli names the reason where the window keeps its one text. Up to `limit` bytes,
// for a file that holds an image as text: a record file is some times the size of its image. Over
// the limit it is refused with the same words.
const char* ReadImageFile(const std::string& fileSystemName, std::vector<std::uint8_t>& image,
                          FileFailure& openFailure, std::size_t limit = ImageCapacity);
