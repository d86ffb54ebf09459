#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tavrel needs.
# Idempotent: apt is asked only for what dpkg reports missing, and the package
# lists are refreshed once, only when something has to be installed.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config clang-16 libclang-rt-16-dev mold
  # libraries
  nlohmann-json3-dev libsimdjson-dev libasio-dev libspdlog-dev libfmt-dev
  libssl-dev uuid-dev libhowardhinnant-date-dev libcli11-dev libx11-dev liblmdb-dev libicu-dev
  libcurl4-openssl-dev libcpp-httplib-dev libsodium-dev libsecret-1-dev libre2-dev
  libxxhash-dev
  # image hosts: international domain names in the hosts' addresses; SFTP
  libidn2-dev libssh2-1-dev
  # the input hook: RECORD and XTEST, XInput 2 (holding keys), keyboard layouts;
  # XTEST and XInput through XCB for what it sends while it holds the server
  libxtst-dev libxi-dev libxkbcommon-dev libx11-xcb-dev libxcb-xtest0-dev libxcb-xinput-dev
  # the workspace: EWMH over XCB
  libxcb1-dev
  # the capture's window query: accessible elements inside other programs' windows
  libatspi2.0-dev at-spi2-core
  # the clipboard: images as PNG, plain text of HTML, owner changes (XFixes)
  libpng-dev libxml2-dev libxfixes-dev
  # the screens: monitors (RandR), whole-monitor images through shared memory
  # (MIT-SHM), window images of a compositing desktop (Composite)
  libxrandr-dev libxext-dev libxcomposite-dev
  # rich snippets: local pictures in JPEG, GIF, WebP and BMP
  libjpeg-dev libgif-dev libwebp-dev libstb-dev
  # the screenshot commands: images read in TIFF, OpenEXR and QOI besides
  libtiff-dev libopenexr-dev libqoi-dev
  # the desktop shell: windows and web views, tray, notifications, assets
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libayatana-appindicator3-dev libnotify-dev
  libbrotli-dev
  # log export archives
  libarchive-dev
  # the local HTTP API: HTTP/2 and the HTTP/1.1 request parser
  libnghttp2-dev libhttp-parser-dev
  # the local HTTP API: a large list kept as gzip
  zlib1g-dev
  # the expansion sound and the microphone; the microphone's audio brought
  # to 16 kHz by ffmpeg's resampler
  libpulse-dev libswresample-dev
  # the code runner's interpreters
  python3 ruby php-cli lua5.4
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb openbox x11-utils libxtst-dev
  # the screenshot tour's stand-in for a panel: a tray menu drawn as panels draw it
  libdbusmenu-gtk3-dev
  # the typing-on benchmark's target applications beside the GTK text view:
  # a terminal and a browser's text area; the typing tests' terminals: xterm
  # as it comes, and one of the VTE terminals, which paste with Ctrl+Shift+V
  # (its settings daemon, xfconf, on the test's own bus)
  xterm chromium xfce4-terminal xfconf
  # another program typing into them as screen keyboards do, a spare key
  # bound for each character the layout lacks
  xdotool
  # the capture window query's tests: a program with a known accessible tree
  gtk-3-examples
  # the capture overlay's test writes its ".lz4" monitor image
  liblz4-dev
  # the clipboard tests read and hold the clipboard as another program does,
  # and hand it to a desktop's clipboard manager (xfsettingsd's)
  xclip xfce4-settings
  # the shell's input order under an asynchronous input method: ibus's
  # daemon and its GTK 3 module, on a bus of the test's own
  ibus ibus-gtk3
  # the person scenarios read what system dialogs and menus draw (OCR)
  tesseract-ocr tesseract-ocr-eng
  # the front end's pages run in the program's own web engine, driven over WebDriver
  webkit2gtk-driver
  # the local HTTP API's tests and benchmark: its everyday clients and load generators
  curl nghttp2-client wrk
  # the local HTTP API's benchmark: a static server sending the same answer bytes beside it
  nginx
  # the MCP tool catalogue's test: each input schema checked as JSON Schema
  libvalijson-dev
  # the WebDAV back-up's tests and benchmark: a real server (mod_dav) and its password file
  apache2 apache2-utils
  # the WebDAV and SFTP image hosts' tests: a WebDAV server beside Apache, an
  # SFTP server with a password login of its own, its host keys made by ssh-keygen
  rclone openssh-client
  # the S3 image host's tests: botocore, the S3 SDK's signer, signs each request
  # again (Debian's Python, /usr/bin/python3, not the first on the PATH)
  python3-botocore
  # the recording encoders' tests and benchmark: other programs read what they
  # write (ffprobe, gifsicle, webpinfo and webpmux), ffmpeg encodes beside them
  ffmpeg gifsicle webp
  # the microphone's tests: a sound server of their own, a spoken phrase played
  # into its source, and another program's reading of the WAV recorded
  pulseaudio pulseaudio-utils espeak-ng sox
  # the application list's bundle lister: the bundles' property lists
  libplist-dev
  # text recognition: tesseract in process and as its program (above),
  # with the Simplified Chinese data beside the English
  libtesseract-dev libleptonica-dev tesseract-ocr-chi-sim
  # the text recognition tests draw their pictures of text with these fonts
  pango1.0-tools fonts-dejavu-core fonts-noto-cjk
)

# Debian's Node and npm only when one of them is missing: another Node build
# on the PATH brings its own npm, and the two conflict.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm packages, exactly as the committed lock files name them: the front
# end's, the MCP client the tool catalogue's test runs, and the npm registry
# the npm plug-in tests publish to and install from. npm ci starts
# from scratch, so it runs only when a lock file is newer than its last
# install (or there was none).
root="$(dirname "$0")/.."
for dir in frontend components/tvl-mcp/tests/sdk src/plugin/tests/registry; do
  installed="$root/$dir/node_modules/.package-lock.json"
  if [[ ! -f "$installed" || "$root/$dir/package-lock.json" -nt "$installed" ]]; then
    echo "installing the packages of $dir (npm ci)"
    (cd "$root/$dir" && npm ci --no-audit --no-fund)
  fi
done
