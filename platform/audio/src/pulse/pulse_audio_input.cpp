#include "pulse/pulse_audio_input.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <optional>

#include "orvane_utils/log.h"

namespace audio::pulse {
namespace {

constexpr std::string_view kTarget = "audio";
// How long the server may take to answer a connection or a stream.
constexpr std::chrono::seconds kServerWait{5};
// The block the server hands over at a time: short enough for a level
// meter that follows speech.
constexpr std::uint32_t kBlockMillis = 20;

// The main loop and the connection a device and its streams share; the
// last of them to go ends both.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (loop_ == nullptr) return;
    if (context_ != nullptr) {
      pa_threaded_mainloop_lock(loop_);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  // Connects to the default server; false when none answers in time.
  bool connect(const std::string& application) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), application.c_str());
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(context_, &Connection::on_state, this);
    // Never start a server of the user's behind their back.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    Locked lock(*this);
    return wait_until([this] {
      const auto state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    }) && pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  struct Locked {
    explicit Locked(Connection& c) : loop(c.loop_) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    pa_threaded_mainloop* loop;
  };

  // With the loop locked: waits for the loop's signals until `done`, at
  // most the server wait.
  template <class F>
  bool wait_until(F done) {
    const auto until = std::chrono::steady_clock::now() + kServerWait;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    return true;
  }

  // With the loop locked: runs `op` to its end, at most the server wait.
  bool finish(pa_operation* op) {
    if (op == nullptr) return false;
    const bool done = wait_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  pa_context* context() const { return context_; }
  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

 private:
  static void on_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

pa_sample_format_t to_pulse(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

// The server converts between its formats on the way, so a source of a
// form the program does not read (24-bit, A-law, the other byte order) is
// asked for in the nearest one it does.
SampleFormat from_pulse(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
      return SampleFormat::I16;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::I32;
    default:
      return SampleFormat::F32;
  }
}

class Stream final : public InputStream {
 public:
  Stream(std::shared_ptr<Connection> connection, InputDataCallback on_data, InputErrorCallback on_error)
      : connection_(std::move(connection)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~Stream() override {
    if (stream_ == nullptr) return;
    Connection::Locked lock(*connection_);
    released_ = true;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  std::expected<void, std::string> open(const std::string& source, const InputConfig& config) {
    const pa_sample_spec spec{.format = to_pulse(config.format),
                              .rate = config.rate,
                              .channels = static_cast<std::uint8_t>(config.channels)};
    Connection::Locked lock(*connection_);
    stream_ = pa_stream_new(connection_->context(), "Dictation", &spec, nullptr);
    if (stream_ == nullptr) return std::unexpected(connection_->last_error());
    pa_stream_set_state_callback(stream_, &Stream::on_state, this);
    pa_stream_set_read_callback(stream_, &Stream::on_read, this);
    const auto block = static_cast<std::uint32_t>(pa_bytes_per_second(&spec) * kBlockMillis / 1000);
    pa_buffer_attr attr{.maxlength = static_cast<std::uint32_t>(-1),
                        .tlength = static_cast<std::uint32_t>(-1),
                        .prebuf = static_cast<std::uint32_t>(-1),
                        .minreq = static_cast<std::uint32_t>(-1),
                        .fragsize = static_cast<std::uint32_t>(pa_frame_size(&spec) *
                                                               (block / pa_frame_size(&spec)))};
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      return std::unexpected(connection_->last_error());
    }
    const bool settled = connection_->wait_until([this] {
      const auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return std::unexpected(std::string("the sound server did not open the stream in time"));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(connection_->last_error());
    ready_ = true;
    return {};
  }

  std::expected<void, std::string> play() override { return cork(false); }
  std::expected<void, std::string> pause() override { return cork(true); }

 private:
  std::expected<void, std::string> cork(bool paused) {
    Connection::Locked lock(*connection_);
    pa_operation* op = pa_stream_cork(stream_, paused ? 1 : 0, &Stream::on_success, this);
    if (!connection_->finish(op)) return std::unexpected(connection_->last_error());
    return {};
  }

  static void on_success(pa_stream*, int, void* self) { static_cast<Stream*>(self)->connection_->signal(); }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<Stream*>(user);
    self->connection_->signal();
    // A stream that was working and then failed: its device went away or
    // the server ended.
    if (self->ready_ && !self->released_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      self->on_error_(self->connection_->last_error());
    }
  }

  static void on_read(pa_stream* s, std::size_t, void* user) {
    auto* self = static_cast<Stream*>(user);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(s, &data, &size) < 0) {
        self->on_error_(self->connection_->last_error());
        return;
      }
      if (size == 0) return;
      // A hole in the recording carries no samples.
      if (data != nullptr) self->on_data_(std::span(static_cast<const std::byte*>(data), size));
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<Connection> connection_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  bool released_ = false;
};

class Device final : public InputDevice {
 public:
  Device(std::shared_ptr<Connection> connection, std::string source, pa_sample_spec spec)
      : connection_(std::move(connection)), source_(std::move(source)), spec_(spec) {}

  std::expected<InputConfig, std::string> default_config() override {
    return InputConfig{.channels = spec_.channels, .rate = spec_.rate, .format = from_pulse(spec_.format)};
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_stream(const InputConfig& config,
                                                                       InputDataCallback on_data,
                                                                       InputErrorCallback on_error) override {
    if (to_pulse(config.format) == PA_SAMPLE_INVALID) {
      return std::unexpected("the sound server cannot deliver " + std::string(to_string(config.format)));
    }
    auto stream = std::make_unique<Stream>(connection_, std::move(on_data), std::move(on_error));
    if (auto opened = stream->open(source_, config); !opened) return std::unexpected(std::move(opened.error()));
    return stream;
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string source_;
  pa_sample_spec spec_;
};

struct SourceQuery {
  Connection* connection;
  std::optional<std::string> name;
  std::optional<pa_sample_spec> spec;
  bool done = false;
};

}  // namespace

std::unique_ptr<InputDevice> PulseAudioInput::default_device() {
  auto connection = std::make_shared<Connection>();
  if (!connection->connect(application_)) {
    orvane_utils::log::info(kTarget, "[Audio] no sound server answers: no capture device");
    return nullptr;
  }
  SourceQuery query{connection.get()};
  {
    Connection::Locked lock(*connection);
    pa_operation* op = pa_context_get_source_info_by_name(
        connection->context(), "@DEFAULT_SOURCE@",
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
          auto* q = static_cast<SourceQuery*>(user);
          if (eol == 0 && info != nullptr && !q->name) {
            q->name = info->name;
            q->spec = info->sample_spec;
          }
          if (eol != 0) q->done = true;
          q->connection->signal();
        },
        &query);
    if (!connection->finish(op)) query.name.reset();
  }
  if (!query.name) {
    orvane_utils::log::info(kTarget, "[Audio] the sound server has no capture device");
    return nullptr;
  }
  return std::make_unique<Device>(std::move(connection), *query.name, *query.spec);
}

}  // namespace audio::pulse
