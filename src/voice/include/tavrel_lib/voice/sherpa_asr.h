#pragma once

// The sherpa speech engine's files: its recognition server, the sherpa-onnx
// recogniser (an archive of programs) and the SenseVoice model (an archive
// of the model and its token table), where they lie in the engines' folder
// and how they get there.
//
// Installing takes three stages, each skipped when its files are already
// in place: the server (a local build of it, else a download), the
// recogniser and the model. Nothing that was not checked against its
// pinned SHA-256 is ever put in place: a download lands in the working
// folder "download" and moves in only once its digest matched, and a
// local build is hashed as it is copied and used only when it is the
// pinned server. An archive's address naming a "latest" release is refused
// before any request, since what it serves changes under the pin.
//
// No thread of its own: an installation runs on the caller's thread.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/voice/local_asr.h"
#include "tavrel_lib/voice/sherpa_sources.h"
#include "tvl_http/client.h"

namespace tavrel_lib::voice::sherpa_asr {

// The names each file may have, tried in this order.
inline constexpr std::array<std::string_view, 2> kServerNames{"sherpa-server.exe", "sherpa-server"};
inline constexpr std::array<std::string_view, 2> kRecogniserNames{"sherpa-onnx-offline.exe", "sherpa-onnx-offline"};
inline constexpr std::array<std::string_view, 1> kTokenNames{"tokens.txt"};
inline constexpr std::array<std::string_view, 2> kModelNames{"model.int8.onnx", "model.onnx"};

inline constexpr std::string_view kServerRelease = "v0.1.0";
inline constexpr std::string_view kServerAsset = "sherpa-server-v0.1.0-win-x64.exe";
inline constexpr std::string_view kRuntimeRelease = "v1.13.7";
inline constexpr std::string_view kRuntimeAsset = "sherpa-onnx-v1.13.7-win-x64-static-MT-Release-no-tts.tar.bz2";
inline constexpr std::string_view kModelAsset = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2";
// The model's folder under the engines' folder.
inline constexpr std::string_view kModelFolder = "sherpa-sensevoice";

// The first of `names` that is a file in `folder` or its "bin" (each name
// in both before the next name), else in one of its immediate folders or
// their "bin", in listing order; nothing deeper, nothing for an
// unreadable folder.
std::optional<std::filesystem::path> find_named(const std::filesystem::path& folder,
                                                std::span<const std::string_view> names);
// Below the engines' folder `root`: the server is in "runtime"; the
// recogniser is there too and the model's tokens and weights are in
// "models"/"sherpa-sensevoice".
bool is_installed(const std::filesystem::path& root);
bool assets_ready(const std::filesystem::path& root);

// The three addresses, from the server's download host and the code host
// of the sherpa-onnx releases.
std::string server_url(std::string_view download_host);
std::string cli_url(std::string_view code_host);
std::string model_url(std::string_view code_host);

// The folders a local build of the server may lie in, in order: the
// running program's, then, in development builds only, the source tree's
// debug and release build folders.
std::vector<std::filesystem::path> local_build_folders();

// Installs what is missing below the engines' folder `root`: null, or
// "sha256-mismatch", "unpinned-url", "path-traversal", "symlink-rejected",
// "root-missing", "sherpa-server-missing", "install-incomplete", the texts
// of the download and of the unpacking ("open-archive: ", "tar-entry: ",
// "unpack: " and the cause), or the system's text.
std::expected<void, std::string> install(const tvl_http::Client& client, local_asr::Downloads& downloads,
                                         const std::filesystem::path& root, const Sources& sources,
                                         const local_asr::DownloadLimits& limits = {});

// One bzip2-compressed tar archive downloaded into `work` as `name`,
// checked against `sha256`, unpacked into `work`/`phase`"-extract" and its
// tree merged into `target`, where ".tvl-"`phase`"-sha256" keeps its
// digest; the archive and the unpacked tree removed after. A failure while
// unpacking or merging leaves the archive and the unpacked tree as far as
// they got.
std::expected<void, std::string> install_archive(const tvl_http::Client& client, local_asr::Downloads& downloads,
                                                 const std::string& url, const std::string& sha256,
                                                 const std::filesystem::path& work, std::string_view name,
                                                 std::string_view phase, const std::filesystem::path& target,
                                                 const local_asr::DownloadLimits& limits = {});

}  // namespace tavrel_lib::voice::sherpa_asr
