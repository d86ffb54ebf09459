#pragma once

// An `npm` of the test's own, first on the PATH it is given: each run
// (but "--version") is written to "run<N>" in its folder, one line each
// for its working folder, its PATH and every argument, with a copy of the
// configuration file a "--userconfig=" names as "npmrc<N>" and of the
// package folder's own ".npmrc" as "cwd-npmrc<N>"; "publish" copies the
// folder it runs in to "package<N>". A file "fail<N>" (or
// "fail", for every run) makes run N write that file's text to standard
// error and exit with 1. "install" and "link" make the package's folder in
// node_modules, "uninstall" removes it.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tavrel_lib/plugin/npm_program.h"
#include "tvl_testing/files.h"

namespace tavrel_lib::plugin::npm::testing {

class FakeNpm {
 public:
  explicit FakeNpm(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_ / "bin");
    const auto script = dir_ / "bin" / "npm";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
           "d='"
        << dir_.string()
        << "'\n"
           "if [ \"$1\" = \"--version\" ]; then echo 10.9.9; exit 0; fi\n"
           "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
           "{ printf 'cwd=%s\\n' \"$PWD\"; printf 'path=%s\\n' \"$PATH\";"
           " for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; } > \"$d/run$n\"\n"
           "for a in \"$@\"; do case \"$a\" in --userconfig=*) cp \"${a#--userconfig=}\" "
           "\"$d/npmrc$n\";; esac; done\n"
           "[ -f .npmrc ] && cp .npmrc \"$d/cwd-npmrc$n\"\n"
           "[ \"$1\" = publish ] && cp -r . \"$d/package$n\"\n"
           "if [ -f \"$d/fail$n\" ]; then cat \"$d/fail$n\" >&2; exit 1; fi\n"
           "if [ -f \"$d/fail\" ]; then cat \"$d/fail\" >&2; exit 1; fi\n"
           "last=''; for a in \"$@\"; do last=\"$a\"; done; name=\"${last%@latest}\"\n"
           "case \"$1\" in install|link) mkdir -p \"node_modules/$name\";; uninstall) rm -rf "
           "\"node_modules/$name\";; esac\n"
           "exit 0\n";
    out.close();
    ::chmod(script.c_str(), 0755);
  }

  // npm found in the fake's folder, given a PATH that has it first.
  NpmProgram program() const {
    const auto bin = (dir_ / "bin").string();
    return {.find = [bin](std::string_view name) { return bin + "/" + std::string(name); },
            .path = bin + ":/usr/bin:/bin"};
  }
  // No npm anywhere.
  static NpmProgram missing() {
    return {.find = [](std::string_view name) { return std::string(name); },
            .path = "/nonexistent"};
  }

  void fail(const std::string& message, int run = 0) const {
    std::ofstream(dir_ / (run == 0 ? std::string("fail") : "fail" + std::to_string(run)))
        << message;
  }
  int runs() const {
    std::ifstream in(dir_ / "count");
    int n = 0;
    in >> n;
    return n;
  }
  struct Run {
    std::string cwd;
    std::string path;
    std::vector<std::string> args;
  };
  Run run(int n) const {
    Run r;
    std::ifstream in(dir_ / ("run" + std::to_string(n)));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("cwd=")) r.cwd = line.substr(4);
      if (line.starts_with("path=")) r.path = line.substr(5);
      if (line.starts_with("arg=")) r.args.push_back(line.substr(4));
    }
    return r;
  }
  std::string npmrc(int n) const {
    return tvl_testing::read_file(dir_ / ("npmrc" + std::to_string(n)));
  }
  // The folder run N of "publish" ran in, as npm saw it.
  std::filesystem::path published_package(int n) const {
    return dir_ / ("package" + std::to_string(n));
  }
  bool saw_package_npmrc(int n) const {
    return std::filesystem::exists(dir_ / ("cwd-npmrc" + std::to_string(n)));
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tavrel_lib::plugin::npm::testing
