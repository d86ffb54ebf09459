// A stand-in for a local speech server, for the engine tests: it serves on
// a free port of 127.0.0.1, which it prints on its first line, answers
// "/health" with the status given as its argument and a transcription with
// "hello world". With "ignore-term" it outlives a SIGTERM.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int health = std::stoi(argv[1]);
  if (argc > 2 && std::string(argv[2]) == "ignore-term") std::signal(SIGTERM, SIG_IGN);
  httplib::Server server;
  server.Get("/health", [health](const httplib::Request&, httplib::Response& res) { res.status = health; });
  server.Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"text":"hello world"})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
