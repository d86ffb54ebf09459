// The GIF editor's edits as the editor page calls them. Each reads its one
// argument `req`, gets the captures folder, holds the GIF it reads to the
// captures and home folders (the place is judged before anything tells
// whether the file is there) and hands the canonical path it checked to
// the edit, so that a link swapped in afterwards is not followed. The
// edit runs on the blocking pool; a success is logged and answered with
// the new file's path, a failure answered with its text alone.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "tavrel_lib/capture/gif_edit.h"
#include "tavrel_lib/capture/gif_export.h"
#include "tavrel_lib/capture/gif_paths.h"
#include "tavrel_lib/capture/save.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/recording_status.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_models/gif_editor_requests.h"
#include "tvl_models/recording_answers.h"

namespace tavrel_lib::commands {
namespace {

namespace fs = std::filesystem;
namespace edit = capture::gif;
using EditAnswer = std::expected<tvl_models::GifEditResult, std::string>;
using EditPath = std::expected<fs::path, std::string>;

constexpr std::string_view kGifEditLogTarget = "tavrel_lib::capture::gif";
constexpr std::string_view kGifEditRefusal = "Path not under captures or home";
constexpr std::string_view kGifEditTaskPrefix = "Task: ";

template <typename Request>
std::expected<Request, std::string> gif_edit_request(const nlohmann::json& value, std::string_view command) {
  auto req = Request::from_value(value);
  if (!req) return std::unexpected(fmt::format("invalid args `req` for command `{}`: {}", command, req.error().text()));
  return std::move(*req);
}

// A file the page names, held to the captures and home folders: its
// canonical path, or `refusal`, or `missing` + the path as sent.
EditPath gif_edit_place(std::string_view path, const fs::path& captures_dir, std::string_view refusal,
                        std::string_view missing) {
  auto allowed = edit::path_allowed_for_gif(fs::path(path), captures_dir);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  if (!*allowed) return std::unexpected(std::string(refusal));
  std::error_code ec;
  if (!fs::exists(**allowed, ec)) return std::unexpected(fmt::format("{}{}", missing, path));
  return std::move(**allowed);
}

EditPath gif_edit_captures_dir() { return capture::save::program_environment().captures_dir(); }

// The edit on the blocking pool's thread this body runs on, an abnormal end
// answered as "Task: …"; a success logged as "[Capture] <command> <what> -> <path>".
EditAnswer run_logged_edit(std::string_view log_head, const std::function<EditPath()>& work) {
  auto written = edit::run_edit_task(kGifEditTaskPrefix, work);
  if (!written) return std::unexpected(std::move(written.error()));
  orvane_utils::log::info(kGifEditLogTarget, "[Capture] {} -> {}", log_head, written->string());
  return tvl_models::GifEditResult{written->string()};
}

// Input, captures folder and place checked as most edits check them.
struct CheckedGif {
  fs::path input;
  fs::path captures_dir;
};
std::expected<CheckedGif, std::string> checked_gif(std::string_view input_path, std::string_view refusal,
                                                   std::string_view missing) {
  auto dir = gif_edit_captures_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto input = gif_edit_place(input_path, *dir, refusal, missing);
  if (!input) return std::unexpected(std::move(input.error()));
  return CheckedGif{std::move(*input), std::move(*dir)};
}

EditAnswer crop_gif(const nlohmann::json& value) {
  auto req = gif_edit_request<tvl_models::CropGifRequest>(value, "crop_gif");
  if (!req) return std::unexpected(std::move(req.error()));
  auto gif = checked_gif(req->input_path, kGifEditRefusal, "File not found: ");
  if (!gif) return std::unexpected(std::move(gif.error()));
  if (req->width == 0 || req->height == 0) return std::unexpected(std::string("Crop width and height must be positive"));
  return run_logged_edit("crop_gif", [&] {
    return edit::crop_gif_impl(gif->input, gif->captures_dir, req->x, req->y, req->width, req->height);
  });
}

EditAnswer delete_gif_frames(const nlohmann::json& value) {
  auto req = gif_edit_request<tvl_models::DeleteGifFramesRequest>(value, "delete_gif_frames");
  if (!req) return std::unexpected(std::move(req.error()));
  auto gif = checked_gif(req->input_path, kGifEditRefusal, "File not found: ");
  if (!gif) return std::unexpected(std::move(gif.error()));
  const std::set<std::uint64_t> indices(req->indices.begin(), req->indices.end());
  return run_logged_edit("delete_gif_frames",
                         [&] { return edit::delete_gif_frames_impl(gif->input, gif->captures_dir, indices); });
}

EditAnswer insert_gif_frame(const nlohmann::json& value) {
  auto req = gif_edit_request<tvl_models::InsertGifFrameRequest>(value, "insert_gif_frame");
  if (!req) return std::unexpected(std::move(req.error()));
  auto gif = checked_gif(req->input_path, "Input path not under captures or home", "Input not found: ");
  if (!gif) return std::unexpected(std::move(gif.error()));
  // The picture becomes part of a file the page shows: it is held to the
  // same places as the GIF (a pasted picture is written into the captures
  // folder first).
  auto image = gif_edit_place(req->image_path, gif->captures_dir, "Image path not under captures or home",
                              "Image not found: ");
  if (!image) return std::unexpected(std::move(image.error()));
  const std::uint16_t delay = req->delay_centisec.value_or(10);
  return run_logged_edit("insert_gif_frame", [&] {
    return edit::insert_gif_frame_impl(gif->input, *image, gif->captures_dir, req->insert_at_index, delay);
  });
}

EditAnswer reorder_gif_frames(const nlohmann::json& value) {
  auto req = gif_edit_request<tvl_models::ReorderGifFramesRequest>(value, "reorder_gif_frames");
  if (!req) return std::unexpected(std::move(req.error()));
  auto gif = checked_gif(req->input_path, kGifEditRefusal, "File not found: ");
  if (!gif) return std::unexpected(std::move(gif.error()));
  return run_logged_edit("reorder_gif_frames",
                         [&] { return edit::reorder_gif_frames_impl(gif->input, req->order, gif->captures_dir); });
}

EditAnswer duplicate_gif_frame(const nlohmann::json& value) {
  auto req = gif_edit_request<tvl_models::DuplicateGifFrameRequest>(value, "duplicate_gif_frame");
  if (!req) return std::unexpected(std::move(req.error()));
  auto gif = checked_gif(req->input_path, kGifEditRefusal, "File not found: ");
  if (!gif) return std::unexpected(std::move(gif.error()));
  return run_logged_edit("duplicate_gif_frame", [&] {
    return edit::duplicate_gif_frame_impl(gif->input, gif->captures_dir, req->frame_index, req->delay_centisec);
  });
}

EditAnswer set_gif_frame_delays(const nlohmann::json& value) {
  auto req = gif_edit_request<tvl_models::SetGifFrameDelaysRequest>(value, "set_gif_frame_delays");
  if (!req) return std::unexpected(std::move(req.error()));
  auto gif = checked_gif(req->input_path, kGifEditRefusal, "File not found: ");
  if (!gif) return std::unexpected(std::move(gif.error()));
  return run_logged_edit("set_gif_frame_delays", [&] {
    return edit::set_gif_frame_delays_impl(gif->input, req->delays_centisec, gif->captures_dir);
  });
}

EditAnswer add_gif_image_watermark(const nlohmann::json& value) {
  auto req = gif_edit_request<tvl_models::AddGifImageWatermarkRequest>(value, "add_gif_image_watermark");
  if (!req) return std::unexpected(std::move(req.error()));
  auto gif = checked_gif(req->input_path, "Input path not under captures or home", "Input not found: ");
  if (!gif) return std::unexpected(std::move(gif.error()));
  // The watermark may lie anywhere; the edit opens the file this resolved,
  // and reads it within the image reader's bounds.
  std::error_code ec;
  const auto mark = fs::canonical(fs::path(req->watermark_image_path), ec);
  if (ec) return std::unexpected(fmt::format("Watermark image not found: {}", req->watermark_image_path));
  const float scale = std::min(std::max(req->scale, 0.05F), 1.0F);
  return run_logged_edit("add_gif_image_watermark", [&] {
    return edit::add_gif_image_watermark_impl(gif->input, mark, gif->captures_dir, scale, req->position, req->opacity);
  });
}

EditAnswer apply_gif_effect(const nlohmann::json& value) {
  auto req = gif_edit_request<tvl_models::ApplyGifEffectRequest>(value, "apply_gif_effect");
  if (!req) return std::unexpected(std::move(req.error()));
  auto gif = checked_gif(req->input_path, kGifEditRefusal, "File not found: ");
  if (!gif) return std::unexpected(std::move(gif.error()));
  const auto head = fmt::format("apply_gif_effect ({})",
                                req->effect == tvl_models::GifEffectType::kReverse ? "Reverse" : "Grayscale");
  return run_logged_edit(head, [&] { return edit::apply_gif_effect_impl(gif->input, gif->captures_dir, req->effect); });
}

EditAnswer trim_gif(const nlohmann::json& value) {
  auto req = gif_edit_request<tvl_models::TrimGifRequest>(value, "trim_gif");
  if (!req) return std::unexpected(std::move(req.error()));
  // Refused before the file system is touched.
  if (!(req->start_time_sec < req->end_time_sec) || req->start_time_sec < 0 || req->end_time_sec < 0) {
    return std::unexpected(
        std::string("Invalid trim range: start_time_sec must be < end_time_sec and both non-negative"));
  }
  auto gif = checked_gif(req->input_path, "Input path is not under captures or home directory", "Input file not found: ");
  if (!gif) return std::unexpected(std::move(gif.error()));
  edit::TrimJob job{.input = gif->input,
                    .output = {},
                    .scale_percent = req->scale_percent,
                    .start_sec = req->start_time_sec,
                    .end_sec = req->end_time_sec,
                    .output_fps = req->output_fps,
                    .max_colors = tvl_capture_encode::gif_codec::quality_to_colors(req->quality.value_or(10))};
  if (req->output_path) {
    auto output = capture::gif_export::resolve_output_path(*req->output_path, tvl_models::ExportFormat::kGif,
                                                           gif->captures_dir);
    if (!output) return std::unexpected(std::move(output.error()));
    job.output = std::move(*output);
  } else {
    job.output = edit::default_trim_path(gif->captures_dir, req->start_time_sec, req->end_time_sec,
                                         std::chrono::system_clock::now);
  }
  // The trim logs its own line.
  auto written = edit::run_edit_task("Trim task failed: ", [&] { return edit::trim_gif_impl(job); });
  if (!written) return std::unexpected(std::move(written.error()));
  return tvl_models::GifEditResult{written->string()};
}

}  // namespace

void bind_gif_edit_commands(Dispatcher& d) {
  for (const auto& [name, body] : std::initializer_list<std::pair<std::string_view, EditAnswer (*)(const nlohmann::json&)>>{
           {"trim_gif", trim_gif},
           {"crop_gif", crop_gif},
           {"delete_gif_frames", delete_gif_frames},
           {"duplicate_gif_frame", duplicate_gif_frame},
           {"insert_gif_frame", insert_gif_frame},
           {"reorder_gif_frames", reorder_gif_frames},
           {"set_gif_frame_delays", set_gif_frame_delays},
           {"apply_gif_effect", apply_gif_effect},
           {"add_gif_image_watermark", add_gif_image_watermark},
       }) {
    must(bind_blocking_command(d, name, CommandKind::Async, body, Arg<nlohmann::json>{"req"}));
  }
}

}  // namespace tavrel_lib::commands
