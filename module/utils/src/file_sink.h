#pragma once

// The log file. A log file that can no longer be written (its disk is full,
// its file system went read-only) must not take the program down with it:
// the first failure is reported once on standard error, the file is closed,
// and from then on each line goes to standard error instead, unless the
// program already writes every line to standard output.

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace orvane_utils::log {

class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens `file` for appending, calling `handlers` around its opening and
  // closing; throws spdlog::spdlog_ex when it cannot.
  FileSink(const std::filesystem::path& file, bool lines_to_stderr_on_failure,
           const spdlog::file_event_handlers& handlers = {});

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void fail(const spdlog::spdlog_ex& error);

  spdlog::details::file_helper file_;
  const bool lines_to_stderr_on_failure_;
  bool failed_ = false;
  // What went to the file since its last successful flush.
  std::string unflushed_;
};

}  // namespace orvane_utils::log
