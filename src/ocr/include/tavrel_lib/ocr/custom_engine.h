#pragma once

// Recognition by a user's HTTP service: the image sent as a base64 JPEG
// (quality 75, three channels, alpha dropped) with the languages' two-letter
// codes in one JSON POST, and the reply {"text", "structured_data",
// "confidence"} (or those three as an array) read whatever the status.
// The bearer key goes only over https or to this machine, and redirects
// leave neither the service's origin nor carry the key elsewhere.
//
// Each call has its own client; it blocks its thread for at most the
// configured time. Safe from any thread.

#include <expected>
#include <string>
#include <vector>

#include "tavrel_lib/ocr/language.h"
#include "tavrel_lib/ocr/result.h"
#include "tvl_image/picture.h"

namespace tavrel_lib::ocr {

struct CustomOcrConfig;

// The result has the reply's text, its structured data as compact JSON
// with sorted keys in `details`, its confidence, and no blocks.
std::expected<OcrResult, std::string> perform_ocr_custom(const CustomOcrConfig& config,
                                                         const tvl_image::Picture& picture,
                                                         const std::vector<Language>& languages);

// The reply body read as the service's answer; the error names the record
// ("… (expected struct OcrResponse)").
std::expected<OcrResult, std::string> read_custom_reply(std::string_view body);

}  // namespace tavrel_lib::ocr
