#pragma once

// Recognition by the tesseract program: the image written to a private
// temporary PNG (removed afterwards, also on failure), the program run on it
// with its word table on standard output, and that table read into the
// result: the words' text, the mean confidence of the words, one block a
// text line with the line's box, and a detail object a line.
//
// Each call runs its own process on its own file and blocks its thread
// until the program ends or its time is up; safe from any thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/ocr/language.h"
#include "tavrel_lib/ocr/result.h"
#include "tvl_image/picture.h"

namespace tavrel_lib::ocr {

struct TesseractRun {
  // Made (0700) when missing; the image's file is created inside it.
  std::filesystem::path temp_dir;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// The command line after the program's name: the image, "stdout", "-l" and
// the languages, "--dpi" "600", "--psm" "1", "--oem" "1", "-c"
// "tessedit_create_tsv=1", "tsv".
std::vector<std::string> tesseract_arguments(const std::string& image_path, const std::vector<Language>& languages);

// The program's TSV word table (header line first) as the result; an error
// naming the first line that does not read.
std::expected<OcrResult, std::string> read_word_table(std::string_view table);

// `picture` recognised by "tesseract" from the search path. Fails when the
// file cannot be written, the program cannot start or runs out of time,
// lacks a language's data (the error names its Debian package), exits with
// a failure (its status and standard error), or writes what does not read.
std::expected<OcrResult, std::string> perform_ocr_tesseract(const tvl_image::Picture& picture,
                                                            const std::vector<Language>& languages,
                                                            const TesseractRun& run);

}  // namespace tavrel_lib::ocr
