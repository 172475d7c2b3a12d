#include "video/present/sdl/sdl_presenter.h"

#include <SDL.h>

#include "platform/thread.h"

namespace quorix::video {

namespace {

// The presenter of the process and the references on it: the surfaces own it. Never destroyed,
// so a surface that outlives static destruction still finds a valid lock.
struct PresenterSlot {
  std::mutex mutex;
  SdlPresenter* presenter = nullptr;  // mutex
  int references = 0;                 // mutex
};

PresenterSlot& Slot() {
  static PresenterSlot* const slot = new PresenterSlot();
  return *slot;
}

// The drawing lock of every fence; never destroyed, like the slot.
std::mutex& DrawingLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

thread_local bool t_presenter_thread = false;
// Drawing-lock holds the fences' watches took on this thread during the event being sent. SDL
// calls the watches of one event in order on one thread, so every hold meets its release before
// the next fence's hold.
thread_local int t_fence_holds = 0;

}  // namespace

SdlPresenter::Reference SdlPresenter::Acquire() {
  PresenterSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  if (slot.presenter != nullptr) {
    ++slot.references;
    return Reference(slot.presenter);
  }
  std::unique_ptr<SdlPresenter> presenter(new SdlPresenter());
  SdlPresenter* raw = presenter.get();
  // The thread id is published under the mutex before any job can be queued: Run takes it too.
  std::unique_lock<std::mutex> lock(raw->mutex_);
  raw->thread_ = platform::Thread::Start([raw] { raw->Loop(); }, platform::ThreadPriority::Highest);
  if (!raw->thread_) return Reference();
  raw->work_.wait(lock, [raw] { return raw->thread_id_ != std::thread::id(); });
  lock.unlock();
  slot.presenter = presenter.release();
  slot.references = 1;
  return Reference(slot.presenter);
}

SdlPresenter::Reference::~Reference() {
  if (presenter_ == nullptr) return;
  SdlPresenter* last = nullptr;
  {
    PresenterSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.mutex);
    if (--slot.references == 0) {
      last = slot.presenter;
      slot.presenter = nullptr;
    }
  }
  delete last;  // joins its thread, outside the slot's lock: a new presenter may start meanwhile
}

SdlPresenter::~SdlPresenter() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    quit_ = true;
  }
  work_.notify_all();
  if (thread_) thread_->Join();
}

std::uint64_t SdlPresenter::tasks_run() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return tasks_run_;
}

void SdlPresenter::RunRaw(void (*function)(void*), void* context) {
  if (OnPresenterThread()) {
    function(context);
    return;
  }
  Job job;
  job.function = function;
  job.context = context;
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(&job);
  work_.notify_one();
  job.finished.wait(lock, [&job] { return job.done; });
}

std::unique_lock<std::mutex> SdlPresenter::HoldWindowEvents() {
  return std::unique_lock<std::mutex>(DrawingLock());
}

int SdlPresenter::RendererFence::HoldWatch(void* fence, SDL_Event* event) {
  // The presenter's own events (a window wrapped or destroyed) come while it draws nothing.
  if (event->type != SDL_WINDOWEVENT || t_presenter_thread) return 0;
  if (!static_cast<RendererFence*>(fence)->armed_.load(std::memory_order_acquire)) return 0;
  DrawingLock().lock();
  ++t_fence_holds;
  return 0;
}

int SdlPresenter::RendererFence::ReleaseWatch(void*, SDL_Event*) {
  if (t_fence_holds > 0) {
    --t_fence_holds;
    DrawingLock().unlock();
  }
  return 0;
}

void SdlPresenter::RendererFence::Open() {
  Remove();
  SDL_AddEventWatch(&HoldWatch, this);
  open_ = true;
}

void SdlPresenter::RendererFence::Arm() {
  if (!open_) return;
  // Added after the renderer's own watch, so it runs after it; only then may the hold be taken.
  SDL_AddEventWatch(&ReleaseWatch, this);
  armed_.store(true, std::memory_order_release);
}

void SdlPresenter::RendererFence::Remove() {
  if (!open_) return;
  armed_.store(false, std::memory_order_release);
  // Each removal waits for an event being sent: a hold taken before it meets its release.
  SDL_DelEventWatch(&ReleaseWatch, this);
  SDL_DelEventWatch(&HoldWatch, this);
  open_ = false;
}

void SdlPresenter::Loop() {
  t_presenter_thread = true;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    thread_id_ = std::this_thread::get_id();
  }
  work_.notify_all();
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) break;  // quit, and nobody waits any more
    Job* job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    job->function(job->context);
    lock.lock();
    ++tasks_run_;
    job->done = true;
    // Under the lock: the caller may return (and its job go) as soon as it can take the lock.
    job->finished.notify_one();
  }
  lock.unlock();
  // SDL keeps an error text per thread and frees it only for threads it created itself.
  SDL_TLSCleanup();
}

}  // namespace quorix::video
