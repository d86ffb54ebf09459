#include "tavrel_lib/ocr/tesseract_program.h"

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include "orvane_utils/private_files.h"
#include "tavrel_lib/code/child_process.h"

namespace tavrel_lib::ocr {
namespace {

struct Row {
  std::array<std::int32_t, 10> numbers{};  // level, page, block, par, line, word, left, top, width, height
  float conf = 0;
  std::string text;

  std::int32_t level() const { return numbers[0]; }
  std::int32_t word_num() const { return numbers[5]; }
  std::int32_t left() const { return numbers[6]; }
  std::int32_t top() const { return numbers[7]; }
  std::int32_t width() const { return numbers[8]; }
  std::int32_t height() const { return numbers[9]; }
};

std::optional<Row> read_row(std::string_view line) {
  Row row;
  std::size_t start = 0;
  for (std::size_t column = 0; column < 11; ++column) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) return std::nullopt;
    const std::string_view cell = line.substr(start, tab - start);
    const char* end = cell.data() + cell.size();
    std::from_chars_result read{};
    if (column < 10) {
      read = std::from_chars(cell.data(), end, row.numbers[column]);
    } else {
      read = std::from_chars(cell.data(), end, row.conf);
    }
    if (cell.empty() || read.ec != std::errc() || read.ptr != end) return std::nullopt;
    start = tab + 1;
  }
  row.text = std::string(line.substr(start));
  return row;
}

// One text line as it gathers its words.
struct Line {
  std::string text;
  float conf_sum = 0;
  int words = 0;
  std::int32_t left = INT32_MAX;
  std::int32_t top = INT32_MAX;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::string position;  // "4" and the line's page, block, paragraph and line numbers
};

struct Lines {
  nlohmann::ordered_json details = nlohmann::ordered_json::array();
  std::vector<OcrTextBlock> blocks;

  void emit(const Line& line, bool with_position) {
    const float mean = line.conf_sum / static_cast<float>(line.words);
    const std::int32_t width = line.right - line.left;
    const std::int32_t height = line.bottom - line.top;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["text"] = line.text;
    object["confidence"] = fmt::format("{:.2f}", mean);
    object["left"] = std::to_string(line.left);
    object["top"] = std::to_string(line.top);
    object["width"] = std::to_string(width);
    object["height"] = std::to_string(height);
    if (with_position) object["line_position"] = line.position;
    details.push_back(std::move(object));
    const auto unsigned_or_zero = [](std::int32_t v) { return static_cast<std::uint32_t>(std::max(v, 0)); };
    blocks.push_back(OcrTextBlock{.text = line.text,
                                  .confidence = static_cast<double>(mean),
                                  .x = unsigned_or_zero(line.left),
                                  .y = unsigned_or_zero(line.top),
                                  .width = unsigned_or_zero(width),
                                  .height = unsigned_or_zero(height)});
  }
};

