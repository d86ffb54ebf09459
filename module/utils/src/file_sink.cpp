#include "file_sink.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "orvane_utils/log.h"

namespace orvane_utils::log {

FileSink::FileSink(const std::filesystem::path& file, bool lines_to_stderr_on_failure,
                   const spdlog::file_event_handlers& handlers)
    : file_(handlers), lines_to_stderr_on_failure_(lines_to_stderr_on_failure) {
  file_.open(file.string());
}

void FileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (failed_) {
    if (lines_to_stderr_on_failure_) std::fwrite(formatted.data(), 1, formatted.size(), stderr);
    return;
  }
  unflushed_.append(formatted.data(), formatted.size());
  try {
    file_.write(formatted);
  } catch (const spdlog::spdlog_ex& e) {
    fail(e);
  }
}

void FileSink::flush_() {
  if (failed_) {
    std::fflush(stderr);
    return;
  }
  try {
    file_.flush();
    unflushed_.clear();
  } catch (const spdlog::spdlog_ex& e) {
    fail(e);
  }
}

// Runs under the sink's lock, so it writes to standard error itself rather
// than logging, which would come back here.
void FileSink::fail(const spdlog::spdlog_ex& error) {
  failed_ = true;
  const std::string notice =
      format_record(Level::Warn, "orvane_utils::log",
                    fmt::format("[Log] cannot write the log file: {}; logging to standard {} only",
                                error.what(), lines_to_stderr_on_failure_ ? "error" : "output"),
                    std::chrono::system_clock::now());
  std::fprintf(stderr, "%s\n", notice.c_str());
  // The lines the file never took follow the notice.
  if (lines_to_stderr_on_failure_) std::fwrite(unflushed_.data(), 1, unflushed_.size(), stderr);
  unflushed_.clear();
  std::fflush(stderr);
  file_.close();
}

}  // namespace orvane_utils::log
