#include "shm_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "connection.h"

// After Xlib's own headers.
#include <X11/extensions/XShm.h>

namespace pixgrab::x11 {
namespace {

// One shared-memory image, kept while the rectangle keeps its size.
class Segment {
 public:
  Segment(Connection& connection, std::uint32_t width, std::uint32_t height) : connection_(connection) {
    Display* dpy = connection.display();
    const int screen = DefaultScreen(dpy);
    image_ = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                             ZPixmap, nullptr, &info_, width, height);
    if (image_ == nullptr) return;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    void* at = shmat(info_.shmid, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(info_.shmid, IPC_RMID, nullptr);
      info_.shmid = -1;
      return;
    }
    info_.shmaddr = image_->data = static_cast<char*>(at);
    info_.readOnly = False;
    connection.clear_error();
    attached_ = XShmAttach(dpy, &info_) != 0 && !connection.failed(true);
    // Marked for removal at once: the segment goes with the last detach,
    // also when this process dies.
    shmctl(info_.shmid, IPC_RMID, nullptr);
  }
  ~Segment() {
    if (attached_) {
      XShmDetach(connection_.display(), &info_);
      XSync(connection_.display(), False);
    }
    if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
    if (image_ != nullptr) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
  }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  bool ready() const { return attached_; }
  XImage* image() const { return image_; }

 private:
  Connection& connection_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

}  // namespace

struct ShmGrabber::State {
  void work(const std::stop_token& stop);
  std::expected<Image, std::string> take(const Rect& area);

  std::unique_ptr<Connection> connection;
  ConversionPool* pool = nullptr;
  std::unique_ptr<Segment> segment;

  std::mutex mutex;
  std::condition_variable_any changed;
  std::uint64_t asked = 0;  // the request's number
  std::uint64_t answered = 0;
  bool busy = false;
  Rect rect;
  std::optional<std::expected<Image, std::string>> answer;
  std::jthread thread;
};

std::expected<Image, std::string> ShmGrabber::State::take(const Rect& area) {
  if (!segment || segment->image()->width != static_cast<int>(area.width) ||
      segment->image()->height != static_cast<int>(area.height)) {
    segment.reset();
    segment = std::make_unique<Segment>(*connection, area.width, area.height);
  }
  if (!segment->ready()) {
    segment.reset();
    return std::unexpected(std::string(kShmAttachFailed));
  }
  connection->clear_error();
  if (XShmGetImage(connection->display(), connection->root(), segment->image(), area.x, area.y, AllPlanes) == 0 ||
      connection->failed()) {
    return std::unexpected(std::string("XShmGetImage failed"));
  }
  return to_rgba(*segment->image(), false, pool);
}

void ShmGrabber::State::work(const std::stop_token& stop) {
  std::unique_lock lock(mutex);
  for (;;) {
    if (!changed.wait(lock, stop, [&] { return asked != answered; })) return;
    const std::uint64_t number = asked;
    const Rect job = rect;
    lock.unlock();
    auto image = take(job);
    lock.lock();
    answered = number;
    busy = false;
    answer = std::move(image);
    changed.notify_all();
  }
}

ShmGrabber::ShmGrabber(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->thread = std::jthread([s = state_.get()](const std::stop_token& stop) { s->work(stop); });
}

ShmGrabber::~ShmGrabber() {
  state_->thread.request_stop();
  state_->thread = {};  // joins before the connection goes
}

std::unique_ptr<ShmGrabber> ShmGrabber::open(const std::string& display, ConversionPool* pool) {
  auto connection = Connection::open(display);
  if (!connection) return nullptr;
  int major = 0;
  int minor = 0;
  Bool pixmaps = False;
  if (XShmQueryVersion((*connection)->display(), &major, &minor, &pixmaps) == 0) return nullptr;
  auto state = std::make_unique<State>();
  state->connection = std::move(*connection);
  state->pool = pool;
  return std::unique_ptr<ShmGrabber>(new ShmGrabber(std::move(state)));
}

std::optional<std::expected<Image, std::string>> ShmGrabber::grab(Rect rect, std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  if (state_->busy) return std::nullopt;
  state_->busy = true;
  state_->rect = rect;
  state_->answer.reset();
  const std::uint64_t number = ++state_->asked;
  state_->changed.notify_all();
  if (!state_->changed.wait_for(lock, wait, [&] { return state_->answered == number; })) return std::nullopt;
  auto answer = std::move(state_->answer);
  state_->answer.reset();
  return answer;
}

}  // namespace pixgrab::x11