// The temporary file of one run, removed with this value.
class TempPng {
 public:
  static std::expected<TempPng, std::string> create(const std::filesystem::path& dir, std::string_view bytes) {
    if (auto made = orvane_utils::private_files::ensure_private_dir(dir); !made) return std::unexpected(made.error());
    std::string name = (dir / "ocr-XXXXXX.png").string();
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return std::unexpected(fmt::format("cannot create a temporary image in {}: {}", dir.string(),
                                                   std::strerror(errno)));
    TempPng file(name);
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(fmt::format("cannot write the temporary image {}: {}", name, std::strerror(error)));
      }
      written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(fmt::format("cannot write the temporary image {}", name));
    return file;
  }
  TempPng(TempPng&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempPng& operator=(TempPng&&) = delete;
  ~TempPng() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  explicit TempPng(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

bool valid_utf8(const std::string& text) { return simdjson::validate_utf8(text.data(), text.size()); }

// The language names tesseract said it could not load.
std::vector<std::string> failed_languages(std::string_view err) {
  constexpr std::string_view kMarker = "Failed loading language '";
  std::vector<std::string> names;
  for (std::size_t at = err.find(kMarker); at != std::string_view::npos; at = err.find(kMarker, at)) {
    at += kMarker.size();
    const std::size_t end = err.find('\'', at);
    if (end == std::string_view::npos) break;
    names.emplace_back(err.substr(at, end - at));
  }
  return names;
}

}  // namespace

std::vector<std::string> tesseract_arguments(const std::string& image_path, const std::vector<Language>& languages) {
  return {image_path, "stdout", "-l", tesseract_language_argument(languages), "--dpi", "600", "--psm", "1",
          "--oem", "1", "-c", "tessedit_create_tsv=1", "tsv"};
}

std::expected<OcrResult, std::string> read_word_table(std::string_view table) {
  std::vector<Row> rows;
  std::size_t line_number = 0;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (++line_number == 1) continue;  // the column header
    auto row = read_row(line);
    if (!row) return std::unexpected(fmt::format("tesseract's word table: line {} does not read: {}", line_number, line));
    rows.push_back(std::move(*row));
  }

  OcrResult result;
  float word_conf_sum = 0;
  int word_count = 0;
  for (const Row& row : rows) {
    if (!row.text.empty()) {
      if (!result.text.empty()) result.text += ' ';
      result.text += row.text;
    }
    if (row.word_num() != 0) {
      word_conf_sum += row.conf;
      ++word_count;
    }
  }
  // The words alone: the page, block, paragraph and line rows carry -1.
  result.confidence = word_count == 0 ? 0.0 : static_cast<double>(word_conf_sum / static_cast<float>(word_count));

  Lines lines;
  Line line;
  std::int32_t previous_word = 0;
  for (const Row& row : rows) {
    if (row.word_num() != 0) {
      if (row.word_num() > previous_word) {
        if (line.text.empty() && line.words == 0) {
          line.position = fmt::format("4{}{}{}{}", row.numbers[1], row.numbers[2], row.numbers[3], row.numbers[4]);
        }
        if (!line.text.empty()) line.text += ' ';
        line.text += row.text;
        line.conf_sum += row.conf;
        ++line.words;
        line.left = std::min(line.left, row.left());
        line.top = std::min(line.top, row.top());
        line.right = std::max(line.right, row.left() + row.width());
        line.bottom = std::max(line.bottom, row.top() + row.height());
      }
    } else {
      if (!line.text.empty()) lines.emit(line, true);
      line = Line{};
    }
    previous_word = row.word_num();
  }
  if (!line.text.empty()) lines.emit(line, false);

  result.details = lines.details.empty() ? "[]" : lines.details.dump(2, ' ', false,
                                                                      nlohmann::json::error_handler_t::replace);
  result.blocks = std::move(lines.blocks);
  return result;
}

std::expected<OcrResult, std::string> perform_ocr_tesseract(const tvl_image::Picture& picture,
                                                            const std::vector<Language>& languages,
                                                            const TesseractRun& run) {
  auto png = picture.samples == tvl_image::Samples::F32
                 ? tvl_image::encode_png(tvl_image::from_rgba8(tvl_image::to_rgba8(picture)))
                 : tvl_image::encode_png(picture);
  if (!png) return std::unexpected("cannot write the image for tesseract: " + png.error());
  auto file = TempPng::create(run.temp_dir, *png);
  if (!file) return std::unexpected(std::move(file.error()));

  code::executor::RunLimits limits;
  limits.timeout = run.timeout;
  // One thread: tesseract's OpenMP teams spin while they wait for each
  // other, and on a busy machine a page took minutes instead of seconds.
  auto child = code::executor::run_child({.program = "tesseract",
                                          .args = tesseract_arguments(file->path(), languages),
                                          .env = {"OMP_THREAD_LIMIT=1"}},
                                         limits);
  if (!child) {
    const code::CodeError& error = child.error();
    if (error.kind() == code::CodeError::Kind::Timeout) {
      return std::unexpected(
          fmt::format("tesseract did not finish within {:g} seconds", static_cast<double>(run.timeout.count()) / 1000));
    }
    if (error.os_error() == std::errc::no_such_file_or_directory) {
      return std::unexpected(
          std::string("tesseract was not found on the search path (install the Debian package tesseract-ocr)"));
    }
    return std::unexpected("tesseract could not be started: " + error.display());
  }
  if (!valid_utf8(child->out) || !valid_utf8(child->err)) {
    return std::unexpected(std::string("tesseract wrote output that is not UTF-8"));
  }
  if (auto missing = failed_languages(child->err); !missing.empty()) {
    return std::unexpected(missing_language_data_text(missing));
  }
  if (!child->success) {
    return std::unexpected(fmt::format("tesseract exited with status {}: {}", child->exit_code, child->err));
  }
  return read_word_table(child->out);
}

}  // namespace tavrel_lib::ocr
